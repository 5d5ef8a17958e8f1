/*
 * Tests for loading, completing, tree-building and saving of standards. kX12 is the shared
 * fixture: a small x12 release with two transaction sets. Parse loads it or any other text from
 * memory. LoadTransaction is checked for the envelope it adds, the sorting by offset and the
 * statistics text, and for leaving the standard unchanged. NewLoop is checked on hand-built level
 * lists, including refused and very deep ones. The file tests cover decoding rules, error texts
 * with the path to the bad value, refused file names, and a save that must match the JSON
 * library's own indented layout byte for byte; InTempDir supplies the working folder that SaveFile
 * and Dump write into.
 */
#include "lib/normbook/normbook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"

namespace normbook {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;

// A purchase order of ten segments: N1 twice, its second element (N102) a
// composite in this made-up release, PO1's elements listed out of order.
const char* const kX12 = R"({
  "StdName": "x12", "Release": "4010",
  "Trans": [
    {"StdName": "x12", "Release": "4010", "TsNum": "810", "Descr": "Invoice",
     "Segms": [{"SegmID": "ST", "Offset": 0}]},
    {"StdName": "x12", "Release": "4010", "TsNum": "850", "Descr": "Purchase Order",
     "Segms": [
       {"SegmID": "ST", "Offset": 0, "Name": "Transaction Set Header", "Level": 0},
       {"SegmID": "BEG", "Offset": 1, "Name": "Beginning Segment", "Level": 0},
       {"SegmID": "N1", "Offset": 2, "Name": "Name", "Level": 1, "LoopStart": 1},
       {"SegmID": "PO1", "Offset": 3, "Name": "Baseline Item Data", "Level": 1, "LoopStart": 1},
       {"SegmID": "PID", "Offset": 4, "Level": 1},
       {"SegmID": "N1", "Offset": 5, "Name": "Name", "Level": 2, "LoopStart": 1},
       {"SegmID": "REF", "Offset": 6, "Level": 2},
       {"SegmID": "CTT", "Offset": 7, "Level": 0, "LoopStart": 0},
       {"SegmID": "AMT", "Offset": 8, "Level": 0},
       {"SegmID": "SE", "Offset": 9, "Name": "Transaction Set Trailer", "Level": 0}
     ]}
  ],
  "Elems": {
    "ST": [{"ParentID": "ST", "ElemID": "143", "Offset": 0, "Name": "Transaction Set Identifier Code"},
           {"ParentID": "ST", "ElemID": "329", "Offset": 1, "Name": "Control Number"}],
    "ISA": [{"ElemID": "I01", "Offset": 0, "Name": "Authorization Information Qualifier"}],
    "N1": [{"ElemID": "98", "Offset": 0, "Name": "Entity Identifier Code"},
           {"ElemID": "C001", "Offset": 1, "Name": "Name", "Subelements": true},
           {"ElemID": "66", "Offset": 2, "Name": "Identification Code Qualifier"}],
    "PO1": [{"ElemID": "330", "Offset": 1, "Name": "Quantity"},
            {"ElemID": "350", "Offset": 0, "Name": "Assigned Identification"},
            {"ElemID": "355", "Offset": 2, "Name": "Unit"}]
  },
  "Subelems": {
    "C001": [{"ElemID": "93b", "Offset": 1, "Name": "Second"},
             {"ElemID": "93a", "Offset": 0, "Name": "First"},
             {"ElemID": "93c", "Offset": 2, "Name": "Third"}]
  },
  "Defs": {
    "98": [{"UID": 1, "ElemID": "98", "Code": "ST", "Descr": "Ship To"},
           {"UID": 2, "ElemID": "98", "Code": "BT", "Descr": "Bill To"}],
    "93a": [{"UID": 3, "ElemID": "93a", "Code": "X", "Descr": "Ex"}]
  },
  "Syntax": {
    "N1": [{"SegmElemID": "N1", "Pos1": 2, "Pos2": 3, "AtLeastOne": true}],
    "C001": [{"SegmElemID": "C001", "Pos1": 1, "Either": true}],
    "93b": [{"SegmElemID": "93b", "OnlyOne": true}]
  }
})";

// EXPECT rather than ASSERT: a load error is reported and the test goes on with an empty Standard.
Standard Parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  auto s = Load(in);
  EXPECT_TRUE(s) << s.error().message();
  return s.value_or(Standard{});
}

std::vector<std::string> Ids(const Transaction& tr) {
  std::vector<std::string> out;
  for (const auto& s : tr.Segms) out.push_back(s.SegmID);
  return out;
}

// Runs a test in a working folder of its own.
class InTempDir : public ::testing::Test {
 protected:
  // The working folder belongs to the whole process, so it is changed here and restored in
  // TearDown, before dir_ is destroyed with the fixture.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(files::Path(dir_.path()));
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  TempDir dir_;
  std::filesystem::path old_;
};

TEST(Transaction, X12SetGetsEnvelopeDefinitionsAndStatistics) {
  Standard s = Parse(kX12);
  auto tr = s.LoadTransaction("850");
  ASSERT_TRUE(tr) << tr.error().message();
  // The set's ten segments keep their order between ISA, GS in front and GE, IEA behind: 4 + 10 =
  // 14.
  EXPECT_EQ(Ids(*tr), (std::vector<std::string>{"ISA", "GS", "ST", "BEG", "N1", "PO1", "PID", "N1", "REF", "CTT",
                                                "AMT", "SE", "GE", "IEA"}));
  // Positions 0, 1, 12 and 13 are the four envelope segments; each one's offset equals its
  // position.
  for (std::size_t i : {0u, 1u, 12u, 13u}) {
    EXPECT_EQ(tr->Segms[i].Offset, static_cast<int>(i)) << tr->Segms[i].SegmID;
    EXPECT_EQ(tr->Segms[i].Req, "M");
    EXPECT_EQ(tr->Segms[i].MaxLoop, "1");
  }
  EXPECT_EQ(tr->Segms[0].Name, "Interchange Control Header");
  EXPECT_EQ(tr->Segms[12].Name, "Functional Group Trailer");
  // The X12 envelope's elements come from the standard.
  ASSERT_EQ(tr->Segms[0].Elems.size(), 1u);
  EXPECT_EQ(tr->Segms[0].Elems[0].ElemID, "I01");

  // Out of order in the standard, sorted by offset here; components too.
  const Segment& po1 = tr->Segms[5];
  ASSERT_EQ(po1.Elems.size(), 3u);
  // 350 has offset 0 although the standard lists it second, so it comes first here.
  EXPECT_EQ(po1.Elems[0].ElemID, "350");
  EXPECT_EQ(po1.Elems[1].ElemID, "330");
  const Segment& n1 = tr->Segms[4];
  ASSERT_EQ(n1.Elems.size(), 3u);
  const Element& c001 = n1.Elems[1];
  ASSERT_EQ(c001.Subs.size(), 3u);
  EXPECT_EQ(c001.Subs[0].Name, "First");
  EXPECT_EQ(c001.Subs[1].Name, "Second");
  ASSERT_EQ(c001.Subs[0].Defs.size(), 1u);
  EXPECT_EQ(c001.Subs[0].Defs[0].String(), "\"X\" = Ex");
  ASSERT_EQ(c001.Subs[1].Syntax.size(), 1u);
  EXPECT_TRUE(c001.Subs[1].Syntax[0].OnlyOne);
  ASSERT_EQ(c001.Syntax.size(), 1u);
  EXPECT_TRUE(c001.Syntax[0].Either);
  ASSERT_EQ(n1.Syntax.size(), 1u);
  EXPECT_EQ(n1.Elems[0].String(), "98 - Entity Identifier Code, defs: 2");
  EXPECT_EQ(n1.Elems[2].String(), "66 - Identification Code Qualifier");

  // The second N1 has the same elements, completed once and counted once:
  // 2 (ST) + 1 (ISA) + 3 + 3 (N1 twice) + 3 (PO1) elements, the three
  // components, the two codes of 98 and the one of a component.
  EXPECT_EQ(tr->Segms[7].Elems, n1.Elems);
  EXPECT_EQ(tr->String(), "4010 850. Segments: 14, Elements: 12, Subelem: 3, Defs: 2, SubDefs: 1\n");
  EXPECT_EQ(tr->Segms[5].String(), "PO1 - Baseline Item Data, 1 (x)");
  EXPECT_EQ(tr->Segms[3].String(), "BEG - Beginning Segment, 0");
}

// Comparing against a copy taken before shows that LoadTransaction sorts and adds the envelope on
// its own copies, never on the standard's lists.
TEST(Transaction, LoadingTwiceLeavesTheStandardAsItWas) {
  Standard s = Parse(kX12);
  const Standard before = s;
  auto first = s.LoadTransaction("850");
  auto second = s.LoadTransaction("850");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Segms, second->Segms);
  EXPECT_EQ(second->Segms.size(), 14u);
  EXPECT_EQ(first->String(), second->String());
  EXPECT_EQ(s.Trans[1].Segms, before.Trans[1].Segms);
  EXPECT_EQ(s.Elems, before.Elems);
}

TEST(Transaction, UnknownNumberIsQuotedInTheError) {
  Standard s = Parse(kX12);
  // The number holds a quote, which the error text escapes inside its own quotes.
  auto tr = s.LoadTransaction("8\"50");
  ASSERT_FALSE(tr);
  EXPECT_EQ(tr.error().message(), "normbook: transaction \"8\\\"50\" not found");
}

TEST(Transaction, EdifactEnvelope) {
  // UNH and BGM have no elements in this standard; the envelope adds UNA, UNB, UNG in front and
  // UNT, UNE, UNZ behind, 3 + 2 + 3 = 8 segments.
  Standard s = Parse(R"({"StdName": "edifact", "Release": "d96a",
    "Trans": [{"TsNum": "ORDERS", "Release": "d96a",
               "Segms": [{"SegmID": "UNH"}, {"SegmID": "BGM"}]}]})");
  auto tr = s.LoadTransaction("ORDERS");
  ASSERT_TRUE(tr) << tr.error().message();
  EXPECT_EQ(Ids(*tr), (std::vector<std::string>{"UNA", "UNB", "UNG", "UNH", "BGM", "UNT", "UNE", "UNZ"}));
  EXPECT_EQ(tr->Segms[5].Offset, 5);
  EXPECT_EQ(tr->Segms[7].Offset, 7);
  const Segment& unb = tr->Segms[1];
  // UNB's 11 elements come from the envelope itself, not from the standard, with five composites
  // among them.
  ASSERT_EQ(unb.Elems.size(), 11u);
  int composites = 0;
  for (std::size_t i = 0; i < unb.Elems.size(); ++i) {
    EXPECT_EQ(unb.Elems[i].ParentID, "UNB");
    EXPECT_EQ(unb.Elems[i].Offset, static_cast<int>(i));
    if (unb.Elems[i].Subelements) ++composites;
  }
  EXPECT_EQ(composites, 5);
  EXPECT_EQ(unb.Elems[2].Name, "Interchange Receipient");
  EXPECT_EQ(unb.Elems[0].Subs[3].Name, "Character encoding");
  EXPECT_EQ(tr->Segms[2].Elems[6].Subs.size(), 3u);
  // Other standards get no envelope.
  s.StdName = "tradacoms";
  EXPECT_EQ(Ids(*s.LoadTransaction("ORDERS")), (std::vector<std::string>{"UNH", "BGM"}));
}

// Builds a set from (ID, level, loop start) triples; all other segment fields keep their defaults.
Transaction Levels(std::vector<std::tuple<const char*, int, int>> segs) {
  Transaction tr;
  tr.TsNum = "850";
  for (auto [id, level, start] : segs) {
    Segment& s = tr.Segms.emplace_back();
    s.SegmID = id;
    s.Level = level;
    s.LoopStart = start;
  }
  return tr;
}

TEST(Loop, TreeFollowsLevelsAndLoopStarts) {
  // ST and BEG at level 0 go to the root; PO1 (level 1, start) opens a loop under it, and PID
  // joins that loop; N1 (level 2, start) opens a loop inside PO1; CTT at level 0 closes both and
  // joins the root.
  Transaction tr = Levels({{"ST", 0, 0}, {"BEG", 0, 0}, {"PO1", 1, 1}, {"PID", 1, 0}, {"N1", 2, 1}, {"CTT", 0, 0}});
  auto root = tr.NewLoop();
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ((*root)->String(), " [ ST BEG PO1 CTT ]");
  const Loop& po1 = *(*root)->Nested[2];
  EXPECT_EQ(po1.String(), "PO1 [ PID N1 ]");
  EXPECT_EQ(po1.Level, 1);
  EXPECT_EQ(po1.Parent, root->get());
  // N1 has no nested nodes, so its text is the ID and a trailing blank.
  EXPECT_EQ(po1.Nested[1]->String(), "N1 ");
  EXPECT_EQ(po1.Nested[1]->Parent, &po1);
  // The nodes point into tr.Segms, so tr must stay unchanged while root is used.
  EXPECT_EQ(po1.Nested[1]->Segm, &tr.Segms[4]);

  // A loop start at the open loop's level closes it and opens a sibling.
  tr = Levels({{"N1", 1, 1}, {"N3", 1, 0}, {"N1", 1, 1}, {"N4", 1, 0}});
  root = tr.NewLoop();
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->String(), " [ N1 N1 ]");
  EXPECT_EQ((*root)->Nested[1]->String(), "N1 [ N4 ]");
}

TEST(Loop, LevelsThatCloseTheOutermostLoopAreRefused) {
  // Every case must be refused; a null want checks only the refusal, not the text.
  struct Case {
    const char* name;
    Transaction tr;
    const char* want;
  } cases[] = {
      {"loop start at level 0", Levels({{"ST", 0, 0}, {"N1", 0, 1}}),
       "normbook: transaction \"850\": the loops cannot be built: segment N1 (position 1, level 0, a loop start) "
       "would close the outermost loop"},
      {"level below the root", Levels({{"ST", 0, 0}, {"BAD", -1, 0}}),
       "normbook: transaction \"850\": the loops cannot be built: segment BAD (position 1, level -1) would close the "
       "outermost loop"},
      {"closing more loops than are open", Levels({{"N1", 3, 1}, {"CTT", 0, 0}}),
       "normbook: transaction \"850\": the loops cannot be built: segment CTT (position 1, level 0) would close the "
       "outermost loop"},
      {"extreme levels", Levels({{"N1", 2147483647, 1}, {"X", -2147483647 - 1, 1}}), nullptr},
  };
  for (auto& c : cases) {
    auto root = c.tr.NewLoop();
    ASSERT_FALSE(root) << c.name;
    if (c.want) {
      EXPECT_EQ(root.error().message(), c.want) << c.name;
    }
  }
}

// 200000 loops, each nested in the one before. Freeing them relies on ~Loop not taking one call
// per level, and reset frees the tree inside the test, so a failure shows up here.
TEST(Loop, DeepTreeIsFreedWithoutRecursion) {
  Transaction tr;
  for (int i = 1; i <= 200000; ++i) {
    Segment& s = tr.Segms.emplace_back();
    s.SegmID = "L";
    s.Level = i;
    s.LoopStart = 1;
  }
  auto root = tr.NewLoop();
  ASSERT_TRUE(root);
  root->reset();
}

TEST(File, LoadFileReadsTheComboFileOfTheFolder) {
  TempDir dir;
  dir.Write("x12_4010_combo.dbj", kX12);
  // A second release in the same folder shows that the release picks the file.
  dir.Write("x12_5010_combo.dbj", "{}");
  auto s = LoadFile(dir.path(), "x12", "4010");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Trans.size(), 2u);
  EXPECT_EQ(s->Elems.at("PO1").size(), 3u);

  auto missing = LoadFile(dir.path(), "x12", "3040");
  ASSERT_FALSE(missing);
  // The error for a missing file names the full joined path.
  EXPECT_NE(missing.error().message().find(files::Join(dir.path(), "x12_3040_combo.dbj")), std::string::npos);
}

TEST(File, NamesThatLeaveTheFolderAreRefused) {
  TempDir dir;
  const std::pair<const char*, const char*> names[] = {
      {"x12", "../4010"}, {"..", "4010"}, {"x12", "a/b"}, {"x12", "a\\b"}, {"C:", "4010"}};
  for (auto [std_name, release] : names) {
    auto s = LoadFile(dir.path(), std_name, release);
    ASSERT_FALSE(s) << std_name << " " << release;
    EXPECT_NE(s.error().message().find("is not a plain file name"), std::string::npos) << s.error().message();
  }
  Standard s;
  s.StdName = "x12";
  s.Release = "../../escaped";
  // SaveFile and Dump check their names too; for Dump, TsNum is part of the file name.
  EXPECT_NE(s.SaveFile().message().find("is not a plain file name"), std::string::npos);
  Transaction tr;
  tr.StdName = "x12";
  tr.Release = "4010";
  tr.TsNum = "/tmp/850";
  EXPECT_NE(tr.Dump().message().find("is not a plain file name"), std::string::npos);
}

TEST(File, NotARegularFile) {
  TempDir dir;
  // A folder under the file's name is neither a regular file nor missing, so it is refused before
  // any open.
  std::filesystem::create_directory(files::Path(dir.At("x12_4010_combo.dbj")));
  auto s = LoadFile(dir.path(), "x12", "4010");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("not a regular file"), std::string::npos);
}

TEST(File, DecodingRules) {
  // Names that differ in case only still match; unknown members, nested
  // or not, are skipped; null leaves a field empty; only the first value
  // is read.
  Standard s = Parse(R"({"stdname": "x12", "RELEASE": null, "Other": {"a": [1, {"b": 2}]},
    "Trans": [{"TsNum": "850", "Extra": [[]], "Segms": [null, {"segmid": "ST", "Level": 2}]}],
    "Defs": {"98": null, "99": [{"Code": "A"}]}} trailing text)");
  EXPECT_EQ(s.StdName, "x12");
  EXPECT_EQ(s.Release, "");
  ASSERT_EQ(s.Trans.size(), 1u);
  ASSERT_EQ(s.Trans[0].Segms.size(), 2u);
  EXPECT_EQ(s.Trans[0].Segms[0], Segment{});
  EXPECT_EQ(s.Trans[0].Segms[1].SegmID, "ST");
  EXPECT_EQ(s.Trans[0].Segms[1].Level, 2);
  EXPECT_TRUE(s.Defs.at("98").empty());
  EXPECT_EQ(s.Defs.at("99")[0].Code, "A");
  // Of several members for one field the last wins.
  EXPECT_EQ(Parse(R"({"Release": "a", "RELEASE": "b"})").Release, "b");
  // A top-level null is accepted and gives an empty Standard.
  EXPECT_EQ(Parse("null").StdName, "");
}

TEST(File, MalformedInputIsRefusedWithWhereItWas) {
  // Components of components of ...: records that hold themselves.
  std::string deep = R"({"Elems": {"A": [)";
  for (int i = 0; i < 100000; ++i) deep += R"({"Subs": [)";
  // The reader stops at 64 frames: root, Standard, Elems, list A, its first element, then 30 Subs
  // lists and 29 records in turn. Each record adds .Subs and each list [0] (below the top, index 1
  // minus 1), so 30 times .Subs[0].
  std::string deep_want = R"(normbook: Elems["A"][0])";
  for (int i = 0; i < 30; ++i) deep_want += ".Subs[0]";
  deep_want += ": nested deeper than 64 levels";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Trans": [{"Segms": [{}, {"Offset": "3"}]}]})",
       "normbook: Trans[0].Segms[1].Offset: expected a whole number, found a text \"3\""},
      {R"({"Trans": [{"Segms": [{"Level": 1.5}]}]})", "normbook: Trans[0].Segms[0].Level: expected a whole number, found a fraction \"1.5\""},
      {R"({"Trans": [{"Segms": [{"Level": 4294967296}]}]})", "normbook: Trans[0].Segms[0].Level: the number 4294967296 is out of range"},
      {R"({"Elems": {"N1": {"ElemID": "98"}}})", "normbook: Elems[\"N1\"]: expected an array, found an object"},
      {R"({"Elems": {"N1": [7]}})", "normbook: Elems[\"N1\"][0]: expected an object, found a number \"7\""},
      {R"({"Elems": {"N1": [[]]}})", "normbook: Elems[\"N1\"][0]: expected an object, found an array"},
      {R"({"Trans": {}})", "normbook: Trans: expected an array, found an object"},
      {R"({"StdName": true})", "normbook: StdName: expected a text, found true or false"},
      {R"([1])", "normbook: the file: expected an object, found an array"},
      {R"("x12")", "normbook: the file: expected an object, found a text \"x12\""},
      {deep, deep_want},
  };
  for (const auto& [text, want] : cases) {
    std::istringstream in(text);
    auto s = Load(in);
    ASSERT_FALSE(s) << text.substr(0, 80);
    EXPECT_EQ(s.error().message(), want);
  }
  // Empty input, a truncated object, a byte inside a string that is not UTF-8, and a stray comma:
  // the parser's own texts, each still with the package prefix.
  for (const char* bad : {"", "{\"StdName\": \"x12\"", "{\"StdName\": \"\xff\"}", "{,}"}) {
    std::istringstream in(bad);
    auto s = Load(in);
    ASSERT_FALSE(s) << bad;
    EXPECT_TRUE(s.error().message().starts_with("normbook: ")) << s.error().message();
  }
}

TEST_F(InTempDir, SaveWritesWhatLoadReads) {
  Standard s = Parse(kX12);
  // The description mixes characters to escape, a control byte, valid UTF-8 and a lone byte that
  // is written as U+FFFD.
  s.Trans[1].Descr = "<PO> & \"more\"\n\t\x01 caf\xc3\xa9 \xff";
  ASSERT_FALSE(s.SaveFile());
  const std::string text = ReadAll("x12_4010_combo.dbj");
  // The layout of the JSON library's own indented form, with <, > and &
  // escaped and a final line feed.
  nlohmann::ordered_json tree = nlohmann::ordered_json::parse(text);
  std::string want = tree.dump(4);
  for (std::string_view from : {"<", ">", "&"}) {
    std::string to = from == "<" ? "\\u003c" : from == ">" ? "\\u003e" : "\\u0026";
    // The library's form leaves <, > and & as they are, so they are replaced by hand before
    // comparing.
    for (std::size_t at = 0; (at = want.find(from, at)) != std::string::npos; at += to.size()) want.replace(at, 1, to);
  }
  EXPECT_EQ(text, want + "\n");
  EXPECT_NE(text.find("\"Descr\": \"\\u003cPO\\u003e \\u0026 \\\"more\\\"\\n\\t\\u0001 caf\xc3\xa9 \xef\xbf\xbd\""),
            std::string::npos);
  // The stats of a set are never saved.
  EXPECT_EQ(text.find("stats"), std::string::npos);
  // ordered_json keeps the file's order, so the first key shows that members are written in record
  // order.
  EXPECT_EQ(tree.begin().key(), "StdName");

  auto back = LoadFile(".", "x12", "4010");
  ASSERT_TRUE(back) << back.error().message();
  // The lone byte reads back as U+FFFD, so the expected text changes before the comparison.
  s.Trans[1].Descr = "<PO> & \"more\"\n\t\x01 caf\xc3\xa9 \xef\xbf\xbd";
  EXPECT_EQ(back->Trans[1].Segms, s.Trans[1].Segms);
  EXPECT_EQ(back->Trans[1].Descr, s.Trans[1].Descr);
  EXPECT_EQ(back->Elems, s.Elems);
  EXPECT_EQ(back->Subelems, s.Subelems);
  EXPECT_EQ(back->Defs, s.Defs);
  EXPECT_EQ(back->Syntax, s.Syntax);

  // The same bytes through a stream.
  std::ostringstream out;
  ASSERT_FALSE(s.Save(out));
  std::istringstream again(out.str());
  EXPECT_EQ(Load(again)->Defs, s.Defs);

  // A stream that is already bad makes Save fail with its fixed text.
  std::ostringstream failing;
  failing.setstate(std::ios::badbit);
  EXPECT_EQ(s.Save(failing).message(), "normbook: write failed");
}

TEST_F(InTempDir, DumpWritesTheCompletedSet) {
  Standard s = Parse(kX12);
  auto tr = s.LoadTransaction("850");
  ASSERT_TRUE(tr);
  ASSERT_FALSE(tr->Dump());
  auto tree = nlohmann::ordered_json::parse(ReadAll("x12_4010_850.json"));
  EXPECT_EQ(tree["TsNum"], "850");
  EXPECT_EQ(tree["Segms"].size(), 14u);
  // Segment 4 is the first N1 and its element 1 is C001; Third, offset 2, is sorted last of the
  // three components.
  EXPECT_EQ(tree["Segms"][4]["Elems"][1]["Subs"][2]["Name"], "Third");
  EXPECT_FALSE(tree.contains("stats"));
}

}  // namespace
}  // namespace normbook
