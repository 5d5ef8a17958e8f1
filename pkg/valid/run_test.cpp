// The run over a folder of files: counts, notes, output names, and where
// the inputs go.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/filelock.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

namespace fs = std::filesystem;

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

TEST_F(Run, ACriticalErrorIsARowAndTheRunGoesOn) {
  // A release whose standards database is not delivered cannot be checked
  // at all: a critical error. A file that is no X12 is a file with one
  // item, whose report says why.
  std::string later = kGood;
  later.replace(later.find("00401"), 5, "00601");
  later.replace(later.find("004010"), 6, "006010");
  const std::string a = Input("a.edi", kGood);
  const std::string b = Input("b.edi", later);
  const std::string c = Input("c.edi", "short");
  const std::string d = Input("d.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("txt,997");
  auto [stats, err] = Execute();
  // The run's error names the file; the files after it are checked all
  // the same.
  const std::string why = err.message().substr(err.message().find(": ") + 2);
  EXPECT_EQ(err.message(), b + ": " + why);
  EXPECT_TRUE(why.starts_with("unable to load EDI standard")) << why;
  EXPECT_EQ(stats.String(), "Successful files: 2, failed files: 1, total errors: 1");
  EXPECT_EQ(notes.notes, (Strings{"Input file: " + base::Quote(a) + ". Total EDI errors: 0\n",
                                  "Input file: " + base::Quote(b) + ". Critical error: " + why + "\n",
                                  "Input file: " + base::Quote(c) + ". Total EDI errors: 1\n",
                                  "Input file: " + base::Quote(d) + ". Total EDI errors: 0\n",
                                  "Validation found 1 error(s). Failed 1 in total 3 of file(s)."}));
  EXPECT_EQ(notes.done, 1);
  EXPECT_EQ(Names("ok"), (Strings{"a.edi", "d.edi"}));
  // The file whose standards database cannot be opened waits where it is.
  EXPECT_EQ(Names("bad"), Strings{"c.edi"});
  EXPECT_EQ(Names("in"), Strings{"b.edi"});
  EXPECT_EQ(Names("out"), (Strings{"a_20261214040509_out.997", "a_20261214040509_out.txt", "c_20261214040509_out.txt",
                                   "d_20261214040509_out.997", "d_20261214040509_out.txt"}));
  EXPECT_NE(Read("out", "c_20261214040509_out.txt").find("Message: Failed detect EDI separators. File is too short.\n"),
            std::string::npos);
  EXPECT_EQ(v.failed.size(), 1u);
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
  EXPECT_EQ(Reserved("in"), Strings{});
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
    std::string kept;
    for (int run = 0; run < 2; ++run) {
      auto [stats, err] = Execute();
      EXPECT_TRUE(err.message().starts_with(a + ": Unable to move input file to success folder\n" + v.SuccessDir + c.cause))
          << err.message();
      kept = ClaimOf(Reserved("in"), "pass", "a.edi");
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
    // The name it stood under, seen in a listing of the folder, does not
    // make another file given that name trusted: it is checked as any
    // input is (being no X12, a file with one item, which stays where it
    // is without a failure folder).
    dir.Write("in/" + kept, "NOT X12");
    auto [replayed, err_replayed] = Execute();
    EXPECT_FALSE(err_replayed) << err_replayed.message();
    EXPECT_EQ(replayed.String(), "Successful files: 0, failed files: 1, total errors: 1");
    EXPECT_EQ(Names(files::Base(v.SuccessDir)), Strings{"a.edi"});
    EXPECT_EQ(Read("in", "a.edi"), "NOT X12");
    std::filesystem::remove(files::Path(Path("in/a.edi")));
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    Input("a.edi", kGood);
  }
}

// A cut at each step of a claim (as a kill would leave it), and what the
// next run makes of it: every input published once and moved, none checked
// twice; also for a name too long to stand in a claim's name.
TEST_F(Run, RunCutOffAtAnyStepIsFinishedByTheNext) {
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("txt,997");
  const std::string long_name = std::string(226, 'n') + ".edi";  // kept in a record; its outputs fit
  struct Case {
    const char* step;
    int nth;  // the cut comes at this call of the step
  } cases[] = {{"taken", 1}, {"checked", 1}, {"staged", 1}, {"marked", 1}, {"publishing", 1}, {"publishing", 2}};
  for (const std::string& name : {std::string("a.edi"), long_name}) {
    for (const bool bad : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.step << " " << c.nth << " " << name.size() << (bad ? " bad" : ""));
        for (const char* sub : {"in", "out", "ok", "bad"}) {
          std::filesystem::remove_all(files::Path(Path(sub)));
          std::filesystem::create_directories(files::Path(Path(sub)));
        }
        const std::string base = name.substr(0, name.size() - 4) + "_20261214040509_out";
        Input(name, bad ? Bad() : kGood);
        int calls = 0;
        bool cut = false;
        SetStepHook([&](std::string_view step, const std::string&) {
          if (step != c.step || ++calls != c.nth) return false;
          cut = true;
          return true;
        });
        auto [stats, err] = Execute();
        SetStepHook(nullptr);
        ASSERT_TRUE(cut);
        EXPECT_EQ(err.message(), files::Join(Path("in"), name) + ": run cut off");
        EXPECT_EQ(Names("in"), Strings{});
        auto [again, err2] = Execute();
        ASSERT_FALSE(err2) << err2.message();
        EXPECT_EQ(Names("out"), (Strings{base + ".997", base + ".txt"}));
        EXPECT_EQ(Reserved("out"), Strings{});
        EXPECT_EQ(Names(bad ? "bad" : "ok"), Strings{name});
        EXPECT_EQ(Names(bad ? "ok" : "bad"), Strings{});
        EXPECT_EQ(Names("in"), Strings{});
        EXPECT_EQ(Reserved("in"), Strings{});
        EXPECT_TRUE(v.skipped.empty());
        // A third run finds nothing more to do.
        ASSERT_FALSE(Execute().second);
        EXPECT_EQ(Names("out").size(), 2u);
      }
    }
  }
  // A claim of an input of another pattern stays.
  dir.Write("in/.vnpub-claim-0123456789abcdef-a.x12.tmp", kGood);
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Reserved("in"), (Strings{".vnpub-claim-0123456789abcdef-a.x12.tmp"}));
}

// Entries put into the input folder in the forms of outcomes are not the
// run's: none reaches the success folder, and each is told of once.
TEST_F(Run, PlantedOutcomesAreNotTrusted) {
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("997");
  const Strings planted = {
      ".vnpub-pass-0123456789abcdef-planted.edi.tmp",
      ".vnpub-pass-0123456789abcdef-0123456789abcdef-planted.edi.tmp",
      ".vnpub-fail-0123456789abcdef-0123456789abcdef-planted.edi.tmp",
      ".vnpub-pass-0123456789abcdef-0123456789abcdef.tmp",
  };
  for (const std::string& p : planted) dir.Write("in/" + p, "NOT X12");
  // A staged output for it, too.
  dir.Write("out/.vnpub-stage-0123456789abcdef.tmp/planted_out.997", "NOT AN ACK");
#ifndef _WIN32
  // A pipe in the form of a claim would hold the run: it is left, told of.
  ASSERT_EQ(::mkfifo(Path("in/.vnpub-claim-0123456789abcdef-pipe.edi.tmp").c_str(), 0600), 0);
  const std::string pipe = ".vnpub-claim-0123456789abcdef-pipe.edi.tmp";
  // A name's record that is a link would take its name from any file the
  // run can read.
  const std::string linked = ".vnpub-claim-00000000000000aa.tmp";
  dir.Write("in/" + linked, kGood);
  dir.Write("private", std::string(220, 's') + ".edi");
  fs::create_symlink(files::Path(Path("private")), files::Path(Path("in/.vnpub-name-00000000000000aa.tmp")));
#else
  const std::string pipe, linked;
#endif
  Input("a.edi", kGood);
  auto [stats, err] = Execute();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(Names("bad"), Strings{});
  EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
  Strings told;
  for (const Skipped& s : v.skipped) told.push_back(files::Base(s.path));
  std::sort(told.begin(), told.end());
  Strings want = planted;
  if (!pipe.empty()) want.push_back(pipe);
  if (!linked.empty()) want.push_back(linked);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(told, want);
  // They stay, and are not told of again.
  ASSERT_FALSE(Execute().second);
  EXPECT_TRUE(v.skipped.empty());
  Strings still = want;
  if (!linked.empty()) still.push_back(".vnpub-name-00000000000000aa.tmp");
  std::sort(still.begin(), still.end());
  EXPECT_EQ(Reserved("in"), still);
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
}

// A run of another installation (another settings folder, so another key)
// on the same folder leaves this one's outcomes as they are, the record of
// a long name too, and so do claims planted with an outcome's token (which
// would take its record or drop its staged outputs): this one's next run
// finishes them.
TEST_F(Run, AnotherKeysRunLeavesTheOutcomesWhole) {
  v.SuccessDir = dir.Mkdir("ok");
  v.FailDir = dir.Mkdir("bad");
  v.SetOutputFormat("997");
  const std::string long_name = std::string(226, 'n') + ".edi";
  Input(long_name, kGood);
  SetStepHook([&](std::string_view step, const std::string&) { return step == "marked"; });
  (void)Execute();
  SetStepHook(nullptr);
  ASSERT_EQ(Reserved("in").size(), 3u);  // the outcome, its name's record, its outcome's record
  const std::string token = Reserved("in")[0].substr(12, 16);
  const Strings planted = {".vnpub-claim-" + token + ".tmp", ".vnpub-claim-" + token + "-0.edi.tmp"};
  for (const std::string& p : planted) dir.Write("in/" + p, kGood);
  SetCtrlDir(dir.Mkdir("other-ctrl"));
  Input("b.edi", kGood);
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Reserved("in").size(), 3u + planted.size());
  SetCtrlDir(Path("ctrl"));
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), (Strings{"b.edi", long_name}));
  EXPECT_EQ(Reserved("in"), (Strings{planted[1], planted[0]}));  // sorted
  EXPECT_EQ(Names("out"), (Strings{"b_20261214040509_out.997", std::string(226, 'n') + "_20261214040509_out.997"}));
}

// A file that grows while it is checked, or while its outputs are written,
// gets no answer: it is given back and checked whole at a later run.
TEST_F(Run, AFileStillBeingWrittenIsNotAnswered) {
  const std::pair<bool, std::string_view> cases[] = {{true, "checked"}, {false, "checked"}, {true, "staged"}};
  for (const auto& [moves, when] : cases) {
    SCOPED_TRACE(::testing::Message() << moves << " " << when);
    for (const char* sub : {"out", "ok", "bad"}) std::filesystem::remove_all(files::Path(Path(sub)));
    std::filesystem::create_directories(files::Path(Path("out")));
    v.SuccessDir = moves ? dir.Mkdir("ok") : "";
    v.FailDir = moves ? dir.Mkdir("bad") : "";
    v.SetOutputFormat("997,ta1");
    const std::string head = kGood.substr(0, kGood.find("CTT"));
    const std::string a = Input("a.edi", head);
    SetStepHook([&](std::string_view step, const std::string&) {
      if (step != when) return false;
      for (const std::string& r : Reserved("in")) {
        if (r.starts_with(".vnpub-valid-")) continue;
        std::ofstream(files::Path(Path("in/" + r)), std::ios::binary | std::ios::app) << kGood.substr(head.size());
      }
      for (const std::string& n : Names("in")) {
        std::ofstream(files::Path(Path("in/" + n)), std::ios::binary | std::ios::app) << kGood.substr(head.size());
      }
      return false;
    });
    auto [stats, err] = Execute();
    SetStepHook(nullptr);
    {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(notes.notes.front(), "Input file: " + base::Quote(a) + ". Still being written: it is checked at a later run\n");
      ASSERT_EQ(v.skipped.size(), 1u);
      EXPECT_EQ(v.skipped[0].why, "still being written: it is checked at a later run");
      EXPECT_EQ(Names("out"), Strings{});
      EXPECT_EQ(Names("in"), Strings{"a.edi"});
      EXPECT_EQ(Read("in", "a.edi"), kGood);
      // Whole and still, it is answered once, with an acceptance.
      ASSERT_FALSE(Execute().second);
      EXPECT_EQ(Names(moves ? "ok" : "in"), Strings{"a.edi"});
      ASSERT_EQ(Names("out").size(), 2u);
      EXPECT_NE(Read("out", "a_20261214040509_out.ta1").find("*A*000~"), std::string::npos);
    }
    notes.notes.clear();
    std::filesystem::remove_all(files::Path(Path("in")));
    std::filesystem::create_directories(files::Path(Path("in")));
  }
}

// A folder another run holds is waited for, up to a bound and never past a
// stop.
TEST_F(Run, TheFolderLockIsWaitedForUpToABoundAndAStop) {
  Input("a.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  auto lock_path = FolderLockPath(Path("in"));
  ASSERT_TRUE(lock_path) << lock_path.error().message();
  auto held = sys::LockFile(*lock_path);
  ASSERT_TRUE(held && held->Held());
  const auto wait = LockWait();
  SetLockWait(std::chrono::milliseconds(30));
  auto [stats, err] = Execute();
  SetLockWait(wait);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(v.skipped.size(), 1u);
  EXPECT_EQ(v.skipped[0].path, Path("in"));
  EXPECT_EQ(v.skipped[0].why, "another run holds the folder: its files wait for a later run");
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("out"), Strings{});

  // With the usual bound of a minute, a stop ends the wait.
  std::stop_source stop;
  v.Stop = stop.get_token();
  std::pair<Stats, base::Error> got;
  std::jthread run([&] { got = Execute(); });
  stop.request_stop();
  run.join();
  EXPECT_TRUE(base::Is(got.second, base::ErrContextCanceled())) << got.second.message();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("ok"), Strings{});
  // Once the other run lets go, the file is checked.
  held->Unlock();
  v.Stop = {};
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
}

// A stop that comes during a check ends it at the next segment: the file
// gets its own name back, unanswered, and the files after it wait.
TEST_F(Run, AStopEndsTheCheckAndGivesTheFileBack) {
  Input("a.edi", kGood);
  Input("b.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  std::stop_source stop;
  v.Stop = stop.get_token();
  SetStepHook([&](std::string_view step, const std::string&) {
    if (step == "taken") stop.request_stop();
    return false;
  });
  auto [stats, err] = Execute();
  SetStepHook(nullptr);
  EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
  EXPECT_EQ(Names("in"), (Strings{"a.edi", "b.edi"}));
  EXPECT_EQ(Reserved("in"), Strings{});
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{});
}

// One input that cannot be answered, whatever the reason, leaves the
// others to be checked and acknowledged.
TEST_F(Run, OneInputNeverHoldsUpTheOthers) {
  // The longest name a file system takes: its claim fits, and its outputs
  // take as much of it as fits.
  const std::string longest = std::string(251, 'a') + ".edi";
  Input(longest, kGood);
  // An input whose move fails (first in name order) stays claimed; the
  // others go on.
  Input("0.edi", kGood);
  Input("b.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  SetStepHook([&](std::string_view step, const std::string& path) {
    const fs::path ok = files::Path(Path("ok")), away = files::Path(Path("ok-away"));
    if (step == "marked" && path.ends_with("-0.edi.tmp")) {
      fs::rename(ok, away);
      dir.Write("ok", "");
    } else if (step == "checked" && fs::exists(away)) {
      fs::remove(ok);
      fs::rename(away, ok);
    }
    return false;
  });
  auto [stats, err] = Execute();
  SetStepHook(nullptr);
  EXPECT_TRUE(err.message().starts_with(Path("in/0.edi") + ": Unable to move input file")) << err.message();
  const std::string ack = std::string(249 - 23, 'a') + "_20261214040509_out.997";
  EXPECT_EQ(Names("ok"), (Strings{longest, "b.edi"}));
  EXPECT_EQ(Names("out"), (Strings{"0_20261214040509_out.997", ack, "b_20261214040509_out.997"}));
  EXPECT_EQ(Names("in"), Strings{});
  // The next run moves it, with no second answer.
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), (Strings{"0.edi", longest, "b.edi"}));
  EXPECT_EQ(Names("out").size(), 3u);
}

#ifdef __linux__
// A file that is not X12, cut off while it was copied into a failure folder
// on another volume, lands there once.
TEST_F(Run, AResumedMoveOfAFileThatIsNotX12IsNotRepeated) {
  auto mine = sys::StatPath(dir.path());
  auto shm = sys::StatPath("/dev/shm");
  if (!mine || !shm || shm->kind != sys::FileKind::kFolder || shm->volume == mine->volume) {
    GTEST_SKIP() << "no second volume";
  }
  char tmpl[] = "/dev/shm/vn_valid_far_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string far = tmpl;
  v.FailDir = far;
  v.SetOutputFormat("997");
  Input("junk.edi", "NOT X12 at all, but long enough to be read as a file");
  SetStepHook([](std::string_view step, const std::string&) { return step == "marked"; });
  auto [stats, err] = Execute();
  SetStepHook(nullptr);
  ASSERT_TRUE(err);
  // The kill came after the copy was published, before the claim went.
  dir.Write("junk-copy", "NOT X12 at all, but long enough to be read as a file");
  std::filesystem::copy_file(files::Path(Path("junk-copy")), files::Path(files::Join(far, "junk.edi")));
  // Its outcome was recorded: it is moved, not checked again.
  auto [again, err2] = Execute();
  EXPECT_FALSE(err2) << err2.message();
  Strings there;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(far))) there.push_back(files::Utf8(e.path().filename()));
  EXPECT_EQ(there, Strings{"junk.edi"});
  EXPECT_EQ(Names("in"), Strings{});
  EXPECT_EQ(Reserved("in"), Strings{});
  std::filesystem::remove_all(files::Path(far));
}
#endif

// A run that moves nothing takes nothing: no claim, no lock, and a folder
// it may only read is checked all the same.
TEST_F(Run, ARunThatMovesNothingLeavesTheFolderAsItWas) {
  Input("a.edi", kGood);
  v.SetOutputFormat("997");
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Reserved("in"), Strings{});
  EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
  // A file that a job moving its files takes meanwhile is that job's to
  // answer: no output, no row.
  Input("b.edi", kGood);
  SetStepHook([&](std::string_view step, const std::string& path) {
    if (step == "checked" && path.ends_with("b.edi")) fs::rename(files::Path(path), files::Path(Path("b.moved")));
    return false;
  });
  auto [taken, err_taken] = Execute();
  SetStepHook(nullptr);
  ASSERT_FALSE(err_taken) << err_taken.message();
  EXPECT_TRUE(v.skipped.empty());
  EXPECT_EQ(Names("out"), (Strings{"a_20261214040509_out.997", "a_20261214040509_out_2.997"}));
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  ASSERT_EQ(::chmod(Path("in").c_str(), 0555), 0);
  auto [stats, err] = Execute();
  ::chmod(Path("in").c_str(), 0755);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(stats.FileCounts().first, 1);
  EXPECT_EQ(Names("out").size(), 3u);
#endif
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
  // Each run takes its numbers ahead in blocks: no number is handed out
  // twice.
  std::set<std::string> numbers;
  for (const std::string& name : acks) {
    const Strings segs = testing::Segments(Read("out", name));
    ASSERT_GE(segs.size(), 3u);
    // The IEA carries the ISA's number, the GE the GS's.
    for (const std::string& seg : segs) {
      if (seg.starts_with("IEA") || seg.starts_with("GE")) {
        EXPECT_TRUE(numbers.insert(seg).second) << seg;
      }
    }
  }
}

// A run takes its numbers ahead for the files it has left, in one update,
// and drops what it did not use when it ends.
TEST_F(Run, ControlNumbersAreTakenAheadForTheFilesLeft) {
  for (int i = 0; i < 3; ++i) Input(fmt::format("f{}.edi", i), kGood);
  // The last has two interchanges: more than was taken for it.
  Input("f3.edi", kGood + kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":7,\"GsControl\":7,\"StControl\":7}\n");
  std::set<std::string> ieas;
  for (const std::string& name : Names("out")) {
    for (const std::string& seg : testing::Segments(Read("out", name))) {
      if (seg.starts_with("IEA")) {
        EXPECT_TRUE(ieas.insert(seg).second) << seg;
      }
    }
  }
  EXPECT_EQ(ieas.size(), 5u);
  // The next run goes on after every number taken before.
  Input("g.edi", kGood);
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":8,\"GsControl\":8,\"StControl\":8}\n");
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
