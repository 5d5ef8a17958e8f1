#include <gtest/gtest.h>

#include "rirozore/pkg/mapping/translate.hpp"
#include "rirozore/pkg/mapping/translate_testing.hpp"

namespace mapping {
namespace {

using namespace mapping::testing;

const std::string kShipTo =
    "1,S,N1,N1,,0,-1,[ShipTo]\n"
    "2,E,ST,N101,,0,,\n"
    "3,E,,N102,,0,,[Name]\n"
    "4,E,,N103,,0,,[Qual]\n"
    "5,E,,N104,,0,,[Code]\n";

const std::string kService =
    "1,S,SV1,SV1,,0,-1,[Svc]\n"
    "2,U,HC,SV101-1,,0,,\n"
    "3,U,,SV101-2,,0,,[Code]\n"
    "4,E,,SV102,,0,,[Amount]\n";

TEST(FlatToEDI, SegmentsFromRecords) {
  struct Case {
    std::string map, csv, want;
  } cases[] = {
      // Constants fill in; empty trailing elements are cut.
      {kFromCSV + kShipTo, "ShipTo,Acme\n", "N1*ST*Acme~"},
      {kFromCSV + kShipTo, "ShipTo,Acme,,42\n", "N1*ST*Acme**42~"},
      // No value, no segment: constants alone make none.
      {kFromCSV + kShipTo, "ShipTo\n", ""},
      // Components joined by the component separator.
      {kFromCSV + kService, "Svc,99213,40\n", "SV1*HC:99213*40~"},
      // A composite without values is left out with its separator.
      {kFromCSV + kService, "Svc,,40\n", "SV1*40~"},
      // Unknown record keys are ignored; texts are not trimmed; surplus
      // columns are ignored.
      {kFromCSV + kShipTo, "BillTo,X\nShipTo, Acme ,,,surplus\n", "N1*ST* Acme ~"},
      // Each record first writes what the one before it filled.
      {kFromCSV + kShipTo, "ShipTo,A\nShipTo,B\n", "N1*ST*A~N1*ST*B~"},
      // Separators and line ends of the map.
      {"m,Test,output,X12,csv,4010,850,false,crlf,lf,|,^,\n" + kService, "Svc,1,2\n", "SV1|HC^1|2\n\r\n"},
      {"m,Test,output,X12,csv,4010,850,false,crlf,~,*,:,\n" + kShipTo, "ShipTo,A\n", "N1*ST*A~\r\n"},
      {"m,Test,output,X12,csv,4010,850,false,,~,*,:,tab\n" + kShipTo, "ShipTo\tA,B\n", "N1*ST*A,B~"},
      {"m,Test,output,X12,csv,4010,850,false,,~,*,:,;\n" + kShipTo, "ShipTo;A,B\n", "N1*ST*A,B~"},
  };
  for (const auto& c : cases) {
    Map mp = MapOf(c.map);
    auto got = ToEDI(mp, c.csv);
    EXPECT_FALSE(got.err) << c.csv << ": " << got.err.message();
    EXPECT_EQ(got.text, c.want) << c.csv;
  }
}

TEST(FlatToEDI, SegmentCountOfTheTransactionSet) {
  Map mp = MapOf(kFromCSV +
                 "10,S,ST,ST,,0,-1,[Head]\n"
                 "11,E,,ST01,,0,,[Type]\n"
                 "12,E,,ST02,,0,,[Ctl]\n"
                 "20,S,BEG,BEG,,0,,\n"
                 "21,E,,BEG01,,0,,[Purpose]\n"
                 "30,S,REF,REF,,0,,\n"
                 "31,E,,REF01,,0,,[Ref]\n"
                 "40,S,SE,SE,,0,,\n"
                 "41,E,,SE01,SE_Count,0,,[Count]\n"
                 "42,E,,SE02,,0,,[Ctl2]\n");
  auto got = ToEDI(mp, "Head,850,0001,00,DP,x,0001\n");
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "ST*850*0001~BEG*00~REF*DP~SE*4*0001~");
  EXPECT_EQ(mp.FindItem(21)->SampleData, "00");
}

TEST(FlatToEDI, XMLRecords) {
  Map mp = MapOf(kFromXML +
                 "1,S,N1,N1,,0,-1,[Ship To]\n"
                 "2,E,ST,N101,,0,,\n"
                 "3,E,,N102,,0,,[Name]\n"
                 "4,E,,N103,,0,,[Code (Qual)]\n");
  auto got = ToEDI(mp,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\r\n"
                   "<ShipTo>\r\n    <Name>  Acme &amp; Co\n</Name>\r\n    <CodeQual>92</CodeQual>\r\n</ShipTo>\r\n"
                   "<Other><Name>not this</Name></Other>\r\n"
                   "<ShipTo><Name>Beta</Name></ShipTo>\r\n"
                   "</edi>\r\n");
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "N1*ST*Acme & Co*92~N1*ST*Beta~");
}

// Items whose tags are the same take every child of that tag, in the
// order the children are handed on (the last one read first), the last
// value standing.
TEST(FlatToEDI, XMLChildrenOfOneTag) {
  Map mp = MapOf(kFromXML +
                 "1,S,N1,N1,,0,-1,[Ship To]\n"
                 "2,E,ST,N101,,0,,\n"
                 "3,E,,N102,,0,,[Name]\n"
                 "4,E,,N103,,0,,[Na me]\n"
                 "5,E,,N104,,0,,[Code]\n");
  auto got = ToEDI(mp, "<edi><ShipTo><Code>1</Code><Name>A</Name><Name>B</Name></ShipTo><ShipTo><Name>C</Name></ShipTo></edi>");
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text, "N1*ST*A*A*1~N1*ST*C*C~");
}

TEST(FlatToEDI, ValuesHoldingSeparatorsFail) {
  struct Case {
    std::string header, csv, want;
  } cases[] = {
      {kFromCSV, "ShipTo,A*B\n", "value \"A*B\" of item \"N102\" holds the element separator \"*\""},
      {kFromCSV, "ShipTo,A,B:C\n", "value \"B:C\" of item \"N103\" holds the component separator \":\""},
      {kFromCSV, "ShipTo,A~ISA*00\n", "value \"A~ISA*00\" of item \"N102\" holds the segment terminator \"~\""},
      {"m,Test,output,X12,csv,4010,850,false,crlf,~,*,:,\n", "ShipTo,\"A\nB\"\n",
       "value \"A\\nB\" of item \"N102\" holds a line end \"\\n\""},
      {"m,Test,output,X12,csv,4010,850,false,,lf,*,:,\n", "ShipTo,\"A\nB\"\n",
       "value \"A\\nB\" of item \"N102\" holds the segment terminator \"\\n\""},
  };
  for (const auto& c : cases) {
    Map mp = MapOf(c.header + kShipTo);
    auto got = ToEDI(mp, c.csv);
    ASSERT_TRUE(got.err) << c.csv;
    EXPECT_EQ(got.err.message(), c.want + ", which X12 has no escape for");
  }
  // Without line ends after the terminator, a line feed is only text.
  Map mp = MapOf(kFromCSV + kShipTo);
  auto lf = ToEDI(mp, "ShipTo,\"A\nB\"\n");
  EXPECT_FALSE(lf.err) << lf.err.message();
  EXPECT_EQ(lf.text, "N1*ST*A\nB~");

  // A terminator of two bytes, "Ö": readers end segments at its first
  // byte, so a value holding that byte ("Ü" begins with it) is refused; one
  // that only shares its second byte ("Ж") is an ordinary value.
  Map umlaut = MapOf("m,Test,output,X12,csv,4010,850,false,,\xC3\x96,*,:,\n" + kShipTo);
  auto shares = ToEDI(umlaut, "ShipTo,\xD0\x96-1\n");
  EXPECT_FALSE(shares.err) << shares.err.message();
  EXPECT_EQ(shares.text, "N1*ST*\xD0\x96-1\xC3\x96");
  auto lead = ToEDI(umlaut, "ShipTo,\xC3\x9C-1\n");
  EXPECT_EQ(lead.err.message(),
            "value \"\xC3\x9C-1\" of item \"N102\" holds the first byte of the segment terminator \"\xC3\x96\", where "
            "every X12 reader ends a segment, which X12 has no escape for");
}

// A field of many megabytes goes into its segment whole, from CSV as from
// XML.
TEST(FlatToEDI, LongFieldsStandWhole) {
  const std::string v = "<" + std::string(3u << 20, 'x') + "&>";
  Map csv = MapOf(kFromCSV + kShipTo);
  auto from_csv = ToEDI(csv, "ShipTo,A,92," + v + "\nShipTo,B\n");
  ASSERT_FALSE(from_csv.err) << from_csv.err.message();
  EXPECT_TRUE(from_csv.text == "N1*ST*A*92*" + v + "~N1*ST*B~");
  Map xml = MapOf(kFromXML + "1,S,N1,N1,,0,-1,[ShipTo]\n2,E,ST,N101,,0,,\n3,E,,N102,,0,,[Name]\n");
  auto from_xml = ToEDI(xml, "<edi><ShipTo><Name>&lt;" + std::string(3u << 20, 'x') +
                                 "&amp;&gt;</Name></ShipTo><ShipTo><Name>B</Name></ShipTo></edi>");
  ASSERT_FALSE(from_xml.err) << from_xml.err.message();
  EXPECT_TRUE(from_xml.text == "N1*ST*" + v + "~N1*ST*B~");
  EXPECT_EQ(csv.FindItem(5)->SampleData, v.substr(0, kSampleBytes));
}

// The records of one loop need not repeat their children: each record's
// children find their items whatever came before them (reordered, renamed,
// missing, unknown, repeated), and white space around a value goes.
TEST(FlatToEDI, XMLRecordsOfOneLoopWithOtherChildren) {
  Map mp = MapOf(kFromXML + kShipTo);
  auto got = ToEDI(mp,
                   "<edi>"
                   "<ShipTo><Name>A</Name><Qual>1</Qual><Code>c</Code></ShipTo>"
                   "<ShipTo><Code>d</Code><Name> B </Name><Qual>2</Qual></ShipTo>"
                   "<ShipTo><Nam>x</Nam><Qual>3</Qual><Name>\xC2\xA0"
                   "C\t</Name></ShipTo>"
                   "<ShipTo><Other>y</Other><Name>D</Name></ShipTo>"
                   "<ShipTo><Name>E</Name><Name>F</Name><Code>e</Code></ShipTo>"
                   "<ShipTo></ShipTo>"
                   "<ShipTo><Name>G</Name></ShipTo>"
                   "</edi>");
  ASSERT_FALSE(got.err) << got.err.message();
  // Of a child given twice, the first in the document wins.
  EXPECT_EQ(got.text, "N1*ST*A*1*c~N1*ST*B*2*d~N1*ST*C*3~N1*ST*D~N1*ST*E**e~N1*ST*G~");
}

// ISA16 holds the component separator itself.
TEST(FlatToEDI, InterchangeHeaderKeepsItsComponentSeparator) {
  std::string map = kFromCSV + "1,S,ISA,ISA,,0,-1,[ISA]\n";
  const char* isa[] = {"00", "          ", "00", "          ", "ZZ", "SENDER         ", "ZZ", "RECEIVER       ",
                       "240101", "1253", "U", "00401", "000000001", "0", "P", ":"};
  for (int i = 1; i <= 16; ++i) {
    map += std::to_string(100 + i) + ",E,";
    map += i == 16 ? std::string(":") : std::string();
    map += ",ISA" + std::to_string(i) + ",,0,,[I" + std::to_string(i) + "]\n";
  }
  Map mp = MapOf(map);
  std::string csv = "ISA";
  for (const char* v : isa) csv += std::string(",") + (v[0] == ' ' ? "\"" + std::string(v) + "\"" : v);
  csv += "\n";
  auto got = ToEDI(mp, csv);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.text,
            "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~");
}

TEST(FlatToEDI, Errors) {
  struct Case {
    std::string map, flat, want;
  } cases[] = {
      {"m,Test,output,X12,odbc,4010,850,false,,~,*,:,\n" + kShipTo, "ShipTo,A\n",
       "FlatFormat odbc names a database source; flat to EDI reads only csv and xml files"},
      {"m,Test,output,X12,json,4010,850,false,,~,*,:,\n" + kShipTo, "ShipTo,A\n", "unexpected value in FlatFormat"},
      {kFromCSV, "ShipTo,A\n", "no items in the mapping"},
      {kFromCSV + "1,S,ISA,ISA,,0,,[Envelope]\n" + kShipTo, "ShipTo,A\n",
       "element \"ISA\" is mapped but does not have parent loop. Checkmark parent loop."},
      {kFromCSV + "9,E,,Stray,,0,,\n" + kShipTo, "ShipTo,A\n", "the first item of the map, \"Stray\", is not a segment item"},
      {kFromCSV + "1,S,N1,N1,,0,-1,[ShipTo]\n2,E,,N101,{{ .FixedZeroLeft -1 .Input }},0,,[Name]\n", "ShipTo,A\n",
       "function failed on item \"N101\" with error: "},
      {kFromCSV + "1,S,N1,N1,{{ .Nope,0,-1,[ShipTo]\n", "ShipTo,A\n", "script of item 1"},
  };
  for (const auto& c : cases) {
    Map mp = MapOf(c.map);
    auto got = ToEDI(mp, c.flat);
    ASSERT_TRUE(got.err) << c.want;
    EXPECT_EQ(got.err.message().substr(0, c.want.size()), c.want) << got.err.message();
    EXPECT_EQ(got.text, "") << c.want;
  }
}

// A reader error comes after what was pending has been written.
TEST(FlatToEDI, ReaderErrorsComeAfterThePendingSegments) {
  Map mp = MapOf(kFromCSV + kShipTo);
  auto csv = ToEDI(mp, "ShipTo,A\nShipTo,B\"x\n");
  ASSERT_TRUE(csv.err);
  EXPECT_NE(csv.err.message().find("bare \" in non-quoted-field"), std::string::npos) << csv.err.message();
  EXPECT_EQ(csv.text, "N1*ST*A~");

  Map xmp = MapOf(kFromXML + kShipTo);
  auto xml = ToEDI(xmp, "<edi><ShipTo><Name>A</Name></ShipTo><ShipTo>");
  ASSERT_TRUE(xml.err);
  EXPECT_NE(xml.err.message().find("XML syntax error"), std::string::npos) << xml.err.message();
  EXPECT_EQ(xml.text, "");
}

TEST(FlatToEDI, WriteErrorsEndTheFile) {
  Map mp = MapOf(kFromCSV + kShipTo);
  FailingWriter w;
  auto out = NewEDIOutput(mp, w);
  FlatMatcher m;
  std::istringstream in("ShipTo,A\n");
  EXPECT_EQ(m.Run(mp, in, *out).message(), "write: no space left on device");
  EXPECT_EQ(out->Err.message(), "write: no space left on device");
  EXPECT_EQ(out->Write().message(), "write: no space left on device");
}

}  // namespace
}  // namespace mapping
