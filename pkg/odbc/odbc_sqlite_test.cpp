// The driver and the SQL access layer against the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/testing.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/testing.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/driver.hpp"
#include "pkg/odbc/odbctest.hpp"

namespace odbc {
namespace {

using sqldb::Bytes;
using sqldb::Value;

// Each test gets a new database file in its own temporary folder, opened through the access layer.
class SQLite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when the ODBC driver cannot start or the SQLite ODBC driver is missing.
    if (std::string why = testing::SQLiteMissing(); !why.empty()) GTEST_SKIP() << why;
    base::testing::PinTZ("UTC0");
    // conn_ is kept so Raw can open more connections to the same file.
    conn_ = testing::SQLiteConn(dir_.At("test.db"));
    auto db = sqldb::Open("odbc", conn_);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_.emplace(std::move(*db));
  }

  // An ASSERT inside a helper returns only from the helper. The test itself goes on after a
  // failure here.
  void Exec(const std::string& sql, std::vector<Value> args = {}) {
    auto n = db_->Exec({}, sql, args);
    ASSERT_TRUE(n.has_value()) << sql << ": " << n.error().message();
  }

  // Every row of a query.
  std::vector<std::vector<Value>> All(const std::string& sql, std::vector<Value> args = {}) {
    std::vector<std::vector<Value>> out;
    auto rows = db_->Query({}, sql, args);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error().message();
    if (!rows) return out;
    while (rows->Next()) out.emplace_back(rows->Values().begin(), rows->Values().end());
    EXPECT_TRUE(rows->Err().ok()) << rows->Err().message();
    return out;
  }

  // A connection straight from the driver, bypassing sqldb. It is cast to this package's Conn so
  // its own Prepare and Begin can be called.
  std::shared_ptr<Conn> Raw() {
    auto c = drv.Open(conn_);
    EXPECT_TRUE(c.has_value()) << c.error().message();
    return std::static_pointer_cast<Conn>(*c);
  }

  // dir_ is declared first, so it exists before conn_ is built from it. Members are destroyed in
  // reverse order, so db_ closes before the folder goes.
  files::testing::TempDir dir_{"vn_odbc_"};
  std::string conn_;
  std::optional<sqldb::DB> db_;
};

std::string Text(const Value& v) {
  if (auto* b = std::get_if<Bytes>(&v)) return b->data;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return "<not text>";
}

TEST_F(SQLite, ValuesOfEachKindComeBackAsStored) {
  Exec("CREATE TABLE t (i INTEGER, b BIGINT, d DOUBLE, n NUMERIC(10,2), v VARCHAR(10), x TEXT, bl BLOB, "
       "dt DATE, ts TIMESTAMP, bit BIT)");
  const std::string ten_e = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "\xc3\xa9";
    return s;
  }();
  const std::string long_text(5000, 'L');
  const std::string blob("\x00\x01\xff\x7f", 4);
  // The date and timestamp are literals in the SQL; the other eight values are bound. 1 << 40 is
  // beyond int32, so it binds as BIGINT.
  Exec("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, '2024-03-05', '2024-03-05 10:11:12.345', ?)",
       {int64_t{-42}, int64_t{1} << 40, 2.5, 12.25, ten_e, long_text, Bytes{blob}, true});
  Exec("INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");

  // "i IS NULL" is false for the filled row, and false sorts first, so that row comes back at
  // rows[0].
  auto rows = All("SELECT i, b, d, n, v, x, bl, dt, ts, bit FROM t ORDER BY i IS NULL");
  ASSERT_EQ(rows.size(), 2u);
  const auto& r = rows[0];
  // INTEGER reads as int32 and BIGINT as int64.
  EXPECT_EQ(std::get<int32_t>(r[0]), -42);
  EXPECT_EQ(std::get<int64_t>(r[1]), int64_t{1} << 40);
  EXPECT_EQ(std::get<double>(r[2]), 2.5);
  // NUMERIC reads as a double here.
  EXPECT_EQ(std::get<double>(r[3]), 12.25);
  // Ten two-byte characters in a VARCHAR(10) come back whole.
  EXPECT_EQ(Text(r[4]), ten_e);
  EXPECT_EQ(Text(r[5]), long_text);
  EXPECT_EQ(std::get<Bytes>(r[6]).data, blob);
  EXPECT_EQ(std::get<base::TimePoint>(r[7]), base::testing::Utc(2024, 3, 5, 0, 0, 0));
  EXPECT_EQ(std::get<base::TimePoint>(r[8]),
            base::testing::Utc(2024, 3, 5, 10, 11, 12) + std::chrono::milliseconds(345));
  EXPECT_EQ(std::get<bool>(r[9]), true);
  for (size_t i = 0; i < rows[1].size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[1][i])) << "column " << i;
  }
}

TEST_F(SQLite, TimesAreBoundInTheLocalZone) {
  // EST5 is five hours west of UTC with no summer time. So 16:30:00.250 UTC is bound as
  // 11:30:00.250 local and read back as the same instant.
  base::testing::PinTZ("EST5");
  Exec("CREATE TABLE t (ts TIMESTAMP)");
  const base::TimePoint t = base::testing::Utc(2024, 7, 1, 16, 30, 0) + std::chrono::milliseconds(250);
  Exec("INSERT INTO t VALUES (?)", {t});
  auto rows = All("SELECT ts, CAST(ts AS VARCHAR(30)) FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<base::TimePoint>(rows[0][0]), t);
  // The first 23 characters compare the stored text down to milliseconds.
  EXPECT_EQ(Text(rows[0][1]).substr(0, 23), "2024-07-01 11:30:00.250");
}

// The column is declared VARCHAR(2) but holds 20 bytes. The failure comes at Next, not at Query,
// and Err carries it.
TEST_F(SQLite, ATooLongValueInABoundColumnFailsTheRow) {
  Exec("CREATE TABLE t (v VARCHAR(2))");
  Exec("INSERT INTO t VALUES ('" + std::string(20, 'z') + "')");
  auto rows = db_->Query({}, "SELECT v FROM t");
  ASSERT_TRUE(rows.has_value());
  EXPECT_FALSE(rows->Next());
  EXPECT_EQ(rows->Err().message(), "too much data returned: 20 bytes returned, but buffer size is 9");
}

TEST_F(SQLite, LongColumnNames) {
  // Names of 150 and 200 characters both come back whole.
  for (size_t len : {150u, 200u}) {
    const std::string name(len, 'n');
    auto rows = db_->Query({}, "SELECT 1 AS " + name);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    EXPECT_EQ(rows->Columns(), std::vector<std::string>{name});
  }
}

TEST_F(SQLite, StatementsAndTheirCounts) {
  Exec("CREATE TABLE t (a INTEGER)");
  Exec("INSERT INTO t VALUES (1), (2), (3)");
  // Rows 2 and 3 match a > 1, so the count is 2.
  EXPECT_EQ(*db_->Exec({}, "UPDATE t SET a = a + 1 WHERE a > 1"), 2);
  EXPECT_EQ(*db_->Exec({}, "UPDATE t SET a = 0 WHERE a > 100"), 0);
  // Query fails only after the INSERT has already run, leaving 4 rows (checked below).
  auto q = db_->Query({}, "INSERT INTO t VALUES (4)");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message(), "Stmt did not create a result set");
  // A NUL would cut the statement short.
  auto cut = db_->Exec({}, std::string("DELETE FROM t\0 WHERE a = 1", 26));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "SQL text holds a NUL character at byte 13");
  // (The INSERT above ran: a query runs before its columns are looked at.)
  EXPECT_EQ(All("SELECT COUNT(*) FROM t").at(0).at(0), Value(int32_t{4}));
  // Open does not connect, so the NUL in the connection string surfaces at Ping. "DSN=a" is 5
  // bytes, putting the NUL at byte 5.
  EXPECT_EQ(sqldb::Open("odbc", std::string("DSN=a\0b", 7))->Ping().message(),
            "connection string holds a NUL character at byte 5");
  auto bad = db_->Exec({}, "SELECT * FROM missing");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("SQLPrepare: {", 0), 0u) << bad.error().message();
  EXPECT_NE(bad.error().message().find("missing"), std::string::npos) << bad.error().message();
}

TEST_F(SQLite, AStatementHandleIsFreedOnceWhicheverClosesFirst) {
  auto c = Raw();
  ASSERT_TRUE((*c->Prepare("CREATE TABLE t (a INTEGER)"))->Exec({}, {}).has_value());
  ASSERT_TRUE((*c->Prepare("INSERT INTO t VALUES (1), (2)"))->Exec({}, {}).has_value());
  // The checks below are relative to whatever handles the two earlier statements left open.
  const int base_count = drv.Snapshot().StmtCount;
  for (bool rows_first : {true, false}) {
    SCOPED_TRACE(rows_first);
    auto st = c->Prepare("SELECT a FROM t");
    ASSERT_TRUE(st.has_value());
    auto rows = (*st)->Query({}, {});
    ASSERT_TRUE(rows.has_value());
    // The open rows and their statement share one handle.
    EXPECT_EQ(drv.Snapshot().StmtCount, base_count + 1);
    if (rows_first) {
      EXPECT_TRUE((*rows)->Close().ok());
      EXPECT_EQ(drv.Snapshot().StmtCount, base_count + 1);
      EXPECT_TRUE((*st)->Close().ok());
    } else {
      EXPECT_TRUE((*st)->Close().ok());
      EXPECT_EQ(drv.Snapshot().StmtCount, base_count + 1);
      // The rows still read after their statement closed.
      std::vector<Value> row(1);
      EXPECT_TRUE((*rows)->Next(row).ok());
      EXPECT_TRUE((*rows)->Close().ok());
    }
    // Whichever order they close in, the handle goes only when both are closed.
    EXPECT_EQ(drv.Snapshot().StmtCount, base_count);
  }

  // Running a statement again while its rows are open takes a second handle;
  // the first goes when the rows close.
  auto st = c->Prepare("SELECT a FROM t ORDER BY a");
  auto first = (*st)->Query({}, {});
  ASSERT_TRUE(first.has_value());
  auto second = (*st)->Query({}, {});
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(drv.Snapshot().StmtCount, base_count + 2);
  std::vector<Value> a(1), b(1);
  ASSERT_TRUE((*first)->Next(a).ok());
  ASSERT_TRUE((*second)->Next(b).ok());
  EXPECT_EQ(std::get<int32_t>(a[0]), 1);
  EXPECT_EQ(std::get<int32_t>(b[0]), 1);
  EXPECT_TRUE((*first)->Close().ok());
  EXPECT_EQ(drv.Snapshot().StmtCount, base_count + 1);
  EXPECT_TRUE((*second)->Close().ok());
  EXPECT_TRUE((*st)->Close().ok());
  EXPECT_EQ(drv.Snapshot().StmtCount, base_count);
  // Closing the raw connection lowers ConnCount by exactly one.
  const int conns = drv.Snapshot().ConnCount;
  EXPECT_TRUE(c->Close().ok());
  EXPECT_EQ(drv.Snapshot().ConnCount, conns - 1);
}

TEST_F(SQLite, TransactionsCommitAndRollBack) {
  auto c = Raw();
  ASSERT_TRUE((*c->Prepare("CREATE TABLE t (a INTEGER)"))->Exec({}, {}).has_value());
  // First a rolled-back insert, then a committed one, so only one row should remain.
  for (bool commit : {false, true}) {
    auto tx = c->Begin();
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    ASSERT_TRUE((*c->Prepare("INSERT INTO t VALUES (1)"))->Exec({}, {}).has_value());
    ASSERT_TRUE((commit ? (*tx)->Commit() : (*tx)->Rollback()).ok());
  }
  // The count is read through db_, a separate connection, so only the committed row is seen.
  EXPECT_EQ(All("SELECT COUNT(*) FROM t").at(0).at(0), Value(int32_t{1}));
}

TEST_F(SQLite, TheAccessLayer) {
  EXPECT_EQ(sqldb::Open("nope", "x").error().message(), "sql: unknown driver \"nope\"");
  // Registering fails because "odbc" is already registered, as the Open calls above rely on.
  EXPECT_EQ(sqldb::Register("odbc", &drv).message(), "sql: Register called twice for driver odbc");

  // Nothing connects until the first call, which fails with the driver's
  // words.
  auto db = sqldb::Open("odbc", "DSN=vn_no_such_source");
  ASSERT_TRUE(db.has_value());
  base::Error err = db->Ping();
  EXPECT_EQ(err.message().rfind("SQLDriverConnect: {IM002} ", 0), 0u) << err.message();

  std::stop_source stop;
  // The stop is requested before either call. Both calls return canceled and run nothing, so no
  // table exists afterward.
  stop.request_stop();
  EXPECT_TRUE(base::Is(db_->Exec(stop.get_token(), "CREATE TABLE t (a INTEGER)").error(), base::ErrContextCanceled()));
  EXPECT_TRUE(base::Is(db_->Query(stop.get_token(), "SELECT 1").error(), base::ErrContextCanceled()));
  EXPECT_TRUE(All("SELECT name FROM sqlite_master").empty());

  // Rows keep the connection past the database's close.
  Exec("CREATE TABLE t (a INTEGER)");
  Exec("INSERT INTO t VALUES (5)");
  const int conns = drv.Snapshot().ConnCount;
  auto rows = db_->Query({}, "SELECT a FROM t");
  ASSERT_TRUE(rows.has_value());
  // Closing the database does not free the connection while rows are open, so ConnCount is
  // unchanged.
  EXPECT_TRUE(db_->Close().ok());
  EXPECT_EQ(drv.Snapshot().ConnCount, conns);
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Values()[0], Value(int32_t{5}));
  // Reading past the last row releases the connection, and only then does ConnCount drop by one.
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err().ok());
  EXPECT_EQ(drv.Snapshot().ConnCount, conns - 1);
  EXPECT_EQ(db_->Ping().message(), "sql: database is closed");
}

}  // namespace
}  // namespace odbc
