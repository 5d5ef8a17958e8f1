#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/base/quote.hpp"
#include "lib/base/testing.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/seal/seal.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;
using base::testing::SetEnv;
using files::testing::ReadAll;
using files::testing::TempDir;

using Row = std::tuple<std::string, std::string, std::string>;

std::string TranslatorHelper() {
#ifdef _WIN32
  return std::string("Z:") + VN_TRANSLATOR_HELPER;  // the build's path, seen from Wine
#else
  return VN_TRANSLATOR_HELPER;
#endif
}

// The stand-in translator is installed under both names in a folder of
// the search path; the programs' folder (the tests' own) has neither.
class TranslatorTask : public ::testing::Test {
 protected:
  void SetUp() override {
    seal::SetKeyFolder(dir_.Mkdir("key"));
    job_.prefix = dir_.At("job");
    cwd_ = std::filesystem::current_path();
    static const std::string bin = [] {
      static TempDir d("vn_translators_");
      for (const char* name : {"davuder.exe", "zudoz.exe"}) {
        std::filesystem::copy_file(files::Path(TranslatorHelper()), files::Path(d.At(name)));
      }
      const char* path = std::getenv("PATH");
      const char sep = files::Separator() == '\\' ? ';' : ':';
      SetEnv("PATH", d.path() + sep + (path ? path : ""));
      return d.path();
    }();
    (void)bin;
    record_ = dir_.At("record.txt");
    SetEnv("VN_TRANSLATOR_RECORD", record_);
    SetEnv("VN_TRANSLATOR_EXIT", "0");
    SetEnv("VN_TRANSLATOR_SLEEP_MS", "0");
  }
  void TearDown() override { std::filesystem::current_path(cwd_); }

  // What the stand-in recorded: its working folder, then its arguments.
  std::vector<std::string> Recorded() const {
    std::istringstream in(ReadAll(record_));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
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

  TempDir dir_;
  Job job_;
  std::filesystem::path cwd_;
  std::string record_;
};

TEST_F(TranslatorTask, RunnerArgumentsAndWorkingFolder) {
  for (bool stop_on_warnings : {false, true}) {
    std::filesystem::remove(files::Path(record_));
    Varnel1 t;
    t.MapFile = "maps/po in.map";
    t.Input = "in/*.edi";
    t.Output = "out/$inputfile.csv";
    t.StopOnWarnings = stop_on_warnings;
    ASSERT_FALSE(t.Run({}, job_)) << stop_on_warnings;
    std::vector<std::string> want{"maps/po in.map", "Input=in/*.edi", "Output=out/$inputfile.csv",
                                  "PluginDirectory=./plugins"};
    if (stop_on_warnings) want.emplace_back("StopOnWarnings=true");
    auto got = Recorded();
    ASSERT_FALSE(got.empty());
    // It ran in the programs' folder.
    EXPECT_TRUE(std::filesystem::equivalent(files::Path(got[0]), files::Path(files::ProgramsFolder()))) << got[0];
    got.erase(got.begin());
    EXPECT_EQ(got, want);
    EXPECT_EQ(t.String(), "maps/po in.map in/*.edi");
  }
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel2", "in/*.edi", "out/$inputfile.csv"},
                                      {"varnel2", "in/*.edi", "out/$inputfile.csv"}}));
}

TEST_F(TranslatorTask, ConsoleTranslatorQuotesItsArguments) {
  std::filesystem::current_path(files::Path(dir_.path()));
  Varnel3 t;
  t.MapFile = "C:\\maps\\po.map";
  t.Input = "in box/\"a\".edi";
  t.Output = "out\t1";
  ASSERT_FALSE(t.Run({}, job_));
  auto got = Recorded();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::filesystem::equivalent(files::Path(got[0]), files::Path(dir_.path()))) << "working folder kept";
  EXPECT_EQ(got[1], "-map=\"C:\\\\maps\\\\po.map\"");
  EXPECT_EQ(got[2], "-input=\"in box/\\\"a\\\".edi\"");
  EXPECT_EQ(got[3], "-output=\"out\\t1\"");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel2", "in box/\"a\".edi", "out\t1"}}));
}

TEST_F(TranslatorTask, EveryFailureIsTranslatorFailed) {
  Varnel1 runner;
  Varnel3 console;
  SetEnv("VN_TRANSLATOR_EXIT", "3");
  EXPECT_EQ(runner.Run({}, job_).message(), "Translator failed");
  EXPECT_EQ(console.Run({}, job_).message(), "Translator failed");
  SetEnv("VN_TRANSLATOR_EXIT", "0");

  // A job stopped already starts nothing.
  std::filesystem::remove(files::Path(record_));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(runner.Run(stopped.get_token(), job_).message(), "Translator failed");
  EXPECT_EQ(console.Run(stopped.get_token(), job_).message(), "Translator failed");
  EXPECT_FALSE(std::filesystem::exists(files::Path(record_)));

  // A stop while it runs kills it.
  SetEnv("VN_TRANSLATOR_SLEEP_MS", "60000");
  std::stop_source src;
  std::thread stopper([&] {
    testing::WaitUntil([&] { return std::filesystem::exists(files::Path(record_)); });
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.Run(src.get_token(), job_).message(), "Translator failed");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

// A program of the name in the working folder is not taken: only the
// programs' folder and the search path are looked at.
TEST_F(TranslatorTask, WorkingFolderIsNotSearched) {
  std::filesystem::current_path(files::Path(dir_.path()));
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  SetEnv("PATH", "");
  std::filesystem::copy_file(files::Path(TranslatorHelper()), files::Path(dir_.At("zudoz.exe")));
  Varnel3 t;
  EXPECT_EQ(t.Run({}, job_).message(), "Translator failed");
  SetEnv("PATH", saved);
  EXPECT_FALSE(std::filesystem::exists(files::Path(record_)));
}

const std::string kMap =
    "m,Orders,input,X12,csv,4010,850,false,,~,*,:,\n"
    "1,S,ISA,ISA,,0,,\n2,S,GS,GS,,0,,\n3,S,ST,ST,,0,,\n"
    "4,S,BEG,BEG,,0,-1,[Header]\n5,E,,BEG01,,0,,[Purpose]\n"
    "6,S,SE,SE,,0,,\n7,S,GE,GE,,0,,\n8,S,IEA,IEA,,0,,\n";

std::string Order(const std::string& body) {
  return "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
         "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\nST*850*0001~\n" +
         body + "SE*3*0001~\nGE*1*1~\nIEA*1*000000001~\n";
}

const char kTranslatedBefore[] =
    "translated in an earlier pass, unchanged since, and its output stands as published: not translated again";

TEST_F(TranslatorTask, LiteTranslatorRowsAndErrors) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.Mkdir("in"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "$inputfile.csv");
  dir_.Write("in/a.edi", Order("BEG*00~\n"));
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(ReadAll(dir_.At("out/a.csv")), "Header,00\n");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel_lite", t.Input, t.Output}}));
  EXPECT_EQ(t.String(), t.MapFile + " " + t.Input);

  // Warnings become rows only when the translation fails, followed by the
  // input's row. Translated in the pass before, a.edi is not again.
  std::filesystem::remove(files::Path(job_.prefix + ".csv"));
  dir_.Write("in/b.edi", Order("BEG*00~\nDTM*002~\n"));
  base::Error err = t.Run({}, job_);
  EXPECT_EQ(err.message(), "file: " + base::Quote(dir_.At("in/b.edi")) + ", errors during processing");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel_lite", t.Input, t.Output},
                                      {"skipped", dir_.At("in/a.edi"), kTranslatedBefore},
                                      {"Segment \"DTM*002\" does not match any items in the map", "", ""},
                                      {"failed", dir_.At("in/b.edi"), err.message()}}));
  // Translated to its end with warnings, its output stands: it is done.
  ASSERT_FALSE(t.Run({}, job_));

  // The map is read and checked first.
  t.MapFile = dir_.Write("dup.vnmap", kMap + "5,E,,BEG02,,0,,\n");
  EXPECT_EQ(t.Run({}, job_).message(), "map has non-unique IDs. Duplicate ID: 5. Reindex map or fix manually.");
  t.MapFile = dir_.Write("short.vnmap", "a,b,c\n");
  EXPECT_EQ(t.Run({}, job_).message(), "got 3 fields, expected 13 fields");
}

// An input folder that is not there is an error naming it; an input of the
// reserved name of a file being published is told of once while it stays.
TEST_F(TranslatorTask, LiteTranslatorInputsNotTaken) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.At("none"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "$inputfile.csv");
  EXPECT_EQ(t.Run({}, job_).message(), "input folder " + base::Quote(dir_.At("none")) + " does not exist");

  t.Input = files::Join(dir_.Mkdir("in"), "*");
  dir_.Write("in/a.edi", Order("BEG*00~\n"));
  const std::string temp = dir_.Write("in/" + files::PublishTempName(), Order("BEG*01~\n"));
  std::filesystem::remove(files::Path(job_.prefix + ".csv"));
  const Row told{"skipped", temp, "the reserved name of a file being published, or left by a publish cut off: never an input"};
  ASSERT_FALSE(t.Run({}, job_));
  ASSERT_FALSE(t.Run({}, job_));
  const Row done{"skipped", dir_.At("in/a.edi"), kTranslatedBefore};
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel_lite", t.Input, t.Output}, told, {"varnel_lite", t.Input, t.Output}, done}));
  // Gone and back: told of again.
  std::filesystem::rename(files::Path(temp), files::Path(dir_.At("away")));
  ASSERT_FALSE(t.Run({}, job_));
  std::filesystem::rename(files::Path(dir_.At("away")), files::Path(temp));
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(Rows().size(), 7u);
  EXPECT_EQ(Rows().back(), told);
  EXPECT_EQ(ReadAll(dir_.At("out/a.csv")), "Header,00\n");
}

// Passes that fail on one input translate the others, those after it too,
// once each; "$count" numbers the inputs of a pass. The failed one is
// translated once mended, and then none is translated again.
TEST_F(TranslatorTask, LiteTranslatorDoesNotRepeatFinishedInputs) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.Mkdir("in"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "$inputfile_$count.csv");
  dir_.Write("in/a.edi", Order("BEG*00~\n"));
  const std::string b = dir_.Write("in/b.edi", "not X12 at all");
  dir_.Write("in/c.edi", Order("BEG*01~\n"));
  for (int pass = 0; pass < 3; ++pass) {
    base::Error err = t.Run({}, job_);
    EXPECT_NE(err.message().find(base::Quote(b)), std::string::npos) << err.message();
  }
  auto outs = files::Glob(dir_.At("out"), "*");
  EXPECT_EQ(*outs, (std::vector<std::string>{"a_1.csv", "c_3.csv"}));
  dir_.Write("in/b.edi", Order("BEG*02~\n"));
  ASSERT_FALSE(t.Run({}, job_));
  ASSERT_FALSE(t.Run({}, job_));
  outs = files::Glob(dir_.At("out"), "*");
  EXPECT_EQ(*outs, (std::vector<std::string>{"a_1.csv", "b_1.csv", "c_3.csv"}));
  EXPECT_EQ(ReadAll(dir_.At("out/b_1.csv")), "Header,02\n");
  // Another map, or other output names, is another task's translation.
  t.Output = files::Join(dir_.At("out"), "second_$inputfile.csv");
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(files::Glob(dir_.At("out"), "second_*")->size(), 3u);
}

// The load job's translation: the output of a fixed name is taken away by
// the job's later tasks (loaded, then deleted). An input whose output no
// longer stands as published is translated again, with a row naming the
// output, also when the output's name was taken and it got a "_2" one; an
// input written in place with its size and time given back is translated
// again too. A duplicate may follow; a loss never.
TEST_F(TranslatorTask, LiteTranslatorRedoesAnInputWhoseOutputWent) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.Mkdir("in"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "orders.csv");
  const std::string a = dir_.Write("in/a.edi", Order("BEG*00~\n"));
  const std::string b = dir_.Write("in/b.edi", Order("BEG*01~\n"));
  const std::string out = dir_.At("out/orders.csv"), out2 = dir_.At("out/orders_2.csv");
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(ReadAll(out), "Header,00\n");
  EXPECT_EQ(ReadAll(out2), "Header,01\n");
  // Both outputs taken away.
  std::filesystem::remove(files::Path(out));
  std::filesystem::remove(files::Path(out2));
  std::filesystem::remove(files::Path(job_.prefix + ".csv"));
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(ReadAll(out), "Header,00\n");
  EXPECT_EQ(ReadAll(out2), "Header,01\n");
  const std::string why = "translated in an earlier pass, but its output no longer stands as published, so it is "
                          "translated again (its data may then be taken twice): ";
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel_lite", t.Input, t.Output},
                                      {"done again", a, why + out},
                                      {"done again", b, why + out2}}));
  // b's output taken away alone: only b again, under the name now free.
  std::filesystem::remove(files::Path(out2));
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(*files::Glob(dir_.At("out"), "*"), (std::vector<std::string>{"orders.csv", "orders_2.csv"}));
  EXPECT_EQ(ReadAll(out2), "Header,01\n");

  // a written in place, its size and time given back.
  auto then = sys::StatPath(a);
  ASSERT_TRUE(then);
  const auto mtime = std::filesystem::last_write_time(files::Path(a));
  for (int i = 0; i < 100000; ++i) {  // into the next tick of the change times
    dir_.Write("probe", "x");
    if (sys::StatPath(dir_.At("probe"))->ctime_ns > then->ctime_ns) break;
    std::this_thread::yield();
  }
  dir_.Write("in/a.edi", Order("BEG*02~\n"));
  std::filesystem::last_write_time(files::Path(a), mtime);
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(ReadAll(dir_.At("out/orders_3.csv")), "Header,02\n");
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(files::Glob(dir_.At("out"), "*")->size(), 3u);
}

// Only the input folder's own files are translated: a symbolic link among
// them is passed over with a row naming it, never read through.
TEST_F(TranslatorTask, LiteTranslatorNeverReadsThroughALink) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.Mkdir("in"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "$inputfile.csv");
  const std::string secret = dir_.Write("secret/orders.x12", Order("BEG*07~\n"));
  std::filesystem::permissions(files::Path(secret), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
  const std::string link = dir_.At("in/b.edi");
  std::error_code ec;
  std::filesystem::create_symlink(files::Path(secret), files::Path(link), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  dir_.Write("in/a.edi", Order("BEG*00~\n"));
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(*files::Glob(dir_.At("out"), "*"), (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"varnel_lite", t.Input, t.Output},
                                      {"skipped", link, "a symbolic link: never followed, only the folder's own files are inputs"}}));
}

// An input name of 255 bytes makes an output name that no folder takes
// ("$inputfile" and more): its part before the extension is cut, at a
// character's start, so that the input is translated instead of failing the
// task, and the job with it, at every pass.
TEST_F(TranslatorTask, LiteTranslatorLongInputNamesGiveOutputNamesThatFit) {
  VarnelLite t;
  t.MapFile = dir_.Write("po.vnmap", kMap);
  t.Input = files::Join(dir_.Mkdir("in"), "*.edi");
  t.Output = files::Join(dir_.Mkdir("out"), "$inputfile_$count.csv");
  // Two-byte characters, so that a cut in the middle of one would show.
  std::string stem = "n";
  while (stem.size() + 2 <= 249) stem += "\xc3\xa9";
  dir_.Write("in/" + stem + ".edi", Order("BEG*00~\n"));
  dir_.Write("in/" + stem + "x.edi", Order("BEG*01~\n"));
  ASSERT_FALSE(t.Run({}, job_));
  auto outs = files::Glob(dir_.At("out"), "*");
  ASSERT_EQ(outs->size(), 2u);
  for (const std::string& name : *outs) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(name.starts_with("n\xc3\xa9")) << name;
    EXPECT_TRUE(name.ends_with("\xc3\xa9.csv") || name.ends_with("\xc3\xa9_2.csv")) << name;
  }
  // Passed over as done while their outputs stand.
  ASSERT_FALSE(t.Run({}, job_));
  EXPECT_EQ(files::Glob(dir_.At("out"), "*")->size(), 2u);
}

}  // namespace
}  // namespace serv
