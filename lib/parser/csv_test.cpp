/*
 * Tests the CSV reader through ReadAll, which flattens each segment into its index, raw text and
 * element names and returns the final error message. Cases cover the default comma, a tab
 * delimiter where a blank line yields no record and records differ in length, only the first
 * delimiter character counting, SetSep before the first Scan, quoted fields, and two quoting
 * errors.
 */
#include "lib/parser/csv.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace parser {
namespace {

// Every segment as "index raw names", and the error at the end.
std::vector<std::string> ReadAll(const std::string& input, std::string_view sep, std::string* err,
                                 std::string_view set_sep = "") {
  std::istringstream in(input);
  CSV r(in, sep);
  r.SetSep(set_sep);
  std::vector<std::string> out;
  while (r.Scan()) {
    const Segment& s = r.Segment();
    std::string line = std::to_string(s.Index) + " " + s.Raw + " ";
    for (const auto& e : s.Elems) line += e.Name + ",";
    // CSV segments never get a name or text of their own, only elements.
    EXPECT_TRUE(s.Name.empty());
    EXPECT_TRUE(s.Text.empty());
    out.push_back(line);
  }
  *err = r.Err().message();
  return out;
}

TEST(CSVTest, Records) {
  struct Case {
    const char* name;
    std::string input;
    std::string sep;
    std::string set_sep;
    std::vector<std::string> want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"three fields", "a,b,c\n", "", "", {"1 a|b|c 0,1,2,"}, ""},
      {"tab delimiter, records of different length", "a\tb\tc\r\n\r\nd\n", "\t", "",
       {"1 a|b|c 0,1,2,", "2 d 0,"}, ""},
      {"only the first character counts", "a;b,c\n", ";,", "", {"1 a|b,c 0,1,"}, ""},
      {"SetSep before reading", "a;b\n", ",", ";", {"1 a|b 0,1,"}, ""},
      {"quoted fields keep delimiters, line breaks and quotes; leading blanks stay",
       "\"x,y\",\"l1\nl2\",\"q\"\"\", b\n", "", "", {"1 x,y|l1\nl2|q\"| b 0,1,2,3,"}, ""},
      {"quote inside an unquoted field", "a,b\"c\n", "", "", {}, "bare"},
      {"unclosed quote", "a,\"b\n", "", "", {}, "extraneous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(ReadAll(c.input, c.sep, &err, c.set_sep), c.want);
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Errors are matched by a substring of the message, e.g. "bare" for a quote inside an
      // unquoted field, with no records expected.
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace parser
