// The generic SQL access layer: database drivers registered by name, and a
// database opened by (driver name, connection string) that runs statements
// and queries bound to a stop token.
//
// A DB holds at most one connection, made at its first use and kept until
// Close; a connection that its driver reports unusable (ErrBadConn) is
// dropped, and the next call makes a new one. A statement is never run a
// second time on its own: after a lost link nobody knows whether it ran.
// One DB, and the rows it gives, are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/error.hpp"

namespace sqldb {

// Binary data, told apart from text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A column value or a statement argument: null, a 32- or 64-bit integer, a
// float, a bool, bytes, text or a point in time.
using Value = std::variant<std::monostate, int32_t, int64_t, double, bool, Bytes, std::string, base::TimePoint>;

// The connection is unusable; the layer discards it. Drivers return it, or
// an error that wraps it (compare with base::Is).
const base::Error& ErrBadConn();
// No more rows (Next of a driver's rows).
const base::Error& ErrEndOfData();

// What a driver implements.
namespace driver {

class Result {
 public:
  virtual ~Result() = default;
  virtual base::Result<int64_t> LastInsertId() = 0;
  virtual base::Result<int64_t> RowsAffected() = 0;
};

class Rows {
 public:
  virtual ~Rows() = default;
  virtual std::vector<std::string> Columns() = 0;
  // Fills `dest` (one slot per column) with the next row; ErrEndOfData
  // after the last.
  virtual base::Error Next(std::span<Value> dest) = 0;
  virtual base::Error Close() = 0;
};

class Stmt {
 public:
  virtual ~Stmt() = default;
  virtual base::Error Close() = 0;
  // The number of parameter markers; -1 when not known.
  virtual int NumInput() = 0;
  // `stop` ends a statement that runs: one that has not started fails with
  // base::ErrContextCanceled, one that runs is asked to stop.
  virtual base::Result<std::unique_ptr<Result>> Exec(std::stop_token stop, std::span<const Value> args) = 0;
  virtual base::Result<std::unique_ptr<Rows>> Query(std::stop_token stop, std::span<const Value> args) = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual base::Error Commit() = 0;
  virtual base::Error Rollback() = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<std::unique_ptr<Stmt>> Prepare(std::string_view query) = 0;
  virtual base::Error Close() = 0;
  virtual base::Result<std::unique_ptr<Tx>> Begin() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual base::Result<std::shared_ptr<Conn>> Open(std::string_view conn) = 0;
};

}  // namespace driver

// Makes `driver` known under `name` for the life of the process. A name can
// be registered once.
base::Error Register(std::string_view name, driver::Driver* driver);

struct Link;

// The rows of a query. Next moves to the next row and is false after the
// last one or on an error (then Err tells it); the rows close themselves
// there, and Close may be called any number of times.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  std::vector<std::string> Columns() const;
  bool Next();
  // The current row, one value per column.
  std::span<const Value> Values() const { return row_; }
  base::Error Err() const { return err_; }
  base::Error Close();

 private:
  friend class DB;
  Rows() = default;
  std::shared_ptr<Link> link_;
  std::unique_ptr<driver::Stmt> stmt_;
  std::unique_ptr<driver::Rows> rows_;
  std::vector<Value> row_;
  base::Error err_;
};

class DB {
 public:
  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  // Closes.
  ~DB();

  // Makes the connection when there is none yet.
  base::Error Ping(std::stop_token stop = {});
  // Runs a statement; gives the number of rows it affected.
  base::Result<int64_t> Exec(std::stop_token stop, std::string_view query, std::span<const Value> args = {});
  // Runs a query.
  base::Result<Rows> Query(std::stop_token stop, std::string_view query, std::span<const Value> args = {});
  // Closes the connection, once the rows still open are closed too.
  base::Error Close();

 private:
  friend base::Result<DB> Open(std::string_view driver, std::string conn);
  DB() = default;
  base::Result<std::shared_ptr<Link>> Connect(std::stop_token stop);
  void Forget(const base::Error& err);

  driver::Driver* driver_ = nullptr;
  std::string conn_;
  std::shared_ptr<Link> link_;
};

// A database of a registered driver. Makes no connection yet: the first
// call does, so a connection string that does not work fails there.
base::Result<DB> Open(std::string_view driver, std::string conn);

}  // namespace sqldb
