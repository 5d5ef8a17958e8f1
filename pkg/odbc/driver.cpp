/*
 * Keeps the process-wide ODBC driver: one environment handle in `drv`, set up once by Start, from
 * which Open allocates each connection. Stats counts live environment, connection and statement
 * handles under a mutex. An allocation raises its kind's count after it succeeds, and
 * releaseHandle lowers it only when the free succeeds.
 */
#include "pkg/odbc/driver.hpp"

#include <mutex>

namespace odbc {

using namespace api;

// It is allocated and never deleted, so it stays valid while static destructors run.
Driver& drv = *new Driver;

void Stats::updateHandleCount(SQLSMALLINT kind, int change) {
  std::lock_guard lock(mu);
  switch (kind) {
    case SQL_HANDLE_ENV:
      EnvCount += change;
      break;
    case SQL_HANDLE_DBC:
      ConnCount += change;
      break;
    case SQL_HANDLE_STMT:
      StmtCount += change;
      break;
    default:
      break;
  }
}

Counts Stats::Snapshot() {
  std::lock_guard lock(mu);
  return Counts{EnvCount, ConnCount, StmtCount};
}

template <typename H>
base::Error releaseHandle(H h) {
  auto [raw, kind] = ToHandleAndType(h);
  SQLRETURN ret = SQLFreeHandle(kind, raw);
  // An invalid handle carries no diagnostics, so the message is built from the arguments instead.
  if (ret == SQL_INVALID_HANDLE) {
    return base::Errorf("SQLFreeHandle(%d, %d) returns SQL_INVALID_HANDLE", kind, raw);
  }
  if (IsError(ret)) return NewError("SQLFreeHandle", h);
  drv.updateHandleCount(kind, -1);
  return {};
}

// These are explicit instantiations: the template is defined only here.
template base::Error releaseHandle<SQLHENV>(SQLHENV);
template base::Error releaseHandle<SQLHDBC>(SQLHDBC);
template base::Error releaseHandle<SQLHSTMT>(SQLHSTMT);

base::Error initDriver() {
  SQLHANDLE out = SQL_NULL_HANDLE;
  if (IsError(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &out))) return NewError("SQLAllocHandle", SQL_NULL_HENV);
  drv.h = SQLHENV{out};
  drv.updateHandleCount(SQL_HANDLE_ENV, 1);
  struct Attr {
    SQLINTEGER attr;
    uintptr_t value;
    SQLINTEGER len;
  };
  // ODBC 3 behaviour; one connection pool for the environment, whose
  // connections serve any connection string that matches loosely.
  static constexpr Attr kAttrs[] = {
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, 0},
      {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_HENV, SQL_IS_UINTEGER},
      {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_IS_UINTEGER},
  };
  // The version is set first, because ODBC requires it before any connection is allocated.
  for (const Attr& a : kAttrs) {
    if (IsError(SQLSetEnvUIntPtrAttr(drv.h, a.attr, a.value, a.len))) {
      base::Error err = NewError("SQLSetEnvUIntPtrAttr", drv.h);
      (void)releaseHandle(drv.h);
      // A half-configured environment is freed and cleared, so no connection can be opened on it.
      drv.h = SQLHENV{};
      return err;
    }
  }
  return {};
}

base::Error Start() {
  static std::once_flag once;
  // The result is heap-held and never freed, so it stays valid during static destruction. Every
  // later call returns the first call's outcome.
  static base::Error* result = new base::Error;
  std::call_once(once, [] {
    base::Error err = initDriver();
    // The driver is registered only once the environment is ready.
    if (!err) err = sqldb::Register("odbc", &drv);
    *result = err;
  });
  return *result;
}

base::Result<std::shared_ptr<sqldb::driver::Conn>> Driver::Open(std::string_view conn) {
  // Everything after a NUL would be dropped without a word.
  if (size_t at = conn.find('\0'); at != std::string_view::npos) {
    return base::Fail(base::Errorf("connection string holds a NUL character at byte %d", at));
  }
  SQLHANDLE out = SQL_NULL_HANDLE;
  if (IsError(SQLAllocHandle(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(h), &out))) {
    return base::Fail(NewError("SQLAllocHandle", h));
  }
  updateHandleCount(SQL_HANDLE_DBC, 1);
  SQLHDBC hdbc{out};
  // A server that accepts the connection and then says nothing must not
  // hold the caller for ever. A driver that cannot time out its login
  // still connects.
  (void)SQLSetConnectUIntPtrAttr(hdbc, SQL_ATTR_LOGIN_TIMEOUT, LoginTimeoutSeconds.load(), SQL_IS_UINTEGER);
  // The login timeout is read at each Open, so changing it affects only later connections.
  std::u16string text = StringToUTF16(conn);
  // No window: the driver manager never prompts for what is missing.
  SQLRETURN ret = SQLDriverConnect(hdbc, SQLHWND{}, Units(text), static_cast<SQLSMALLINT>(SQL_NTS), nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
  if (IsError(ret)) {
    // The diagnostics are taken from hdbc while it still exists.
    base::Error err = NewError("SQLDriverConnect", hdbc);
    (void)releaseHandle(hdbc);
    return base::Fail(err);
  }
  auto c = std::make_shared<Conn>();
  c->h = hdbc;
  return std::shared_ptr<sqldb::driver::Conn>(std::move(c));
}

base::Error Driver::Close() {
  SQLHENV old = h;
  // h is cleared first, so drv never holds a handle already passed to SQLFreeHandle.
  h = SQLHENV{};
  return releaseHandle(old);
}

}  // namespace odbc
