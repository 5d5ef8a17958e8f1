// ODBC failures as errors: the failed call's name and the diagnostic records
// the driver manager holds for its handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/odbc/api/api.hpp"

namespace odbc {

struct DiagRecord {
  std::string State;  // the five-character SQLSTATE
  int32_t NativeError = 0;
  std::string Message;

  // "{state} message"
  std::string String() const;
};

// An ODBC failure: the name of the call that failed and its records in order.
struct Error {
  std::string APIName;
  std::vector<DiagRecord> Diag;

  // The name, ": " and one "{state} message" line per record.
  std::string Text() const;
};

// A handle with its kind (1 environment, 2 connection, 3 statement, 0 for
// the null handle).
std::pair<api::SQLHANDLE, api::SQLSMALLINT> ToHandleAndType(api::SQLHENV h);
std::pair<api::SQLHANDLE, api::SQLSMALLINT> ToHandleAndType(api::SQLHDBC h);
std::pair<api::SQLHANDLE, api::SQLSMALLINT> ToHandleAndType(api::SQLHSTMT h);

// The diagnostics of a failed call: the ODBC error with its records, or,
// when the records could not be read or report a lost link, that error.
struct Diagnosis {
  Error odbc;
  base::Error other;
  bool IsODBC() const { return !other; }
  base::Error AsError() const { return other ? other : base::Error(odbc.Text()); }
};

// Reads at most this many records: a driver that keeps answering cannot
// hold the caller.
inline constexpr int kMaxDiagRecords = 64;

Diagnosis ReadDiag(std::string_view api_name, api::SQLHANDLE h, api::SQLSMALLINT kind);

// The error of a failed call on `h`. A record of state 08S01 (communication
// link failure) makes it the access layer's bad-connection error: its text
// is still the driver's, and base::Is(err, sqldb::ErrBadConn()) holds.
template <typename H>
base::Error NewError(std::string_view api_name, H h) {
  auto [raw, kind] = ToHandleAndType(h);
  return ReadDiag(api_name, raw, kind).AsError();
}

}  // namespace odbc
