#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "lib/base/quote.hpp"
#include "lib/base/testing.hpp"
#include "lib/files/match.hpp"
#include "lib/files/testing.hpp"
#include "lib/parser/segment.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/translate_testing.hpp"

namespace mapping {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;
using namespace mapping::testing;

const std::string kOrderToCSV = kToCSV + kEnvelopeStart +
                                "1,S,BEG,BEG,,0,-1,[Header]\n"
                                "2,E,,BEG01,,0,,[Purpose]\n"
                                "3,E,,BEG02,,0,,[Type]\n"
                                "4,E,,BEG03,,0,,[PONumber]\n" +
                                kEnvelopeEnd;

// A header record gives the whole interchange; the envelope's control
// numbers come from the map's control-number file.
const std::string kOrderFromCSV = kFromCSV +
                                  "1,S,ISA,ISA,,0,-1,[Header]\n"
                                  "2,E,,ISA13,ISA_Control_Number,0,,[Ctl]\n"
                                  "3,S,BEG,BEG,,0,,\n"
                                  "4,E,,BEG03,,0,,[PONumber]\n"
                                  "5,S,IEA,IEA,,0,,\n"
                                  "6,E,1,IEA01,,0,,\n"
                                  "7,E,,IEA02,ISA_Control_Number,0,,[Ctl2]\n";

class Run : public ::testing::Test {
 protected:
  std::string Dir(const std::string& name) { return dir_.Mkdir(name); }
  // Loads a map written to the test's folder, so that its control-number
  // file lies there too.
  Map MapFile(const std::string& text, const std::string& name = "test.vnmap") {
    auto m = LoadFile(dir_.Write(name, text));
    EXPECT_TRUE(m) << m.error().message();
    return m ? std::move(*m) : Map();
  }
  std::vector<std::string> Names(const std::string& folder) {
    auto got = files::Glob(folder, "*");
    return got ? *got : std::vector<std::string>{};
  }
  TempDir dir_;
};

TEST_F(Run, NamesOutputsByTheirMacros) {
  Map mp = MapFile(kOrderToCSV);
  dir_.Write("in/a.edi", Interchange({"BEG*00*SA*A"}));
  dir_.Write("in/b.edi", Interchange({"BEG*00*SA*B"}));
  Dir("out");
  auto res = mp.Run(dir_.At("in/*.edi"), dir_.At("out/out_$inputfile_$count.csv"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_TRUE(res.Warnings.empty());
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"out_a_1.csv", "out_b_2.csv"}));
  EXPECT_EQ(ReadAll(dir_.At("out/out_a_1.csv")), "Header,00,SA,A\n");
  EXPECT_EQ(ReadAll(dir_.At("out/out_b_2.csv")), "Header,00,SA,B\n");

  // Nothing that matches: nothing to do.
  res = mp.Run(dir_.At("in/*.none"), dir_.At("out/x.csv"));
  EXPECT_FALSE(res.Err);
  // A malformed pattern is the matcher's error.
  res = mp.Run(dir_.At("in/[a-"), dir_.At("out/x.csv"));
  EXPECT_EQ(res.Err.message(), "syntax error in pattern");
}

// A fixed output name, or one that names an input, takes the next free
// name: no output replaces another file.
TEST_F(Run, OutputsNeverReplaceAFile) {
  Map mp = MapFile(kOrderToCSV);
  const std::string a = Interchange({"BEG*00*SA*A"});
  dir_.Write("in/a.edi", a);
  dir_.Write("in/b.edi", Interchange({"BEG*00*SA*B"}));
  dir_.Write("in/out.csv", "earlier output, not yet sent\n");
  auto res = mp.Run(dir_.At("in/*.edi"), dir_.At("in/out.csv"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(ReadAll(dir_.At("in/out.csv")), "earlier output, not yet sent\n");
  EXPECT_EQ(ReadAll(dir_.At("in/out_2.csv")), "Header,00,SA,A\n");
  EXPECT_EQ(ReadAll(dir_.At("in/out_3.csv")), "Header,00,SA,B\n");

  res = mp.Run(dir_.At("in/a.edi"), dir_.At("in/$inputfile.edi"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(ReadAll(dir_.At("in/a.edi")), a);
  EXPECT_EQ(ReadAll(dir_.At("in/a_2.edi")), "Header,00,SA,A\n");
}

TEST_F(Run, TheFirstFailingFileEndsTheRun) {
  Map mp = MapFile(kOrderToCSV);
  dir_.Write("in/1.edi", Interchange({"BEG*00*SA*A"}));
  const std::string bad = dir_.Write("in/2.edi", Interchange({"BEG*00*SA*B", "PO1*1"}) + std::string(200, 'x'));
  dir_.Write("in/3.edi", Interchange({"BEG*00*SA*C"}));
  Dir("out");
  auto res = mp.Run(dir_.At("in/*.edi"), dir_.At("out/$inputfile.csv"));
  ASSERT_TRUE(res.Err);
  // Unmatched segments are warnings: the output of that file is complete
  // and stands under its name.
  EXPECT_EQ(res.Err.message(), "file: " + base::Quote(bad) + ", errors during processing");
  EXPECT_TRUE(base::Is(res.Err, ErrDuringProcessing()));
  ASSERT_EQ(res.Warnings.size(), 2u);
  EXPECT_EQ(res.Warnings[0], "Segment \"PO1*1\" does not match any items in the map");
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"1.csv", "2.csv"}));
  EXPECT_EQ(ReadAll(dir_.At("out/2.csv")), "Header,00,SA,B\n");

  // An input that ends in a way no reader accepts leaves no output at all.
  std::filesystem::remove_all(files::Path(dir_.At("out")));
  Dir("out");
  dir_.Write("in/2.edi", std::string(130, 'x'));
  res = mp.Run(dir_.At("in/*.edi"), dir_.At("out/$inputfile.csv"));
  EXPECT_EQ(res.Err.message(), "file: " + base::Quote(bad) + ", parser: file does not start with ISA");
  EXPECT_TRUE(res.Warnings.empty());
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"1.csv"}));
}

TEST_F(Run, ErrorsOfTheFilesAndTheMap) {
  Map mp = MapFile(kOrderToCSV);
  const std::string in = dir_.Write("in/a.edi", Interchange({"BEG*00*SA*A"}));
  const std::string out = dir_.At("missing/out.csv");
  auto res = mp.Run(in, out);
  ASSERT_TRUE(res.Err);
  EXPECT_EQ(res.Err.message().rfind("file: " + base::Quote(out) + ", ", 0), 0u) << res.Err.message();
  // A folder is not taken for an output name, with or without a separator
  // at its end.
  const std::string folder = Dir("out");
  for (const std::string& name : {folder, files::Join(folder, "")}) {
    res = mp.Run(in, name);
    EXPECT_EQ(res.Err.message(), "file: " + base::Quote(name) + ", it is a folder, not a file name");
  }
  EXPECT_EQ(Names(dir_.At("")), (std::vector<std::string>{"in", "out", "test.vnmap"}));

  // A map error is the same for every file and comes as it is.
  Map early = MapFile(kToCSV + "1,S,ISA,ISA,,0,,[Envelope]\n");
  res = early.Run(in, dir_.At("in/x.csv"));
  EXPECT_EQ(res.Err.message(), "element \"ISA\" is mapped but does not have parent loop. Checkmark parent loop.");
  EXPECT_EQ(Names(dir_.At("in")), (std::vector<std::string>{"a.edi"}));
}

TEST_F(Run, ControlNumbersAreStoredForFilesThatWentWell) {
  Map mp = MapFile(kOrderFromCSV, "orders.vnmap");
  dir_.Write("in/1.csv", "Header,0,PO-1,0\n");
  dir_.Write("in/2.csv", "Header,0,PO-2,0\n");
  Dir("out");
  auto res = mp.Run(dir_.At("in/*.csv"), dir_.At("out/$inputfile.edi"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(ReadAll(dir_.At("out/1.edi")), "ISA*100000001~BEG*PO-1~IEA*1*100000001~");
  EXPECT_EQ(ReadAll(dir_.At("out/2.edi")), "ISA*100000002~BEG*PO-2~IEA*1*100000002~");
  const std::string stored = ReadAll(dir_.At("controlnum-orders.json"));
  EXPECT_NE(stored.find("\"ISAControl\": 3"), std::string::npos) << stored;

  // A failing file stores nothing and publishes nothing.
  dir_.Write("in/3.csv", "Header,0,PO*3,0\n");
  res = mp.Run(dir_.At("in/3.csv"), dir_.At("out/$inputfile.edi"));
  ASSERT_TRUE(res.Err);
  EXPECT_EQ(ReadAll(dir_.At("controlnum-orders.json")), stored);
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"1.edi", "2.edi"}));
}

// An output that ended with warnings is kept, and so are the numbers it
// used.
TEST_F(Run, ControlNumbersOfAnOutputWithWarnings) {
  Map mp = MapFile(kToCSV + kEnvelopeStart +
                       "1,S,BEG,BEG,,0,-1,[Header]\n"
                       "2,E,,BEG01,ISA_Control_Number,0,,[Ctl]\n" +
                       kEnvelopeEnd,
                   "warned.vnmap");
  dir_.Write("in/a.edi", Interchange({"BEG*0", "DTM*1"}));
  auto res = mp.Run(dir_.At("in/a.edi"), dir_.At("in/a.csv"));
  EXPECT_TRUE(base::Is(res.Err, ErrDuringProcessing())) << res.Err.message();
  EXPECT_EQ(ReadAll(dir_.At("in/a.csv")), "Header,100000001\n");
  EXPECT_NE(ReadAll(dir_.At("controlnum-warned.json")).find("\"ISAControl\": 1"), std::string::npos);
}

// A read that fails part-way is not the end of the input: the file fails
// and leaves no output, in either direction.
TEST_F(Run, AFailedReadFailsItsFile) {
  // A regular file to the listing whose reads fail.
  const std::string unreadable = "/proc/self/mem";
  if (!std::filesystem::exists(files::Path(unreadable))) GTEST_SKIP() << "no " << unreadable << " on this system";
  Dir("out");
  for (const std::string& text : {kOrderToCSV, kOrderFromCSV}) {
    Map mp = MapFile(text);
    auto res = mp.Run(unreadable, dir_.At("out/out.txt"));
    ASSERT_TRUE(res.Err);
    EXPECT_EQ(res.Err.message().rfind("file: " + base::Quote(unreadable) + ", read", 0), 0u) << res.Err.message();
    EXPECT_EQ(Names(dir_.At("out")), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A named pipe would hang the job: it is passed over and reported.
TEST_F(Run, PipesArePassedOver) {
  Map mp = MapFile(kOrderToCSV);
  dir_.Write("in/a.edi", Interchange({"BEG*00*SA*A"}));
  ASSERT_EQ(mkfifo(dir_.At("in/b.edi").c_str(), 0600), 0);
  Dir("in/c.edi");  // a folder is no input
  Dir("out");
  auto res = mp.Run(dir_.At("in/*.edi"), dir_.At("out/$inputfile_$count.csv"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  ASSERT_EQ(res.Skipped.size(), 2u);
  EXPECT_EQ(res.Skipped[0].path, dir_.At("in/b.edi"));
  EXPECT_EQ(res.Skipped[0].why, "not a regular file (named pipe)");
  EXPECT_EQ(res.Skipped[1].path, dir_.At("in/c.edi"));
  EXPECT_EQ(res.Skipped[1].why, "a folder, not a file");
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"a_1.csv"}));
}
#endif

// Inputs that are not taken get a reason each, and the others are
// translated: a folder the pattern matches, and a name whose "$inputfile"
// would name the folder above the output's ("...edi" gives "..").
TEST_F(Run, InputsPassedOverWithAReason) {
  Map mp = MapFile(kOrderToCSV);
  dir_.Write("in/a.edi", Interchange({"BEG*00*SA*A"}));
  dir_.Write("in/...edi", Interchange({"BEG*00*SA*DOTS"}));
  Dir("in/folder.edi");
  Dir("out/sub/a");
  auto res = mp.Run(dir_.At("in/*.edi"), dir_.At("out/sub/$inputfile/x.csv"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  ASSERT_EQ(res.Skipped.size(), 2u);
  EXPECT_EQ(res.Skipped[0].path, dir_.At("in/...edi"));
  EXPECT_EQ(res.Skipped[0].why,
            "its name gives $inputfile the text \"..\", which names no file; rename it to have it translated");
  EXPECT_EQ(res.Skipped[1].path, dir_.At("in/folder.edi"));
  EXPECT_EQ(res.Skipped[1].why, "a folder, not a file");
  // Nothing went to out/sub/../x.csv.
  EXPECT_EQ(Names(dir_.At("out")), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(ReadAll(dir_.At("out/sub/a/x.csv")), "Header,00,SA,A\n");
  // Where the name does not go into the output's name, the file is an
  // input like any other.
  res = mp.Run(dir_.At("in/...edi"), dir_.At("out/dots_$count.csv"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(ReadAll(dir_.At("out/dots_1.csv")), "Header,00,SA,DOTS\n");
}

// A missing input folder is an error naming it; an ISA one byte short fails
// its file.
TEST_F(Run, MissingFolderAndBrokenHeader) {
  Map mp = MapFile(kOrderToCSV);
  Dir("out");
  for (const std::string& in : {dir_.At("none/*.edi"), dir_.At("none/*/x.edi"), dir_.At("none/a.edi")}) {
    auto res = mp.Run(in, dir_.At("out/$inputfile.csv"));
    EXPECT_EQ(res.Err.message(), "input folder " + base::Quote(dir_.At("none")) + " does not exist") << in;
  }
  dir_.Write("file", "x");
  auto res = mp.Run(dir_.At("file/*.edi"), dir_.At("out/$inputfile.csv"));
  EXPECT_EQ(res.Err.message(), "input folder " + base::Quote(dir_.At("file")) + " is not a folder");
  // A folder pattern that matches no folder is only nothing to do.
  Dir("in");
  res = mp.Run(dir_.At("in/*/x.edi"), dir_.At("out/$inputfile.csv"));
  EXPECT_FALSE(res.Err) << res.Err.message();

  std::string edi = Interchange({"BEG*00*SA*A"});
  edi.erase(40, 1);  // ISA06 of 14
  const std::string short_isa = dir_.Write("in/short.edi", edi);
  res = mp.Run(short_isa, dir_.At("out/$inputfile.csv"));
  EXPECT_EQ(res.Err.message(), "file: " + base::Quote(short_isa) + ", " + parser::ErrBadISA.message());
  EXPECT_TRUE(base::Is(res.Err, parser::ErrBadISA));
  EXPECT_EQ(Names(dir_.At("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace mapping
