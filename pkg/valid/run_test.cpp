// The run over a folder of files: counts, notes, output names, and where
// the inputs go.
#include <gtest/gtest.h>

#include "lib/base/quote.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;

const std::string kGood =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~"
    "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~ST*850*0001~BEG*00*SA*PO-1**20260314~"
    "PO1*1*10*EA*9.95**VP*ABC-100~CTT*1~SE*5*0001~GE*1*101~IEA*1*000000101~";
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
  EXPECT_EQ(err.message(), "Failed detect EDI separators. File is too short.");
  EXPECT_EQ(stats.String(), "Successful files: 1, failed files: 0, total errors: 0");
  EXPECT_EQ(notes.notes, (Strings{"Input file: " + base::Quote(a) + ". Total EDI errors: 0\n",
                                  "Input file: " + base::Quote(b) + ". Critical error: " + err.message() + "\n"}));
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
  Input("a.edi", kGood);
  v.SuccessDir = Path("ok");
  v.OutputDir = Path("missing");
  v.SetOutputFormat("txt");
  auto [stats, err] = Execute();
  const std::string name = files::Join(Path("missing"), "a_20261214040509_out.txt");
  EXPECT_TRUE(err.message().starts_with(
      "Unable to create output file. Check if path is valid and write enabled for\n" + name))
      << err.message();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("ok"), Strings{});
}

TEST_F(Run, MoveThatFailsIsTheRunsError) {
  Input("a.edi", kGood);
  // The success folder is a file: nothing can move into it.
  dir.Write("ok", "");
  v.SuccessDir = Path("ok");
  auto [stats, err] = Execute();
  EXPECT_TRUE(err.message().starts_with("Unable to move input file to success folder\n" + Path("ok")))
      << err.message();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
}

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
