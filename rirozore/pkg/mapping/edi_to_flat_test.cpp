#include <gtest/gtest.h>

#include "rirozore/pkg/mapping/translate.hpp"
#include "rirozore/pkg/mapping/translate_testing.hpp"

namespace mapping {
namespace {

using namespace mapping::testing;

// A purchase order: BEG opens the header loop, PO1 the detail loop, which
// repeats the order number of BEG in every record.
const std::string kOrderItems =
    "1,S,BEG,BEG,,0,-1,[Header]\n"
    "2,E,,BEG01,,0,,[Purpose]\n"
    "3,E,,BEG02,,0,,[Type]\n"
    "4,E,,BEG03,,0,,[PONumber]\n"
    "5,S,PO1,PO1,,0,-1|4,[Line]\n"
    "6,E,,PO101,,0,,[LineNo]\n"
    "7,E,,PO102,,0,,[Qty]\n";

TEST(EDIToFlat, HeaderAndDetailRecordsWithLookup) {
  Map mp = MapOf(kToCSV + kEnvelopeStart + kOrderItems + kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*00*SA*PO-1**20240101", "PO1*1*10", "PO1*2*20", "PO1*3*30"}));
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text,
            "Header,00,SA,PO-1\n"
            "Line,PO-1,1,10\n"
            "Line,PO-1,2,20\n"
            "Line,PO-1,3,30\n");
  EXPECT_TRUE(got.warnings.empty());
  // The first value of each item stays as its sample.
  EXPECT_EQ(mp.FindItem(6)->SampleData, "1");
  EXPECT_EQ(mp.FindItem(1)->SampleData, "BEG");
}

TEST(EDIToFlat, SpreadFieldsAndFullLoops) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,E,,BEG03,,0,,[PONumber]\n"
                 "3,S,REF,REF,,0,,\n"
                 "4,E,,REF01,,2,,[RefQual]\n" +
                 kEnvelopeEnd);
  // Two REF segments in one header fill both fields of the record.
  auto two = ToFlat(mp, Interchange({"BEG*PO-1", "REF*DP", "REF*IA"}));
  EXPECT_FALSE(two.err) << two.err.message();
  EXPECT_EQ(two.text, "Header,PO-1,DP,IA\n");

  // A third is a warning; the file is still written to its end.
  auto three = ToFlat(mp, Interchange({"BEG*PO-1", "REF*DP", "REF*IA", "REF*ZZ", "BEG*PO-2"}));
  EXPECT_TRUE(base::Is(three.err, ErrDuringProcessing())) << three.err.message();
  ASSERT_EQ(three.warnings.size(), 1u);
  EXPECT_EQ(three.warnings[0],
            "\"REF01\" value \"ZZ\" can not be stored, all loop fields full, add more Spread fields or change looping");
  EXPECT_EQ(three.text, "Header,PO-1,DP,IA\nHeader,PO-2,,\n");
}

TEST(EDIToFlat, UnmatchedSegmentsAreWarningsAndTenEndTheFile) {
  Map mp = MapOf(kToCSV + kEnvelopeStart + kOrderItems + kEnvelopeEnd);
  auto one = ToFlat(mp, Interchange({"BEG*00*SA*PO-1", "DTM*002*\"x\"", "PO1*1*10"}));
  EXPECT_TRUE(base::Is(one.err, ErrDuringProcessing()));
  ASSERT_EQ(one.warnings.size(), 1u);
  EXPECT_EQ(one.warnings[0], "Segment \"DTM*002*\\\"x\\\"\" does not match any items in the map");
  EXPECT_EQ(one.text, "Header,00,SA,PO-1\nLine,PO-1,1,10\n");

  // The search from the last match stops at the next loop start: with no
  // PO1 in the order, SE, GE and IEA are not found after BEG.
  auto no_lines = ToFlat(mp, Interchange({"BEG*00*SA*PO-1"}));
  ASSERT_EQ(no_lines.warnings.size(), 3u);
  EXPECT_EQ(no_lines.warnings[0], "Segment \"SE*3*0001\" does not match any items in the map");

  std::vector<std::string> body{"BEG*00*SA*PO-1"};
  for (int i = 0; i < 12; ++i) body.push_back("DTM*" + std::to_string(i));
  auto many = ToFlat(mp, Interchange(body));
  EXPECT_TRUE(base::Is(many.err, ErrTooManyErrors())) << many.err.message();
  EXPECT_EQ(many.warnings.size(), 10u);
  EXPECT_EQ(many.text, "");  // the pending header record is not written
}

TEST(EDIToFlat, QualifiersChooseTheItem) {
  const std::string items =
      "1,S,BEG,BEG,,0,-1,[Header]\n"
      "2,E,,BEG01,,0,,[Purpose]\n"
      "3,S,N1,N1 ship to,,0,,\n"
      "4,E,ST,N101,,0,,\n"
      "5,E,,N102,,0,,[ShipTo]\n"
      "6,S,N1,N1 bill to,,0,,\n"
      "7,E,BT|BY,N101,,0,,\n"
      "8,E,,N102,,0,,[BillTo]\n";
  Map mp = MapOf(kToCSV + kEnvelopeStart + items + kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*00*SA*PO-1", "N1*BT*Bill Co", "N1*ST*Ship Co"}));
  EXPECT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "Header,00,Ship Co,Bill Co\n");

  // A qualifier on an element the segment does not have fails the test:
  // N1 with only a tag matches neither item.
  auto bare = ToFlat(mp, Interchange({"BEG*00*SA*PO-1", "N1"}));
  ASSERT_EQ(bare.warnings.size(), 1u);
  EXPECT_EQ(bare.warnings[0], "Segment \"N1\" does not match any items in the map");

  // Without qualifiers the first N1 item met takes every N1; its value
  // fields fill up.
  Map plain = MapOf(kToCSV + kEnvelopeStart +
                    "1,S,BEG,BEG,,0,-1,[Header]\n"
                    "3,S,N1,N1 ship to,,0,,\n"
                    "4,E,,N101,,0,,\n"
                    "5,E,,N102,,0,,[ShipTo]\n"
                    "6,S,N1,N1 bill to,,0,,\n"
                    "7,E,,N101,,0,,\n"
                    "8,E,,N102,,0,,[BillTo]\n" +
                    kEnvelopeEnd);
  auto first = ToFlat(plain, Interchange({"BEG*00*SA*PO-1", "N1*BT*Bill Co", "N1*ST*Ship Co"}));
  ASSERT_EQ(first.warnings.size(), 1u);
  EXPECT_EQ(first.warnings[0],
            "\"N102\" value \"Ship Co\" can not be stored, all loop fields full, add more Spread fields or change "
            "looping");
  EXPECT_EQ(first.text, "Header,Bill Co,\n");
}

TEST(EDIToFlat, ExpressionsAreSearchedNotAnchored) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,S,N1,N1,,0,,\n"
                 "3,E,,N101,,0,,[Code]\n" +
                 kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*00", "N10*X1"}));
  EXPECT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "Header,X1\n");
}

// An element that holds the component separator where the map has a simple
// element (PER02 of the example purchase-order map) is taken whole, and the
// elements after it still reach their items.
TEST(EDIToFlat, SimpleItemTakesAWholeComposite) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,E,,BEG01,,0,,[BEG01]\n"
                 "3,E,,BEG02,,0,,[BEG02]\n"
                 "4,E,,BEG03,,0,,[BEG03]\n"
                 "39,S,PER,PER - Contact,,0,,\n"
                 "40,E,,PER01,,0,,[PER01]\n"
                 "41,E,,PER02,,0,,[PER02]\n"
                 "42,E,,PER03,,0,,[PER03]\n"
                 "43,E,,PER04,,0,,[PER04]\n" +
                 kEnvelopeEnd);
  std::string edi = Interchange({"BEG*00*SA*PO-1", "PER*BD*JANE>BUYER*TE*5555550100"});
  edi[104] = '>';  // ISA16
  auto got = ToFlat(mp, edi);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(got.text, "Header,00,SA,PO-1,BD,JANE>BUYER,TE,5555550100\n");

  // Components the map has no items for end where the next element begins.
  Map sub = MapOf(kToCSV + kEnvelopeStart +
                  "1,S,SV1,SV1,,0,-1,[Service]\n"
                  "2,U,,SV101-1,,0,,[Qual]\n"
                  "3,E,,SV102,,0,,[Amount]\n" +
                  kEnvelopeEnd);
  auto rest = ToFlat(sub, Interchange({"SV1*HC:99213:X*40"}));
  ASSERT_FALSE(rest.err) << rest.err.message();
  EXPECT_EQ(rest.text, "Service,HC,40\n");
}

// An empty value of an item that another loop looks up goes to the lookup
// field, as every value does, even when the item's own fields are full.
TEST(EDIToFlat, EmptyValueOfALookedUpItem) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,E,,BEG03,,0,,[PONumber]\n"
                 "3,S,REF,REF,,0,,\n"
                 "4,E,,REF01,,2,,[RefQual]\n"
                 "5,E,,REF02,,0,,[Ref]\n"
                 "6,S,PO1,PO1,,0,-1|5,[Line]\n"
                 "7,E,,PO101,,0,,[LineNo]\n" +
                 kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*PO-1", "REF*DP*038", "REF*IA*", "PO1*1"}));
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(got.text, "Header,PO-1,DP,IA,038\nLine,,1\n");
}

// An element of many megabytes reaches its record whole, in CSV (quoted) as
// in XML (escaped); a long segment that matches nothing is quoted by its
// start in the warning.
TEST(EDIToFlat, LongElementsStandWhole) {
  const std::string v = "a,\"" + std::string(3u << 20, 'x') + "<&>\"b";
  const std::string items = "1,S,BIN,BIN,,0,-1,[Data]\n2,E,,BIN01,,0,,[Size]\n3,E,,BIN02,,0,,[Bytes]\n";
  Map csv = MapOf(kToCSV + kEnvelopeStart + items + kEnvelopeEnd);
  auto to_csv = ToFlat(csv, Interchange({"BIN*7*" + v}));
  ASSERT_FALSE(to_csv.err) << to_csv.err.message();
  std::string want_csv = "Data,7,\"a,\"\"" + std::string(3u << 20, 'x') + "<&>\"\"b\"\n";
  EXPECT_TRUE(to_csv.text == want_csv) << to_csv.text.size();
  EXPECT_EQ(csv.FindItem(3)->SampleData, v.substr(0, kSampleBytes));

  Map xml = MapOf(kToXML + kEnvelopeStart + items + kEnvelopeEnd);
  auto to_xml = ToFlat(xml, Interchange({"BIN*7*" + v}));
  ASSERT_FALSE(to_xml.err) << to_xml.err.message();
  const std::string want_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\r\n<Data>\r\n    <Size>7</Size>\r\n"
                               "    <Bytes>a,&#34;" + std::string(3u << 20, 'x') + "&lt;&amp;&gt;&#34;b</Bytes>\r\n"
                               "</Data>\r\n</edi>\r\n";
  EXPECT_TRUE(to_xml.text == want_xml) << to_xml.text.size();

  auto unmatched = ToFlat(csv, Interchange({"BIN*1*x", "ZZZ*" + std::string(2u << 20, 'z')}));
  ASSERT_EQ(unmatched.warnings.size(), 1u);
  EXPECT_EQ(unmatched.warnings[0],
            "Segment \"ZZZ*" + std::string(60, 'z') + "\"\xE2\x80\xA6 does not match any items in the map");
}

// Components share the element number of the simple element before them;
// a composite written with its first component only is a simple element.
TEST(EDIToFlat, CompositesAndComponents) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,SV1,SV1,,0,-1,[Service]\n"
                 "2,U,HC,SV101-1,,0,,[Qual]\n"
                 "3,U,,SV101-2,,0,,[Code]\n"
                 "4,E,,SV102,,0,,[Amount]\n" +
                 kEnvelopeEnd);
  auto composite = ToFlat(mp, Interchange({"SV1*HC:99213*40"}));
  EXPECT_FALSE(composite.err) << composite.err.message();
  EXPECT_EQ(composite.text, "Service,HC,99213,40\n");

  // The qualifier HC is at a component position the segment does not have.
  auto simple = ToFlat(mp, Interchange({"SV1*HC*40"}));
  ASSERT_FALSE(simple.warnings.empty());
  EXPECT_EQ(simple.warnings[0], "Segment \"SV1*HC*40\" does not match any items in the map");

  // Without the qualifier the simple element goes to the next element item.
  Map loose = MapOf(kToCSV + kEnvelopeStart +
                    "1,S,SV1,SV1,,0,-1,[Service]\n"
                    "2,U,,SV101-1,,0,,[Qual]\n"
                    "3,U,,SV101-2,,0,,[Code]\n"
                    "4,E,,SV102,,0,,[Amount]\n"
                    "5,E,,SV103,,0,,[Unit]\n" +
                    kEnvelopeEnd);
  auto passed = ToFlat(loose, Interchange({"SV1*HC*40"}));
  EXPECT_FALSE(passed.err) << passed.err.message();
  EXPECT_EQ(passed.text, "Service,,,HC,40\n");
}

TEST(EDIToFlat, XMLBlocks) {
  Map mp = MapOf(kToXML + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Order Header]\n"
                 "4,E,,BEG03,,0,,[PO Number]\n"
                 "5,S,N1,N1,,0,-1|4,[Ship To (Name)]\n"
                 "55,E,,N101,,0,,\n"
                 "6,E,,N102,{{ .ToUpperCase .Input }},0,,[Name]\n"
                 "7,E,,N103,,0,,[Code [x]]\n" +
                 kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*A&B<1>", "N1*ST*Acme \"Co\"*9'2", "N1*ST*Beta\tLtd*\xff"}));
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\r\n"
            "<OrderHeader>\r\n"
            "    <PONumber>A&amp;B&lt;1&gt;</PONumber>\r\n"
            "</OrderHeader>\r\n"
            "<ShipToName>\r\n"
            "    <PONumber>A&amp;B&lt;1&gt;</PONumber>\r\n"
            "    <Name>ACME &#34;CO&#34;</Name>\r\n"
            "    <Codex>9&#39;2</Codex>\r\n"
            "</ShipToName>\r\n"
            "<ShipToName>\r\n"
            "    <PONumber>A&amp;B&lt;1&gt;</PONumber>\r\n"
            "    <Name>BETA&#x9;LTD</Name>\r\n"
            "    <Codex>\xef\xbf\xbd</Codex>\r\n"
            "</ShipToName>\r\n"
            "</edi>\r\n");
}

TEST(EDIToFlat, CSVQuotingAndSeparators) {
  Map mp = MapOf("m,Test,input,X12,csv,4010,850,false,,~,*,:,tab\n" + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,E,,BEG03,,0,,[PONumber]\n"
                 "3,E,,BEG04,,0,,[Note]\n" +
                 kEnvelopeEnd);
  auto tab = ToFlat(mp, Interchange({"BEG*A,B*x\ty"}));
  EXPECT_EQ(tab.text, "Header\tA,B\t\"x\ty\"\n");
  mp.CSVSep = ";";
  auto semi = ToFlat(mp, Interchange({"BEG*A,B*x;y"}));
  EXPECT_EQ(semi.text, "Header;A,B;\"x;y\"\n");
  mp.CSVSep = "";
  auto comma = ToFlat(mp, Interchange({"BEG*A,B* lead"}));
  EXPECT_EQ(comma.text, "Header,\"A,B\",\" lead\"\n");
}

TEST(EDIToFlat, NoFlatWriterForOtherFormats) {
  Map mp = MapOf("m,Test,input,X12,odbc,4010,850,false,,~,*,:,\n" + kEnvelopeStart + kOrderItems + kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*00*SA*PO-1", "PO1*1*10", "PO1*2*20"}));
  EXPECT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(got.text, "");
}

TEST(EDIToFlat, MapAndInputErrors) {
  struct Case {
    std::string map;
    std::string edi;
    std::string want;
  } cases[] = {
      {kToCSV, Interchange({}), "no items in the mapping"},
      {kToCSV + kEnvelopeStart + "1,S,BEG,BEG,,0,-1,[H]\n2,E,(,BEG01,,0,,[A]\n", Interchange({}),
       "invalid constant or qualifier for item \"BEG01\""},
      {kToCSV + "1,S,,Nameless,,0,,\n", Interchange({}), "regexp cache missing item with name Nameless"},
      {kToCSV + kEnvelopeStart + "1,S,BEG,BEG,{{ .Nope,0,-1,[H]\n", Interchange({}), "script of item 1"},
      {kToCSV + kEnvelopeStart + "1,S,BEG,BEG,,0,-1,[H]\n2,E,,BEG01,{{ .FixedSpaceRight -1 .Input }},0,,[A]\n",
       Interchange({"BEG*00"}), "function failed on item \"BEG01\" with error: "},
      {kToCSV + kEnvelopeStart + kOrderItems, "GS*PO~", "parser: failed detect EDI X12 separators, file is too short"},
  };
  for (const auto& c : cases) {
    Map mp = MapOf(c.map);
    auto got = ToFlat(mp, c.edi);
    ASSERT_TRUE(got.err) << c.want;
    EXPECT_EQ(got.err.message().substr(0, c.want.size()), c.want) << got.err.message();
  }

  // Layout errors come before any file is read.
  Map early = MapOf(kToCSV + "1,S,ISA,ISA,,0,,[Envelope]\n2,S,BEG,BEG,,0,-1,[H]\n");
  StringWriter w;
  auto out = NewFlatOutput(early, w);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "element \"ISA\" is mapped but does not have parent loop. Checkmark parent loop.");
  Map dangling = MapOf(kToCSV + "1,S,BEG,BEG,,0,-1|77,[H]\n");
  auto bad = NewFlatOutput(dangling, w);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "item \"BEG\" looks up item 77, which is not in the map");
  Map wide = MapOf(kToCSV + "1,S,BEG,BEG,,2000000000,-1,[H]\n");
  auto huge = NewFlatOutput(wide, w);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "item \"BEG\" has a Spread of 2000000000; at most 10000 fields are possible");
}

// An input that is not X12 still gets the XML frame: the reader's error
// comes after Write and WriteLast.
TEST(EDIToFlat, ReaderErrorAfterTheXMLFrame) {
  Map mp = MapOf(kToXML + kEnvelopeStart + kOrderItems);
  std::string not_x12(200, 'x');
  auto got = ToFlat(mp, not_x12);
  EXPECT_EQ(got.err.message(), "parser: file does not start with ISA");
  EXPECT_EQ(got.text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\r\n</edi>\r\n");
}

// A looked-up item needs no column of its own.
TEST(EDIToFlat, LookupOfAnUnmappedItem) {
  Map mp = MapOf(kToCSV + kEnvelopeStart +
                 "1,S,BEG,BEG,,0,-1,[Header]\n"
                 "2,E,,BEG01,,0,,[Purpose]\n"
                 "3,E,,BEG02,,0,,\n"
                 "4,E,,BEG03,,0,,\n"
                 "5,S,PO1,PO1,,0,-1|4,[Line]\n"
                 "6,E,,PO101,,0,,[LineNo]\n" +
                 kEnvelopeEnd);
  auto got = ToFlat(mp, Interchange({"BEG*00*SA*PO-9", "PO1*1", "PO1*2"}));
  EXPECT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "Header,00\nLine,PO-9,1\nLine,PO-9,2\n");
}

TEST(EDIToFlat, WriteErrorsEndTheFile) {
  Map mp = MapOf(kToCSV + kEnvelopeStart + kOrderItems + kEnvelopeEnd);
  FailingWriter w;
  auto out = NewFlatOutput(mp, w);
  ASSERT_TRUE(out);
  EDIMatcher m;
  std::istringstream in(Interchange({"BEG*00*SA*PO-1", "PO1*1*10"}));
  // Gathered output meets the failure when it is handed on at the end.
  EXPECT_EQ(m.Run(mp, in, **out).message(), "write: no space left on device");
  EXPECT_EQ((*out)->Err.message(), "write: no space left on device");
  EXPECT_EQ((*out)->WriteLast().message(), "write: no space left on device");
}

TEST(EDIToFlat, CleanTag) {
  EXPECT_EQ(cleanTag("Ship To (Name)"), "ShipToName");
  EXPECT_EQ(cleanTag("a'b\\c/d\"e[f]g"), "abcdefg");
  EXPECT_EQ(cleanTag("Ünïcode-_.1"), "Ünïcode-_.1");
}

}  // namespace
}  // namespace mapping
