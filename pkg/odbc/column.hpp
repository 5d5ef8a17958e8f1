// Result columns: how each is described, given a buffer, bound or read in
// chunks, and turned into a value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/api/api.hpp"

namespace odbc {

// Column indexes count from 0; ODBC's column numbers are the index plus 1.
class Column {
 public:
  virtual ~Column() = default;
  // Binds the column to its buffer; false for a column read at each row.
  virtual base::Result<bool> Bind(api::SQLHSTMT h, int index) = 0;
  virtual const std::string& Name() const = 0;
  // The value of the current row.
  virtual base::Error Value(api::SQLHSTMT h, int index, sqldb::Value& out) = 0;
};

// The start of one local clock hour, kept by a column: the times of a
// column mostly fall into few hours, and finding a local time's instant is
// dear.
struct LocalHour {
  int year = 0, month = 0, day = 0, hour = -1;
  bool steady = false;  // no clock change inside the hour
  base::TimePoint start;

  // The instant of that local date and clock time.
  base::TimePoint Instant(int year, int month, int day, int hour, int minute, int second, int64_t nanos);
};

struct BaseColumn {
  std::string name;
  api::SQLSMALLINT CType = 0;
  mutable LocalHour hour;

  // Converts a filled buffer by CType.
  base::Error Value(std::span<const uint8_t> buf, sqldb::Value& out) const;
};

// A length/indicator that ODBC fills.
struct BufferLen {
  api::SQLLEN v = 0;
  bool IsNull() const { return v == api::SQL_NULL_DATA; }
  api::SQLRETURN Bind(api::SQLHSTMT h, int index, api::SQLSMALLINT ctype, std::span<uint8_t> buf);
  api::SQLRETURN GetData(api::SQLHSTMT h, int index, api::SQLSMALLINT ctype, std::span<uint8_t> buf);
};

class BindableColumn : public Column {
 public:
  BaseColumn base;
  bool IsBound = false;
  bool IsVariableWidth = false;
  // The exact length of a fixed-width value, or the room a variable-width
  // value may use.
  api::SQLLEN Size = 0;
  BufferLen Len;
  std::vector<uint8_t> Buffer;

  base::Result<bool> Bind(api::SQLHSTMT h, int index) override;
  const std::string& Name() const override { return base.name; }
  base::Error Value(api::SQLHSTMT h, int index, sqldb::Value& out) override;
};

// Never bound; read in chunks at each row.
class NonBindableColumn : public Column {
 public:
  BaseColumn base;

  base::Result<bool> Bind(api::SQLHSTMT, int) override { return false; }
  const std::string& Name() const override { return base.name; }
  base::Error Value(api::SQLHSTMT h, int index, sqldb::Value& out) override;
};

// Columns wider than this (in characters or bytes), and those of no stated
// width, are read in chunks instead of being bound.
inline constexpr api::SQLULEN kMaxBindWidth = 1024;
// The first chunk of a chunked value.
inline constexpr size_t kFirstChunk = 1024;
// No chunk is larger than this, whatever length the driver reports.
inline constexpr size_t kMaxChunk = size_t{1} << 20;

// The column at `index` of the statement's result.
base::Result<std::unique_ptr<Column>> NewColumn(api::SQLHSTMT h, int index);

// A text or binary column of `width` characters (bytes for binary; 0: no
// stated width).
std::unique_ptr<Column> NewVariableWidthColumn(BaseColumn base, api::SQLSMALLINT ctype, api::SQLULEN width);

// UTF-8 of UTF-16 units, up to the first NUL unit; unpaired surrogates
// become U+FFFD.
std::string utf16toutf8(std::span<const uint16_t> units);

// The instant of a date and clock time in the local time zone.
base::TimePoint LocalInstant(int year, int month, int day, int hour, int minute, int second, int64_t nanos);

}  // namespace odbc
