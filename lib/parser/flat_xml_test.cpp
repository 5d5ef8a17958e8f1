/*
 * Tests for the flat XML reader: each Scan yields a segment whose first element is the element
 * itself with its text, followed by its direct children, newest first. ScanNodes is checked
 * against Scan, a long value is checked as it passes from segment to segment, and malformed
 * documents are checked to yield no segment, only an error.
 */
#include "lib/parser/flat_xml.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace parser {
namespace {

// Every segment as "index name: elem=text elem=text ...".
std::vector<std::string> ReadAll(const std::string& doc, base::Error* err) {
  // The reader loads the whole stream on the first Scan, so the istringstream must outlive every
  // Scan below.
  std::istringstream in(doc);
  FlatXML r(in);
  std::vector<std::string> out;
  while (r.Scan()) {
    const Segment& s = r.Segment();
    std::string line = std::to_string(s.Index) + " " + s.Name + ":";
    for (const auto& e : s.Elems) line += " " + e.Name + "=" + e.Text;
    // FlatXML clears Text and Raw on every Scan and never fills them.
    EXPECT_TRUE(s.Text.empty());
    EXPECT_TRUE(s.Raw.empty());
    out.push_back(line);
  }
  *err = r.Err();
  return out;
}

TEST(FlatXMLTest, Segments) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> want;
  };
  // Children stand newest first: in "<r><a>1</a><b>2</b></r>" the segment of r reads "r= b=2 a=1",
  // and r is empty because it has no text run. In the pretty-printed case r keeps "\n  ", while
  // the "\n" after </a> is dropped because a already holds "1".
  const std::vector<Case> cases = {
      {"root with two children", "<r><a>1</a><b>2</b></r>", {"0 r: r= b=2 a=1", "1 a: a=1", "2 b: b=2"}},
      {"pretty-printed parent keeps its first blank run",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>1</a>\n</r>\n",
       {"0 r: r=\n   a=1", "1 a: a=1"}},
      {"text after a child that has none goes to the child", "<r><a/>tail<b>x</b>lost</r>",
       {"0 r: r= b=x a=tail", "1 a: a=tail", "2 b: b=x"}},
      {"grandchildren stay with their parent", "<r><l><x>1</x><y>2</y></l><l><x>3</x></l></r>",
       {"0 r: r= l= l=", "1 l: l= y=2 x=1", "2 x: x=1", "3 y: y=2", "4 l: l= x=3", "5 x: x=3"}},
      {"local names, entities and CDATA", "<p:r xmlns:p=\"u\"><p:a>a&amp;b&#x41;</p:a><c><![CDATA[<x>]]></c></p:r>",
       {"0 r: r= c=<x> a=a&bA", "1 a: a=a&bA", "2 c: c=<x>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err;
    // The Index counts from 0 in start-tag order, so a grandchild follows its parent before the
    // parent's next sibling.
    EXPECT_EQ(ReadAll(c.doc, &err), c.want);
    EXPECT_TRUE(err.ok()) << err.message();
  }
}

// ScanNodes yields what Scan does, as views that outlive the next element.
TEST(FlatXMLTest, NodesAreTheSegmentsAsViews) {
  std::string many = "<r>";
  // This builds 9001 elements, more than the 1008 entries of the store's doubling blocks. It also
  // uses 1500 distinct n names, more than the 1024 slots of the name cache, so slots are
  // overwritten and names found again by lookup.
  for (int i = 0; i < 3000; ++i) many += "<p><n" + std::to_string(i % 1500) + ">" + std::to_string(i) + "</n" + std::to_string(i % 1500) + "><q/></p>";
  many += "</r>";
  // The fourth document nests an element in one of the same name, and the last names an element
  // with non-ASCII bytes.
  const std::vector<std::string> docs = {
      "<r><a>1</a><b>2</b></r>",
      "<r>\n  <a>1</a>\n</r>\n",
      "<r><a/>tail<b>x</b>lost</r>",
      "<r><l><x>1</x><y>2</y></l><l><x>3</x></l><a><a>in</a></a></r>",
      "<p:r xmlns:p=\"u\"><p:a>a&amp;b</p:a><c><![CDATA[<x>]]></c><\xC3\xA9>e</\xC3\xA9></p:r>",
      many,
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 60));
    std::vector<std::string> want;
    {
      std::istringstream in(doc);
      FlatXML r(in);
      while (r.Scan()) {
        const Segment& s = r.Segment();
        std::string line = s.Name + ":";
        // Elems[0] is skipped because ScanNodes reports only the children in kids.
        for (std::size_t i = 1; i < s.Elems.size(); ++i) line += " " + s.Elems[i].Name + "=" + s.Elems[i].Text;
        want.push_back(line);
      }
      ASSERT_TRUE(r.Err().ok()) << r.Err().message();
    }
    std::istringstream in(doc);
    FlatXML r(in);
    std::string_view name;
    std::vector<FlatXML::Node> kids;
    std::vector<std::pair<std::string_view, std::vector<FlatXML::Node>>> all;
    while (r.ScanNodes(&name, &kids)) all.emplace_back(name, kids);
    ASSERT_TRUE(r.Err().ok()) << r.Err().message();
    std::vector<std::string> got;
    for (const auto& [n, ks] : all) {
      std::string line = std::string(n) + ":";
      for (const auto& k : ks) line += " " + std::string(k.Name) + "=" + std::string(k.Text);
      got.push_back(line);
    }
    EXPECT_EQ(got, want);
  }
}

// A value is lent to each segment that shows it and comes back whole: the
// parent's segment, then its own.
TEST(FlatXMLTest, LongValuesInEverySegmentThatShowsThem) {
  // This value is far too long for short-string storage, so it must be swapped into r's segment,
  // given back, and then swapped into a's segment intact.
  const std::string v(300000, 'v');
  base::Error err;
  EXPECT_EQ(ReadAll("<r><a>" + v + "</a><b>2</b></r>", &err),
            (std::vector<std::string>{"0 r: r= b=2 a=" + v, "1 a: a=" + v, "2 b: b=2"}));
  EXPECT_TRUE(err.ok()) << err.message();
}

TEST(FlatXMLTest, LoadErrorsYieldNoSegment) {
  struct Case {
    std::string doc;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"<r>\n<a></b></r>", "XML syntax error on line 2: element <a> closed by </b>"},
      {"<r>&nbsp;</r>", "XML syntax error on line 1: undefined entity &nbsp;"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
       "XML syntax error on line 1: encoding \"ISO-8859-1\" declared but only UTF-8 is read"},
      {"<r><a>1</a>", "XML syntax error on line 1: unexpected EOF"},
      {"", "XML syntax error on line 1: no root element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    base::Error err;
    EXPECT_TRUE(ReadAll(c.doc, &err).empty());
    EXPECT_EQ(err.message(), c.err);
  }
}

}  // namespace
}  // namespace parser
