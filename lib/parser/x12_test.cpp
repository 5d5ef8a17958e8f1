#include "lib/parser/x12.hpp"
#include "lib/parser/trickle_testing.hpp"

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parser {
namespace {

using ::testing::ElementsAre;

// A 106-byte ISA with the given separators (element, component, terminator).
std::string Isa(char e = '*', char c = ':', char t = '~') {
  std::string s = "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       "
                  "*200101*1253*U*00401*000000001*0*P*:~";
  for (char& b : s) {
    if (b == '*') b = e;
  }
  s[104] = c;
  s[105] = t;
  return s;
}

struct Read {
  std::vector<std::string> raws;  // Raw of every segment
  std::vector<std::string> names;
  std::string crlf;
  base::Error err;
};

Read ReadAll(const std::string& input) {
  std::istringstream in(input);
  X12 r(in);
  Read out;
  while (r.Scan()) {
    out.raws.push_back(r.Segment().Raw);
    out.names.push_back(r.Segment().Name);
    EXPECT_EQ(r.Segment().Index, static_cast<int>(out.raws.size()));
    EXPECT_EQ(r.Segment().Text, r.Segment().Name);
  }
  EXPECT_FALSE(r.Scan());  // stays at the end
  out.crlf = std::string(r.Crlf());
  out.err = r.Err();
  return out;
}

const std::string kGroup = "GS*PO*S*R*20200101*1253*1*X*004010~ST*850*0001~BEG*00*SA*1~SE*3*0001~GE*1*1~IEA*1*000000001~";

// Puts `sep` after every terminator of `body`.
std::string WithLineEnds(const std::string& body, const std::string& sep) {
  std::string out;
  for (char b : body) {
    out.push_back(b);
    if (b == '~') out += sep;
  }
  return out;
}

TEST(X12Test, LineEndRuns) {
  struct Case {
    const char* name;
    std::string input;
    std::string crlf;
    std::vector<std::string> names;
  };
  const std::vector<std::string> full = {"ISA", "GS", "ST", "BEG", "SE", "GE", "IEA"};
  const std::vector<Case> cases = {
      {"no line ends", Isa() + kGroup, "", full},
      {"LF", WithLineEnds(Isa() + kGroup, "\n"), "\n", full},
      {"CR LF", WithLineEnds(Isa() + kGroup, "\r\n"), "\r\n", full},
      {"CR LF twice at the end", WithLineEnds(Isa() + kGroup, "\r\n") + "\r\n", "\r\n", full},
      {"blanks after the end", Isa() + kGroup + " \t\n", "", full},
      // A TA1 right after the ISA keeps all its bytes.
      {"TA1 without line ends", Isa() + "TA1*000000001*200101*1253*A*000~IEA*0*000000001~", "",
       {"ISA", "TA1", "IEA"}},
      {"TA1 with LF", WithLineEnds(Isa() + "TA1*000000001*200101*1253*A*000~IEA*0*000000001~", "\n"),
       "\n", {"ISA", "TA1", "IEA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = ReadAll(c.input);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.crlf, c.crlf);
    EXPECT_EQ(r.names, c.names);
    // Raw never holds the terminator or the line end.
    for (const auto& raw : r.raws) {
      EXPECT_EQ(raw.find_first_of("~\r\n"), std::string::npos) << raw;
    }
  }
}

// The interchange of kGroup with the terminator `term` (one byte or a UTF-8
// character), `after[i]` after the i-th terminator (the last one repeated
// for the rest), and `before` ahead of the ISA.
std::string Framed(const std::string& term, std::vector<std::string> after, const std::string& before = "") {
  std::string isa = Isa();
  isa[105] = term[0];
  std::string out = before + isa.substr(0, 105) + term + after[0];
  std::size_t i = 1;
  for (char b : kGroup) {
    if (b != '~') {
      out.push_back(b);
      continue;
    }
    out += term + after[std::min(i++, after.size() - 1)];
  }
  return out;
}

// Whatever stands between the segments, each segment reads as its own bytes:
// a terminator written as a multi-byte character, missing or extra line
// breaks, indentation, blanks before a line break, a byte-order mark.
TEST(X12Test, BytesBetweenSegments) {
  const std::string ellipsis = "\xE2\x80\xA6", o_umlaut = "\xC3\x96";
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string input;
    std::string crlf;
  };
  const std::vector<Case> cases = {
      {"ellipsis terminator, CR LF", Framed(ellipsis, {"\r\n"}), "\x80\xA6\r\n"},
      {"ellipsis terminator, no line ends", Framed(ellipsis, {""}), "\x80\xA6"},
      {"ellipsis terminator, one line end missing", Framed(ellipsis, {"\n", "\n", "", "\n"}), "\x80\xA6\n"},
      {"umlaut terminator, LF", Framed(o_umlaut, {"\n"}), "\x96\n"},
      {"one line end missing", Framed("~", {"\n", "\n", "", "\n"}), "\n"},
      {"no line end after the ISA only", Framed("~", {"", "\r\n"}), ""},
      {"indented", Framed("~", {"\n  ", "\n  ", "\n\t", "\n    ", "\n"}), "\n  "},
      {"blank before the line end", Framed("~", {" \r\n", "\r\n", " \r\n"}), " \r\n"},
      {"blank lines", Framed("~", {"\n", "\n\n", "\r\n\r\n\r\n"}), "\n"},
      {"byte-order mark", Framed("~", {"\r\n"}, bom), "\r\n"},
      {"byte-order mark, umlaut terminator", Framed(o_umlaut, {"\r\n"}, bom), "\x96\r\n"},
  };
  std::vector<std::string> want = {Isa().substr(0, 105)};
  for (std::size_t at = 0, end; (end = kGroup.find('~', at)) != std::string::npos; at = end + 1) {
    want.push_back(kGroup.substr(at, end - at));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = ReadAll(c.input);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.crlf, c.crlf);
    ASSERT_EQ(r.raws.size(), want.size());
    EXPECT_EQ(r.raws[0], want[0].substr(0, 105));
    for (std::size_t i = 1; i < want.size(); ++i) EXPECT_EQ(r.raws[i], want[i]);
    EXPECT_EQ(r.names, (std::vector<std::string>{"ISA", "GS", "ST", "BEG", "SE", "GE", "IEA"}));
  }
}

// Only the run, the rest of the terminator and blanks are dropped before a
// tag; any other byte is the segment's.
TEST(X12Test, LineEndSkip) {
  struct Case {
    std::string run;
    std::size_t tail;
    std::string chunk;
    std::size_t skip;
  };
  const std::vector<Case> cases = {
      {"\n", 0, "\nST", 1},
      {"\n", 0, "ST", 0},
      {"\n", 0, "\r\n \tST", 4},
      {"\r\n", 0, "\nST", 1},
      {"\x80\xA6\r\n", 2, "\x80\xA6\r\nST", 4},
      {"\x80\xA6\r\n", 2, "\x80\xA6ST", 2},
      {"\x80\xA6\r\n", 2, "\x80ST", 0},
      {"\x80\xA6\r\n", 2, "\r\nST", 2},
      {"XY", 0, "XYST", 2},
      {"XY", 0, "XST", 0},
      {"", 0, "", 0},
      {"\n", 0, "\n \n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(LineEnd(c.run, c.tail).Skip(c.chunk), c.skip);
  }
  // Detection stops at GS or TA1 within four bytes; failing that it takes
  // only line ends and the terminator's rest.
  std::string isa = Isa();
  EXPECT_EQ(DetectLineEnd(isa + "\r\nGS*").Run(), "\r\n");
  EXPECT_EQ(DetectLineEnd(isa + "ABCDGS*").Run(), "ABCD");
  EXPECT_EQ(DetectLineEnd(isa + "\nTA1*").Run(), "\n");
  EXPECT_EQ(DetectLineEnd(isa + "\nST*8").Run(), "\n");
  EXPECT_EQ(DetectLineEnd(isa + "ST*8").Run(), "");
  EXPECT_EQ(DetectLineEnd(isa + "\n\n\n\n\nGS").Run(), "\n\n\n\n");
  isa[105] = '\xE2';
  const LineEnd l = DetectLineEnd(isa + "\x80\xA6\nST*1");
  EXPECT_EQ(l.Run(), "\x80\xA6\n");
  EXPECT_EQ(l.Tail(), 2u);
  EXPECT_EQ(BomLength("\xEF\xBB\xBFISA"), 3u);
  EXPECT_EQ(BomLength("\xEF\xBBISA"), 0u);
}

// No input is long enough to overflow the segment count.
static_assert(sizeof(Segment::Index) >= 8);

TEST(X12Test, RawAndLastSegments) {
  const std::string gs = "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010";
  struct Case {
    const char* name;
    std::string tail;               // after the ISA, the GS and their LFs
    std::vector<std::string> raws;  // after the ISA and the GS
  };
  const std::vector<Case> cases = {
      {"unterminated last segment", "GE*1*1~\nIEA*1*000000001", {"GE*1*1", "IEA*1*000000001"}},
      {"unterminated blank tail", "GE*1~\n \n", {"GE*1"}},
      // Two terminators with only the line end between: an empty segment.
      {"empty segment", "ST*1~\n~\nGE*1~\n", {"ST*1", "", "GE*1"}},
      // A doubled terminator is shorter than the line end; it is kept whole
      // and the input goes on.
      {"doubled terminator", "ST*1~~\nGE*1~\n", {"ST*1", "", "GE*1"}},
      {"ends with element separator", "N1*ST*~\n", {"N1*ST*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = ReadAll(Isa() + "\n" + gs + "~\n" + c.tail);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    ASSERT_GE(r.raws.size(), 2u);
    EXPECT_EQ(r.raws[0], Isa().substr(0, 105));
    EXPECT_EQ(r.raws[1], gs);
    EXPECT_EQ(std::vector<std::string>(r.raws.begin() + 2, r.raws.end()), c.raws);
  }
}

TEST(X12Test, DetectionErrors) {
  struct Case {
    const char* name;
    std::string input;
    const base::Error* want;
  };
  const std::vector<Case> cases = {
      {"empty", "", &ErrNoX12Seps},
      {"short", Isa().substr(0, 124), &ErrNoX12Seps},
      {"not ISA", "GS*" + Isa().substr(3) + kGroup, &ErrNoISA},
      {"binary", std::string(200, '\xff'), &ErrNoISA},
      // Byte 105 is not the terminator: the ISA is one byte short (ISA06
      // of 14) or long (ISA08 of 16), with its terminator at 104 or 106.
      {"ISA one byte short", Isa().substr(0, 49) + Isa().substr(50) + "\n" + kGroup, &ErrBadISA},
      {"ISA one byte long", Isa().substr(0, 68) + " " + Isa().substr(68) + "\n" + kGroup, &ErrBadISA},
      // Sixteen separators are there, but an element separator took the
      // place of a byte of ISA13.
      {"seventeen elements", Isa().substr(0, 95) + "*" + Isa().substr(96) + kGroup, &ErrBadISA},
      {"terminator inside the header", Isa().substr(0, 8) + "~" + Isa().substr(9) + kGroup, &ErrBadISA},
      {"component separator is the terminator", Isa('*', '~', '~') + kGroup, &ErrBadISA},
      {"component separator is the element separator", Isa('*', '*', '~') + kGroup, &ErrBadISA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    X12 r(in);
    EXPECT_FALSE(r.Scan());
    EXPECT_FALSE(r.Scan());
    EXPECT_TRUE(base::Is(r.Err(), *c.want)) << r.Err().message();
  }
  EXPECT_EQ(ErrNoX12Seps.message(), "parser: failed detect EDI X12 separators, file is too short");
  EXPECT_EQ(ErrNoISA.message(), "parser: file does not start with ISA");
  // Values of odd widths that keep the layout are read as they stand.
  std::string wide = Isa();
  wide.replace(35, 18, "SENDER        *ZZZ");  // ISA06 of 14, ISA07 of 3
  Read r = ReadAll(wide + kGroup);
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.names.size(), 7u);
}

// A long segment read for the translation keeps only the start of its Raw,
// and its elements are those of any reading; its longest element is handed
// out without a copy.
TEST(X12Test, LongSegmentsClipped) {
  const std::string a(200000, 'a'), b(1500000, 'b');
  const std::string input = Isa() + "\nGS*PO*S*R*20200101*1253*1*X*004010~\nBIN*3*" + a + "*x:y*" + b +
                            "*z~\nSE*1*1~\nGE*1*1~\nIEA*1*1~\n";
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle);
    std::istringstream in_plain(input), in_clip(input);
    parser::testing::Trickle slow(input, 3000);
    X12 plain(in_plain);
    std::istream slow_in(&slow);
    X12 clipped(trickle ? slow_in : in_clip);
    clipped.ClipLongSegments();
    int n = 0;
    while (plain.Scan()) {
      ASSERT_TRUE(clipped.Scan());
      ++n;
      const Segment& want = plain.Segment();
      const Segment& got = clipped.Segment();
      EXPECT_EQ(got.Name, want.Name);
      EXPECT_EQ(got.Elems, want.Elems) << want.Name;
      if (want.Name != "BIN") {
        EXPECT_EQ(got.Raw, want.Raw);
        continue;
      }
      EXPECT_EQ(got.Raw, want.Raw.substr(0, X12::kClippedRaw));
      ASSERT_EQ(got.Elems.size(), 7u);
      EXPECT_EQ(clipped.TakeText(5), b);
      EXPECT_EQ(clipped.Segment().Elems[5].Text, "");
      EXPECT_EQ(clipped.TakeText(99), "");
    }
    EXPECT_FALSE(clipped.Scan());
    EXPECT_TRUE(clipped.Err().ok()) << clipped.Err().message();
    EXPECT_EQ(n, 6);
  }
}

// A long segment is read a second time at its size; where the input grew
// in between, what it holds then is read on to the terminator.
TEST(X12Test, LongSegmentOfAnInputThatChanges) {
  const std::string head = Isa() + "\nGS*PO*S*R*20200101*1253*1*X*004010~\nBIN*1*";
  const std::string tail = "~\nSE*1*1~\n";
  struct Changing : std::stringbuf {
    std::string later;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
      if (!later.empty()) {
        str(later);
        later.clear();
      }
      return std::stringbuf::seekpos(pos, which);
    }
  };
  for (const std::size_t grown : {0u, 1u, 5000u}) {
    SCOPED_TRACE(grown);
    Changing buf;
    buf.str(head + std::string(2u << 20, 'x') + tail);
    if (grown > 0) buf.later = head + std::string((2u << 20) + grown, 'x') + tail;
    std::istream in(&buf);
    X12 r(in);
    r.ClipLongSegments();
    std::vector<std::string> names;
    std::size_t len = 0;
    while (r.Scan()) {
      names.push_back(r.Segment().Name);
      if (r.Segment().Name == "BIN") len = r.Segment().Elems.at(2).Text.size();
    }
    EXPECT_TRUE(r.Err().ok()) << r.Err().message();
    EXPECT_EQ(names, (std::vector<std::string>{"ISA", "GS", "BIN", "SE"}));
    EXPECT_EQ(len, (2u << 20) + grown);
  }
}

// A second reading from Offset() goes on with the same segments, split
// with the separators and line end the first reading found.
TEST(X12Test, SecondReadingGoesOnFromOffset) {
  const std::string input = Framed("\xC3\x96", {"\r\n"}) + "TRAILING*1";
  for (int first = 1; first <= 6; ++first) {
    SCOPED_TRACE(first);
    std::istringstream in(input);
    X12 r(in);
    for (int i = 0; i < first; ++i) ASSERT_TRUE(r.Scan());
    std::istringstream again(input);
    again.seekg(r.Offset());
    X12 ahead(again, r);
    while (ahead.Scan()) {
      ASSERT_TRUE(r.Scan());
      EXPECT_EQ(ahead.Segment().Index, r.Segment().Index);
      EXPECT_EQ(ahead.Segment().Raw, r.Segment().Raw);
      EXPECT_EQ(ahead.Segment().Elems, r.Segment().Elems);
    }
    EXPECT_FALSE(r.Scan());
    EXPECT_EQ(r.Segment().Raw, "TRAILING*1");
  }
}

TEST(X12Test, SeparatorsFromTheHeader) {
  std::string input = Isa('|', '^', '\n') + "GS|A^B|C\nIEA|1|000000001\n";
  std::istringstream in(input);
  X12 r(in);
  ASSERT_TRUE(r.Scan());
  EXPECT_EQ(r.Separators().segment, '\n');
  EXPECT_EQ(r.Separators().element, '|');
  EXPECT_EQ(r.Separators().subelement, '^');
  EXPECT_EQ(r.Segment().Elems.size(), 17u);
  EXPECT_EQ(r.Segment().Elems[16].Name, "16:0");
  EXPECT_EQ(r.Segment().Elems[16].Text, "^");
  ASSERT_TRUE(r.Scan());
  EXPECT_EQ(r.Segment().Raw, "GS|A^B|C");
  EXPECT_THAT(r.Segment().ElemsRaw(), ElementsAre("GS", "A", "B", "C"));
  ASSERT_TRUE(r.Scan());
  EXPECT_EQ(r.Segment().Name, "IEA");
  EXPECT_FALSE(r.Scan());
  EXPECT_TRUE(r.Err().ok());
}

// Each interchange is read by the separators of its own ISA; one the
// reader cannot read so ends the input with an error naming the byte where
// it starts.
TEST(X12Test, EachInterchangeByItsOwnSeparators) {
  const std::string first = Isa() + "\n" + WithLineEnds(kGroup, "\n");
  std::string second = Isa('|', '^', '!') + "\r\nGS|PO|S|R|20200101|1253|2|X|004010!\r\nST|850|0002!\r\n"
                       "BEG|00|SA|1^2!\r\nSE|3|0002!\r\nGE|1|2!\r\nIEA|1|000000002!\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> names;  // empty: the reading fails
    std::string err;                 // after "parser: the interchange that starts at byte N "
  };
  const std::vector<std::string> both = {"ISA", "GS", "ST", "BEG", "SE", "GE", "IEA",
                                         "ISA", "GS", "ST", "BEG", "SE", "GE", "IEA"};
  const std::string at = std::to_string(first.size());
  const std::vector<Case> cases = {
      {"other separators", first + second, both, ""},
      {"a byte-order mark and blanks before the second", first + " \t\n\xEF\xBB\xBF" + second, both, ""},
      {"the same separators without IEA before",
       Isa() + "GS*PO*S*R*20200101*1253*1*X*004010~GE*0*1~" + Isa() + "IEA*0*000000001~",
       {"ISA", "GS", "GE", "ISA", "IEA"}, ""},
      {"the second cut in its header", first + second.substr(0, 80), {},
       "parser: the interchange that starts at byte " + at + " ends within its ISA header"},
      {"the second of the wrong length", first + second.substr(0, 40) + second.substr(41), {},
       "parser: the interchange that starts at byte " + at +
           " has an ISA header without its fixed layout, so its separators cannot be found"},
      {"other separators without IEA before", first.substr(0, first.size() - 17) + second, {},
       "parser: the interchange that starts at byte " + std::to_string(first.size() - 17) +
           " has an ISA header that is not of the separators in use, and no IEA before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadAll(c.input);
    EXPECT_EQ(r.err.message(), c.err);
    if (!c.names.empty()) {
      EXPECT_EQ(r.names, c.names);
    }
    if (c.err.empty() && c.names == both) {
      EXPECT_EQ(r.raws[7], Isa('|', '^', '!').substr(0, 105));
      EXPECT_EQ(r.raws[10], "BEG|00|SA|1^2");
      EXPECT_EQ(r.crlf, "\r\n");
    }
  }
  // The elements of the second interchange, and a second reading from
  // within the first.
  std::istringstream in(first + second);
  X12 r(in);
  while (r.Scan() && r.Segment().Index < 6) {
  }
  std::istringstream again(first + second);
  again.seekg(r.Offset());
  X12 ahead(again, r);
  while (r.Scan()) {
    ASSERT_TRUE(ahead.Scan());
    EXPECT_EQ(ahead.Segment().Elems, r.Segment().Elems);
    if (r.Segment().Name == "ISA") {
      EXPECT_EQ(r.Segment().Elems.size(), 17u);
      EXPECT_EQ(r.Segment().Elems[16].Text, "^");
    }
    if (r.Segment().Name == "BEG") {
      EXPECT_THAT(r.Segment().ElemsRaw(), ElementsAre("BEG", "00", "SA", "1", "2"));
    }
  }
  EXPECT_FALSE(ahead.Scan());
  EXPECT_TRUE(r.Err().ok());
  EXPECT_EQ(r.Separators().segment, '!');
}

TEST(X12Test, SegmentLongerThanTheBuffer) {
  const std::string big = "MSG*" + std::string(3 * X12::kBufferSize + 17, 'x');
  Read r = ReadAll(Isa() + "\r\n" + big + "~\r\nIEA*1~\r\n");
  EXPECT_TRUE(r.err.ok());
  ASSERT_EQ(r.raws.size(), 3u);
  EXPECT_EQ(r.raws[1], big);
  EXPECT_EQ(r.raws[2], "IEA*1");
}

// The reader reuses element storage from segment to segment (by tag, with a
// limit on the number of tags kept); whatever came before, a segment's
// elements are those of splitting its Raw afresh.
TEST(X12Test, ElementsDoNotDependOnEarlierSegments) {
  std::string input = Isa() + "\n";
  for (int i = 0; i < 300; ++i) {
    std::string tag = "SDQ";
    if (i % 3 != 0) tag = std::string("T").append(std::to_string(i % 97));
    input += tag + "*A" + (i % 2 ? ":X:Y" : "") + "*" + std::string(static_cast<std::size_t>(i % 23), 'v') +
             (i % 5 ? "*B:C*" : "") + "~\n";
  }
  std::istringstream in(input);
  X12 r(in);
  int n = 0;
  while (r.Scan()) {
    ++n;
    const Segment& s = r.Segment();
    EXPECT_EQ(s.Elems, extract(s.Raw, '*', ':', '\0', n == 1)) << s.Raw;
  }
  EXPECT_EQ(n, 301);
  EXPECT_TRUE(r.Err().ok());
}

// Read without elements, every segment has the Index, Name, Text and Raw
// it has read whole: tags of any length, escaped separators, components
// right after the tag, segments without separators.
TEST(X12Test, SkipElementsKeepsTheRest) {
  std::string input = Isa() + "\n";
  for (const std::string& seg :
       {std::string("N1*ST"), std::string("LONGTAG12*X"), std::string("SV1:HC*1"), std::string(""),
        std::string("A\0*B*C", 6), std::string("NOSEPARATORS"), std::string("SHORT"), std::string("LX*1:2"),
        std::string("\0*X", 3), std::string("ABCDEFG*1"), std::string("ABCDEFGH")}) {
    input += seg + "~\n";
  }
  for (const std::string& in : {input, Isa(':', '*') + "GS:1*2~"}) {
    std::istringstream whole_in(in), tags_in(in);
    X12 whole(whole_in), tags(tags_in);
    tags.SkipElements();
    while (whole.Scan()) {
      ASSERT_TRUE(tags.Scan());
      EXPECT_EQ(tags.Segment().Index, whole.Segment().Index);
      EXPECT_EQ(tags.Segment().Name, whole.Segment().Name) << whole.Segment().Raw;
      EXPECT_EQ(tags.Segment().Text, whole.Segment().Text);
      EXPECT_EQ(tags.Segment().Raw, whole.Segment().Raw);
      EXPECT_TRUE(tags.Segment().Elems.empty());
    }
    EXPECT_FALSE(tags.Scan());
  }
}

using parser::testing::Trickle;

// Segments of every length from 0 to 150 bytes put terminators, separators
// and segments that span two buffers at every offset of the buffer; read
// whole or a few bytes at a time, each segment is its own bytes, split as
// extract splits them.
TEST(X12Test, SegmentsAtEveryBufferOffset) {
  std::string input = Isa() + "\r\n";
  std::vector<std::string> want = {Isa().substr(0, 105)};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t len = 0; len <= 150; ++len) {
      std::string seg = std::string("S").append(std::to_string(len % 7));
      while (seg.size() < len) seg.push_back("ab*c:d**x"[(seg.size() * 5 + len) % 9]);
      seg.resize(len);
      input += seg + "~\r\n";
      want.push_back(seg);
    }
  }
  ASSERT_GT(input.size(), 4 * X12::kBufferSize);
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    Trickle trickle(input, piece == 0 ? input.size() : piece);
    std::istream in(&trickle);
    X12 r(in);
    std::vector<std::string> raws;
    while (r.Scan()) {
      const Segment& s = r.Segment();
      raws.push_back(s.Raw);
      EXPECT_EQ(s.Elems, extract(s.Raw, '*', ':', '\0', raws.size() == 1)) << s.Raw;
      EXPECT_EQ(s.Name, s.Elems[0].Text) << s.Raw;
    }
    EXPECT_TRUE(r.Err().ok()) << r.Err().message();
    EXPECT_EQ(raws, want);
  }
}

// A stream whose read fails after `good` bytes.
class FailingRead : public std::streambuf, public ReadErrorSource {
 public:
  FailingRead(std::string data, std::size_t good) : data_(std::move(data)), good_(good) {}
  base::Error ReadError() const override { return failed_ ? base::Errorf("read x.edi: input/output error") : base::Error(); }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), good_ - at_);
    data_.copy(s, k, at_);
    at_ += k;
    if (k == 0) failed_ = true;
    return static_cast<std::streamsize>(k);
  }

 private:
  std::string data_;
  std::size_t good_, at_ = 0;
  bool failed_ = false;
};

// A read that fails is the reader's error, not the end of the input: the
// segment it cut off is not yielded.
TEST(X12Test, ReadErrors) {
  const std::string input = WithLineEnds(Isa() + kGroup, "\n");
  const std::size_t beg = input.find("BEG");
  struct Case {
    std::size_t good;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {50, {}},
      {beg + 3, {"ISA", "GS", "ST"}},
      {beg, {"ISA", "GS", "ST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.good);
    FailingRead buf(input, c.good);
    std::istream in(&buf);
    X12 r(in);
    std::vector<std::string> names;
    while (r.Scan()) names.push_back(r.Segment().Name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(r.Err().message(), "read x.edi: input/output error");
  }
}

// The elements of a views reader as the copying reader's Elements.
std::vector<Element> Copied(const X12& r) {
  std::vector<Element> out;
  for (const ElementView& v : r.Views()) out.push_back(Element{v.Name(), std::string(v.Text), v.Sub, v.SubIndex});
  return out;
}

// Read in views mode, every segment has the Index, Name and Text of the
// copying reader, its Raw as RawView and its elements as views: escaped
// separators, composites, tags of any length, the ISA, segments at every
// offset of the buffer and longer than it, long ones (read again at their
// size, or gathered from a stream that cannot seek), read whole or a few
// bytes at a time.
TEST(X12Test, ViewsAreTheCopiedElements) {
  std::string mixed = Isa() + "\n";
  for (const std::string& seg :
       {std::string("N1*ST"), std::string("LONGTAG12*X"), std::string("SV1:HC*1"), std::string(""),
        std::string("A\0*B*C", 6), std::string("NOSEPARATORS"), std::string("LX*1:2"), std::string("\0*X", 3),
        std::string("C*A:"), std::string("N1*ST*"), std::string("ABCDEFGH"), std::string("X*") + std::string(5000, 'q'),
        std::string("M") + std::string(3000, '*') + std::string(3000, ':') + "*\0*",
        std::string("BIN*3*") + std::string(1500000, 'b') + "*x:y\0:z*" + std::string(70000, 'c')}) {
    mixed += seg + "~\n";
  }
  std::string offsets = Isa() + "\r\n";
  for (std::size_t len = 0; len <= 150; ++len) {
    std::string seg = std::string("S").append(std::to_string(len % 7));
    while (seg.size() < len) seg.push_back("ab*c:d**x"[(seg.size() * 5 + len) % 9]);
    seg.resize(len);
    offsets += seg + "~\r\n";
  }
  for (const std::string& input : {mixed, offsets, Isa(':', '*') + "GS:1*2~" + std::string(20, ' ')}) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{7}, std::size_t{3000}}) {
      SCOPED_TRACE(piece);
      std::istringstream copy_in(input), plain_in(input);
      Trickle trickle(input, piece == 0 ? input.size() : piece);
      std::istream slow_in(&trickle);
      X12 copying(copy_in);
      X12 views(piece == 0 ? plain_in : slow_in);
      views.UseViews();
      while (copying.Scan()) {
        ASSERT_TRUE(views.Scan());
        const Segment& want = copying.Segment();
        EXPECT_EQ(views.Segment().Index, want.Index);
        EXPECT_EQ(views.Segment().Name, want.Name);
        EXPECT_EQ(views.Segment().Text, want.Text);
        EXPECT_EQ(views.RawView(), want.Raw);
        EXPECT_TRUE(views.Segment().Raw.empty());
        EXPECT_TRUE(views.Segment().Elems.empty());
        EXPECT_EQ(Copied(views), want.Elems) << want.Raw.substr(0, 40);
      }
      EXPECT_FALSE(views.Scan());
      EXPECT_EQ(views.Err().message(), copying.Err().message());
    }
  }
}

// Taken from a long segment, an element's text is the element whole; the
// other views still show their texts, and RawView the segment's start. The
// next segment is read as ever.
TEST(X12Test, TakeTextFromViews) {
  const std::string a(200000, 'a'), b(1500000, 'b');
  const std::string input = Isa() + "\nBIN*3*" + a + "*x:y*" + b + "*z~\nSE*1*1~\n";
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle);
    std::istringstream plain(input);
    Trickle slow(input, 3000);
    std::istream slow_in(&slow);
    X12 r(trickle ? slow_in : plain);
    r.UseViews();
    ASSERT_TRUE(r.Scan());
    EXPECT_EQ(r.TakeText(1), "00");
    EXPECT_EQ(r.Views()[1].Text, "");
    ASSERT_TRUE(r.Scan());
    ASSERT_EQ(r.Views().size(), 7u);
    const std::string raw(r.RawView());
    EXPECT_EQ(r.TakeText(5), b);
    EXPECT_EQ(r.Views()[5].Text, "");
    EXPECT_EQ(r.TakeText(99), "");
    std::vector<std::string> texts;
    for (const ElementView& v : r.Views()) texts.emplace_back(v.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"BIN", "3", a, "x", "y", "", "z"}));
    EXPECT_EQ(r.RawView(), raw.substr(0, X12::kClippedRaw));
    EXPECT_EQ(r.TakeText(2), a);
    ASSERT_TRUE(r.Scan());
    EXPECT_EQ(r.RawView(), "SE*1*1");
    EXPECT_EQ(Copied(r), extract("SE*1*1", '*', ':', '\0', false));
    EXPECT_FALSE(r.Scan());
    EXPECT_TRUE(r.Err().ok());
  }
}

TEST(ExtractTest, Elements) {
  struct Case {
    const char* name;
    std::string data;
    bool header;
    std::vector<Element> want;
  };
  const std::vector<Case> cases = {
      {"plain", "N1*ST*X", false, {{"0:0", "N1"}, {"1:0", "ST"}, {"2:0", "X"}}},
      {"composite first element", "SV1*HC:99213*12", false,
       {{"0:0", "SV1"}, {"1:0", "HC", true, 0}, {"1:1", "99213", true, 1}, {"2:0", "12"}}},
      {"trailing separator", "N1*ST*", false, {{"0:0", "N1"}, {"1:0", "ST"}, {"2:0", ""}}},
      {"trailing component separator", "C*A:", false,
       {{"0:0", "C"}, {"1:0", "A", true, 0}, {"1:1", "", true, 1}}},
      {"empty", "", false, {{"0:0", ""}}},
      {"escaped separators", std::string("A*x\0*y\0:z", 9), false,
       {{"0:0", "A"}, {"1:0", std::string("x\0*y\0:z", 7)}}},
      {"header keeps the component separator", "ISA*00*P*:", true,
       {{"0:0", "ISA"}, {"1:0", "00"}, {"2:0", "P"}, {"3:0", ":"}}},
      {"header without component separator", "ISA*00", true, {{"0:0", "ISA"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract(c.data, '*', ':', '\0', c.header), c.want);
  }
}

}  // namespace
}  // namespace parser
