/*
 * Tests the SQL layer against an in-memory fake driver whose objects all share one Log through a
 * pointer: the Log counts connection opens, closes and statement runs, and feeds queued errors in
 * order to Exec and to row fetches. Fake() registers the driver under "fake" once per process and
 * clears its log at each test's start, so every count begins at zero. The tests cover the
 * connection made at first use, stopped tokens, the dropping of a bad connection without a rerun,
 * and rows that keep the connection past the database's Close.
 */
#include "lib/sqldb/sqldb.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/wait.hpp"

namespace sqldb {
namespace {

// A driver whose statements answer what the test puts in `next`; it keeps a
// record of what happened to it.
struct Log {
  int opens = 0, closes = 0, execs = 0;
  // Shared by FakeStmt::Exec and FakeRows::Next; an empty Error in it means success, so {ok, ok,
  // end} gives two rows and then the end.
  std::vector<base::Error> next;  // the next results of Exec and Next, in order
  base::Error open_error;
};

// An empty queue gives an empty Error, so a test that queues nothing sees only successes.
base::Error Take(Log* log) {
  if (log->next.empty()) return {};
  base::Error e = log->next.front();
  log->next.erase(log->next.begin());
  return e;
}

struct FakeResult : driver::Result {
  base::Result<int64_t> LastInsertId() override { return 0; }
  // The 3 is the count that DB::Exec is expected to hand back.
  base::Result<int64_t> RowsAffected() override { return 3; }
};

struct FakeRows : driver::Rows {
  explicit FakeRows(Log* log) : log(log) {}
  std::vector<std::string> Columns() override { return {"a"}; }
  base::Error Next(std::span<Value> dest) override {
    if (base::Error e = Take(log)) return e;
    // Rows are numbered from 1, so two successes yield 1 and 2.
    dest[0] = int64_t{++n};
    return {};
  }
  base::Error Close() override { return {}; }
  Log* log;
  int64_t n = 0;
};

struct FakeStmt : driver::Stmt {
  explicit FakeStmt(Log* log) : log(log) {}
  base::Error Close() override { return {}; }
  int NumInput() override { return 0; }
  base::Result<std::unique_ptr<driver::Result>> Exec(std::stop_token, std::span<const Value>) override {
    ++log->execs;
    if (base::Error e = Take(log)) return base::Fail(e);
    return std::make_unique<FakeResult>();
  }
  base::Result<std::unique_ptr<driver::Rows>> Query(std::stop_token, std::span<const Value>) override {
    // Query never takes from the queue: queued errors reach only the rows' Next, while the run is
    // still counted.
    ++log->execs;
    return std::make_unique<FakeRows>(log);
  }
  Log* log;
};

struct FakeConn : driver::Conn {
  explicit FakeConn(Log* log) : log(log) {}
  base::Result<std::unique_ptr<driver::Stmt>> Prepare(std::string_view) override {
    return std::make_unique<FakeStmt>(log);
  }
  base::Error Close() override {
    ++log->closes;
    return {};
  }
  base::Result<std::unique_ptr<driver::Tx>> Begin() override { return base::Fail(base::Error("no")); }
  Log* log;
};

struct FakeDriver : driver::Driver {
  base::Result<std::shared_ptr<driver::Conn>> Open(std::string_view) override {
    ++log.opens;
    if (log.open_error) return base::Fail(log.open_error);
    return std::make_shared<FakeConn>(&log);
  }
  Log log;
};

FakeDriver* Fake() {
  // Made once and never deleted, because Register keeps the driver for the life of the process and
  // a second registration of "fake" fails.
  static FakeDriver* d = [] {
    auto* f = new FakeDriver;
    EXPECT_TRUE(Register("fake", f).ok());
    return f;
  }();
  // The log is reset in place, so the &log pointers held by earlier connections stay valid.
  d->log = Log{};
  return d;
}

TEST(DB, ConnectsAtFirstUseAndClosesOnce) {
  FakeDriver* f = Fake();
  // An unknown driver name fails at Open itself, before any connection is tried.
  EXPECT_EQ(Open("missing", "x").error().message(), "sql: unknown driver \"missing\"");
  EXPECT_FALSE(Register("fake", f).ok());
  auto db = Open("fake", "conn");
  ASSERT_TRUE(db.has_value());
  // No connection has been made yet: the first Exec makes it.
  EXPECT_EQ(f->log.opens, 0);
  EXPECT_EQ(*db->Exec({}, "UPDATE"), 3);
  EXPECT_EQ(*db->Exec({}, "UPDATE"), 3);
  EXPECT_EQ(f->log.opens, 1);
  EXPECT_TRUE(db->Close().ok());
  EXPECT_TRUE(db->Close().ok());
  // The second Close finds nothing to close, so the driver sees exactly one close.
  EXPECT_EQ(f->log.closes, 1);
  EXPECT_EQ(db->Exec({}, "UPDATE").error().message(), "sql: database is closed");

  f->log.open_error = base::Error("cannot log in");
  auto db2 = Open("fake", "conn");
  // Open succeeds and the driver's failure appears at the first use, its message passed through
  // unchanged.
  EXPECT_EQ(db2->Ping().message(), "cannot log in");
}

TEST(DB, AStoppedTokenRunsNothing) {
  FakeDriver* f = Fake();
  auto db = Open("fake", "conn");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(base::Is(db->Exec(stop.get_token(), "DELETE").error(), base::ErrContextCanceled()));
  EXPECT_TRUE(base::Is(db->Query(stop.get_token(), "SELECT").error(), base::ErrContextCanceled()));
  EXPECT_TRUE(base::Is(db->Ping(stop.get_token()), base::ErrContextCanceled()));
  // With the token already stopped, no connection is made and no statement reaches the driver.
  EXPECT_EQ(f->log.opens, 0);
  EXPECT_EQ(f->log.execs, 0);
}

TEST(DB, ALostConnectionIsDroppedAndTheStatementNotRunAgain) {
  FakeDriver* f = Fake();
  auto db = Open("fake", "conn");
  // The error wraps ErrBadConn, which marks the connection unusable.
  f->log.next = {base::Error("SQLExecute: {08S01} link failure", ErrBadConn())};
  auto n = db->Exec({}, "INSERT");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "SQLExecute: {08S01} link failure");
  EXPECT_EQ(f->log.execs, 1);
  // One run and one close: the connection was dropped, and the statement was not retried on a new
  // one.
  EXPECT_EQ(f->log.closes, 1);
  // The next call makes a new connection.
  EXPECT_EQ(*db->Exec({}, "INSERT"), 3);
  EXPECT_EQ(f->log.opens, 2);
  // Another failure leaves the connection in use.
  f->log.next = {base::Error("constraint")};
  // An error that does not wrap ErrBadConn keeps the connection, so opens and closes do not
  // change.
  EXPECT_FALSE(db->Exec({}, "INSERT").has_value());
  EXPECT_EQ(f->log.opens, 2);
  EXPECT_EQ(f->log.closes, 1);
}

TEST(Rows, EndErrorsAndTheConnectionTheyHold) {
  FakeDriver* f = Fake();
  auto db = Open("fake", "conn");
  {
    // Two successful fetches, then the end of data.
    f->log.next = {base::Error(), base::Error(), ErrEndOfData()};
    auto rows = db->Query({}, "SELECT");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->Columns(), std::vector<std::string>{"a"});
    std::vector<int64_t> got;
    while (rows->Next()) got.push_back(std::get<int64_t>(rows->Values()[0]));
    EXPECT_EQ(got, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(rows->Err().ok());
    // Next stays false once the rows have ended.
    EXPECT_FALSE(rows->Next());
  }
  {
    f->log.next = {base::Error("SQLFetch: {HY000} broken")};
    auto rows = db->Query({}, "SELECT");
    EXPECT_FALSE(rows->Next());
    EXPECT_EQ(rows->Err().message(), "SQLFetch: {HY000} broken");
    // The rows closed themselves on the error; closing them again still succeeds.
    EXPECT_TRUE(rows->Close().ok());
  }
  // Open rows keep the connection after the database's close.
  auto rows = db->Query({}, "SELECT");
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(db->Close().ok());
  // The open rows hold the connection, so the database's Close does not close it; closing the rows
  // does.
  EXPECT_EQ(f->log.closes, 0);
  EXPECT_TRUE(rows->Next());
  EXPECT_TRUE(rows->Close().ok());
  EXPECT_EQ(f->log.closes, 1);
}

}  // namespace
}  // namespace sqldb
