/*
 * Tests the ODBC exec and has tasks against a SQLite file reached through the odbc driver, and are
 * skipped when that driver is absent. The fixture builds a fresh three-row orders table for each
 * test. Its helpers read back the states and the job log, so each test checks both the database
 * effect and what the task logged. OneLineSQL is checked against a table of cases where only CRLF
 * pairs change, and lone CR or LF stays.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "lib/files/testing.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/odbctest.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/task_odbc.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using files::testing::TempDir;

class ODBCTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty reason means the driver is missing, and the skip ends the test before any SQL
    // runs.
    if (std::string why = odbc::testing::SQLiteMissing(); !why.empty()) GTEST_SKIP() << why;
    // The job log lives under the temp folder, so every test starts with an empty log.
    job.prefix = dir.At("job");
    conn = odbc::testing::SQLiteConn(dir.At("orders.db"));
    Sql("CREATE TABLE orders (id INTEGER, state TEXT)");
    Sql("INSERT INTO orders VALUES (1, 'sent'), (2, 'sent'), (3, 'new')");
  }

  void Sql(const std::string& sql) {
    auto db = sqldb::Open("odbc", conn);
    ASSERT_TRUE(db.has_value());
    auto n = db->Exec({}, sql);
    ASSERT_TRUE(n.has_value()) << n.error().message();
  }
  std::vector<std::string> States() {
    std::vector<std::string> out;
    auto db = sqldb::Open("odbc", conn);
    auto rows = db->Query({}, "SELECT state FROM orders ORDER BY id");
    EXPECT_TRUE(rows.has_value());
    while (rows && rows->Next()) out.push_back(std::get<sqldb::Bytes>(rows->Values()[0]).data);
    return out;
  }
  // The job log's rows, oldest first, as (message, file).
  std::vector<std::pair<std::string, std::string>> Rows() {
    std::vector<std::pair<std::string, std::string>> out;
    // LogView gives the newest row first, so inserting each row at the front puts the oldest
    // first.
    for (const auto& r : job.LogView(100)) out.insert(out.begin(), {r.at(1), r.at(2)});
    return out;
  }

  TempDir dir;
  Job job;
  std::string conn;
};

TEST_F(ODBCTasks, ExecRunsTheStatementAsOneLineAndLogsTheCount) {
  ODBCExec task;
  task.Conn = conn;
  task.SQL = "UPDATE orders\r\nSET state = 'done'\r\nWHERE state = 'sent'";
  // The first statement updates ids 1 and 2, which gives the log row "Rows affected 2".
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(States(), (std::vector<std::string>{"done", "done", "new"}));
  // A line break inside a text reaches the database as a blank.
  task.SQL = "UPDATE orders SET state = 'a\r\nb' WHERE id = 3";
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(States().back(), "a b");
  // A comment ends at its line's end; the next line still counts.
  task.SQL = "DELETE FROM orders -- the sent ones\r\nWHERE id = 1";
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(States().size(), 2u);
  auto rows = Rows();
  // One row per run: 2 updated, 1 updated (id 3), then 1 deleted (id 1).
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].first.find("odbc_exec"), std::string::npos) << rows[0].first;
  EXPECT_EQ(rows[0].second, "Rows affected 2");
  EXPECT_EQ(rows[2].second, "Rows affected 1");
  EXPECT_EQ(task.String(), task.SQL);
}

TEST_F(ODBCTasks, HasGoesOnOnlyWhenAQueryGivesARow) {
  ODBCHas task;
  task.Conn = conn;
  task.SQL = "SELECT id FROM orders\r\nWHERE state = 'sent'";
  ASSERT_TRUE(task.Run({}, job).ok());
  task.SQL = "SELECT id FROM orders WHERE state = 'gone'";
  // An empty result asks for a restart and writes no log row, so the log keeps only the earlier
  // row.
  EXPECT_TRUE(base::Is(task.Run({}, job), ErrJobRestart));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].first.find("odbc_has"), std::string::npos) << rows[0].first;
  EXPECT_EQ(rows[0].second, "Found rows to process");
}

TEST_F(ODBCTasks, FailuresAreJobErrorsWithTheDriversTextAndNoRow) {
  ODBCExec exec;
  exec.Conn = conn;
  exec.SQL = "UPDATE nowhere SET a = 1";
  base::Error err = exec.Run({}, job);
  // The message carries the driver's state code and its own text after the prefix.
  EXPECT_NE(err.message().find(": {HY000} [SQLite]no such table: nowhere"), std::string::npos) << err.message();
  EXPECT_FALSE(IsCanceled(err));

  ODBCHas has;
  has.Conn = "DSN=vn_no_such_source";
  has.SQL = "SELECT 1";
  err = has.Run({}, job);
  EXPECT_EQ(err.message().rfind("SQLDriverConnect: {IM002} ", 0), 0u) << err.message();

  // A job stopped before the statement: it does not run.
  std::stop_source stop;
  stop.request_stop();
  exec.SQL = "DELETE FROM orders";
  // The stop is requested before Run, so neither task touches the table or the log, as the next
  // checks show.
  EXPECT_TRUE(base::Is(exec.Run(stop.get_token(), job), ErrContextCanceled));
  has.Conn = conn;
  EXPECT_TRUE(base::Is(has.Run(stop.get_token(), job), ErrContextCanceled));
  EXPECT_EQ(States().size(), 3u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ODBCTasks, TryODBCConn) {
  EXPECT_TRUE(TryODBCConn(conn).ok());
  base::Error err = TryODBCConn("DSN=vn_no_such_source");
  EXPECT_EQ(err.message().rfind("SQLDriverConnect: {IM002} ", 0), 0u) << err.message();
}

TEST(OneLineSQL, LineBreaks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SELECT 1\r\nFROM t", "SELECT 1 FROM t"},
      {"a\r\n\r\nb", "a  b"},
      {"lone\nline\rends", "lone\nline\rends"},
      {"DELETE FROM orders -- sent\r\nWHERE state='sent'", "DELETE FROM orders -- sent\nWHERE state='sent'"},
      {"-- one\r\n-- two\r\nSELECT 1\r\nFROM t", "-- one\n-- two\nSELECT 1 FROM t"},
      {"a - b\r\nc", "a - b c"},
      {"x --\r\n", "x --\n"},
      {"trailing\r", "trailing\r"},
      {"", ""},
  };
  // Streaming the input names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(OneLineSQL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace serv
