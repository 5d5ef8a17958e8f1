#include "lib/xml/reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace xml {
namespace {

// A stream buffer that hands out at most `piece` bytes per read, so that
// the reader meets every cut of its input.
class Pieces : public std::streambuf {
 public:
  Pieces(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const std::size_t k = std::min({static_cast<std::size_t>(n), piece_, data_.size() - at_});
    data_.copy(s, k, at_);
    at_ += k;
    return static_cast<std::streamsize>(k);
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The tokens of a document as "<name", "</name", "'text'" and, last, the
// error text when there is one; read whole, or `piece` bytes at a time.
std::vector<std::string> Tokens(const std::string& doc, std::size_t piece = 0) {
  std::istringstream whole(doc);
  Pieces pieces(doc, piece);
  std::istream cut(&pieces);
  Reader r(piece == 0 ? static_cast<std::istream&>(whole) : cut);
  std::vector<std::string> out;
  while (r.Next()) {
    const Token& t = r.token();
    switch (t.kind) {
      case Kind::StartElement: {
        std::string s = "<" + t.name;
        for (const auto& a : t.attrs) s += " " + a.name + "=" + a.value;
        out.push_back(s);
        break;
      }
      case Kind::EndElement:
        out.push_back("</" + t.name);
        break;
      case Kind::CharData:
        out.push_back("'" + t.text + "'");
        break;
    }
  }
  EXPECT_FALSE(r.Next());
  if (r.Err()) out.push_back(r.Err().message());
  return out;
}

using V = std::vector<std::string>;

TEST(ReaderTest, Tokens) {
  struct Case {
    std::string doc;
    V want;
  };
  const std::vector<Case> cases = {
      {"<r/>", {"<r", "</r"}},
      {"<?xml version=\"1.0\"?>\n<p:r a=\"1\" q:b='x&amp;y'>t<x/></p:r>\n",
       {"'\n'", "<r a=1 b=x&y", "'t'", "<x", "</x", "</r", "'\n'"}},
      {"<r>a<!-- c -->b<?pi?>c<![CDATA[d]]></r>", {"<r", "'a'", "'b'", "'c'", "'d'", "</r"}},
      {"<r>a\r\nb\rc</r>", {"<r", "'a\nb\nc'", "</r"}},
      {"<r a=\"x\ty\r\nz&#10;\"/>", {"<r a=x y z\n", "</r"}},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", {"<r", "</r"}},
      {"<r>\n\n<a>\n</b></r>", {"<r", "'\n\n'", "<a", "'\n'", "XML syntax error on line 4: element <a> closed by </b>"}},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", {"<r", "XML syntax error on line 1: undefined entity &e;"}},
      {"<r>\xc3</r>", {"<r", "XML syntax error on line 1: invalid UTF-8"}},
      {"<r></r><r/>", {"<r", "</r", "XML syntax error on line 1: extra content at the end of the document"}},
      {"<?xml version=\"1.0\" encoding=\"latin1\"?><r/>",
       {"XML syntax error on line 1: encoding \"latin1\" declared but only UTF-8 is read"}},
      {"<r a=\"1\" p:b=\"2\" a='3'/>", {"XML syntax error on line 1: attribute a redefined"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(Tokens(c.doc), c.want);
    for (const std::size_t piece : {1, 2, 3, 7}) EXPECT_EQ(Tokens(c.doc, piece), c.want) << piece;
  }
}

// Texts and names are taken a run at a time: line ends are normalised and
// counted wherever a read ends (a CR last in one read, its LF first in the
// next), characters of several bytes and references cut anywhere stay
// whole, and the line of an error is where it stands.
TEST(ReaderTest, RunsCutAnywhere) {
  std::string big = "<r>", text;
  for (int i = 0; i < 30000; ++i) {
    big += "ab\r\ncd\re\nf\xc3\xa9&amp;";
    text += "ab\ncd\ne\nf\xc3\xa9&";
  }
  big += "</r>";
  const V want_big = {"<r", "'" + text + "'", "</r"};
  struct Case {
    std::string doc;
    V want;
  };
  const std::vector<Case> cases = {
      {big, want_big},
      {"<\xc3\xa9l\xc3\xa9-x.y>caf\xc3\xa9</\xc3\xa9l\xc3\xa9-x.y>", {"<\xc3\xa9l\xc3\xa9-x.y", "'caf\xc3\xa9'", "</\xc3\xa9l\xc3\xa9-x.y"}},
      {"<r>a\r\nb\rc\n\r\n\x01</r>", {"<r", "XML syntax error on line 5: illegal character code U+0001"}},
      {"<r>a]]>b</r>", {"<r", "XML syntax error on line 1: \"]]>\" not allowed in character data"}},
      {"<r>a]b]]c</r>", {"<r", "'a]b]]c'", "</r"}},
      {"<r\r\n\r\n/>\r\n<x/>", {"<r", "</r", "'\n'", "XML syntax error on line 4: extra content at the end of the document"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 40));
    EXPECT_EQ(Tokens(c.doc), c.want);
    for (const std::size_t piece : {1, 2, 3, 7, 4096}) EXPECT_EQ(Tokens(c.doc, piece), c.want) << piece;
  }
}

// A tag of many attributes is read whole, and a name given twice is found
// however far apart the two stand.
TEST(ReaderTest, ManyAttributes) {
  std::string tag = "<r";
  for (int i = 0; i < 50000; ++i) tag += " a" + std::to_string(i) + "=\"v\"";
  auto ok = Tokens(tag + "/>");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[1], "</r");
  auto twice = Tokens(tag + " a7=\"w\"/>");
  EXPECT_EQ(twice, V{"XML syntax error on line 1: attribute a7 redefined"});
}

// Documents whose names say whether they are well-formed ("good-") or not
// ("bad-"); where xmllint is at hand it must give the same verdict.
TEST(ReaderTest, CorpusAgreesWithXmllint) {
  const std::filesystem::path dir = std::filesystem::path(VN_SOURCE_DIR) / "testdata" / "corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u);
#ifndef VN_XMLLINT
  std::cout << "[ NOTE ] xmllint is not available to this build; "
               "checking the corpus against its file names only\n";
#endif
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(f, std::ios::binary);
    Reader r(in);
    while (r.Next()) {
    }
    const bool ours = r.Err().ok();
    EXPECT_EQ(ours, name.rfind("good-", 0) == 0) << r.Err().message();
#ifdef VN_XMLLINT
    const std::string cmd = std::string("'") + VN_XMLLINT + "' --noout '" + f.string() + "' >/dev/null 2>&1";
    const bool theirs = std::system(cmd.c_str()) == 0;
    EXPECT_EQ(ours, theirs) << "xmllint disagrees; ours: " << r.Err().message();
#endif
  }
}

TEST(EscapeTextTest, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {std::string("nul\0x", 5), "nul\xef\xbf\xbdx"},
      {"\xef\xbf\xbe", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace xml
