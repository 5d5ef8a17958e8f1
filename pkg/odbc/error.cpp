/*
 * Turns a failed ODBC call into an error. ReadDiag reads the handle's diagnostic records in order,
 * up to kMaxDiagRecords, and stops early when a record reports state 08S01. Error::Text joins the
 * records under the call's name.
 */
#include "pkg/odbc/error.hpp"

#include <fmt/printf.h>

#include "lib/sqldb/sqldb.hpp"

namespace odbc {

using namespace api;

std::string DiagRecord::String() const { return fmt::sprintf("{%s} %s", State, Message); }

std::string Error::Text() const {
  std::string s = APIName + ": ";
  // Records are joined by newlines after the "name: " prefix. With no records the text is just
  // that prefix, for example "SQLPrepare: ".
  for (size_t i = 0; i < Diag.size(); ++i) {
    if (i) s += '\n';
    s += Diag[i].String();
  }
  return s;
}

std::pair<SQLHANDLE, SQLSMALLINT> ToHandleAndType(SQLHENV h) {
  auto raw = static_cast<SQLHANDLE>(h);
  // A null handle gets kind 0 instead of the kind its type would give.
  return {raw, raw ? SQL_HANDLE_ENV : SQLSMALLINT{0}};
}
std::pair<SQLHANDLE, SQLSMALLINT> ToHandleAndType(SQLHDBC h) {
  auto raw = static_cast<SQLHANDLE>(h);
  return {raw, raw ? SQL_HANDLE_DBC : SQLSMALLINT{0}};
}
std::pair<SQLHANDLE, SQLSMALLINT> ToHandleAndType(SQLHSTMT h) {
  auto raw = static_cast<SQLHANDLE>(h);
  return {raw, raw ? SQL_HANDLE_STMT : SQLSMALLINT{0}};
}

Diagnosis ReadDiag(std::string_view api_name, SQLHANDLE h, SQLSMALLINT kind) {
  Diagnosis d;
  d.odbc.APIName = std::string(api_name);
  // A call that never reached the driver manager has no records to read.
  if (base::Error unbound = BindFailure(api_name)) {
    d.other = unbound;
    return d;
  }
  // Records are numbered from 1. SQL_NO_DATA past the last record ends the loop. Any other failure
  // discards the records read so far and makes the read failure the result.
  for (SQLSMALLINT rec = 1; rec <= kMaxDiagRecords; ++rec) {
    SQLWCHAR state[6] = {};
    SQLWCHAR msg[512] = {};
    SQLINTEGER native = 0;
    SQLRETURN ret = SQLGetDiagRec(kind, h, rec, state, &native, msg, 512, nullptr);
    if (ret == SQL_NO_DATA) break;
    if (IsError(ret)) {
      d.other = base::Errorf("SQLGetDiagRec failed: ret=%d", ret);
      return d;
    }
    DiagRecord r;
    r.State = UTF16ToString(state);
    r.NativeError = native;
    r.Message = UTF16ToString(msg);
    d.odbc.Diag.push_back(std::move(r));
    // The check runs as each record arrives. A lost link in record 2 returns after two records and
    // leaves later ones unread. The error keeps the joined text and wraps ErrBadConn.
    if (d.odbc.Diag.back().State == "08S01") {
      d.other = base::Error(d.odbc.Text(), sqldb::ErrBadConn());
      return d;
    }
  }
  return d;
}

}  // namespace odbc
