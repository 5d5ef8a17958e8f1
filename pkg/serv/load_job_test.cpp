// The load job of an operator's day, end to end: orders arrive in a folder,
// each is translated to a CSV file of one fixed name, the file is loaded into
// a database through ODBC (SQLite here), and the input is moved on; the CSV
// file is cleared by the job itself, before the translation or after the
// load. The job is stopped between its tasks, pass after pass, and started
// again (as a new runner would: its tasks made afresh from the job file). It
// loads every order exactly once, or, where a stop fell between the load and
// the move, at most twice, and never loses one. The load fails when the file
// is not there, and the pass then ends before the move; a translation that
// passed over an input whose output was taken away would hold it in the
// folder for good, never loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/odbctest.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runner.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using files::testing::TempDir;

// One line "Order,<number>" for each order of an interchange.
const char kMap[] =
    "m,Orders,input,X12,csv,4010,850,false,,~,*,:,\n"
    "1,S,ISA,ISA,,0,,\n2,S,GS,GS,,0,,\n3,S,ST,ST,,0,,\n"
    "4,S,BEG,BEG,,0,-1,[Order]\n5,E,,BEG01,,0,,\n6,E,,BEG02,,0,,\n7,E,,BEG03,,0,,[Number]\n"
    "8,S,SE,SE,,0,,\n9,S,GE,GE,,0,,\n10,S,IEA,IEA,,0,,\n";

std::string Interchange(const std::string& po) {
  return "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
         "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\nST*850*0001~\nBEG*00*SA*" +
         po + "**20240101~\nSE*3*0001~\nGE*1*1~\nIEA*1*000000001~\n";
}

// Where the job clears the CSV file of the fixed name.
enum class Clear { kBeforeTranslating, kAfterLoading };

struct Plan {
  const char* what;
  Clear clear;
  // The pass's stop: after the task of that number (from 1), 0 for none;
  // one entry per pass, passes after the last run to their end.
  std::vector<int> stops;
};

class LoadJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = odbc::testing::SQLiteMissing(); !why.empty()) GTEST_SKIP() << why;
    seal::SetKeyFolder(dir.Mkdir("key"));
    job.prefix = dir.At("job");
    conn = odbc::testing::SQLiteConn(dir.At("orders.db"));
    auto db = sqldb::Open("odbc", conn);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(db->Exec({}, "CREATE TABLE orders (po TEXT)").has_value());
  }

  // The job's tasks, as a runner that starts makes them from the job file.
  std::vector<std::unique_ptr<Runner>> Tasks(Clear clear) {
    std::vector<std::unique_ptr<Runner>> tasks;
    auto clear_csv = std::make_unique<FileOp>();
    clear_csv->Dir = work;
    clear_csv->FilePattern = "*.csv";
    clear_csv->Action = OpDelete;
    auto translate = std::make_unique<VarnelLite>();
    translate->MapFile = map;
    translate->Input = files::Join(one, "*.edi");
    translate->Output = csv;
    // The file is read by the database's own side of the connection.
    auto load = std::make_unique<ODBCExec>();
    load->Conn = conn;
    load->SQL = fmt::format(
        "WITH RECURSIVE f(rest, line) AS (SELECT CAST(blob_import('{}') AS TEXT) || char(10), NULL\r\n"
        "UNION ALL SELECT substr(rest, instr(rest, char(10)) + 1), substr(rest, 1, instr(rest, char(10)) - 1)\r\n"
        "FROM f WHERE rest <> '')\r\n"
        "INSERT INTO orders (po) SELECT substr(line, 7) FROM f WHERE line LIKE 'Order,%'",
        odbc::testing::HostPath(csv));
    auto move = std::make_unique<FileOp>();
    move->Dir = one;
    move->FilePattern = "*.edi";
    move->DestDir = done;
    move->Action = OpMoveSequential;
    if (clear == Clear::kBeforeTranslating) tasks.push_back(std::move(clear_csv));
    tasks.push_back(std::move(translate));
    tasks.push_back(std::move(load));
    if (clear == Clear::kAfterLoading) tasks.push_back(std::move(clear_csv));
    tasks.push_back(std::move(move));
    return tasks;
  }

  // How many times each order was loaded.
  std::map<std::string, int> Loaded() {
    std::map<std::string, int> out;
    auto db = sqldb::Open("odbc", conn);
    auto rows = db->Query({}, "SELECT po FROM orders");
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    while (rows && rows->Next()) ++out[std::get<sqldb::Bytes>(rows->Values()[0]).data];
    return out;
  }

  // Runs the day: two orders arrive before each of the first passes; each
  // pass runs the tasks in order, a task's error ending it (the next pass
  // comes as after a job error), and a stop ending it after its task (the
  // job then started again, its tasks made afresh). Returns the passes run.
  int Day(const Plan& plan, const std::vector<std::string>& orders) {
    auto tasks = Tasks(plan.clear);
    size_t arrived = 0;
    int pass = 0;
    for (; pass < 60; ++pass) {
      for (int n = 0; n < 2 && arrived < orders.size(); ++n, ++arrived) {
        dir.Write("inbox/" + orders[arrived] + ".edi", Interchange(orders[arrived]));
        std::filesystem::rename(files::Path(dir.At("inbox/" + orders[arrived] + ".edi")),
                                files::Path(files::Join(one, orders[arrived] + ".edi")));
      }
      if (arrived == orders.size() && files::Glob(one, "*.edi")->empty()) break;
      const int stop = pass < static_cast<int>(plan.stops.size()) ? plan.stops[static_cast<size_t>(pass)] : 0;
      for (size_t t = 0; t < tasks.size(); ++t) {
        base::Error err = tasks[t]->Run({}, job);
        if (static_cast<int>(t) + 1 == stop) {
          tasks = Tasks(plan.clear);
          break;
        }
        if (err) break;
      }
    }
    return pass;
  }

  TempDir dir;
  Job job;
  std::string conn;
  std::string one = dir.Mkdir("one"), work = dir.Mkdir("work"), done = dir.Mkdir("done");
  std::string map = dir.Write("orders.vnmap", kMap);
  std::string csv = files::Join(work, "orders.csv");
};

TEST_F(LoadJob, EveryOrderIsLoadedOnceOrWhereAStopFellBetweenLoadAndMoveAtMostTwice) {
  // The tasks by number: clearing first, translate 2, load 3, move 4;
  // clearing after the load, translate 1, load 2, clear 3, move 4. A stop
  // after the load and before the move may load the order under way once
  // more.
  const Plan plans[] = {
      {"cleared first, no stop", Clear::kBeforeTranslating, {}},
      {"cleared first, stop after the clearing", Clear::kBeforeTranslating, {1}},
      {"cleared first, stop after the translation (its output cleared by the next pass)", Clear::kBeforeTranslating, {2}},
      {"cleared first, stop after the load", Clear::kBeforeTranslating, {3}},
      {"cleared first, stop after the move", Clear::kBeforeTranslating, {4}},
      {"cleared first, a stop after each task in turn", Clear::kBeforeTranslating, {1, 2, 3, 4, 2, 3}},
      {"cleared after the load, no stop", Clear::kAfterLoading, {}},
      {"cleared after the load, stop after the translation", Clear::kAfterLoading, {1}},
      {"cleared after the load, stop after the load", Clear::kAfterLoading, {2}},
      {"cleared after the load, stop after the clearing", Clear::kAfterLoading, {3}},
      {"cleared after the load, stop after the move", Clear::kAfterLoading, {4}},
      {"cleared after the load, a stop after each task in turn", Clear::kAfterLoading, {1, 2, 3, 4, 1, 3}},
  };
  const std::vector<std::string> orders = {"PO1", "PO2", "PO3", "PO4", "PO5", "PO6"};
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.what);
    // A day of its own: the database emptied, the folders too.
    {
      auto db = sqldb::Open("odbc", conn);
      ASSERT_TRUE(db->Exec({}, "DELETE FROM orders").has_value());
    }
    for (const std::string& folder : {one, work, done}) {
      std::filesystem::remove_all(files::Path(folder));
      std::filesystem::create_directories(files::Path(folder));
    }
    job.ClearLog();
    const int passes = Day(plan, orders);
    EXPECT_TRUE(files::Glob(one, "*.edi")->empty()) << "inputs left after " << passes << " passes";
    EXPECT_EQ(files::Glob(done, "*.edi")->size(), orders.size());
    // Stops that fell between the load and the move, by the plan.
    const int load = plan.clear == Clear::kBeforeTranslating ? 3 : 2;
    int between = 0;
    for (int s : plan.stops) between += s >= load && s < 4;
    const std::map<std::string, int> loaded = Loaded();
    // Each such stop may load the order under way once more, no other.
    int rows = 0, again = 0;
    for (const std::string& po : orders) {
      const int n = loaded.contains(po) ? loaded.at(po) : 0;
      rows += n;
      again += n > 1 ? n - 1 : 0;
      EXPECT_GE(n, 1) << po << " lost";
      EXPECT_LE(n, 1 + between) << po;
    }
    EXPECT_EQ(loaded.size(), orders.size());
    EXPECT_LE(again, between);
    std::printf("load job, %s: %zu orders, %d rows loaded (%d again), %d passes\n", plan.what, orders.size(), rows,
                again, passes);
  }
}

}  // namespace
}  // namespace serv
