// The driver against PostgreSQL's ODBC drivers and a throwaway server that
// this program starts for itself (no TCP, its socket in a temporary folder)
// and stops at its end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Why every PG test is skipped. It is empty when the server started. A text that begins with
// "FAILED" makes each test fail instead of skip (see PG::SetUp).
std::string g_skip;
// The server's temporary folder, which also holds its socket. It stays null until Server::SetUp
// makes it, and TearDown reads null as "no server to stop".
files::testing::TempDir* g_dir = nullptr;

// A gtest global environment, so the server starts once before all tests and is stopped once after
// them.
class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    // Only a driver that cannot start at all matters here. SQLiteMissing's other reason, a missing
    // SQLite driver, says nothing about PostgreSQL, so the prefix is checked rather than
    // emptiness.
    if (std::string why = testing::SQLiteMissing(); why.rfind("the ODBC driver cannot start", 0) == 0) {
      g_skip = why;
      return;
    }
    if (std::string(VN_PSQL_ODBC_W).empty() || std::string(VN_PSQL_ODBC_A).empty()) {
      g_skip = "PostgreSQL's ODBC driver is not installed (package odbc-postgresql)";
      return;
    }
    g_dir = new files::testing::TempDir("vn_pg_");
    // The script is called with the word start, the folder and this process's id as its arguments.
    std::string cmd = std::string(VN_PG_SCRIPT) + " start " + g_dir->path() + " " + std::to_string(getpid());
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, so the exit code is read through WEXITSTATUS. Code 77
    // means the server programs are missing and only skips. Any other nonzero status, a signal
    // included, marks the run FAILED.
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) {
      g_skip = "PostgreSQL's server programs are not installed (package postgresql)";
    } else if (rc != 0) {
      g_skip = "FAILED: the PostgreSQL server did not start";
    }
  }
  void TearDown() override {
    // An early skip returns from SetUp before the folder exists, so there is nothing to stop. Once
    // the folder exists, stop runs even if start failed.
    if (!g_dir) return;
    (void)std::system((std::string(VN_PG_SCRIPT) + " stop " + g_dir->path()).c_str());
    delete g_dir;
    g_dir = nullptr;
  }
};

// Registering during static initialization makes gtest run Server before any test. gtest takes
// ownership of the environment.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new Server);

// The server name is the folder, so the driver reaches the server through the socket in it, not
// TCP. The boolean test below expects true to read back as a bool.
std::string Conn(const std::string& driver) {
  return "Driver=" + driver + ";Servername=" + g_dir->path() +
         ";Port=5432;Database=postgres;Username=postgres;BoolsAsChar=0";
}

class PG : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check must come first: a FAILED text is also non-empty, so the skip below would
    // otherwise hide the failure.
    if (g_skip.rfind("FAILED", 0) == 0) FAIL() << g_skip;
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    // Times read back in local time, so pinning UTC lets them equal the Utc(...) values the tests
    // build.
    base::testing::PinTZ("UTC0");
    db_ = Open("PostgreSQL Unicode");
  }
  // Every handle a test made is freed again.
  void TearDown() override {
    // db_ still holds its connection until reset, so it must go before the counts are read.
    db_.reset();
    Counts n = drv.Snapshot();
    EXPECT_EQ(n.StmtCount, 0);
    EXPECT_EQ(n.ConnCount, 0);
  }

  // A failed open is recorded as a test failure, and the caller gets nullopt.
  std::optional<sqldb::DB> Open(const std::string& driver) {
    auto db = sqldb::Open("odbc", Conn(driver));
    EXPECT_TRUE(db.has_value());
    if (!db) return std::nullopt;
    return std::move(*db);
  }

  // Reads every row into memory. A failed query or an error that ends the iteration becomes a test
  // failure, and the rows read so far are returned.
  std::vector<std::vector<Value>> All(sqldb::DB& db, const std::string& sql, std::vector<Value> args = {}) {
    std::vector<std::vector<Value>> out;
    auto rows = db.Query({}, sql, args);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error().message();
    if (!rows) return out;
    while (rows->Next()) out.emplace_back(rows->Values().begin(), rows->Values().end());
    EXPECT_TRUE(rows->Err().ok()) << sql << ": " << rows->Err().message();
    return out;
  }

  std::optional<sqldb::DB> db_;
};

// Text may come back as Bytes or as a string. This reads either, and anything else gives a marker
// that fails every comparison.
std::string Text(const Value& v) {
  if (auto* b = std::get_if<Bytes>(&v)) return b->data;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return "<not text>";
}

// Ten 'é', two bytes each in UTF-8: 20 bytes but 10 characters, which exactly fills a varchar(10).
std::string TenE() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "\xc3\xa9";
  return s;
}

TEST_F(PG, EveryColumnKindThroughTheWideDriver) {
  const std::string sql =
      "SELECT 7::smallint, 70000::integer, 5000000000::bigint, 12.25::numeric(10,2), 1.5::real, "
      "2.25::double precision, true, '" + TenE() + "'::varchar(10), 'ab'::char(3), repeat('x', 5000)::text, "
      "'\\x00ff10'::bytea, '6f9619ff-8b86-d011-b42d-00c04fc964ff'::uuid, '2024-03-05'::date, "
      "'2024-03-05 10:11:12.345678'::timestamp, "
      "NULL::integer, NULL::varchar(5), NULL::text, NULL::bytea, NULL::timestamp, NULL::uuid";
  auto rows = All(*db_, sql);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  ASSERT_EQ(r.size(), 20u);
  // smallint reads as int32 like integer does, so 7 comes back as int32_t{7}.
  EXPECT_EQ(r[0], Value(int32_t{7}));
  EXPECT_EQ(r[1], Value(int32_t{70000}));
  EXPECT_EQ(r[2], Value(int64_t{5000000000}));
  // numeric(10,2) reads as a double.
  EXPECT_EQ(r[3], Value(12.25));
  EXPECT_EQ(r[4], Value(1.5));
  EXPECT_EQ(r[5], Value(2.25));
  EXPECT_EQ(r[6], Value(true));
  EXPECT_EQ(Text(r[7]), TenE());
  // char(3) is blank-padded, so 'ab' reads as "ab ".
  EXPECT_EQ(Text(r[8]), "ab ");
  EXPECT_EQ(Text(r[9]), std::string(5000, 'x'));
  EXPECT_EQ(std::get<Bytes>(r[10]).data, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(r[11], Value(std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
  EXPECT_EQ(r[12], Value(base::testing::Utc(2024, 3, 5, 0, 0, 0)));
  EXPECT_EQ(r[13], Value(base::testing::Utc(2024, 3, 5, 10, 11, 12) + std::chrono::microseconds(345678)));
  // The last six columns are typed NULLs, and each reads as monostate whatever its type.
  for (size_t i = 14; i < r.size(); ++i) EXPECT_TRUE(std::holds_alternative<std::monostate>(r[i])) << i;
}

// Multi-byte UTF-8 passes whole through the narrow driver, including 3000 'é' (6000 bytes) in one
// text value.
TEST_F(PG, NarrowTextThroughTheANSIDriver) {
  auto db = Open("PostgreSQL ANSI");
  auto rows = All(*db, "SELECT '" + TenE() + "'::varchar(10), repeat('\xc3\xa9', 3000)::text, 'q'::char(1)");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0][0]), TenE());
  std::string long_e;
  for (int i = 0; i < 3000; ++i) long_e += "\xc3\xa9";
  EXPECT_EQ(Text(rows[0][1]), long_e);
  EXPECT_EQ(Text(rows[0][2]), "q");
}

TEST_F(PG, LongTextBeyondTheBasicPlaneComesBackWhole) {
  std::string faces, ten;
  // Each face is 4 bytes in UTF-8 and two UTF-16 units, so 3000 face-plus-x pairs make 15000
  // bytes.
  for (int i = 0; i < 3000; ++i) faces += "\xf0\x9f\x98\x80x";
  for (int i = 0; i < 10; ++i) ten += "\xf0\x9f\x98\x80";
  for (const char* driver : {"PostgreSQL Unicode", "PostgreSQL ANSI"}) {
    SCOPED_TRACE(driver);
    auto db = Open(driver);
    // chr(128512) is U+1F600, two UTF-16 units.
    auto rows = All(*db, "SELECT repeat(chr(128512) || 'x', 3000)::text, repeat(chr(128512), 10)::varchar(10)");
    ASSERT_EQ(rows.size(), 1u);
    // Sizes are compared first so a short read shows as a count. The EXPECT_TRUE below then avoids
    // printing two 15000-byte strings on a mismatch.
    EXPECT_EQ(Text(rows[0][0]).size(), faces.size());
    EXPECT_TRUE(Text(rows[0][0]) == faces);
    EXPECT_EQ(Text(rows[0][1]), ten);
  }
}

// A time column fails at Query itself, before any row is read.
TEST_F(PG, ATimeColumnIsNotSupported) {
  auto rows = db_->Query({}, "SELECT '10:11:12'::time");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "unsupported column type 92");
}

TEST_F(PG, ArgumentsOfEachKind) {
  ASSERT_TRUE(db_->Exec({}, "CREATE TEMP TABLE a (i bigint, f double precision, b boolean, t text, "
                            "v varchar(20), x bytea, ts timestamp)")
                  .has_value());
  const base::TimePoint t = base::testing::Utc(2024, 7, 1, 16, 30, 0) + std::chrono::milliseconds(250);
  // 2147483647 lies above BindValue's int32 range (upper end 2147483646), so it binds as BIGINT.
  // The 5000-unit string is at least 4000 units, so it binds as long text.
  std::vector<Value> args{int64_t{2147483647}, 0.5, false, std::string(5000, 't'), std::string("h\xc3\xa9"),
                          Bytes{std::string("\x01\x00\x02", 3)}, t};
  auto n = db_->Exec({}, "INSERT INTO a VALUES (?, ?, ?, ?, ?, ?, ?)", args);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 1);
  // std::string() and Bytes{} are empty values; only the monostate entries are nulls.
  std::vector<Value> nulls{std::monostate{}, std::monostate{}, std::monostate{}, std::string(), std::monostate{},
                           Bytes{}, std::monostate{}};
  ASSERT_TRUE(db_->Exec({}, "INSERT INTO a VALUES (?, ?, ?, ?, ?, ?, ?)", nulls).has_value());
  // NULLS LAST puts the row of real values first and the row with the null i second.
  auto rows = All(*db_, "SELECT i, f, b, t, v, x, ts, x IS NULL, t IS NULL FROM a ORDER BY i NULLS LAST");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Value(int64_t{2147483647}));
  EXPECT_EQ(rows[0][1], Value(0.5));
  EXPECT_EQ(rows[0][2], Value(false));
  EXPECT_EQ(Text(rows[0][3]), std::string(5000, 't'));
  EXPECT_EQ(Text(rows[0][4]), "h\xc3\xa9");
  EXPECT_EQ(std::get<Bytes>(rows[0][5]).data, std::string("\x01\x00\x02", 3));
  EXPECT_EQ(rows[0][6], Value(t));
  // The empty text and the empty bytes are values, not nulls.
  EXPECT_EQ(Text(rows[1][3]), "");
  EXPECT_EQ(std::get<Bytes>(rows[1][5]).data, "");
  // Columns 7 and 8 are "x IS NULL" and "t IS NULL", and both are false for the second row.
  EXPECT_EQ(rows[1][7], Value(false));
  EXPECT_EQ(rows[1][8], Value(false));
}

TEST_F(PG, AStopCancelsARunningStatement) {
  std::stop_source stop;
  // The stopper asks to stop after half a second, while pg_sleep(60) is still running.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto n = db_->Exec(stop.get_token(), "SELECT pg_sleep(60)");
  stopper.join();
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(base::Is(n.error(), base::ErrContextCanceled())) << n.error().message();
  // Finishing well under 60 seconds shows the statement was cut off, not run to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The connection still serves.
  EXPECT_EQ(All(*db_, "SELECT 1").size(), 1u);
}

TEST_F(PG, ALostServerProcessIsABadConnection) {
  auto pid = All(*db_, "SELECT pg_backend_pid()");
  ASSERT_EQ(pid.size(), 1u);
  auto other = Open("PostgreSQL Unicode");
  // pg_backend_pid reads as int32 and is widened to int64 for the argument.
  ASSERT_EQ(All(*other, "SELECT pg_terminate_backend(?)", {int64_t{std::get<int32_t>(pid[0][0])}}).size(), 1u);
  // The first call after the kill reports the server's own message, not yet a bad connection.
  auto n = db_->Exec({}, "SELECT 1");
  ASSERT_FALSE(n.has_value());
  EXPECT_NE(n.error().message().find("terminating connection"), std::string::npos) << n.error().message();
  // The driver names the lost link at the next call: the layer gives the
  // connection up there, and the call after makes a new one.
  n = db_->Exec({}, "SELECT 1");
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(base::Is(n.error(), sqldb::ErrBadConn())) << n.error().message();
  // The message starts with the failing call and the SQLSTATE in braces.
  EXPECT_EQ(n.error().message().rfind("SQLPrepare: {08S01} ", 0), 0u) << n.error().message();
  EXPECT_EQ(All(*db_, "SELECT 2").size(), 1u);
}

TEST_F(PG, ASilentServerTimesTheLoginOut) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for any free port, and getsockname reads the chosen one back.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The kernel completes the connection; nobody ever answers on it.
  drv.LoginTimeoutSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  auto c = drv.Open("Driver=PostgreSQL Unicode;Servername=127.0.0.1;Port=" + std::to_string(ntohs(a.sin_port)) +
                    ";Database=postgres;Username=postgres");
  const auto took = std::chrono::steady_clock::now() - start;
  drv.LoginTimeoutSeconds = 30;
  close(fd);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message().rfind("SQLDriverConnect: {", 0), 0u) << c.error().message();
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace odbc
