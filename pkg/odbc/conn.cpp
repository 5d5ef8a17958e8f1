/*
 * Connection of the ODBC driver: it prepares statements on its handle, runs transactions by
 * switching autocommit off and back on, and closes the link. A lost link, or a failed end of
 * transaction or autocommit switch, sets `bad`. After that, Prepare and Begin refuse with
 * ErrBadConn.
 */
#include <fmt/printf.h>

#include "pkg/odbc/driver.hpp"

namespace odbc {

using namespace api;

// Close clears the handle, so a connection that was already closed is not disconnected twice.
Conn::~Conn() {
  if (static_cast<SQLHANDLE>(h) != SQL_NULL_HANDLE) (void)Close();
}

base::Error Conn::MarkIfBad(base::Error err) {
  if (base::Is(err, sqldb::ErrBadConn())) bad = true;
  return err;
}

base::Result<std::unique_ptr<sqldb::driver::Stmt>> Conn::Prepare(std::string_view query) {
  if (bad) return base::Fail(sqldb::ErrBadConn());
  auto os = PrepareODBCStmt(query);
  if (!os) return base::Fail(os.error());
  return std::make_unique<Stmt>(shared_from_this(), std::string(query), std::move(*os));
}

base::Result<std::shared_ptr<ODBCStmt>> Conn::PrepareODBCStmt(std::string_view query) {
  // The text goes to ODBC up to its first NUL: the rest would be dropped
  // without a word ("DELETE FROM t\0WHERE ..." deleting every row).
  if (size_t at = query.find('\0'); at != std::string_view::npos) {
    return base::Fail(base::Errorf("SQL text holds a NUL character at byte %d", at));
  }
  SQLHANDLE out = SQL_NULL_HANDLE;
  if (IsError(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHANDLE>(h), &out))) {
    return base::Fail(MarkIfBad(NewError("SQLAllocHandle", h)));
  }
  // The count rises only once the allocation has succeeded, and releaseHandle lowers it again.
  drv.updateHandleCount(SQL_HANDLE_STMT, 1);
  SQLHSTMT hs{out};
  std::u16string text = StringToUTF16(query);
  if (IsError(SQLPrepare(hs, Units(text), SQL_NTS))) {
    // The error is read from the handle before it is freed, since its diagnostics live on it.
    base::Error err = MarkIfBad(NewError("SQLPrepare", hs));
    (void)releaseHandle(hs);
    return base::Fail(err);
  }
  auto ps = ExtractParameters(hs);
  if (!ps) {
    (void)releaseHandle(hs);
    return base::Fail(ps.error());
  }
  auto os = std::make_shared<ODBCStmt>();
  os->h = hs;
  os->Parameters = std::move(*ps);
  os->usedByStmt = true;
  return os;
}

base::Error Conn::Close() {
  // An open transaction is rolled back, whatever that answers.
  if (tx) (void)endTx(false);
  base::Error err;
  if (IsError(SQLDisconnect(h))) err = MarkIfBad(NewError("SQLDisconnect", h));
  // The handle is cleared before it is freed, so the destructor and a later Close see none. A
  // disconnect error is returned in preference to a free error.
  SQLHDBC old = h;
  h = SQLHDBC{};
  base::Error freed = releaseHandle(old);
  return err ? err : freed;
}

base::Result<std::unique_ptr<sqldb::driver::Tx>> Conn::Begin() {
  if (bad) return base::Fail(sqldb::ErrBadConn());
  if (tx) return base::Fail(base::Error("already in a transaction"));
  // tx is set before autocommit goes off. If that fails, tx stays set, so Close still tries a
  // rollback.
  tx = true;
  if (base::Error err = setAutoCommitAttr(SQL_AUTOCOMMIT_OFF)) {
    bad = true;
    return base::Fail(err);
  }
  return std::make_unique<Tx>(shared_from_this());
}

base::Error Conn::setAutoCommitAttr(uintptr_t value) {
  if (IsError(SQLSetConnectUIntPtrAttr(h, SQL_ATTR_AUTOCOMMIT, value, SQL_IS_UINTEGER))) {
    return MarkIfBad(NewError("SQLSetConnectUIntPtrAttr", h));
  }
  return {};
}

base::Error Conn::endTx(bool commit) {
  if (!tx) return base::Error("not in a transaction");
  // After a failed commit or rollback the transaction's state is unknown: the connection is marked
  // bad and tx stays set.
  if (IsError(SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(h), commit ? SQL_COMMIT : SQL_ROLLBACK))) {
    bad = true;
    return NewError("SQLEndTran", h);
  }
  // tx clears before autocommit is restored, so a failure there marks the connection bad but not
  // in a transaction.
  tx = false;
  if (base::Error err = setAutoCommitAttr(SQL_AUTOCOMMIT_ON)) {
    bad = true;
    return err;
  }
  return {};
}

}  // namespace odbc
