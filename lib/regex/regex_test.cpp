/*
 * Checks three things: Search is unanchored, plain patterns on the substring path answer like the
 * engine, and malformed patterns or Perl-only constructs fail Compile with the engine's parse
 * message.
 */
#include "lib/regex/regex.hpp"

#include <gtest/gtest.h>

namespace regex {
namespace {

TEST(Regexp, SearchesAnywhere) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      {"N1", "N1", true},
      {"N1", "N10", true},  // not anchored
      {"N1", "XN1", true},
      {"N1", "N", false},
      {"^N1$", "N10", false},
      {"^N1$", "N1", true},
      {"ST|BT", "BT", true},
      {"S[TH]", "SH", true},
      {"^(ST|BY)$", "STX", false},
      {"\\d{2}", "A12", true},
      {"\\d{2}", "A1B", false},
      {"a.c", "abc", true},
      {"", "anything", true},
      {"(?i)po", "PO1", true},
      {"\\x{FFFD}", "\xef\xbf\xbd", true},
      {"Ü", "\xc3\x9c", true},
  };
  // Every case must compile; ASSERT ends the test at the first pattern that does not, and prints
  // its error.
  for (const auto& c : cases) {
    auto re = Regexp::Compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error().message();
    EXPECT_EQ(re->Search(c.text), c.want) << c.pattern << " in " << c.text;
  }
}

// Plain patterns take a shortcut past the engine; the answers must be the
// engine's.
TEST(Regexp, PlainPatternsAnswerAsTheEngine) {
  const char* patterns[] = {"N1", "ST", "REF", "A B", "-", "x,y", "92", "=", "~"};
  const char* texts[] = {"N1", "N10", "", "ST*850", "REF", "a b A B", "-1", "x,y,z", "9", "92", "=", "a~b"};
  for (const char* p : patterns) {
    auto plain = Regexp::Compile(p);
    // The non-capturing group adds parentheses, which PlainText rejects. The same pattern
    // therefore goes through RE2 with unchanged meaning. Both forms are then searched in every
    // text, including the empty text.
    auto engine = Regexp::Compile(std::string("(?:") + p + ")");
    ASSERT_TRUE(plain && engine) << p;
    for (const char* t : texts) EXPECT_EQ(plain->Search(t), engine->Search(t)) << p << " in " << t;
  }
}

TEST(Regexp, BadPatternsAreErrors) {
  // Each one is invalid: an unclosed group, an unclosed class, a repeat whose minimum exceeds its
  // maximum, a repeat with nothing before it, an unfinished named group, and a trailing backslash.
  for (const char* p : {"(", "[a-", "a{2,1}", "*", "(?<name", "\\"}) {
    auto re = Regexp::Compile(p);
    EXPECT_FALSE(re) << p;
    // The guard keeps error() from being read on a result that unexpectedly succeeded.
    if (!re) {
      EXPECT_NE(re.error().message().find("error parsing regexp"), std::string::npos);
    }
  }
  // Perl's back references and look-arounds are not RE2 syntax.
  EXPECT_FALSE(Regexp::Compile("(a)\\1"));
  EXPECT_FALSE(Regexp::Compile("a(?=b)"));
}

}  // namespace
}  // namespace regex
