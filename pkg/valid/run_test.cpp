// The run over a folder of files: counts, notes, output names, and where
// the inputs go.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/base/quote.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;
using testing::kGood;

// The same with one item (PO103 too short).
std::string Bad() {
  std::string s = kGood;
  s.replace(s.find("*EA*"), 4, "*X*");
  return s;
}

class Run : public testing::RunFixture {};

TEST_F(Run, MissingInputAndNoMatch) {
  v.InputGlob = "";
  auto [stats, err] = Execute();
  EXPECT_EQ(err.message(), "Missing input \"\"");
  EXPECT_EQ(notes.done, 1);

  v.InputGlob = files::Join(Path("in"), "*.edi");
  auto [none, err2] = Execute();
  EXPECT_FALSE(err2);
  EXPECT_TRUE(none.NoFiles());
  EXPECT_EQ(notes.notes, Strings{"Validation found no errors. Total 0 of files."});
  EXPECT_EQ(notes.done, 2);

  v.InputGlob = files::Join(Path("in"), "[.edi");
  EXPECT_TRUE(Execute().second);
}

TEST_F(Run, CountsFoldersAndNotes) {
  const std::string a = Input("a.edi", kGood);
  const std::string b = Input("b.edi", Bad());
  const std::string c = Input("c.edi", Bad() + Bad());
  v.SuccessDir = Path("ok");
  v.FailDir = Path("bad");
  std::filesystem::create_directories(files::Path(Path("ok")));
  std::filesystem::create_directories(files::Path(Path("bad")));
  // A file of the same name in the failure folder is kept; the input
  // moves in beside it.
  dir.Write("bad/b.edi", "earlier");
  v.SetOutputFormat("txt");
  auto [stats, err] = Execute();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(stats.String(), "Successful files: 1, failed files: 2, total errors: 3");
  EXPECT_EQ(notes.notes, (Strings{"Input file: " + base::Quote(a) + ". Total EDI errors: 0\n",
                                  "Input file: " + base::Quote(b) + ". Total EDI errors: 1\n",
                                  "Input file: " + base::Quote(c) + ". Total EDI errors: 2\n",
                                  "Validation found 3 error(s). Failed 2 in total 3 of file(s)."}));
  EXPECT_EQ(Names("in"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(Names("bad"), (Strings{"b.edi", "b_2.edi", "c.edi"}));
  EXPECT_EQ(Read("bad", "b.edi"), "earlier");
  EXPECT_EQ(Read("bad", "b_2.edi"), Bad());
  EXPECT_EQ(Names("out"), (Strings{"a_20261214040509_out.txt", "b_20261214040509_out.txt",
                                   "c_20261214040509_out.txt"}));

  // A second run of the same names publishes beside the first outputs.
  Input("a.edi", kGood);
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), (Strings{"a.edi", "a_2.edi"}));
  EXPECT_EQ(Names("out").size(), 4u);
  EXPECT_EQ(Read("out", "a_20261214040509_out_2.txt"), Read("out", "a_20261214040509_out.txt"));
}

TEST_F(Run, CriticalErrorEndsTheRun) {
  const std::string a = Input("a.edi", kGood);
  const std::string b = Input("b.edi", "short");
  Input("c.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("txt,997");
  auto [stats, err] = Execute();
  // The error names the file.
  const std::string why = "Failed detect EDI separators. File is too short.";
  EXPECT_EQ(err.message(), b + ": " + why);
  EXPECT_EQ(stats.String(), "Successful files: 1, failed files: 0, total errors: 0");
  EXPECT_EQ(notes.notes, (Strings{"Input file: " + base::Quote(a) + ". Total EDI errors: 0\n",
                                  "Input file: " + base::Quote(b) + ". Critical error: " + why + "\n"}));
  EXPECT_EQ(notes.done, 1);
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(Names("bad"), Strings{"b.edi"});
  EXPECT_EQ(Names("in"), Strings{"c.edi"});
  EXPECT_EQ(Names("out"), (Strings{"a_20261214040509_out.997", "a_20261214040509_out.txt"}));
}

TEST_F(Run, OutputNames) {
  Input("a.edi", kGood);
  Input("x{date}.y.edi", kGood);
  v.OutputDir = "";
  v.OutputFile = "{input}_{nano}";
  clock_->Advance(std::chrono::nanoseconds(4200));
  v.SetOutputFormat("txt");
  ASSERT_FALSE(Execute().second);
  // Beside the input, named from its base name without the last
  // extension; a macro's text in the input's name stays as it is.
  EXPECT_EQ(Names("in"), (Strings{"a.edi", "a_4200.txt", "x{date}.y.edi", "x{date}.y_4200.txt"}));

  // The 12-hour clock: 00:30 is 12.
  clock_->Set(base::testing::Utc(2026, 1, 2, 0, 30, 5));
  v.InputFileBase = "f";
  v.OutputDir = "o";
  v.OutputFile = "{input}_{date}{time}_out";
  EXPECT_EQ(v.CreateFileName("csv"), files::Join("o", "f_20260102123005_out.csv"));
}

TEST_F(Run, OutputThatCannotBeWrittenKeepsTheInput) {
  const std::string a = Input("a.edi", kGood);
  v.SuccessDir = Path("ok");
  v.OutputDir = Path("missing");
  v.SetOutputFormat("txt");
  auto [stats, err] = Execute();
  const std::string name = files::Join(Path("missing"), "a_20261214040509_out.txt");
  EXPECT_TRUE(err.message().starts_with(
      a + ": Unable to create output file. Check if path is valid and write enabled for\n" + name))
      << err.message();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Reserved("in"), Strings{".vnpub-valid-lock.tmp"});
  EXPECT_EQ(Names("ok"), Strings{});
}

// A claim of the input: its reserved name in the input folder, "" when
// there is none.
std::string ClaimOf(const Strings& reserved, std::string_view stage, std::string_view name) {
  for (const std::string& r : reserved) {
    if (r.starts_with(".vnpub-" + std::string(stage) + "-") && r.ends_with("-" + std::string(name) + ".tmp")) return r;
  }
  return "";
}

TEST_F(Run, MoveThatFailsKeepsTheInputWhereNoRunTakesIt) {
  const std::string a = Input("a.edi", kGood);
  v.SetOutputFormat("997");
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string cause;
  } cases[] = {
      // A file in the success folder's place: nothing can move into it.
      {"folder is a file", [&] { v.SuccessDir = dir.Write("ok", ""); }, ""},
      // Moved into its own folder it would be checked again.
      {"folder is the input folder", [&] { v.SuccessDir = Path("in"); }, ": it is the input folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    // Every run fails on the move and names it; the file is acknowledged
    // once.
    for (int run = 0; run < 2; ++run) {
      auto [stats, err] = Execute();
      EXPECT_TRUE(err.message().starts_with(a + ": Unable to move input file to success folder\n" + v.SuccessDir + c.cause))
          << err.message();
      const std::string kept = ClaimOf(Reserved("in"), "pass", "a.edi");
      ASSERT_NE(kept, "") << ::testing::PrintToString(Reserved("in"));
      EXPECT_NE(err.message().find("it is kept as " + files::Join(Path("in"), kept)), std::string::npos) << err.message();
      EXPECT_EQ(Names("in"), Strings{});
      EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
      EXPECT_EQ(Reserved("out"), Strings{});
    }
    // Once the folder can take it, the next run moves it without a second
    // acknowledgement.
    v.SuccessDir = dir.Mkdir(std::string("ok-") + (c.cause.empty() ? "1" : "2"));
    auto [stats, err] = Execute();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(Names(files::Base(v.SuccessDir)), Strings{"a.edi"});
    EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
    EXPECT_EQ(ClaimOf(Reserved("in"), "pass", "a.edi"), "");
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    Input("a.edi", kGood);
  }
}

// What a run cut off at each of its steps leaves behind, and what the next
// run makes of it: every input published once and moved, none checked twice.
TEST_F(Run, RunCutOffAtAnyStepIsFinishedByTheNext) {
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("txt,997");
  const std::string tok = "0123456789abcdef";
  auto claim = [&](const char* stage, const std::string& name, const std::string& bytes) {
    dir.Write("in/.vnpub-" + std::string(stage) + "-" + tok + "-" + name + ".tmp", bytes);
  };
  const std::string out_name = "a_20261214040509_out";
  struct Case {
    const char* what;
    std::function<void()> leave;
    Strings out;  // the output folder afterwards
    Strings ok, bad;
    std::string txt;  // the bytes of the report, when it was staged
  } cases[] = {
      {"taken, nothing written",
       [&] { claim("claim", "a.edi", kGood); },
       {out_name + ".997", out_name + ".txt"}, {"a.edi"}, {}, ""},
      {"taken, outputs half written",
       [&] {
         claim("claim", "a.edi", kGood);
         dir.Write("out/.vnpub-stage-" + tok + ".tmp/" + out_name + ".txt", "half");
       },
       {out_name + ".997", out_name + ".txt"}, {"a.edi"}, {}, ""},
      {"outputs staged, one published",
       [&] {
         claim("claim", "a.edi", kGood);
         dir.Write("out/" + out_name + ".997", "published");
         dir.Write("out/.vnpub-fail-" + tok + ".tmp/" + out_name + ".txt", "staged");
       },
       {out_name + ".997", out_name + ".txt"}, {}, {"a.edi"}, "staged"},
      {"outputs published, not moved",
       [&] {
         claim("pass", "a.edi", kGood);
         dir.Mkdir("out/.vnpub-pass-" + tok + ".tmp");
       },
       {}, {"a.edi"}, {}, ""},
      {"failed, not moved", [&] { claim("fail", "a.edi", Bad()); }, {}, {}, {"a.edi"}, ""},
      {"an input of another pattern stays",
       [&] { claim("claim", "a.x12", kGood); }, {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* sub : {"in", "out", "ok", "bad"}) {
      std::filesystem::remove_all(files::Path(Path(sub)));
      std::filesystem::create_directories(files::Path(Path(sub)));
    }
    c.leave();
    auto [stats, err] = Execute();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(Names("out"), c.out);
    EXPECT_EQ(Reserved("out"), Strings{});
    EXPECT_EQ(Names("ok"), c.ok);
    EXPECT_EQ(Names("bad"), c.bad);
    EXPECT_EQ(Names("in"), Strings{});
    if (!c.txt.empty()) {
      EXPECT_EQ(Read("out", out_name + ".txt"), c.txt);
    }
    // A second run finds nothing more to do.
    ASSERT_FALSE(Execute().second);
    EXPECT_EQ(Names("out"), c.out);
  }
  EXPECT_EQ(Reserved("in"), Strings{".vnpub-claim-" + tok + "-a.x12.tmp"});
}

// Two runs over one folder at once: each input is checked by one of them.
TEST_F(Run, TwoRunsOnOneFolderTakeEachInputOnce) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) Input(fmt::format("f{:02d}.edi", i), kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  Validation other = v;
  testing::KeepNotes other_notes;
  std::pair<Stats, base::Error> got[2];
  {
    std::jthread a([&] { got[0] = v.Execute(notes); });
    std::jthread b([&] { got[1] = other.Execute(other_notes); });
  }
  ASSERT_FALSE(got[0].second) << got[0].second.message();
  ASSERT_FALSE(got[1].second) << got[1].second.message();
  EXPECT_EQ(got[0].first.FileCounts().first + got[1].first.FileCounts().first, kFiles);
  EXPECT_EQ(Names("ok").size(), size_t{kFiles});
  Strings acks = Names("out");
  EXPECT_EQ(acks.size(), size_t{kFiles});
  for (const std::string& name : acks) EXPECT_EQ(name.find("_2."), std::string::npos) << name;
}

#ifndef _WIN32
TEST_F(Run, FileThatCannotBeReadGoesToTheFailureFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string a = Input("a.edi", kGood);
  ASSERT_EQ(::chmod(a.c_str(), 0), 0);
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("997");
  auto [stats, err] = Execute();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with(a + ": ")) << err.message();
  EXPECT_EQ(Names("bad"), Strings{"a.edi"});
  EXPECT_EQ(Names("in"), Strings{});
  EXPECT_EQ(Names("out"), Strings{});
}
#endif

TEST_F(Run, ExcludedSegmentsAndARepeatedRun) {
  Input("a.edi", Bad());
  v.Exclude = "BEG,PO1";
  auto [stats, err] = Execute();
  ASSERT_FALSE(err);
  EXPECT_EQ(stats.ErrCount(), 0);
  v.Exclude = "";
  auto [again, err2] = Execute();
  EXPECT_EQ(again.ErrCount(), 1);
}

}  // namespace
}  // namespace valid
