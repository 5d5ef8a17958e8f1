#include "pkg/valid/runner.hpp"

#include <gtest/gtest.h>

#include "pkg/valid/errors.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"
#include "pkg/validstd/testing.hpp"

namespace valid {
namespace {

using testing::Check;
using testing::Interchange;
using testing::Set;
using validstd::testing::DbWriter;
using validstd::testing::Elem;
using validstd::testing::Row;
using Strings = std::vector<std::string>;

// A standards folder holding a small database of release 6010 with one set
// of a number of its own.
class SmallSchema : public ::testing::Test {
 protected:
  files::testing::TempDir std_dir;
  const std::string num = testing::FreshSetNumber();
  std::unique_ptr<DbWriter> db = std::make_unique<DbWriter>(std_dir.At("x12_6010.jdb"), "6010");
  Check check;

  // The set's table; every tag but ST and SE gets one optional element.
  void Table(const std::vector<Row>& rows) {
    db->Set(num, rows);
    db->Segment("ST", {{"143", "M", "ID", 3, 3}, {"329", "M", "AN", 4, 9}});
    db->Segment("SE", {{"96", "M", "N0", 1, 10}, {"329", "M", "AN", 4, 9}});
    for (const Row& r : rows) {
      if (r.tag != "ST" && r.tag != "SE") db->Segment(r.tag, {{"1"}});
    }
  }
  // The example table with only ST, BEG, PO1 and SE mandatory.
  void Example(bool n3_mandatory = false) {
    std::vector<Row> rows = validstd::testing::ExampleRows();
    if (n3_mandatory) rows[4].req = "M";
    Table(rows);
  }
  void Ready() {
    db->Close();
    SetStdDir(std_dir.path());
  }
  std::string File(const Strings& body) { return Interchange({Set(num, body)}, "PO", "006010"); }
  Strings Run(const Strings& body) {
    EXPECT_FALSE(check.Run(File(body))) << check.err.message();
    return check.Items();
  }
};

TEST_F(SmallSchema, EnvelopeOrder) {
  Example();
  Ready();
  const std::string isa = testing::Isa("000000001", "00601") + "GS*PO*SS*RR*20260314*1200*1*X*006010~";
  const std::string set = "ST*" + num + "*0001~BEG*1~PO1*1~SE*4*0001~";
  struct Case {
    const char* name;
    std::string file;
    Strings want;
  } cases[] = {
      {"IEA right after SE", isa + set + "IEA*1*000000001~", {"IEA SL IEA segment has to be after GE"}},
      {"ISA right after GE", isa + set + "GE*1*1~" + isa + set + "GE*1*1~IEA*1*000000001~",
       {"ISA SL ISA segment has to be first or after IEA"}},
      {"a second interchange", isa + set + "GE*1*1~IEA*1*000000001~" + isa + set + "GE*1*1~IEA*1*000000001~", {}},
      // One item for all that follows an IEA, and none of the set's.
      {"segments after the IEA", isa + set + "GE*1*1~IEA*1*000000001~BEG*1~XYZ~ST*" + num + "*0002~",
       {"BEG EE Segment after IEA is outside of any interchange."}},
      {"segments between interchanges", isa + set + "GE*1*1~IEA*1*000000001~BEG*1~" + isa + set + "GE*1*1~IEA*1*000000001~",
       {"BEG EE Segment after IEA is outside of any interchange."}},
      {"GS after ST", isa + "ST*" + num + "*0001~GS*PO*SS*RR*20260314*1200*2*X*006010~BEG*1~PO1*1~SE*4*0001~GE*1*2~IEA*2*000000001~",
       {"GS SL GS segment has to be after ISA", "SE EE SE has wrong number of included segments. =4 [5]",
        "GE EE GE has wrong number of included transactions. =1 [0]"}},
      {"BEG after SE", isa + set + "BEG*1~GE*1*1~IEA*1*000000001~",
       {"BEG SL SE segment has to be before ST or GE", "GE SL GE segment has to be after SE"}},
      {"ST after BEG", isa + "ST*" + num + "*0001~BEG*1~ST*" + num + "*0002~BEG*1~PO1*1~SE*4*0002~GE*2*1~IEA*1*000000001~",
       {"ST SL ST segment has to be after SE or GS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(check.Run(c.file)) << check.err.message();
    EXPECT_EQ(check.Items(), c.want);
  }
}

TEST_F(SmallSchema, Placement) {
  Example();
  Ready();
  struct Case {
    const char* name;
    Strings body;
    Strings want;
  } cases[] = {
      {"a loop and the item", {"BEG*1", "N1*1", "PO1*1"}, {}},
      {"every loop and member", {"BEG*1", "REF*1", "N1*1", "N3*1", "N4*1", "PO1*1", "PID*1", "MEA*1",
                                 "PID*1", "SCH*1", "PO1*1", "CTT*1", "AMT*1"},
       {}},
      {"mandatory BEG skipped", {"PO1*1"}, {"PO1 SM Mandatory segment missing at /BEG."}},
      // A segment that the walk cannot place is one item (and its
      // elements none): nothing on the way is missing because of it.
      {"a tag not in the schema",
       {"BEG*1", "XYZ*1", "PO1*1"},
       {"XYZ SL Unrecognized segment ID: \"XYZ\" is not a segment of this transaction set."}},
      {"a segment without a tag", {"BEG*1", "*1*2*3*4*5", "PO1*1"},
       {" SL Unrecognized segment ID: the segment has no tag."}},
      // A top-level segment placed earlier: the walk would wrap round; the
      // segment is out of sequence, and the SE after it is placed from
      // where the walk stood before it (the PO1 is there).
      {"back at the top", {"BEG*1", "PO1*1", "REF*1"},
       {"REF SL Segment \"REF\" is out of sequence: its place in the transaction set was passed already."}},
      {"a member outside its loop", {"BEG*1", "PO1*1", "N3*1"},
       {"N3 SL Unexpected segment is not in the transaction schema or in the wrong loop."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body), c.want);
  }
  // The position stays at BEG after the unknown tag.
  Run({"BEG*1", "XYZ*1"});
  EXPECT_EQ(check.v.Items()[0].CurrPath, "/BEG");
}

TEST_F(SmallSchema, SkippedMandatoryMember) {
  Example(true);
  Ready();
  EXPECT_EQ(Run({"BEG*1", "N1*1", "PO1*1"}), Strings{"PO1 SM Mandatory segment missing at /N1/N3."});
  EXPECT_EQ(Run({"BEG*1", "N1*1", "N3*1", "PO1*1"}), Strings{});
}

TEST_F(SmallSchema, Repeats) {
  Example();
  Ready();
  const std::string n1_over = "Loop repeated too many times. Max allowed: 1, repeated: 2";
  struct Case {
    const char* name;
    Strings body;
    Strings want;
  } cases[] = {
      // A maximum use of 1 accepts one BEG; each further one is reported.
      {"BEG three times", {"BEG*1", "BEG*1", "BEG*1", "PO1*1"},
       {"BEG SR Segment repeat too many times. Max allowed: 1, repeated: 2",
        "BEG SR Segment repeat too many times. Max allowed: 1, repeated: 3"}},
      {"N3 at its maximum", {"BEG*1", "N1*1", "N3*1", "N3*1", "PO1*1"}, {}},
      {"N3 once more", {"BEG*1", "N1*1", "N3*1", "N3*1", "N3*1", "PO1*1"},
       {"N3 SR Segment repeat too many times. Max allowed: 2, repeated: 3"}},
      // The loop over its limit is reported at every segment until it is
      // left.
      {"N1 loop twice", {"BEG*1", "N1*1", "N3*1", "N1*1", "N3*1", "PO1*1", "CTT*1"},
       {"N1 SR " + n1_over, "N3 SR " + n1_over, "PO1 SR " + n1_over}},
      // A loop's first segment repeating in place: the loop's item first,
      // the segment's from the next pass on.
      // A top-level loop left right after its first segment keeps its
      // count to the end of the set.
      {"N1 three times in place", {"BEG*1", "N1*1", "N1*1", "N1*1", "PO1*1"},
       {"N1 SR " + n1_over, "N1 SR Segment repeat too many times. Max allowed: 1, repeated: 2",
        "N1 SR Loop repeated too many times. Max allowed: 1, repeated: 3",
        "PO1 SR Loop repeated too many times. Max allowed: 1, repeated: 3",
        "SE SR Loop repeated too many times. Max allowed: 1, repeated: 3"}},
      {"unbounded REF", {"BEG*1", "REF*1", "REF*1", "REF*1", "REF*1", "PO1*1"}, {}},
      {"item loops", {"BEG*1", "PO1*1", "PO1*1", "PID*1", "PID*1", "SCH*1", "PO1*1", "SCH*1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body), c.want);
  }
  Run({"BEG*1", "N1*1", "N3*1", "N1*1", "N3*1", "PO1*1"});
  EXPECT_EQ(check.runner->LoopRpt("/N1"), 0);
  EXPECT_EQ(check.runner->LoopRpt("/PO1"), 1);

  // Counters start again at every ST.
  std::string file = Interchange({Set(num, {"BEG*1", "BEG*1", "PO1*1"}), Set(num, {"BEG*1", "PO1*1"}, "0002")},
                                 "PO", "006010");
  ASSERT_FALSE(check.Run(file));
  EXPECT_EQ(check.Items(), Strings{"BEG SR Segment repeat too many times. Max allowed: 1, repeated: 2"});
}

// Leaving an inner loop resets it; leaving N1 must not reset a loop whose
// name only starts with the same letters.
TEST_F(SmallSchema, LoopsLeftByPathNotByLetters) {
  Table({{"ST", 0, 0}, {"N10", 1, 1, "O", "1", "1"}, {"N1", 1, 1, "O", "1", "5"}, {"N3", 1, 0}, {"SE", 0, 0}});
  Ready();
  // N10 is left right after its first segment, so its pass stays counted;
  // leaving N1 from its N3 must not reset it: its second pass is over the
  // limit.
  const std::string over = "SR Loop repeated too many times. Max allowed: 1, repeated: 2";
  EXPECT_EQ(Run({"N10*1", "N1*1", "N3*1", "N10*1"}), (Strings{"N10 " + over, "SE " + over}));
}

// A table without loop nesting marks its loop starts with a note: a loop's
// first segment may then come back after any loop (as where loops nest
// deeper than the table shows); everything else is placed as in a table of
// the same rows whose loops are real.
TEST_F(SmallSchema, LoopsOfATableWithoutNesting) {
  const std::string note = "may start a loop; its nesting is not in the sources";
  std::vector<Row> rows = {
      {"ST", 0, 0, "M"},
      {"BGN", 0, 0, "M"},
      {"A", 1, 1, "O", "1", ">1", note},
      {"A1", 1, 0, "O", ">1"},
      {"B", 1, 1, "O", "1", ">1", note},
      {"B1", 1, 0, "O", ">1"},
      {"C", 1, 1, "O", "1", ">1", note},
      {"C1", 1, 0, "O", ">1"},
      // A bounded loop keeps its nesting, also the loop inside it.
      {"LS", 1, 0},
      {"D", 2, 1, "O", "1", ">1", note},
      {"LE", 1, 0},
      {"SE", 0, 0, "M"},
  };
  Table(rows);
  // The same rows without the notes: a table whose loops are real.
  const std::string nested = testing::FreshSetNumber();
  for (Row& r : rows) r.notes.clear();
  db->Set(nested, rows);
  Ready();

  const std::string unexpected = "SL Unexpected segment is not in the transaction schema or in the wrong loop.";
  // A loop's first segment that the walk reaches only by wrapping round is
  // out of sequence: one item.
  auto wrapped = [](const std::string& tag) {
    return Strings{tag + " SL Segment \"" + tag +
                   "\" is out of sequence: its place in the transaction set was passed already."};
  };
  auto plus = [](Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Strings xyz = {"XYZ SL Unrecognized segment ID: \"XYZ\" is not a segment of this transaction set."};
  const Strings b1 = {"B1 " + unexpected};
  const Strings d = {"D " + unexpected};
  const Strings heading = wrapped("BGN");
  struct Case {
    const char* name;
    Strings body;
    Strings without_nesting;  // the items of the table without nesting
    Strings nested;           // those of the table with real loops
  } cases[] = {
      {"loops back past the later ones",
       {"BGN*1", "A*1", "A1*1", "B*1", "B1*1", "C*1", "C1*1", "B*1", "B1*1", "A*1", "C*1", "A*1"},
       {},
       plus(wrapped("B"), plus(wrapped("A"), wrapped("A")))},
      // Only a loop's first segment comes back: a member stays in its loop.
      {"a member of a loop left", {"BGN*1", "C*1", "A*1", "B1*1"}, b1, plus(wrapped("A"), b1)},
      {"a tag the set does not have", {"BGN*1", "C*1", "B*1", "XYZ*1", "A*1"}, xyz,
       plus(wrapped("B"), plus(xyz, wrapped("A")))},
      {"mandatory BGN skipped", {"A*1", "C*1", "A*1"}, {"A SM Mandatory segment missing at /BGN."},
       plus({"A SM Mandatory segment missing at /BGN."}, wrapped("A"))},
      {"the heading again", {"BGN*1", "A*1", "BGN*1"}, heading, heading},
      {"the bounded loop's own loop after it", {"BGN*1", "C*1", "LS*1", "D*1", "LE*1", "B*1", "D*1"}, d,
       plus(wrapped("B"), d)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body), c.without_nesting);
    ASSERT_FALSE(check.Run(Interchange({Set(nested, c.body)}, "PO", "006010"))) << check.err.message();
    EXPECT_EQ(check.Items(), c.nested);
  }
}

// The element rules over one segment of many elements.
class ElementRules : public SmallSchema {
 protected:
  void SetUp() override {
    Table({{"ST", 0, 0, "M"}, {"TST", 0, 0, "O", ">1"}, {"SE", 0, 0, "M"}});
    std::vector<Elem> e = {
        {"100", "M", "ID", 2, 3},  // 01, with a code list
        {"101", "O", "AN", 2, 5},  // 02
        {"102", "O", "DT", 8, 8},  // 03
        {"103", "O", "TM", 4, 8},  // 04
        {"104", "O", "DT", 6, 6},  // 05
        {"C001"},                  // 06
    };
    for (int i = 7; i <= 18; ++i) e.push_back({std::to_string(200 + i), "O", "AN", 1, 10});
    db->Segment("TST", e);
    db->Composite("C001", {{"105", "M", "AN", 1, 2}, {"100", "O", "ID", 2, 3}});
    db->Codes("100", {"AA", "BB"});
    db->Rule("TST", "P0708");
    db->Rule("TST", "C091011");
    db->Rule("TST", "L121314");
    db->Rule("TST", "R1516");
    db->Rule("TST", "E1718");
    db->Rule("C001", "P0102");  // rules of composites are not applied
    Ready();
  }
  // TST with element i set to text (others as in the base segment).
  static std::string Tst(std::vector<std::pair<int, std::string>> set) {
    std::vector<std::string> e(19);
    e[0] = "TST";
    e[1] = "AA";
    e[15] = "X";
    for (auto& [i, t] : set) {
      if (static_cast<size_t>(i) >= e.size()) e.resize(i + 1);
      e[i] = t;
    }
    while (e.size() > 1 && e.back().empty()) e.pop_back();
    return fmt::format("{}", fmt::join(e, "*"));
  }
};

TEST_F(ElementRules, EachRule) {
  struct Case {
    const char* name;
    std::string seg;
    Strings want;
  } cases[] = {
      {"the base segment", Tst({}), {}},
      {"every element in bounds", Tst({{2, "ABCDE"}, {3, "20240229"}, {4, "235959"}, {5, "240101"}, {6, "A:BB"}}),
       {}},
      {"too long", Tst({{2, "ABCDEF"}}), {"TST EL Element 2 exceeded allowed length of 5. =ABCDEF"}},
      {"too short", Tst({{2, "A"}}), {"TST EL Element 2 is shorter than allowed minimal length of 2. =A"}},
      {"bad code", Tst({{1, "ZZ"}}), {"TST ED Element 1 this value is not allowed. =ZZ [AA BB]"}},
      {"missing mandatory element", Tst({{1, ""}}), {"TST EM Mandatory element 1 is missing."}},
      {"bad date", Tst({{3, "20230229"}}), {"TST EF Element TST03 has invalid date. =20230229"}},
      {"bad time", Tst({{4, "2460"}}), {"TST EF Element TST04 has invalid hours. =2460"}},
      {"bad six-digit date", Tst({{5, "010229"}}), {"TST EF Element TST05 has invalid date. =010229"}},
      // A component's item carries its value (and so does its AK404).
      {"component too long", Tst({{6, "ABC:AA"}}), {"TST EL Element 6 subelement 1 exceeded allowed length of 2. =ABC"}},
      {"component code", Tst({{6, "A:ZZ"}}), {"TST ED Element 6 subelement 2 this value is not allowed. =ZZ [AA BB]"}},
      {"component too short", Tst({{6, "A:B"}}),
       {"TST EL Element 6 subelement 2 is shorter than allowed minimal length of 2. =B",
        "TST ED Element 6 subelement 2 this value is not allowed. =B [AA BB]"}},
      // One item per finding, whatever checks look the definition up.
      {"too many components", Tst({{6, "A:AA:B"}}),
       {"TST GE Element contains too many subelements. Expected: 2, Found: 3 =B"}},
      // A simple element with the component separator: each part is held
      // against the element.
      {"parts of a simple element", Tst({{2, "AB:C"}}), {"TST EL Element 2 is shorter than allowed minimal length of 2. =C"}},
      {"too many elements", Tst({{19, "X"}}), {"TST GE Segment contains too many elements. Expected: 18, Found: 19 =X"}},
      {"paired", Tst({{7, "X"}}), {"TST ES If either one of elements 7 or 8 is present then other is required."}},
      {"paired, both", Tst({{7, "X"}, {8, "X"}}), {}},
      {"conditional", Tst({{9, "X"}}),
       {"TST ES If element 9 is present then 10 is required.", "TST ES If element 9 is present then 11 is required."}},
      {"conditional, one of two", Tst({{9, "X"}, {11, "X"}}), {"TST ES If element 9 is present then 10 is required."}},
      {"conditional, not started", Tst({{10, "X"}}), {}},
      {"list conditional", Tst({{12, "X"}}),
       {"TST ES If element 12 is present then at least one of 12 or 13 or 14 required."}},
      {"list conditional met", Tst({{12, "X"}, {14, "X"}}), {}},
      {"required", Tst({{15, ""}}), {"TST ES At least one of elements 15 or 16 should be present."}},
      {"exclusion", Tst({{17, "X"}, {18, "X"}}), {"TST ES Only one of elements 17 or 18 should be present."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({c.seg}), c.want) << c.seg;
  }
}

// The trailers' counts and control numbers, and the set header's texts.
TEST_F(SmallSchema, EnvelopeCounts) {
  Example();
  Ready();
  const std::string base = File({"BEG*1", "PO1*1"});
  struct Case {
    const char* name;
    std::string from, to;
    Strings want;
  } cases[] = {
      {"the file as made", "", "", {}},
      {"IEA count written 01", "IEA*1*", "IEA*01*", {"IEA EE IEA has wrong number of included functional groups. =01 [1]"}},
      {"IEA control", "IEA*1*000000001", "IEA*1*000000002",
       {"IEA EE IEA and ISA interchange control numbers do not match =000000002 [000000001]"}},
      {"IEA short", "IEA*1*000000001", "IEA*1", {"IEA EE IEA must have at least 2 elements."}},
      {"GE count", "GE*1*1", "GE*2*1", {"GE EE GE has wrong number of included transactions. =2 [1]"}},
      {"GE control", "GE*1*1", "GE*1*9", {"GE EE GS and GE functional group control numbers do not match. =9 [1]"}},
      {"GE short", "GE*1*1", "GE*1", {"GE EE GE must have at least 2 elements."}},
      {"SE count without the SE", "SE*4*0001", "SE*3*0001", {"SE EE SE has wrong number of included segments. =3 [4]"}},
      {"SE control", "SE*4*0001", "SE*4*0002",
       {"SE EE ST and SE functional group control numbers do not match. =0002 [0001]"}},
      {"SE short", "SE*4*0001", "SE*4", {"SE EE SE must have at leat 2 elements.", "SE EM Mandatory element 2 is missing."}},
      {"ST02 short", "*0001~BEG", "*001~BEG",
       {"ST EE ST02 expected length should be 4 to 9 alphanumeric. =001",
        "ST EL Element 2 is shorter than allowed minimal length of 4. =001",
        "SE EE ST and SE functional group control numbers do not match. =0001 [001]"}},
      {"ST01 with a leading zero", "ST*" + num, "ST*0" + num,
       {"ST EE ST01 expected length is 3. =0" + num, "ST EL Element 1 exceeded allowed length of 3. =0" + num}},
      {"ST03 empty", "*0001~BEG", "*0001*~BEG",
       {"ST EE ST03 expected length should be 1 to 35 alphanumeric.",
        "ST GE Segment contains too many elements. Expected: 2, Found: 3"}},
      {"IEA missing", "IEA*1*000000001~", "", {"GE EE IEA must be last segment."}},
      {"IEA without terminator", "IEA*1*000000001~", "IEA*1*000000001",
       {"IEA EE The last IEA has no segment terminator. =IEA*1*000000001"}},
      {"IEA without terminator, a line end after it", "IEA*1*000000001~", "IEA*1*000000001\r\n",
       {"IEA EE The last IEA has no segment terminator. =IEA*1*000000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = base;
    if (!c.from.empty() || !c.to.empty()) {
      size_t at = file.find(c.from);
      ASSERT_NE(at, std::string::npos);
      file.replace(at, c.from.size(), c.to);
    }
    EXPECT_FALSE(check.Run(file)) << check.err.message();
    EXPECT_EQ(check.Items(), c.want);
  }
  // The items carry the control numbers in force and the positions.
  ASSERT_FALSE(check.Run(base.substr(0, base.find("SE*4")) + "SE*3*0001~GE*1*1~IEA*1*000000001~"));
  ASSERT_EQ(check.v.ItemsCount(), 1);
  const ReportItem& it = check.v.Items()[0];
  EXPECT_EQ(it.IsaControl, "000000001");
  EXPECT_EQ(it.GsControl, "1");
  EXPECT_EQ(it.StControl, "0001");
  EXPECT_EQ(it.SegmIndex, 6);
  EXPECT_EQ(it.SegmIndexST, 4);
  // The trailer's checks run before the SE is placed.
  EXPECT_EQ(it.CurrPath, "/PO1");
  EXPECT_EQ(it.SegmText(), "SE*3*0001");
  EXPECT_EQ(it.Trace.size(), 6u);
  EXPECT_EQ(it.Trace[2], "ST*" + num + "*0001");
}

// Only a standards database that cannot be opened ends the check with an
// error; what the file itself holds is an item, and the check goes on.
TEST_F(SmallSchema, FileEndsOnlyWhereItCannotBeChecked) {
  Example();
  Ready();
  struct Case {
    const char* name;
    std::string file;
    const char* err;
    Strings want;
  } cases[] = {
      {"a release without a database", Interchange({Set(num, {"BEG*1"})}, "PO", "007010"),
       "unable to load EDI standard for this transaction set, contact support", {}},
      {"a segment before the first ST",
       testing::Isa("000000001", "00601") + "GS*PO*SS*RR*20260314*1200*1*X*006010~BEG*1~" +
           Set(num, {"BEG*1", "PO1*1"})[0] + "~BEG*1~PO1*1~SE*4*0001~GE*1*1~IEA*1*000000001~",
       "", {"BEG SL Segment \"BEG\" stands outside of any transaction set."}},
      {"a segment before the first GS", testing::Isa("000000001", "00601") + "BEG*1~IEA*0*000000001~", "",
       {"BEG SL Segment \"BEG\" stands outside of any functional group.",
        "IEA SL IEA segment has to be after GE",
        "IEA EE No functional group could be read: no 997 or 999 is made."}},
      // The set is rejected; its SE is missing too.
      {"ST without elements", Interchange({{"ST*" + num}}, "PO", "006010"), "",
       {"ST EE ST must have at least 2 elements.", "GE SL GE segment has to be after SE"}},
      {"GS without its eight elements", testing::Isa() + "GS*PO*SS*RR~" + Set(num, {"BEG*1", "PO1*1"})[0] +
                                            "~BEG*1~PO1*1~SE*4*0001~GE*1*1~IEA*1*000000001~",
       "", {"GS EE GS must have 8 elements.",
            "ST EE Transaction set " + num + " cannot be checked: the release \"\" of its group is not known. =" + num}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = check.Run(c.file);
    // A database that cannot be opened is named after the text.
    EXPECT_EQ(err.message().substr(0, err.message().find(": open ")), c.err);
    EXPECT_EQ(check.Items(), c.want);
  }
}

// A set that the database does not hold is an item of its own; its content
// is not looked at, and the sets after it are checked.
TEST_F(SmallSchema, SetNotInTheDatabase) {
  Example();
  Ready();
  const std::string later = "ST*" + num + "*0003~BEG*1~PO1*1~SE*4*0003~";
  struct Case {
    const char* name;
    std::string st01;
    Strings want;
  } cases[] = {
      {"a number the database lacks", "999",
       {"ST EE Transaction set 999 of release 6010 is not in the standards database. =999"}},
      {"ST01 not a number", "85A",
       {"ST EE ST transaction set must be a valid number. =85A",
        "ST EE Transaction set 85A of release 6010 is not in the standards database. =85A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unknown set holds a segment no schema has; the one after it
    // misses its mandatory BEG.
    std::string file = Interchange({Set(c.st01, {"XYZ*1", "HL*1*7*1*0"}), Set(num, {"PO1*1"}, "0002")}, "PO", "006010");
    file.insert(file.find("GE*"), later);
    file.replace(file.find("GE*2"), 4, "GE*3");
    EXPECT_FALSE(check.Run(file)) << check.err.message();
    Strings want = c.want;
    want.push_back("PO1 SM Mandatory segment missing at /BEG.");
    EXPECT_EQ(check.Items(), want);
    EXPECT_EQ(check.v.Items().back().StControl, "0002");
  }
}

// What stands between two sets is held against the first set's schema; a
// second set of another type is walked from the start of its own.
TEST_F(SmallSchema, BetweenAndAcrossSets) {
  Example();
  const std::string other = testing::FreshSetNumber();
  db->Set(other, {{"ST", 0, 0, "M"}, {"BGN", 0, 0, "M"}, {"SE", 0, 0, "M"}});
  db->Segment("BGN", {{"1"}});
  Ready();
  std::string file = Interchange({Set(num, {"BEG*1", "PO1*1"}), Set(other, {"BGN*1"}, "0002")}, "PO", "006010");
  ASSERT_FALSE(check.Run(file));
  EXPECT_EQ(check.Items(), Strings{});
  file.insert(file.find("ST*" + other), "REF*1~");
  ASSERT_FALSE(check.Run(file));
  EXPECT_EQ(check.Items(),
            (Strings{"REF SL SE segment has to be before ST or GE", "ST SL ST segment has to be after SE or GS"}));
  EXPECT_EQ(check.runner->meta()->TsNum, other);
}

TEST(SegmentChecks, IsaAndGs) {
  const Strings isa = {"ISA", "00", "          ", "00", "          ", "ZZ", "SENDER         ", "ZZ",
                       "RECEIVER       ", "260314", "1200", "U", "00401", "000000001", "0", "P", ":"};
  auto with = [](Strings s, size_t i, std::string v) {
    if (i < s.size()) s[i] = v;
    else s.push_back(v);
    return s;
  };
  struct Case {
    const char* name;
    Strings seg;
    const char* err;
    Strings want;
  } isa_cases[] = {
      {"as made", isa, "", {}},
      {"15 elements", Strings(isa.begin(), isa.end() - 1), "ISA must have 16 elements", {"ISA EE ISA must have 16 elements."}},
      {"17 elements", with(isa, 17, "X"), "ISA must have 16 elements", {"ISA EE ISA must have 16 elements."}},
      {"ISA13 of 8 digits", with(isa, 13, "00000001"), "", {"ISA EE ISA element 13 has incorrect length =00000001 [9]"}},
      {"ISA01 code", with(isa, 1, "07"), "", {"ISA EE ISA element 1 has not allowed value. =07 [00 01 02 03 04 05 06]"}},
      {"ISA11 and ISA16 only by length", with(with(isa, 11, "^"), 16, "!"), "", {}},
      {"ISA15 code", with(isa, 15, "X"), "", {"ISA EE ISA element 15 has not allowed value. =X [I P T]"}},
      {"ISA09 in a leap year", with(isa, 9, "000229"), "", {}},
      {"ISA09 not a date", with(isa, 9, "010229"), "", {"ISA EF Element ISA09 has invalid date. =010229"}},
      {"ISA10 hours", with(isa, 10, "2400"), "", {"ISA EF Element ISA10 has invalid hours. =2400"}},
  };
  for (const Case& c : isa_cases) {
    SCOPED_TRACE(c.name);
    Validation v = NewValidation();
    Runner r(v);
    r.SetSegment(c.seg);
    EXPECT_EQ(r.ValidateISA().message(), c.err);
    EXPECT_EQ(testing::Shown(v), c.want);
  }
  {
    // ISA12 lists every version it knows.
    Validation v = NewValidation();
    Runner r(v);
    r.SetSegment(with(isa, 12, "00407"));
    ASSERT_FALSE(r.ValidateISA());
    ASSERT_EQ(v.ItemsCount(), 1);
    EXPECT_EQ(v.Items()[0].Expected.size(), 23u);
    EXPECT_EQ(v.Items()[0].Expected.front(), "00400");
    EXPECT_EQ(v.Items()[0].Expected.back(), "00701");
    r.SetSegment(with(isa, 5, "39"));
    ASSERT_FALSE(r.ValidateISA());
    ASSERT_EQ(v.ItemsCount(), 2);
    EXPECT_EQ(v.Items()[1].Expected.size(), 41u);
  }

  const Strings gs = {"GS", "PO", "SENDER", "RECEIVER", "20260314", "1200", "1", "X", "004010"};
  struct GsCase {
    const char* name;
    Strings seg;
    const char* err;
    const char* release;
    Strings want;
  } gs_cases[] = {
      {"as made", gs, "", "4010", {}},
      // A group that cannot be checked is rejected whole; the file goes on.
      {"seven elements", Strings(gs.begin(), gs.end() - 1), "", "", {"GS EE GS must have 8 elements."}},
      {"more than eight", with(with(gs, 9, "A"), 10, "B"), "", "4010", {}},
      {"a guide's release", with(gs, 8, "005010X222A1"), "", "5010", {}},
      {"an unknown 4 release", with(gs, 8, "004090"), "", "4010", {"GS EE GS08 standards release unrecognized. =004090"}},
      {"release 8", with(gs, 8, "008010"), "", "",
       {"GS EE GS08 standards release unrecognized. Unable to process this standard. =008010"}},
      {"release 3", with(gs, 8, "003010"), "", "",
       {"GS EE GS08 standards release unrecognized. Unable to process this standard. =003010"}},
      {"five characters", with(gs, 8, "00501"), "", "",
       {"GS EE GS08 standards release must be at least 6 characters long. =00501"}},
      {"GS01 of three", with(gs, 1, "POX"), "", "4010", {"GS EE GS element 1 is too long. =POX [2]"}},
      {"GS01 unknown", with(gs, 1, "ZX"), "", "4010", {"GS EE GS01 functional identifier reference unrecognized. =ZX"}},
      {"GS01 blank T", with(gs, 1, " T"), "", "4010", {}},
      {"GS07", with(gs, 7, "Y"), "", "4010", {"GS EE GS element 7 has not allowed value. =Y [T, X]"}},
      {"GS04 short", with(gs, 4, "2026031"), "", "4010",
       {"GS EE GS element 4 is too short. =2026031 [8]", "GS EF Element GS04 must be 8 characters long. =2026031"}},
      {"GS05 minutes", with(gs, 5, "1260"), "", "4010", {"GS EF Element GS05 has invalid minutes. =1260"}},
      {"GS06 long", with(gs, 6, "1234567890"), "", "4010", {"GS EE GS element 6 is too long. =1234567890 [9]"}},
  };
  for (const GsCase& c : gs_cases) {
    SCOPED_TRACE(c.name);
    Validation v = NewValidation();
    Runner r(v);
    r.SetSegment(c.seg);
    EXPECT_EQ(r.ValidateGS().message(), c.err);
    EXPECT_EQ(testing::Shown(v), c.want);
    EXPECT_EQ(r.release(), c.release);
  }
}

TEST(SegmentChecks, SpecialSegments) {
  struct Case {
    const char* name;
    Strings seg;
    Strings want;
  } cases[] = {
      {"LX short", {"LX"}, {"LX EF LX must have at least 1 element."}},
      {"LX long", {"LX", "1234567"}, {"LX EF LX element 1 has to be 1 to 6 positions long. =1234567"}},
      {"LX not a number", {"LX", "1A"}, {"LX EF LX has to have a number in element 1. =1A"}},
      {"LX empty", {"LX", ""}, {"LX EF LX has to have a number in element 1."}},
      {"LX signed", {"LX", "+12"}, {}},
      {"DTP short", {"DTP", "472", "D8"}, {"DTP ES DTP segment must have at leat 3 elements"}},
      {"DTP date", {"DTP", "472", "D8", "20260314"}, {}},
      {"DTP range with a slash", {"DTP", "472", "RD8", "20260101/20260131"},
       {"DTP EF Element DTP03 must have - character between dates. =20260101/20260131"}},
      {"DTP range, first date", {"DTP", "472", "RD8", "20261301-20260131"},
       {"DTP EF Element DTP03 has invalid date 1. =20261301-20260131"}},
      {"DTP range, second date", {"DTP", "472", "RD8", "20260101-20260132"},
       {"DTP EF Element DTP03 has invalid date 2. =20260101-20260132"}},
      {"DTP range length", {"DTP", "472", "RD8", "20260101-2026013"},
       {"DTP EF Element DTP03 must be 17 characters long. =20260101-2026013"}},
      {"DTP six digits", {"DTP", "472", "D6", "2603140"}, {"DTP EF Element DTP03 must be 6 characters long. =2603140"}},
      {"DTP another format", {"DTP", "472", "TM", "x"}, {}},
      {"DMG", {"DMG", "D8", "19800230"}, {"DMG EF Element DMG02 has invalid date. =19800230"}},
      {"DMG short", {"DMG", "D8"}, {}},
      {"DTM", {"DTM", "011", "", "", "", "D8", "2026"}, {"DTM EF Element DTM06 must be 8 characters long. =2026"}},
      {"DTM short", {"DTM", "011", "20260101"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Validation v = NewValidation();
    Runner r(v);
    r.SetSegment(c.seg);
    if (c.seg[0] == "LX") r.ValidateLX();
    if (c.seg[0] == "DTP") r.ValidateDTP();
    if (c.seg[0] == "DMG") r.ValidateDMG();
    if (c.seg[0] == "DTM") r.ValidateDTM();
    EXPECT_EQ(testing::Shown(v), c.want);
  }

  // The hierarchy: numbers count from 1, a child names a level met before
  // that may have children, whatever its own HL04 says; a top level names
  // none. HL04 is optional: a level without it may be a parent, one whose
  // HL04 is 0 may not.
  Validation v = NewValidation();
  Runner r(v);
  for (const Strings& hl : {Strings{"HL", "1", "", "20", "1"}, Strings{"HL", "2", "1", "22", "0"},
                            Strings{"HL", "3", "5", "23", "0"}, Strings{"HL", "5", "", "20", "0"},
                            Strings{"HL", "5"}, Strings{"HL", "6", "9", "22"}}) {
    r.SetSegment(hl);
    r.ValidateHL();
  }
  EXPECT_EQ(testing::Shown(v), (Strings{"HL EF HL has wrong parent number in element 2. =5 [3]",
                                        "HL EF HL has wrong number in element 1. =5 [4]",
                                        "HL EF HL must have at least 3 elements.",
                                        "HL EF HL has wrong number in element 1. =6 [5]",
                                        "HL EF HL has wrong parent number in element 2. =9 [6]"}));
  Validation v2 = NewValidation();
  Runner r2(v2);
  for (const Strings& hl : {Strings{"HL", "1", "", "20"}, Strings{"HL", "2", "1", "22", "1"},
                            Strings{"HL", "3", "7", "O", "1"}, Strings{"HL", "4", "3", "23", "0"},
                            Strings{"HL", "5", "4", "23"}}) {
    r2.SetSegment(hl);
    r2.ValidateHL();
  }
  EXPECT_EQ(testing::Shown(v2), (Strings{"HL EF HL has wrong parent number in element 2. =7 [3]",
                                         "HL EF HL has wrong parent number in element 2. =4 [5]"}));
}

TEST(SegmentChecks, DatesAndTimes) {
  struct Case {
    const char* format;  // empty: a time
    const char* value;
    const char* want;    // empty: no item
  } cases[] = {
      {"", "2400", "Element X01 has invalid hours."},
      {"", "1260", "Element X01 has invalid minutes."},
      {"", "120060", "Element X01 has invalid seconds."},
      {"", "12345", "Element X01 must be 4, 6, 7, 8 characters long."},
      {"", "1234567", ""},
      {"", "12345678", ""},
      {"", "123456A", "Element X01 has invalid time."},
      {"", "12AB", "Element X01 has invalid time."},
      {"", "+1+1", ""},
      {"", "-100", "Element X01 has invalid hours."},
      {"D8", "20240229", ""},
      {"D8", "20230229", "Element X01 has invalid date."},
      {"D8", "19000229", "Element X01 has invalid date."},
      {"D8", "20000229", ""},
      {"D8", "20261231", ""},
      {"D8", "20260431", "Element X01 has invalid date."},
      {"D8", "2026-1-1", "Element X01 has invalid date."},
      {"D8", "202601011", "Element X01 must be 8 characters long."},
      {"D6", "000229", ""},
      {"D6", "010229", "Element X01 has invalid date."},
      {"D6", "991231", ""},
      {"RD8", "20260101-20260102", ""},
      {"XX", "anything", ""},
      {"", "", "Element X01 must be 4, 6, 7, 8 characters long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.value);
    Validation v = NewValidation();
    Runner r(v);
    r.SetSegment({"X", c.value});
    if (*c.format) r.ValidateDate(c.format, c.value, "X01");
    else r.ValidateTime(c.value, "X01");
    if (!*c.want) {
      EXPECT_EQ(v.ItemsCount(), 0);
      continue;
    }
    ASSERT_EQ(v.ItemsCount(), 1);
    EXPECT_EQ(v.Items()[0].ErrCode, "EF");
    EXPECT_EQ(v.Items()[0].Msg, c.want);
    EXPECT_EQ(v.Items()[0].Value, c.value);
  }
}

}  // namespace
}  // namespace valid
