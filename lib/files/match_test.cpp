/*
 * Checks pattern matching, quoting and listing. Table-driven cases go through Check under either
 * style, where kBad demands the ErrBadPattern error both by identity and by its text. The GlobTest
 * cases write files into a fresh temporary folder and compare the listings of Glob, GlobPath and
 * GlobPathPublishTemps, each in ascending byte order. The last test also walks NotSeenBefore
 * through successive rounds of findings.
 */
#include <gtest/gtest.h>

#include "lib/files/match.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"

namespace files {
namespace {

constexpr Style P = Style::kPosix;
constexpr Style W = Style::kWindows;

// kBad means the pattern must be rejected, whatever the name.
enum Want { kNo, kYes, kBad };

struct Case {
  const char* pattern;
  const char* name;
  Want want;
};

void Check(const Case* begin, const Case* end, Style style) {
  for (const Case* c = begin; c != end; ++c) {
    auto got = Match(c->pattern, c->name, style);
    // A failed ASSERT returns from Check, so the later cases of that table are not run.
    if (c->want == kBad) {
      ASSERT_FALSE(got) << c->pattern << " / " << c->name;
      EXPECT_TRUE(base::Is(got.error(), ErrBadPattern())) << c->pattern;
      EXPECT_EQ(got.error().message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got) << c->pattern << " / " << c->name << ": " << got.error().message();
      EXPECT_EQ(*got, c->want == kYes) << c->pattern << " / " << c->name;
    }
  }
}

TEST(Match, PosixRules) {
  // Worked case: "*x" against "xxx" first matches "x" at the start but leaves "xx" while it is the
  // last chunk, so the star takes one byte, then two, and the chunk ends the name. "[a-b-c]" is
  // bad because after the range "a-b" the next '-' is no class character.
  static const Case cases[] = {
      {"abc", "abc", kYes},
      {"*", "abc", kYes},
      {"*", "", kYes},
      {"*c", "abc", kYes},
      {"a*", "a", kYes},
      {"a*", "ab/c", kNo},
      {"a*/b", "abc/b", kYes},
      {"a*/b", "a/c/b", kNo},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", kYes},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", kNo},
      {"a*b?c*x", "abxbbxdbxebxczzx", kYes},
      {"a*b?c*x", "abxbbxdbxebxczzy", kNo},
      {"*x", "xxx", kYes},
      {"*.json", "a.json", kYes},
      {"*.json", "a.JSON", kNo},
      {"*.json", "a.json.tmp", kNo},
      {"*.*", "noext", kNo},
      {"?", "", kNo},
      {"a?b", "a/b", kNo},
      {"a*b", "a/b", kNo},
      // classes
      {"ab[c]", "abc", kYes},
      {"ab[b-d]", "abc", kYes},
      {"ab[e-g]", "abc", kNo},
      {"ab[^c]", "abc", kNo},
      {"ab[^e-g]", "abc", kYes},
      {"[0-9][0-9].edi", "42.edi", kYes},
      {"[a-cx]*", "x1", kYes},
      {"[/]", "/", kYes},  // a class may hold the separator
      // quoting
      {"a\\*b", "a*b", kYes},
      {"a\\*b", "ab", kNo},
      {"[\\]a]", "]", kYes},
      {"[\\-]", "-", kYes},
      {"[x\\-]", "-", kYes},
      {"[x\\-]", "z", kNo},
      {"[\\-x]", "x", kYes},
      {"\\[x]", "[x]", kYes},
      // UTF-8: '?' and classes take whole characters, '*' any bytes
      {"a?b", "a\xe2\x98\xba" "b", kYes},
      {"a???b", "a\xe2\x98\xba" "b", kNo},
      {"a[^a]b", "a\xe2\x98\xba" "b", kYes},
      {"[a-\xce\xb6]*", "\xce\xb1", kYes},
      {"*[a-\xce\xb6]", "A", kNo},
      {"gr\xc3\xbc*.edi", "gr\xc3\xbc\xc3\x9f" "e.edi", kYes},
      {"?.json", "\xc3\xa9.json", kYes},
      {"??.json", "\xc3\xa9.json", kNo},
      {"?", "\xff", kYes},  // an invalid byte counts as one character
      // malformed patterns, whatever the name
      {"[]a]", "]", kBad},
      {"[-]", "-", kBad},
      {"[x-]", "x", kBad},
      {"[-x]", "a", kBad},
      {"\\", "a", kBad},
      {"a\\", "a", kBad},
      {"[a-b-c]", "a", kBad},
      {"[", "a", kBad},
      {"[^", "a", kBad},
      {"[^bc", "a", kBad},
      {"a[", "a", kBad},
      {"a[", "ab", kBad},
      {"[\xff]", "a", kBad},
      {"*[", "", kBad},
      // the part before the fault already fails to match
      {"a[", "x", kBad},
      {"a/b[", "x", kBad},
      {"b*[", "a", kBad},
      {"x*y*[a-", "xzz", kBad},
      {"*.edi[", "a.txt", kBad},
  };
  // Each malformed case is rejected even where an earlier part already fails: for "b*[" against
  // "a" the chunk "b" fails, and the rest of the pattern is still read and its unclosed class
  // found.
  Check(std::begin(cases), std::end(cases), P);
}

// In "[\\-x]" the class runs from '\' (0x5C) to 'x' (0x78), so 'a' (0x61) falls inside; "a\\*b"
// fails on "a*b" because '\' is compared as a plain character.
TEST(Match, WindowsRules) {
  // '\' is the separator and quotes nothing; '/' is an ordinary character.
  static const Case cases[] = {
      {"a\\b", "a\\b", kYes},
      {"a*", "a\\b", kNo},
      {"a*", "a/b", kYes},
      {"a?b", "a\\b", kNo},
      {"*\\*.edi", "in\\x.edi", kYes},
      {"\\", "\\", kYes},
      {"[\\]", "\\", kYes},
      {"[\\-x]", "a", kYes},  // a range from '\' to 'x'
      {"a\\*b", "a*b", kNo},
      {"*.EDI", "a.edi", kNo},
      {"[", "a", kBad},
      {"a[", "x", kBad},
  };
  Check(std::begin(cases), std::end(cases), W);
}

class GlobTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(GlobTest, BaseNamesInByteOrder) {
  for (const char* n : {"b.json", "a.json", "A.JSON", "Z.json", "c.json.tmp", "\xc3\xbc.json", "a.json~"}) {
    dir_.Write(n, "{}");
  }
  dir_.Mkdir("sub.json");
  auto got = Glob(dir_.path(), "*.json");
  ASSERT_TRUE(got) << got.error().message();
  // 'Z' (0x5A) sorts before 'a' (0x61) and the UTF-8 ü (0xC3 0xBC) after 'b'; the folder sub.json
  // is listed, while A.JSON, c.json.tmp and a.json~ fail the case-exact match of the whole name.
  EXPECT_EQ(*got, (std::vector<std::string>{"Z.json", "a.json", "b.json", "sub.json", "\xc3\xbc.json"}));

  auto literal = Glob(dir_.path(), "b.json");
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, std::vector<std::string>{"b.json"});
  auto none = Glob(dir_.path(), "*.edi");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(GlobTest, MissingFolderIsEmptyButABadPatternIsAnError) {
  auto missing = Glob(dir_.At("nope"), "*.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  dir_.Write("a.json", "");
  for (const std::string& folder : {dir_.path(), dir_.At("nope")}) {
    // The pattern is matched against the empty name before the folder is read, so the error comes
    // even from a missing folder.
    auto bad = Glob(folder, "*.json[");
    ASSERT_FALSE(bad) << folder;
    EXPECT_TRUE(base::Is(bad.error(), ErrBadPattern()));
  }
}

TEST_F(GlobTest, PathsWithPatternsInFolders) {
  dir_.Write("in1/x.edi", "");
  dir_.Write("in2/y.edi", "");
  dir_.Write("in2/x.edi", "");
  dir_.Write("in2/x.txt", "");
  dir_.Write("other/z.edi", "");
  dir_.Write("in3", "a file, not a folder");

  // in3 matches "in?" but is a file, so nothing is listed in it; "other" fails "in?".
  auto got = GlobPath(Join(dir_.path(), "in?/*.edi"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::string>{dir_.At("in1/x.edi"), dir_.At("in2/x.edi"), dir_.At("in2/y.edi")}));

  // Only the last element is a pattern: its folder's matches, joined.
  auto flat = GlobPath(Join(dir_.path(), "in2/*"));
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, (std::vector<std::string>{dir_.At("in2/x.edi"), dir_.At("in2/x.txt"), dir_.At("in2/y.edi")}));

  // No special characters: the path itself when it exists.
  std::string plain = dir_.At("in1/x.edi");
  EXPECT_EQ(GlobPath(plain).value(), std::vector<std::string>{plain});
  EXPECT_TRUE(GlobPath(dir_.At("in1/none.edi")).value().empty());
  EXPECT_TRUE(GlobPath(dir_.At("missing/*.edi")).value().empty());

  // Matching the whole pattern against the empty name reads the unclosed "[" first, so this is an
  // error before any folder is listed.
  auto bad = GlobPath(Join(dir_.path(), "in[/*.edi"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), ErrBadPattern()));
}

TEST_F(GlobTest, QuotedFolderIsTakenLiterally) {
  for (Style style : {P, W}) {
    for (const char* text : {"in[1]", "a*b?", "x[", "plain", "[!^]"}) {
      // QuoteMeta's output matches the text itself under both styles, and a quoted in[1] no longer
      // matches in1 as the class would.
      auto m = Match(QuoteMeta(text, style), text, style);
      ASSERT_TRUE(m) << text << ": " << m.error().message();
      EXPECT_TRUE(*m) << text;
    }
    auto other = Match(QuoteMeta("in[1]", style), "in1", style);
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
  }
  // On POSIX the backslash is doubled and then matches itself.
  EXPECT_TRUE(Match(QuoteMeta("a\\b", P), "a\\b", P).value());

  dir_.Write("in1/x.edi", "");
  dir_.Write("in[1]/y.edi", "");
  dir_.Write("in[/z.edi", "");
  // Quoting keeps in[1] literal; unquoted, its class would match the folder in1 and give x.edi
  // instead.
  auto got = GlobPath(Join(QuoteMeta(dir_.At("in[1]")), "*.edi"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::vector<std::string>{Join(dir_.At("in[1]"), "y.edi")});
  // Unquoted, "in[" would make the pattern malformed.
  auto open = GlobPath(Join(QuoteMeta(dir_.At("in[")), "*.edi"));
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(*open, std::vector<std::string>{Join(dir_.At("in["), "z.edi")});
}

// The publishing temporaries a pattern would match are found for a row
// that tells of them, and each is told of once while it stays.
TEST_F(GlobTest, PublishTemporariesThatAPatternPassesOver) {
  const std::string t1 = PublishTempName(), t2 = PublishTempName();
  dir_.Write("in/a.edi", "");
  dir_.Write("in/" + t1, "");
  dir_.Write("in2/" + t2, "");
  dir_.Write("other/" + PublishTempName(), "");
  // GlobPath lists the ordinary file only; the temporaries are passed over.
  auto listed = GlobPath(Join(dir_.path(), "in*/*"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{dir_.At("in/a.edi")});
  // The temporaries come back in GlobPath's order, the folder "in" before "in2"; the one under
  // "other" fails "in*".
  auto temps = GlobPathPublishTemps(Join(dir_.path(), "in*/*"));
  ASSERT_TRUE(temps) << temps.error().message();
  EXPECT_EQ(*temps, (std::vector<std::string>{dir_.At("in/" + t1), dir_.At("in2/" + t2)}));
  EXPECT_EQ(GlobPathPublishTemps(Join(dir_.At("in"), "*.tmp")).value(), std::vector<std::string>{dir_.At("in/" + t1)});
  EXPECT_TRUE(GlobPathPublishTemps(Join(dir_.At("in"), "*.edi")).value().empty());
  EXPECT_TRUE(GlobPathPublishTemps(dir_.At("missing/*")).value().empty());
  // A malformed last element is still an error.
  EXPECT_FALSE(GlobPathPublishTemps(dir_.At("in/[")));

  std::set<std::string> seen;
  EXPECT_EQ(NotSeenBefore(&seen, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
  // seen is {a, b}, so only c is new, and seen becomes {b, c}.
  EXPECT_EQ(NotSeenBefore(&seen, {"b", "c"}), std::vector<std::string>{"c"});
  // "a" went and comes back: new again.
  EXPECT_EQ(NotSeenBefore(&seen, {"a", "b", "c"}), std::vector<std::string>{"a"});
  // seen is now {a, b, c}, so nothing is new.
  EXPECT_TRUE(NotSeenBefore(&seen, {"a", "b", "c"}).empty());
}

}  // namespace
}  // namespace files
