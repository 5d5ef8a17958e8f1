// The examples as an operator meets them: laid out by the vnexamples tool in
// a scratch folder, every job file loads and lists every member of its task
// types, the folders the jobs name are there, and the jobs that need no
// server run through the job server and do what the guide says they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/cron/cron.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/process.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/valid/state.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using serv::testing::WaitUntil;

// Generous: the suite runs on busy machines; every wait ends as soon as its
// condition holds.
constexpr auto kLimit = std::chrono::seconds(120);

std::string ReadAll(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(files::Path(folder), ec)) out.push_back(files::Utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> NamesEnding(const std::string& folder, const std::string& ext) {
  std::vector<std::string> out;
  for (const std::string& n : Names(folder)) {
    if (n.ends_with(ext)) out.push_back(n);
  }
  return out;
}

// Segments of an X12 text with "~" terminators and optional line ends.
std::vector<std::string> Segments(const std::string& x12) {
  std::vector<std::string> out;
  std::string seg;
  for (char c : x12) {
    if (c == '\r' || c == '\n') continue;
    if (c == '~') {
      out.push_back(seg);
      seg.clear();
    } else {
      seg += c;
    }
  }
  return out;
}

class CountingMail : public serv::MailSender {
 public:
  base::Error SendMail(const std::string&, const std::string&, const serv::PlainAuth&, const std::string&,
                       const std::vector<std::string>&, std::string_view) override {
    ++sent;
    return base::Error("no mail in tests");
  }
  std::atomic<int> sent{0};
};

class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.At("edi");
    auto st = Tool({VN_SOURCE_DIR, base_});
    ASSERT_EQ(st.exit_code, 0) << st.output;
    // The validation's standards databases and control numbers.
    valid::SetStdDir(VN_X12_DIR);
    valid::SetCtrlDir(At("AppData/quorvel/corvane"));
    fs::create_directories(files::Path(At("AppData/quorvel/corvane")));
  }

  sys::ProcessStatus Tool(std::vector<std::string> args) {
    std::stop_source never;
    auto st = sys::RunProcess(never.get_token(), sys::ProcessSpec{VN_EXAMPLES_TOOL, std::move(args), 1 << 16});
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return st ? *st : sys::ProcessStatus{};
  }

  std::string At(std::string_view rel) const { return files::Join(base_, rel); }

  std::vector<std::string> JobFiles() const {
    std::vector<std::string> out;
    for (const char* folder : {"Documents/vnserver", "jobs"}) {
      for (const std::string& n : NamesEnding(At(folder), ".json")) out.push_back(files::Join(At(folder), n));
    }
    return out;
  }

  // Starts the job `name` of `folder` on a runtime of its own with short
  // waits, and keeps it until `done` holds (or the job ends by itself);
  // then stops it and returns its job log, oldest row first.
  std::vector<std::vector<std::string>> RunJob(const std::string& folder, const std::string& name,
                                               const std::function<bool()>& done) {
    serv::RuntimeSettings s;
    s.pass_wait = s.error_wait = std::chrono::milliseconds(20);
    s.watch_tick = std::chrono::milliseconds(200);
    s.mail = mail_;
    serv::Runtime rt(folder, s);
    EXPECT_FALSE(rt.Preload()) << "every job of " << folder << " loads";
    base::Error err = name.empty() ? rt.RunAll() : rt.Run(name);
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(WaitUntil([&] { return rt.RunningCount() == 0 || done(); }, kLimit)) << name << " did not finish";
    rt.StopAll();
    EXPECT_TRUE(WaitUntil([&] { return rt.RunningCount() == 0; }, kLimit));
    last_error_ = name.empty() ? base::Error() : rt.LastError(name);
    if (name.empty()) return {};
    auto rows = rt.Get(name)->LogView(10000);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  // The messages of job-log rows, without their padding.
  static std::vector<std::string> Messages(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      std::string m = r.size() > 1 ? r[1] : "";
      m.erase(0, m.find_first_not_of(' '));
      m.erase(m.find_last_not_of(' ') + 1);
      out.push_back(m);
    }
    return out;
  }

  static bool HasRow(const std::string& log_path, const std::string& part) {
    return ReadAll(log_path).find(part) != std::string::npos;
  }

  files::testing::TempDir dir_{"vn_examples_"};
  std::string base_;
  std::shared_ptr<CountingMail> mail_ = std::make_shared<CountingMail>();
  base::Error last_error_;
};

TEST_F(Examples, LayoutFillsInTheChosenFolder) {
  // Every job file names its folders from the chosen one, and nothing is
  // left to fill in anywhere.
  for (const auto& e : fs::recursive_directory_iterator(files::Path(base_))) {
    if (!e.is_regular_file()) continue;
    std::string path = files::Utf8(e.path());
    EXPECT_EQ(ReadAll(path).find("@BASE@"), std::string::npos) << path;
    EXPECT_NE(files::Utf8(e.path().filename()), ".keep") << path;
  }
  // The tool's own files stay behind.
  for (const char* top : {"README.md", "CMakeLists.txt", "vnexamples.cpp", "examples_test.cpp"}) {
    EXPECT_FALSE(fs::exists(files::Path(At(top)))) << top;
  }
  // Bytes other than the job files' come over unchanged.
  EXPECT_EQ(ReadAll(At("maps/po850_to_flat.vnmap")), ReadAll(std::string(VN_SOURCE_DIR) + "/maps/po850_to_flat.vnmap"));
  // Every folder a job names is there, and what a pattern or a name lies
  // in: a job run as laid out never fails with "Path does not exist".
  const std::set<std::string> folders = {"Dir", "DestDir", "InputDir", "OutputDir", "FailDir", "SuccessDir"};
  const std::set<std::string> inside = {"MapFile", "Input", "Output"};
  int checked = 0;
  for (const std::string& file : JobFiles()) {
    auto job = serv::LoadFile(file);
    ASSERT_TRUE(job) << file << ": " << job.error().message();
    for (const auto& task : job->Tasks) {
      auto* rec = dynamic_cast<serv::Record*>(task.get());
      for (const serv::Field& f : rec->Fields()) {
        if (f.kind != serv::Kind::kText) continue;
        const std::string& v = f.Ref<std::string>(static_cast<const serv::Record*>(rec));
        if (v.empty() || !v.starts_with(base_)) continue;
        std::string name(f.name);
        std::string want = folders.contains(name) ? v : inside.contains(name) ? files::Dir(v) : "";
        if (want.empty()) continue;
        EXPECT_TRUE(fs::is_directory(files::Path(want))) << file << ": " << name << " " << v;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 30);
}

TEST_F(Examples, LayoutWritesTheFolderAsAJsonText) {
  // A Windows folder holds backslashes; any folder may hold a double quote
  // where the platform allows one. The job files stay JSON, and name the
  // folder exactly.
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "no double quote in Windows file names";
  const std::string odd = dir_.At("a\\b\"c");
  auto st = Tool({VN_SOURCE_DIR, odd});
  ASSERT_EQ(st.exit_code, 0) << st.output;
  auto job = serv::LoadFile(files::Join({odd, "Documents", "vnserver", "demo.json"}));
  ASSERT_TRUE(job) << job.error().message();
  auto* move = dynamic_cast<serv::FileOp*>(job->Tasks.at(1).get());
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->Dir, odd + "/inbox");
  EXPECT_EQ(move->DestDir, odd + "/outbox");
}

TEST_F(Examples, LayoutNeverReplacesAFile) {
  const std::string demo = At("Documents/vnserver/demo.json");
  const std::string before = ReadAll(demo);
  std::ofstream(files::Path(At("inbox/mine.edi"))) << "the operator's own";
  auto st = Tool({VN_SOURCE_DIR, base_});
  EXPECT_EQ(st.exit_code, 1) << st.output;
  EXPECT_NE(st.output.find("is there already"), std::string::npos) << st.output;
  EXPECT_EQ(ReadAll(demo), before);
  EXPECT_EQ(ReadAll(At("inbox/mine.edi")), "the operator's own");
  // A folder that is no examples folder is refused.
  st = Tool({At("inbox"), dir_.At("other")});
  EXPECT_EQ(st.exit_code, 1) << st.output;
  EXPECT_FALSE(fs::exists(files::Path(dir_.At("other"))));
}

TEST_F(Examples, EveryJobLoadsAndListsEveryMember) {
  std::set<std::string> keys;
  for (const std::string& file : JobFiles()) {
    SCOPED_TRACE(file);
    auto job = serv::LoadFile(file);
    ASSERT_TRUE(job) << job.error().message();
    // As the desktop manager writes a job: every member of the options and
    // of each task, in file order, and TaskTypes naming each task.
    Json j = Json::parse(ReadAll(file));
    std::vector<std::string> got, want;
    for (const auto& [k, v] : j["Options"].items()) got.push_back(k);
    for (const serv::Field& f : serv::Options::Fields()) want.emplace_back(f.name);
    EXPECT_EQ(got, want) << "the options";
    ASSERT_EQ(j["Tasks"].size(), job->Tasks.size());
    for (size_t i = 0; i < job->Tasks.size(); ++i) {
      auto* rec = dynamic_cast<serv::Record*>(job->Tasks[i].get());
      got.clear();
      want.clear();
      for (const auto& [k, v] : j["Tasks"][i].items()) got.push_back(k);
      for (const serv::Field& f : rec->Fields()) want.emplace_back(f.name);
      EXPECT_EQ(got, want) << "task " << i + 1;
      EXPECT_EQ(j["Tasks"][i]["Name"], job->Options.TaskTypes[i]) << "task " << i + 1;
      keys.insert(rec->Name);
      if (auto* s = dynamic_cast<serv::Schedule*>(rec)) {
        for (const std::string& text : s->Cron) EXPECT_TRUE(cron::Parse(text)) << text;
      }
    }
  }
  // One example, at least, for every task type.
  for (std::string_view key : serv::TaskTypeKeys()) {
    if (key != "varnel1") {
      EXPECT_TRUE(keys.contains(std::string(key))) << "no example job has a " << key << " task";
    }
  }
}

TEST_F(Examples, DemoJobsRunToTheirEnd) {
  const std::string jobs = At("Documents/vnserver");
  RunJob(jobs, "", [] { return false; });
  // demo.json: the orders moved, the X12 files validated and moved.
  EXPECT_EQ(Names(At("outbox")), (std::vector<std::string>{"order-1001.edi", "order-1002.edi"}));
  EXPECT_EQ(NamesEnding(At("inbox"), ".edi"), std::vector<std::string>{});
  // Nothing stays in the validator's input folder.
  EXPECT_EQ(Names(At("x12in")), std::vector<std::string>{});
  EXPECT_EQ(Names(At("x12ok")).size() + Names(At("x12bad")).size(), 3u);
  EXPECT_EQ(Names(At("x12bad")), std::vector<std::string>{"po-2002.edi"}) << "its BEG03 is too long";
  for (const char* ext : {".997", ".999", ".html"}) EXPECT_EQ(NamesEnding(At("acks"), ext).size(), 3u) << ext;
  std::string demo_log = ReadAll(files::Join(jobs, "demo.csv"));
  EXPECT_NE(demo_log.find("\"Successful files: 2, failed files: 1, total errors: "), std::string::npos) << demo_log;
  EXPECT_EQ(demo_log.find("ERROR"), std::string::npos) << demo_log;
  // The 997 of the order that failed rejects it.
  auto ack = NamesEnding(At("acks"), ".997");
  auto bad = std::find_if(ack.begin(), ack.end(), [](const std::string& n) { return n.starts_with("po-2002_"); });
  ASSERT_NE(bad, ack.end());
  std::string bad997 = ReadAll(files::Join(At("acks"), *bad));
  EXPECT_NE(bad997.find("AK5*R*5~"), std::string::npos) << bad997;
  EXPECT_NE(bad997.find("AK9*R*1*1*0~"), std::string::npos) << bad997;

  // translate.json: the purchase order to CSV and back to X12.
  std::string csv = ReadAll(At("translate/csv/po-45321.csv"));
  EXPECT_TRUE(csv.starts_with("Header,")) << csv;
  EXPECT_NE(csv.find("\nLine,1,24,EA,9.95,,UP,012345678905"), std::string::npos) << csv;
  std::vector<std::string> in = Segments(ReadAll(At("translate/in/po-45321.edi")));
  std::vector<std::string> out = Segments(ReadAll(At("translate/out/po-45321.edi")));
  ASSERT_EQ(out.size(), in.size());
  // Everything comes back as it went, control numbers included (the CSV
  // carries them, and the control-number scripts keep a value they are
  // given), but for the dates and times of ISA and GS, which are today's.
  auto elements = [](const std::string& seg) {
    std::vector<std::string> e;
    std::stringstream ss(seg);
    for (std::string x; std::getline(ss, x, '*');) e.push_back(x);
    return e;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    auto a = elements(in[i]), b = elements(out[i]);
    ASSERT_EQ(a.size(), b.size()) << out[i];
    for (size_t k = 0; k < a.size(); ++k) {
      bool today = (i == 0 && (k == 9 || k == 10)) || (i == 1 && (k == 4 || k == 5));
      if (!today) {
        EXPECT_EQ(b[k], a[k]) << out[i];
      }
    }
  }
  std::string tr_log = ReadAll(files::Join(jobs, "translate.csv"));
  EXPECT_EQ(tr_log.find("ERROR"), std::string::npos) << tr_log;
  EXPECT_EQ(mail_->sent.load(), 0) << "no job error, no mail";
}

TEST_F(Examples, RunOnce) {
  serv::testing::LogCapture log;
  auto rows = RunJob(At("jobs"), "run-once.json", [] { return false; });
  EXPECT_EQ(Messages(rows), (std::vector<std::string>{"log", "log"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "run-once: started");
  EXPECT_EQ(rows[1][2], "run-once: done");
  EXPECT_FALSE(last_error_);
  // Verbose: each task announced in the process log; the log texts too.
  EXPECT_EQ(log.Count("(run-once.json) Started: pause"), 1);
  // The log task's line, and its description in the verbose line before it.
  EXPECT_EQ(log.Count("run-once: done"), 2);
  EXPECT_EQ(log.Count("(run-once.json) run-once: done"), 1);
}

TEST_F(Examples, FileOperations) {
  const std::string jobs = At("jobs");
  auto rows = RunJob(jobs, "fileop.json", [&] { return HasRow(files::Join(jobs, "fileop.csv"), "orders handed on"); });
  const std::vector<std::string> orders = {"order-1001.edi", "order-1002.edi"};
  EXPECT_EQ(Names(At("outbox")), orders);
  EXPECT_EQ(Names(At("archive")), orders);
  EXPECT_EQ(Names(At("inbox")), std::vector<std::string>{}) << "the aborted upload is deleted";
  for (const std::string& o : orders) {
    EXPECT_EQ(ReadAll(files::Join(At("archive"), o)), ReadAll(std::string(VN_SOURCE_DIR) + "/inbox/" + o));
  }
  std::vector<std::string> messages = Messages(rows);
  messages.resize(std::min<size_t>(messages.size(), 7));
  EXPECT_EQ(messages, (std::vector<std::string>{"file", "copy", "copy", "move", "move", "delete", "log"}));
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[3][2], At("inbox/order-1001.edi"));
  EXPECT_EQ(rows[3][3], At("outbox/order-1001.edi"));
  EXPECT_FALSE(last_error_);
}

TEST_F(Examples, PollingMovesOneFilePerPass) {
  const std::string jobs = At("jobs");
  // Stopped once the second pass has written its last row: a stop ends the
  // job at the end of the task under way.
  auto rows = RunJob(jobs, "fileop-polling.json", [&] {
    const std::string log = ReadAll(files::Join(jobs, "fileop-polling.csv"));
    const size_t first = log.find("one order moved to work");
    return first != std::string::npos && log.find("one order moved to work", first + 1) != std::string::npos;
  });
  EXPECT_EQ(Names(At("work")), (std::vector<std::string>{"order-1001.edi", "order-1002.edi"}));
  EXPECT_EQ(Messages(rows), (std::vector<std::string>{"file", "move", "log", "file", "move", "log"}));
  // With no order left, the pass ends at the poll without a row.
  EXPECT_FALSE(last_error_);
}

TEST_F(Examples, Validator) {
  const std::string jobs = At("jobs");
  auto rows = RunJob(jobs, "validator.json", [&] { return HasRow(files::Join(jobs, "validator.csv"), "Successful"); });
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Messages(rows)[0], "validator");
  EXPECT_EQ(rows[0][2], "Successful files: 2, failed files: 1, total errors: " + rows[0][2].substr(rows[0][2].rfind(' ') + 1));
  EXPECT_EQ(Names(At("x12ok")), (std::vector<std::string>{"inv-3001.edi", "po-2001.edi"}));
  EXPECT_EQ(Names(At("x12bad")), std::vector<std::string>{"po-2002.edi"});
  for (const char* ext : {".997", ".ta1", ".html", ".txt"}) EXPECT_EQ(NamesEnding(At("acks"), ext).size(), 3u) << ext;
  // The 997s carry our IDs, padded to their width, and answer every set
  // with CR LF after each segment.
  for (const std::string& n : NamesEnding(At("acks"), ".997")) {
    std::string ack = ReadAll(files::Join(At("acks"), n));
    EXPECT_NE(ack.find("*OURID          *"), std::string::npos) << ack;
    EXPECT_NE(ack.find("*THEIRID        *"), std::string::npos) << ack;
    EXPECT_NE(ack.find("~\r\nAK2*"), std::string::npos) << ack;
  }
  // The text report of the file that failed names what is wrong.
  auto txt = NamesEnding(At("acks"), ".txt");
  auto bad = std::find_if(txt.begin(), txt.end(), [](const std::string& n) { return n.starts_with("po-2002_"); });
  ASSERT_NE(bad, txt.end());
  EXPECT_NE(ReadAll(files::Join(At("acks"), *bad)).find("Segment with error: BEG"), std::string::npos);
  // The control numbers went on.
  Json nums = Json::parse(ReadAll(At("AppData/quorvel/corvane/controlnum.json")));
  EXPECT_GT(nums["IsaControl"].get<int>(), 3);
  EXPECT_FALSE(last_error_);
  EXPECT_EQ(mail_->sent.load(), 0);
}

TEST_F(Examples, Split) {
  const std::string jobs = At("jobs");
  auto rows = RunJob(jobs, "x12split.json", [&] { return Names(At("x12in")).empty(); });
  auto sets = Names(At("split"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Messages(rows)[0], "x12 split");
  EXPECT_EQ(rows[0][2], "total files split " + std::to_string(sets.size()));
  EXPECT_GE(sets.size(), 3u);
  for (const std::string& s : sets) {
    std::vector<std::string> seg = Segments(ReadAll(files::Join(At("split"), s)));
    ASSERT_GE(seg.size(), 6u) << s;
    EXPECT_TRUE(seg.front().starts_with("ISA*")) << s;
    EXPECT_TRUE(seg.back().starts_with("IEA*")) << s;
    EXPECT_EQ(std::count_if(seg.begin(), seg.end(), [](const std::string& x) { return x.starts_with("ST*"); }), 1) << s;
    EXPECT_TRUE(s.ends_with("_split.edi")) << s;
  }
  EXPECT_EQ(Names(At("archive")), (std::vector<std::string>{"inv-3001.edi", "po-2001.edi", "po-2002.edi"}));
  EXPECT_FALSE(last_error_);
}

}  // namespace
