// The text, CSV and HTML reports of hand-made items.
#include "pkg/valid/reports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "lib/files/testing.hpp"
#include "lib/sys/process.hpp"
#include "pkg/valid/validation.hpp"

namespace valid {
namespace {

// Every item shares the same control numbers, the same segment and message, code
// kElementValueNotAllowed and segment index 7; only the value, the expected values and the trace
// vary between tests.
ReportItem Item(std::string value, std::vector<std::string> expected, std::vector<std::string> trace) {
  ReportItem it;
  it.UniqueId = "N4_ED_/N1/N4";
  it.ErrCode = kElementValueNotAllowed;
  it.IsaControl = "000000101";
  it.GsControl = "101";
  it.StControl = "0001";
  it.SegmId = "N4";
  it.Msg = "Element 4 has a value that is not allowed.";
  it.SegmIndex = 7;
  it.Value = std::move(value);
  it.Expected = std::move(expected);
  it.Trace = Trace(trace);
  return it;
}

Validation WithItems(std::vector<ReportItem> items) {
  Validation v = NewValidation();
  // "orders" is the base name that every expected header and CSV first field shows.
  v.InputFileBase = "orders";
  v.runtime.items = std::move(items);
  return v;
}

std::string Report(ReportProducer&& p, Validation& v, bool trace) {
  std::ostringstream out;
  // The producers ignore the file name; any returned error fails the test.
  EXPECT_FALSE(p.Output(out, "unused", v, trace));
  return out.str();
}

TEST(Reports, FileWithoutItems) {
  Validation v = WithItems({});
  EXPECT_EQ(Report(OutputTxt(), v, true), "---->\nValidation Results: 0 errors. Input: orders\n\nNo errors.\n<----\n");
  // CSV has no header line, so no items give no bytes at all.
  EXPECT_EQ(Report(OutputCsv(), v, true), "");
  EXPECT_EQ(Report(OutputHtml(), v, true),
            "<html><body>\n<p>Validation Results: <b>0</b> errors. Input: <b>orders</b></p><br /><br />\n\n"
            "<p>No errors.</p>\n</body></html>");
}

TEST(Reports, TextWithAndWithoutTrace) {
  Validation v = WithItems({Item("XX", {"US", "CA"}, {"N1*ST*ACME", "N4*X*IL*62701*XX"})});
  const std::string block =
      "Error Number: 1\nISA control number: 000000101\nGS control number: 101\nST control number: 0001\n"
      "Segment with error: N4\nMessage: Element 4 has a value that is not allowed.\n"
      "Error type: Element value not in list of allowed values\nValue: XX\nExpected value: [US CA]\n"
      "Error unique id: N4_ED_/N1/N4\nSegment index: 7\n";
  // With trace on, the entries follow the "__Error Trace:" heading, one per line, before the
  // item's closing blank line.
  EXPECT_EQ(Report(OutputTxt(), v, true), "---->\nValidation Results: 1 error. Input: orders\n\n" + block +
                                              "__Error Trace:\nN1*ST*ACME\nN4*X*IL*62701*XX\n\n<----\n");
  // Without trace, the item block is followed directly by its blank line and the end marker.
  EXPECT_EQ(Report(OutputConsole(), v, false),
            "---->\nValidation Results: 1 error. Input: orders\n\n" + block + "\n<----\n");

  // Two items say "errors"; a code missing from the table gives an empty
  // type; no expected values print as "[]".
  ReportItem odd = Item("", {}, {"N4"});
  odd.ErrCode = "ZZ";
  v.runtime.items.push_back(odd);
  const std::string two = Report(OutputTxt(), v, false);
  // find is used here, not full equality, so only the lines that differ for two items are checked.
  EXPECT_NE(two.find("Validation Results: 2 errors. Input: orders\n"), std::string::npos);
  EXPECT_NE(two.find("Error Number: 2\n"), std::string::npos);
  EXPECT_NE(two.find("Error type: \nValue: \nExpected value: []\n"), std::string::npos);
}

TEST(Reports, CsvQuotesEveryFieldAndDoublesQuotes) {
  // The first value holds a quote, a comma and a line feed, and one trace entry holds a quote;
  // each must stay within its field.
  Validation v = WithItems({Item("A\"B,C\nD", {}, {"N1*ST", "N4*A\"B"}), Item("XX", {"US"}, {"N4"})});
  EXPECT_EQ(Report(OutputCsv(), v, true),
            "\"orders\",\"000000101\",\"101\",\"0001\",\"N4\",\"Element 4 has a value that is not allowed.\","
            "\"Element value not in list of allowed values\",\"A\"\"B,C\nD\",\"7\",\"N1*ST|N4*A\"\"B\"\n"
            "\"orders\",\"000000101\",\"101\",\"0001\",\"N4\",\"Element 4 has a value that is not allowed.\","
            "\"Element value not in list of allowed values\",\"XX\",\"7\",\"N4\"\n");
  const std::string plain = Report(OutputCsv(), v, false);
  // Without trace, the last field is an empty quoted "".
  EXPECT_TRUE(plain.ends_with(",\"XX\",\"7\",\"\"\n")) << plain;

  // Python's csv module reads the fields back as they were.
  if (!sys::FindProgram("python3")) GTEST_SKIP() << "python3 is missing; the read-back is skipped";
  files::testing::TempDir dir;
  const std::string csv = dir.Write("r.csv", Report(OutputCsv(), v, true));
  const std::string script = dir.Write("read.py",
                                       "import csv, json, sys\n"
                                       "with open(sys.argv[1], newline='') as f:\n"
                                       "    print(json.dumps(list(csv.reader(f))))\n");
  // Python's csv reader parses the report, and its rows come back as JSON on the process output.
  auto got = sys::RunProcess({}, sys::ProcessSpec{"python3", {script, csv}, 4096});
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->ok()) << got->output;
  // Python reads back each field exactly as it was, with the doubled quotes undone and the line
  // feed kept inside the value.
  EXPECT_EQ(got->output,
            "[[\"orders\", \"000000101\", \"101\", \"0001\", \"N4\", \"Element 4 has a value that is not allowed.\", "
            "\"Element value not in list of allowed values\", \"A\\\"B,C\\nD\", \"7\", \"N1*ST|N4*A\\\"B\"], "
            "[\"orders\", \"000000101\", \"101\", \"0001\", \"N4\", \"Element 4 has a value that is not allowed.\", "
            "\"Element value not in list of allowed values\", \"XX\", \"7\", \"N4\"]]\n");
}

TEST(Reports, HtmlEscapesAndIsWellFormed) {
  // The value holds all five escaped characters; the trace holds a blank and angle brackets.
  Validation v = WithItems({Item("<b>&'\"", {}, {"N1*ST*A B", "N4*<x>"}), Item("XX", {"US", "CA"}, {"N4"})});
  v.InputFileBase = "a&b";
  const std::string html = Report(OutputHtml(), v, true);
  EXPECT_TRUE(html.starts_with(
      "<html><body>\n<p>Validation Results: <b>2</b> errors. Input: <b>a&amp;b</b></p><br /><br />\n\n"
      "<table width='100' border='0' bordercolor='#DDDDDD' cellpadding='3' cellspacing='0'>\n"
      "<tr bgcolor='#3A3A3A'>\n<td width='60'><font color='#FFFFFF'><b>1</b></font></td>\n</tr>\n</table>\n"));
  // The value is escaped, and an empty expected list is shown as "[]".
  EXPECT_NE(html.find("<td>&lt;b&gt;&amp;&#39;&#34;</td>\n<td>[]</td>"), std::string::npos);
  // Checks three things: the trace blank becomes &nbsp;, the last entry is drawn in red, and the
  // next item's table follows "</table>" with no line feed between them.
  EXPECT_NE(html.find("<td>Segment Index : 7. Error Trace</td>\n</tr>\n"
                      "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;N1*ST*A&nbsp;B</td></tr>\n"
                      "<tr><td><font color='#BB2424'>&nbsp;&nbsp;&nbsp;&nbsp;N4*&lt;x&gt;</font></td></tr>\n"
                      "</table><table width='100' "),
            std::string::npos)
      << html;
  EXPECT_TRUE(html.ends_with("</font></td></tr>\n</table></body></html>"));
  const std::string plain = Report(OutputHtml(), v, false);
  // Without trace, no trace table is written at all.
  EXPECT_EQ(plain.find("Error Trace"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("<td>[US CA]</td>\n</tr>\n</table></body></html>"));

  if (!sys::FindProgram("xmllint")) GTEST_SKIP() << "xmllint is missing; the well-formedness check is skipped";
  files::testing::TempDir dir;
  Validation none = WithItems({});
  // xmllint's HTML parser prints nothing for each page it takes without complaint: the traced
  // page, the plain page and the page without items.
  for (const std::string& page : {html, plain, Report(OutputHtml(), none, true)}) {
    const std::string file = dir.Write("r.html", page);
    auto got = sys::RunProcess({}, sys::ProcessSpec{"xmllint", {"--html", "--noout", file}, 4096});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok() && got->output.empty()) << got->output;
  }
}

}  // namespace
}  // namespace valid
