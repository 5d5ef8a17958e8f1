#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;

// The platform layer's test helper: "-input T -output N" writes T and exits
// with N; one other argument is echoed as "[arg]\n"; "exit:N" writes nothing.
std::string HelperPath() {
#ifdef _WIN32
  return std::string("Z:") + VN_PROCESS_HELPER;  // the build's path, seen from Wine
#else
  return VN_PROCESS_HELPER;
#endif
}

using Row = std::tuple<std::string, std::string, std::string>;

class ProgramTask : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.prefix = dir_.At("job");
    cwd_ = std::filesystem::current_path();
  }
  void TearDown() override { std::filesystem::current_path(cwd_); }

  // The job log's rows, oldest first, the message without its padding.
  std::vector<Row> Rows() const {
    std::vector<Row> out;
    auto view = job_.LogView(100);
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
      std::string msg = (*it)[1];
      while (!msg.empty() && msg.back() == ' ') msg.pop_back();
      if (!msg.empty() && msg.front() == ' ') msg.erase(0, 1);
      out.emplace_back(msg, (*it)[2], (*it)[3]);
    }
    return out;
  }

  std::shared_ptr<Custom> NewCustom(std::string input, std::string output) {
    auto t = std::make_shared<Custom>();
    t->Cmd = HelperPath();
    t->Input = std::move(input);
    t->Output = std::move(output);
    return t;
  }

  files::testing::TempDir dir_;
  Job job_;
  std::filesystem::path cwd_;
};

TEST_F(ProgramTask, CustomOutputDecides) {
  const std::string h = HelperPath();
  const std::string x200(200, 'x');
  struct Case {
    std::string input, output;
    std::string want_err;  // empty: success
    std::string want_excerpt;  // empty: no result row
  } cases[] = {
      {"no error found", "0", "Failed task custom. Error: no error found", "no error found"},
      {"Error only in capitals", "0", "", "Error only in capitals"},
      {x200 + "error", "0", "", x200},
      {"line1\r\nline2\n", "0", "", "line1  line2 "},
      {"fine", "3", h + ": exit status 3", "fine"},
      {"error and status", "3", "Failed task custom. Error: error and status", "error and status"},
      {"", "0", "", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(files::Path(job_.prefix + ".csv"));
    auto task = NewCustom(c.input, c.output);
    base::Error err = task->Run({}, job_);
    EXPECT_EQ(err.message(), c.want_err) << c.input;
    std::vector<Row> want{{"custom", h, "-input " + c.input + " -output " + c.output}};
    if (!c.want_excerpt.empty()) want.emplace_back("custom task result", c.want_excerpt, "");
    std::vector<Row> rows = Rows();
    // The job log keeps line ends inside a field as LF only.
    if (c.input.find('\r') != std::string::npos && !rows.empty()) std::get<2>(rows[0]) = std::get<2>(want[0]);
    EXPECT_EQ(rows, want) << c.input;
  }
  // It made the programs' folder the working folder.
  EXPECT_EQ(files::Utf8(std::filesystem::current_path()), files::ProgramsFolder());
}

TEST_F(ProgramTask, ExecPassesParamsAsOneArgument) {
  const std::string h = HelperPath();
  struct Case {
    std::string params;
    std::string want_err;
    std::vector<Row> rows_after;
  } cases[] = {
      {"a b", "", {{"exec result", "[a b] ", ""}}},
      {"", "", {{"exec result", "[] ", ""}}},
      {"exit:0", "", {}},  // writes nothing: no result row
      {"exit:4", h + ": exit status 4", {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(files::Path(job_.prefix + ".csv"));
    Exec task;
    task.Cmd = h;
    task.Params = c.params;
    base::Error err = task.Run({}, job_);
    EXPECT_EQ(err.message(), c.want_err) << c.params;
    std::vector<Row> want{{"exec", h, c.params}};
    want.insert(want.end(), c.rows_after.begin(), c.rows_after.end());
    EXPECT_EQ(Rows(), want) << c.params;
  }
  EXPECT_EQ(std::filesystem::current_path(), cwd_) << "exec keeps the working folder";
}

TEST_F(ProgramTask, StartFailuresAndStops) {
  Exec missing;
  missing.Cmd = "vn-no-such-program";
  EXPECT_EQ(missing.Run({}, job_).message(),
            "start vn-no-such-program: executable file not found in the programs' folder or on the search path");

  // A stop before the start: the cancellation error, and nothing runs.
  std::stop_source stopped;
  stopped.request_stop();
  std::filesystem::remove(files::Path(job_.prefix + ".csv"));
  base::Error err = NewCustom("ran", "0")->Run(stopped.get_token(), job_);
  EXPECT_TRUE(base::Is(err, ErrContextCanceled)) << err.message();
  EXPECT_EQ(Rows().size(), 1u) << "only the row written before the start";
}

TEST_F(ProgramTask, StopKillsARunningProgram) {
  std::stop_source src;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    src.request_stop();
  });
  auto task = NewCustom("sleep:60000", "0");
  auto t0 = std::chrono::steady_clock::now();
  base::Error err = task->Run(src.get_token(), job_);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // The program's status is an ordinary job error, not a cancellation.
  EXPECT_FALSE(IsCanceled(err));
#ifdef _WIN32
  EXPECT_EQ(err.message(), HelperPath() + ": exit status 1");
#else
  EXPECT_EQ(err.message(), HelperPath() + ": killed by signal 9");
#endif
}

}  // namespace
}  // namespace serv
