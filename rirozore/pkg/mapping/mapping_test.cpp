/*
 * Tests for reading, checking, querying and writing maps, in which a map is a header row of 13 CSV
 * fields followed by one row of 8 fields per item. LoadText drives Load from a string, while
 * SaveFile and LoadFile go through a temporary folder. The tests cover the field parsing, the
 * wording of the load errors, the separator rules of output maps, and the loop queries over Items.
 * They also check that saving and loading give the same map back, the exact bytes written, and
 * that Python's csv module reads the saved fields unchanged.
 */
#include "rirozore/pkg/mapping/mapping.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/csv/csv.hpp"
#include "lib/files/testing.hpp"

namespace mapping {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;

// Wraps the text in a stream, so that Load can be tested without files.
base::Result<Map> LoadText(const std::string& text) {
  std::istringstream in(text);
  return Load(in);
}

// Its direction is "input", so the separator checks that only output maps get do not apply to it.
const char* const kHeader = "H-1,Orders,input,X12,csv,4010,850,TRUE,crlf,~,*,>,tab\n";

TEST(MapFile, LoadsItemFields) {
  // The rows show that ID may carry blanks, that the type letter ignores case, that one pair of
  // label brackets is dropped ("[[PO]]" gives "[PO]", a lone "[" gives ""), that empty lookup
  // parts are skipped ("-1||12|" gives {-1, 12}), and that a blank line and a CRLF ending are both
  // accepted.
  auto m = LoadText(std::string(kHeader) +
                    "1,S,BEG,BEG - Beginning,,0,-1||12|,[Header]\n"
                    "\"    2\",E,,BEG03,Fixed_15,2,,[[PO]]\n"
                    "\"  3 \",U,QQ,C001,,0,,\n"
                    "4,e,N1,N1 lower,,0,-1,[Total]\r\n"
                    "\n"
                    " 12,E,,N102 \xFF,,1,,\n"
                    "-20,E,,neg,,0,,[\n");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->UUID, "H-1");
  EXPECT_EQ(m->Name, "Orders");
  EXPECT_EQ(m->Direction, "input");
  EXPECT_EQ(m->EDIFormat, "X12");
  EXPECT_EQ(m->FlatFormat, "csv");
  EXPECT_EQ(m->Release, "4010");
  EXPECT_EQ(m->TsNum, "850");
  EXPECT_FALSE(m->DetectSep);  // only "true" is true
  EXPECT_EQ(m->Crlf, "crlf");
  EXPECT_EQ(m->SegmSep, "~");
  EXPECT_EQ(m->ElemSep, "*");
  EXPECT_EQ(m->SubSep, ">");
  EXPECT_EQ(m->CSVSep, "tab");
  EXPECT_TRUE(m->fileName().empty());
  ASSERT_EQ(m->Items.size(), 6u);
  // The fields of Item here are, in order: ID, Type, the row's fourth column, its eighth without
  // brackets, its third, its fifth, a field that no column fills, the lookups, and Spread (the
  // sixth column).
  const Item want[] = {
      {1, Segm, "BEG - Beginning", "Header", "BEG", "", "", {-1, 12}, 0},
      {2, Elem, "BEG03", "[PO]", "", "Fixed_15", "", {}, 2},
      {3, Sub, "C001", "", "QQ", "", "", {}, 0},
      {4, Segm, "N1 lower", "Total", "N1", "", "", {-1}, 0},
      {12, Elem, "N102 \xFF", "", "", "", "", {}, 1},
      {-20, Elem, "neg", "", "", "", "", {}, 0},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(*m->Items[i], want[i]) << i;
  EXPECT_TRUE(m->Items[0]->IsLoopStart());
  // maxID is the largest ID, 12; the -20 in the same map does not lower it.
  EXPECT_EQ(m->maxID(), 12);
}

TEST(MapFile, LoadErrors) {
  struct Case {
    std::string text;
    std::string want;  // the whole message, or a part of it
  } cases[] = {
      {"a,b,c,d,e,f,g,h,i,j,k,l\n", "got 12 fields, expected 13 fields"},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n\n", "got 14 fields, expected 13 fields"},
      {std::string(kHeader) + "1,S,BEG,BEG,,0,\n", "got 7 fields, expected 8 fields"},
      {std::string(kHeader) + "1,S,BEG,BEG,,0,,,\n", "got 9 fields, expected 8 fields"},
      {std::string(kHeader) + "1,S,BEG,BEG,,0,,\nx,S,N1,N1,,0,,\n", "line 3: ID \"x\" is not a decimal integer"},
      {std::string(kHeader) + "1,S,BEG,BEG,,,,\n", "line 2: Spread \"\" is not a decimal integer"},
      {std::string(kHeader) + "1,S,BEG,BEG,,\" 1\",,\n", "line 2: Spread \" 1\" is not a decimal integer"},
      {std::string(kHeader) + "1,S,BEG,BEG,,0,-1|a,\n", "line 2: lookup \"a\" is not a decimal integer"},
      {std::string(kHeader) + "99999999999,S,BEG,BEG,,0,,\n", "line 2: ID \"99999999999\" is out of range"},
      {std::string(kHeader) + "1x,S,BEG,BEG,,0,,\n", "ID \"1x\" is not"},
      {std::string(kHeader) + "1,S,B\"EG,BEG,,0,,\n", "bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    auto m = LoadText(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().message().find(c.want), std::string::npos) << m.error().message();
  }
  // An empty file ends before the header.
  auto empty = LoadText("");
  ASSERT_FALSE(empty);
  // The end of input is told by its error kind, through base::Is, and not by its message.
  EXPECT_TRUE(base::Is(empty.error(), csv::End()));
}

// A map from flat to EDI must write separators an X12 reader can tell
// apart; the separators of a map from EDI are only stored.
TEST(MapFile, SeparatorsOfAnEDIOutput) {
  // The header is 8 fixed fields, then the four separator fields, then the trailing comma, which
  // gives an empty CSVSep as the 13th field.
  auto header = [](const std::string& direction, const std::string& seps) {
    return "m,Test," + direction + ",X12,csv,4010,850,false," + seps + ",\n";
  };
  struct Case {
    std::string seps;  // Crlf, SegmSep, ElemSep, SubSep
    std::string err;   // empty: loads
  } cases[] = {
      {",~,*,:", ""},
      {"crlf,lf,*,:", ""},
      // A terminator of several bytes: a character, or one with a line feed.
      {",\xC3\x96,*,:", ""},
      {",\"~\n\",*,:", ""},
      {",~,~,:", "the map's segment terminator \"~\" holds its element separator \"~\""},
      {",~,*,~", "the map's segment terminator \"~\" holds its component separator \"~\""},
      {",~,*,*", "the map's element and component separators are both \"*\""},
      {",lf,\"\n\",:", "the map's segment terminator \"\\n\" holds its element separator \"\\n\""},
      {",*~,*,:", "the map's segment terminator \"*~\" holds its element separator \"*\""},
      {",~,**,:", "the map's element separator \"**\" is not one byte"},
      {",~,\xC3\x96,:", "the map's element separator \"Ö\" is not one byte"},
      {",~,*,", "the map's component separator \"\" is not one byte"},
      {",,*,:", "the map has no segment terminator"},
  };
  // Each case is loaded twice: once as an output map, which must pass the checks, and once as an
  // input map, which always loads. "lf" stands for a line feed, as the reported "\n" shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seps);
    auto out = LoadText(header("output", c.seps));
    if (c.err.empty()) {
      EXPECT_TRUE(out) << out.error().message();
    } else {
      ASSERT_FALSE(out);
      // Only the start of the message is compared, so the text that follows it may change.
      EXPECT_EQ(out.error().message().substr(0, c.err.size()), c.err);
    }
    auto in = LoadText(header("input", c.seps));
    EXPECT_TRUE(in) << in.error().message();
  }
}

TEST(MapFile, HeaderOnlyAndDuplicates) {
  auto only = LoadText(kHeader);
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->Items.empty());
  EXPECT_EQ(only->maxID(), 0);
  // A map with no items has no duplicate IDs, so the check returns no error.
  EXPECT_FALSE(only->CheckUniqueIDs());

  auto neg = LoadText(std::string(kHeader) + "-3,S,BEG,BEG,,0,,\n");
  ASSERT_TRUE(neg);
  // maxID starts from 0, so a map that holds only negative IDs gives 0.
  EXPECT_EQ(neg->maxID(), 0);

  // Duplicates load; the check names the first one met again.
  auto dup = LoadText(std::string(kHeader) + "7,S,BEG,BEG,,0,,\n\"    8\",E,,a,,0,,\n\"    7\",E,,b,,0,,\n");
  ASSERT_TRUE(dup);
  base::Error err = dup->CheckUniqueIDs();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "map has non-unique IDs. Duplicate ID: 7. Reindex map or fix manually.");
  EXPECT_EQ(dup->Items.size(), 3u);
}

TEST(MapModel, Queries) {
  auto m = LoadText(std::string(kHeader) +
                    "1,S,BEG,BEG,,0,-1,[Header]\n"
                    "\"    2\",E,,BEG03,,0,,[PO]\n"
                    "\"    3\",U,,C001,,0,,\n"
                    "4,S,N1,N1,,0,-1|2,[Party]\n"
                    "\"    5\",E,ST,N101,,0,,\n"
                    "6,S,N3,N3,,0,,\n");
  ASSERT_TRUE(m);
  auto& items = m->Items;
  auto ids = [](const std::vector<Item*>& v) {
    std::vector<int> out;
    for (auto* it : v) out.push_back(it->ID);
    return out;
  };
  // Nested of a segment gives that segment and the items up to the next segment. Nested of an
  // element gives only the element itself.
  EXPECT_EQ(ids(m->Nested(items[0].get())), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ids(m->Nested(items[3].get())), (std::vector<int>{4, 5}));
  EXPECT_EQ(ids(m->Nested(items[5].get())), (std::vector<int>{6}));
  EXPECT_EQ(ids(m->Nested(items[1].get())), (std::vector<int>{2}));

  Item outside{99, Segm};
  // Item 6, a segment with no -1 lookup, counts as part of the loop that item 4 starts, even
  // though Nested(item 4) stops before it.
  EXPECT_TRUE(m->IsSameLoop(items[1].get(), items[2].get()));
  EXPECT_TRUE(m->IsSameLoop(items[0].get(), items[2].get()));
  EXPECT_FALSE(m->IsSameLoop(items[2].get(), items[3].get()));
  EXPECT_TRUE(m->IsSameLoop(items[3].get(), items[5].get()));
  // An item outside the map matches a null item, but no item of the map.
  EXPECT_TRUE(m->IsSameLoop(&outside, nullptr));
  EXPECT_FALSE(m->IsSameLoop(&outside, items[0].get()));

  EXPECT_EQ(m->FindItem(5), items[4].get());
  EXPECT_EQ(m->FindItem(42), nullptr);
  // The index is found by pointer and is -1 for an item that is not in the map.
  EXPECT_EQ(m->findIndex(items[3].get()), 3);
  EXPECT_EQ(m->findIndex(&outside), -1);

  for (auto& it : items) it->SampleData = "x";
  m->ClearData();
  for (auto& it : items) EXPECT_TRUE(it->SampleData.empty());
}

// A map whose texts need every quoting rule of the file.
Map Tricky() {
  Map m;
  m.UUID = "7d3c-uuid";
  m.Name = "Orders, \"EU\"";
  m.Direction = "output";
  m.EDIFormat = "X12";
  m.FlatFormat = "xml";
  m.Release = "";
  m.TsNum = "850";
  m.DetectSep = true;
  m.Crlf = "crlf";
  m.SegmSep = "lf";
  m.ElemSep = "*";
  m.SubSep = ">";
  m.CSVSep = ",";
  m.Items = {
      std::make_shared<Item>(Item{1, Segm, "ST - Transaction", "Loop", "^ST$", "", "", {-1, 5}, 0}),
      std::make_shared<Item>(Item{2, Elem, " leading blank", "Field [1]", "", "SE_Count", "", {}, 1}),
      std::make_shared<Item>(Item{3, Sub, "\\.", "", "A|B", "{{ .Substitute \"A=1,B=2\" .Input }}", "", {}, 0}),
      std::make_shared<Item>(Item{5, Elem, "two\nlines", "\xC3\xA9t\xC3\xA9", "", "", "", {}, 3}),
      std::make_shared<Item>(Item{6, 9, "odd type", "", "", "", "", {}, 0}),
  };
  return m;
}

void ExpectSameMap(const Map& got, const Map& want) {
  EXPECT_EQ(got.UUID, want.UUID);
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Direction, want.Direction);
  EXPECT_EQ(got.EDIFormat, want.EDIFormat);
  EXPECT_EQ(got.FlatFormat, want.FlatFormat);
  EXPECT_EQ(got.Release, want.Release);
  EXPECT_EQ(got.TsNum, want.TsNum);
  EXPECT_EQ(got.DetectSep, want.DetectSep);
  EXPECT_EQ(got.Crlf, want.Crlf);
  EXPECT_EQ(got.SegmSep, want.SegmSep);
  EXPECT_EQ(got.ElemSep, want.ElemSep);
  EXPECT_EQ(got.SubSep, want.SubSep);
  EXPECT_EQ(got.CSVSep, want.CSVSep);
  ASSERT_EQ(got.Items.size(), want.Items.size());
  for (std::size_t i = 0; i < want.Items.size(); ++i) {
    Item w = *want.Items[i];
    // Types other than the three are written as segments.
    if (w.Type != Elem && w.Type != Sub) w.Type = Segm;
    EXPECT_EQ(*got.Items[i], w) << i;
  }
}

TEST(MapFile, SaveThenLoadGivesTheSameMap) {
  TempDir dir;
  Map m = Tricky();
  // SampleData is not saved, so it is cleared before the loaded map is compared with this one.
  m.Items[0]->SampleData = "not stored";
  std::string path = dir.At("orders.vnmap");
  ASSERT_FALSE(m.SaveFile(path));
  // A successful SaveFile records the path as the map's file name.
  EXPECT_EQ(m.fileName(), path);
  m.Items[0]->SampleData.clear();

  auto back = LoadFile(path);
  ASSERT_TRUE(back) << back.error().message();
  ExpectSameMap(*back, m);
  EXPECT_EQ(back->fileName(), path);
  // maxID is 6 even though ID 4 is missing.
  EXPECT_EQ(back->maxID(), 6);

  // Save writes the same bytes to a stream; a second save replaces the file.
  std::ostringstream out;
  ASSERT_FALSE(m.Save(out));
  EXPECT_EQ(out.str(), ReadAll(path));
  m.Items.pop_back();
  ASSERT_FALSE(m.SaveFile(path));
  EXPECT_EQ(LoadFile(path)->Items.size(), 4u);
  int entries = 0;
  // Only one regular file is left in the folder after the second save, so no temporary or extra
  // copy remains.
  for (auto& e : std::filesystem::directory_iterator(files::Path(dir.path()))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST(MapFile, WrittenForm) {
  Map m;
  m.UUID = "u";
  m.CSVSep = ",";
  m.Items = {
      std::make_shared<Item>(Item{1, Segm, "ST", "Loop", "ST", "", "", {-1, 5}, 0}),
      std::make_shared<Item>(Item{2, Elem, "ST01", "F", "", "SE_Count", "", {}, 1}),
      std::make_shared<Item>(Item{3, Sub, "C1", "", "", "", "", {}, 0}),
  };
  std::ostringstream out;
  ASSERT_FALSE(m.Save(out));
  // DetectSep is written as "false", a comma separator is quoted, and only non-segment IDs are
  // padded to five characters. Lookups are joined with "|", a label is written inside brackets,
  // and an empty label stays empty.
  EXPECT_EQ(out.str(),
            "u,,,,,,,false,,,,,\",\"\n"
            "1,S,ST,ST,,0,-1|5,[Loop]\n"
            "\"    2\",E,,ST01,SE_Count,1,,[F]\n"
            "\"    3\",U,,C1,,0,,\n");
}

// VN_HOST_PYTHON gives the interpreter to run. The script writes the rows that Python's csv reader
// finds as JSON, so any quoting it reads differently shows up field by field.
TEST(MapFile, SavedMapReadsFieldForFieldInPython) {
#ifndef VN_HOST_PYTHON
  GTEST_SKIP() << "no host Python in this build";
#else
  TempDir dir;
  Map m = Tricky();
  std::string path = dir.At("tricky.vnmap");
  ASSERT_FALSE(m.SaveFile(path));
  std::string script = dir.Write("read.py",
                                 "import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    rows = list(csv.reader(f))\n"
                                 "with open(sys.argv[2], 'w') as f:\n"
                                 "    json.dump(rows, f)\n");
  std::string out = dir.At("rows.json");
  std::string cmd = std::string(VN_HOST_PYTHON) + " " + script + " " + path + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto rows = nlohmann::json::parse(ReadAll(out)).get<std::vector<std::vector<std::string>>>();
  // The label "Field [1]" is written as "[Field [1]]". Brackets are added around the whole label
  // even when it holds brackets itself.
  std::vector<std::vector<std::string>> want = {
      {"7d3c-uuid", "Orders, \"EU\"", "output", "X12", "xml", "", "850", "true", "crlf", "lf", "*", ">", ","},
      {"1", "S", "^ST$", "ST - Transaction", "", "0", "-1|5", "[Loop]"},
      {"    2", "E", "", " leading blank", "SE_Count", "1", "", "[Field [1]]"},
      {"    3", "U", "A|B", "\\.", "{{ .Substitute \"A=1,B=2\" .Input }}", "0", "", ""},
      {"    5", "E", "", "two\nlines", "", "3", "", "[\xC3\xA9t\xC3\xA9]"},
      {"6", "S", "", "odd type", "", "0", "", ""},
  };
  EXPECT_EQ(rows, want);
#endif
}

TEST(MapFile, FileErrors) {
  TempDir dir;
  auto missing = LoadFile(dir.At("none.vnmap"));
  ASSERT_FALSE(missing);
  // The message must begin with "open <path>: "; what follows it is not checked.
  EXPECT_EQ(missing.error().message().rfind("open " + dir.At("none.vnmap") + ": ", 0), 0u)
      << missing.error().message();
  auto folder = LoadFile(dir.Mkdir("folder.vnmap"));
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("not a regular file"), std::string::npos);

  // A failed save leaves the map's file name as it was.
  Map m = Tricky();
  ASSERT_FALSE(m.SaveFile(dir.At("a.vnmap")));
  // A folder that does not exist makes the save fail and return an error.
  EXPECT_TRUE(m.SaveFile(dir.At("no/such/b.vnmap")));
  EXPECT_EQ(m.fileName(), dir.At("a.vnmap"));

  std::ofstream closed;  // never opened: every write fails
  // Save reports a failed stream write as an error.
  EXPECT_TRUE(m.Save(closed));
}

}  // namespace
}  // namespace mapping
