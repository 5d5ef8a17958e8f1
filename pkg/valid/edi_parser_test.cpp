#include "pkg/valid/edi_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "lib/files/testing.hpp"
#include "pkg/valid/valid_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;

// Hands out the bytes a few at a time, and fails (as a device would) once
// `fail_at` bytes are read.
class Trickle : public std::streambuf {
 public:
  Trickle(std::string bytes, size_t piece, size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

 protected:
  int_type underflow() override {
    if (pos_ >= fail_at_) throw std::runtime_error("device error");
    if (pos_ >= bytes_.size()) return traits_type::eof();
    size_t n = std::min({piece_, bytes_.size() - pos_, fail_at_ - pos_});
    char* p = bytes_.data() + pos_;
    setg(p, p, p + n);
    pos_ += n;
    return traits_type::to_int_type(*p);
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t fail_at_;
  size_t pos_ = 0;
};

struct Stream : std::istream {
  explicit Stream(std::unique_ptr<Trickle> b) : std::istream(b.get()), buf(std::move(b)) {}
  std::unique_ptr<Trickle> buf;
};

base::Result<std::unique_ptr<EdiParser>> Parse(const std::string& bytes, size_t piece = 1 << 20,
                                               size_t fail_at = std::string::npos) {
  return EdiParser::New(std::make_unique<Stream>(std::make_unique<Trickle>(bytes, piece, fail_at)));
}

// Every segment's text until the end, then "<end>" or the error's text.
Strings Segments(EdiParser& p) {
  Strings out;
  while (true) {
    base::Error err = p.ReadSegment();
    if (err) {
      out.push_back(base::Is(err, ErrEndOfInput) ? "<end>" : err.message());
      return out;
    }
    out.emplace_back(p.Segment);
  }
}

const std::string kIsa = testing::Isa();  // 106 bytes, "~" terminator

TEST(EdiParser, HeaderFaults) {
  auto at = [](size_t i, char c) {
    std::string s = kIsa + "GS*PO*SENDER*RECEIVER~";
    s[i] = c;
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* err;  // empty: opens
  } cases[] = {
      {"empty", "", "Failed detect EDI separators. File is too short."},
      {"105 bytes of ISA", kIsa.substr(0, 105), "Failed detect EDI separators. File is too short."},
      // The header alone is an interchange that can be answered.
      {"the ISA alone", kIsa, ""},
      {"not ISA", std::string(130, 'X'), "File does not start with ISA."},
      {"lower case", "isa" + kIsa.substr(3) + "GS*PO*SENDER*RECEIVER~", "File does not start with ISA."},
      // Line breaks inside the header are the check's to report.
      {"line feed at 50", at(50, '\n'), ""},
      {"carriage return at 104", at(104, '\r') + "GE*1*1~", ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + kIsa + "GS*PO*SENDER*RECEIVER~", ""},
      {"a byte-order mark and too little", "\xEF\xBB\xBF" + kIsa.substr(0, 105), "Failed detect EDI separators. File is too short."},
      {"80 columns", kIsa.substr(0, 80) + "\n" + kIsa.substr(80) + "GS*PO*SENDER*RECEIVER~", ""},
      {"binary", std::string("\x00\x01\xFF\xFE", 4) + std::string(200, '\0'), "File does not start with ISA."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Parse(c.bytes);
    if (*c.err) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.err);
    } else {
      ASSERT_TRUE(p) << p.error().message();
    }
  }
  files::testing::TempDir dir;
  EXPECT_EQ(NewEdiParser(dir.At("missing.edi")).error().message(), "Failed to open input file.");
  EXPECT_EQ(NewEdiParser(dir.path()).error().message(), "Failed to open input file.");
  ASSERT_TRUE(NewEdiParser(dir.Write("a.edi", kIsa + "GS*PO*SENDER*RECEIVER~")));
}

TEST(EdiParser, SeparatorsAndLineEndRuns) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string run;
    Strings segments;
  } cases[] = {
      {"no line ends", kIsa + "GS*PO~ST*850~IEA*1~", "", {"GS*PO", "ST*850", "IEA*1", "<end>"}},
      {"LF", kIsa + "\nGS*PO~\nST*850~\nIEA*1~\n", "\n", {"GS*PO", "ST*850", "IEA*1", "<end>"}},
      {"CR LF", kIsa + "\r\nGS*PO~\r\nST*850~\r\nSE*2~\r\n", "\r\n", {"GS*PO", "ST*850", "SE*2", "<end>"}},
      // The run is removed only where it stands: no letter of a segment is
      // lost where a line break is missing.
      {"a line break missing", kIsa + "\r\nGS*PO~BEG*00~\r\nST*1~", "\r\n", {"GS*PO", "BEG*00", "ST*1", "<end>"}},
      {"other line ends", kIsa + "\r\nGS*PO~\nBEG*00~\r\n\r\nST*1~", "\r\n", {"GS*PO", "BEG*00", "ST*1", "<end>"}},
      // The run is what stands before the first tag, blanks included.
      {"indented", kIsa + "\n  GS*PO~\n\tBEG*00 ~\n", "\n  ", {"GS*PO", "BEG*00 ", "<end>"}},
      {"an interchange acknowledgment", kIsa + "\nTA1*000000001~\nIEA*0*000000001~", "\n",
       {"TA1*000000001", "IEA*0*000000001", "<end>"}},
      {"no tag in reach", kIsa + "\r\n      GS*PO~\r\nGE~", "\r\n", {"GS*PO", "GE", "<end>"}},
      {"empty segments", kIsa + "GS*PO~~\n~ST~IEA*1*000000001~", "", {"GS*PO", "", "", "ST", "IEA*1*000000001", "<end>"}},
      {"trailing bytes", kIsa + "GS*PO~IEA*1*000000001", "", {"GS*PO", "<end>"}},
      {"trailing line end", kIsa + "GS*PO~IEA*1*000000001~\r\n", "", {"GS*PO", "IEA*1*000000001", "<end>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1} << 20, size_t{1}, size_t{7}}) {
      auto p = Parse(c.bytes, piece);
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ((*p)->CrlfBytes, c.run);
      EXPECT_EQ((*p)->CrlfCount, static_cast<int>(c.run.size()));
      ASSERT_FALSE((*p)->ReadSegment());
      EXPECT_EQ((*p)->Segment, kIsa.substr(0, 105));
      EXPECT_EQ(Segments(**p), c.segments) << "pieces of " << piece;
    }
  }

  // A terminator written as a three-byte character: its lead byte is the
  // terminator, the rest stands before every later segment.
  std::string isa = kIsa;
  isa.replace(105, 1, "\xE2");
  auto p = Parse(isa + "\x80\xA6GS*PO\xE2\x80\xA6ST*850\xE2\x80\xA6\r\nSE*2\xE2\x80\xA6");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->SegmSep, '\xE2');
  EXPECT_EQ((*p)->CrlfBytes, "\x80\xA6");
  ASSERT_FALSE((*p)->ReadSegment());
  EXPECT_EQ(Segments(**p), (Strings{"GS*PO", "ST*850", "SE*2", "<end>"}));
  p = Parse(isa + "\x80\xA6\r\nGS*PO\xE2\x80\xA6\r\nST*850\xE2\x80\xA6\r\nSE");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->CrlfBytes, "\x80\xA6\r\n");
  ASSERT_FALSE((*p)->ReadSegment());
  EXPECT_EQ(Segments(**p), (Strings{"GS*PO", "ST*850", "<end>"}));
}

TEST(EdiParser, Elements) {
  std::string isa = testing::Isa("000000001", "00401", '|', '^', '\n');
  auto p = Parse(isa + "GS|PO|A^B^|C\nST||\nIEA|1\n");
  ASSERT_TRUE(p);
  EdiParser& r = **p;
  EXPECT_EQ(r.ElemSep, '|');
  EXPECT_EQ(r.SubelemSep, '^');
  EXPECT_EQ(r.SegmSep, '\n');
  ASSERT_FALSE(r.ReadSegment());
  ASSERT_EQ(r.Elements.size(), 17u);
  // The sub-element separator itself reads as two empty components.
  EXPECT_TRUE(r.HasSubs(16));
  EXPECT_EQ(r.Subs(16), (std::vector<std::string_view>{"", ""}));
  EXPECT_FALSE(r.HasSubs(1));
  EXPECT_TRUE(r.Subs(1).empty());
  ASSERT_FALSE(r.ReadSegment());
  EXPECT_EQ(r.Elements, (std::vector<std::string_view>{"GS", "PO", "A^B^", "C"}));
  EXPECT_EQ(r.Subs(2), (std::vector<std::string_view>{"A", "B", ""}));
  EXPECT_FALSE(r.HasSubs(9));
  ASSERT_FALSE(r.ReadSegment());
  EXPECT_EQ(r.Elements, (std::vector<std::string_view>{"ST", "", ""}));
  EXPECT_EQ(r.SegmIndex, 3);
}

// Elements are found eight bytes at a time: separators at every place of
// a word and across words, beside bytes that differ from the separator
// only in their top bit or next to it, for a separator below 0x80 and one
// above.
TEST(EdiParser, ElementsAtEveryPlaceOfAWord) {
  for (const char sep : {'*', '\xA7'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(sep)));
    const std::string fill = {'A', static_cast<char>(sep ^ 0x80), static_cast<char>(sep + 1), static_cast<char>(sep - 1),
                              '\x80', '\xFF', '\0'};
    std::string file = testing::Isa("000000001", "00401", sep, ':', '~');
    std::vector<std::vector<std::string>> want;
    uint32_t r = 12345;
    for (size_t len = 0; len <= 40; ++len) {
      for (int round = 0; round < 8; ++round) {
        std::string text = "ZZ";
        for (size_t i = 0; i < len; ++i) {
          r = r * 1103515245u + 12345u;
          const uint32_t pick = (r >> 16) % 10;
          text += pick < 3 ? sep : fill[pick % fill.size()];
        }
        std::vector<std::string> elems(1);
        for (char c : text) {
          if (c == sep) elems.emplace_back();
          else elems.back() += c;
        }
        want.push_back(elems);
        file += text + "~";
      }
    }
    auto p = Parse(file);
    ASSERT_TRUE(p);
    ASSERT_FALSE((*p)->ReadSegment());  // the ISA
    for (const std::vector<std::string>& w : want) {
      ASSERT_FALSE((*p)->ReadSegment());
      ASSERT_EQ(std::vector<std::string>((*p)->Elements.begin(), (*p)->Elements.end()), w) << (*p)->Segment;
    }
  }
}

TEST(EdiParser, FaultsEndTheFile) {
  // A segment without its terminator is held up to 1 MiB.
  const std::string big(EdiParser::kMaxSegment + 10, 'A');
  auto p = Parse(kIsa + "GS*PO~" + big + "~ST~", 4096);
  ASSERT_TRUE(p);
  ASSERT_FALSE((*p)->ReadSegment());
  ASSERT_FALSE((*p)->ReadSegment());
  EXPECT_EQ((*p)->ReadSegment().message(),
            "Segment 3 has no segment terminator within 1 MiB: \"" + std::string(64, 'A') + "\"…");
  // Exactly 1 MiB is a segment.
  p = Parse(kIsa + std::string(EdiParser::kMaxSegment, 'B') + "~ST~", 1000);
  ASSERT_TRUE(p);
  ASSERT_FALSE((*p)->ReadSegment());
  ASSERT_FALSE((*p)->ReadSegment());
  EXPECT_EQ((*p)->Segment.size(), EdiParser::kMaxSegment);

  // A read error is the file's end with an error, not a repeat of the last
  // segment.
  std::string file = kIsa + "GS*PO~";
  for (int i = 0; i < 20000; ++i) file += "REF*1~";
  p = Parse(file, 4096, 80000);
  ASSERT_TRUE(p);
  Strings got = Segments(**p);
  EXPECT_EQ(got.back(), "Failed to read input file.");
  EXPECT_GT(got.size(), 10000u);
  EXPECT_LT(got.size(), 20000u);
  EXPECT_EQ(got[got.size() - 2], "REF*1");
  EXPECT_EQ(Parse(file, 5, 50).error().message(), "Failed to read input file.");
  EXPECT_EQ(QuoteStart("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace valid
