/*
 * Checks quoting, clipping and the UTF-8/UTF-16 conversions against tables of inputs with their
 * exact expected output, so a change in escaping, clip length or handling of invalid bytes fails a
 * row.
 */
#include <gtest/gtest.h>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"

namespace base {
namespace {

// Expected texts that hold backslashes are raw strings, so each escape the quoting makes appears
// literally.
TEST(Quote, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"abc def", R"("abc def")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // encoded surrogate
      {"\xe2\x82", R"("\xe2\x82")"},            // truncated
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},     // é kept
      {"e\xcc\x81", "\"e\xcc\x81\""},           // combining mark kept
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // noncharacter
      {"ISA*00*", R"("ISA*00*")"},
  };
  // Streaming the expected text into the failure message names the failing row, as the loop has no
  // index.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Quote, ClippedToSixtyFourBytes) {
  const std::string a64(64, 'a');
  std::string newlines;
  // Each newline escapes to two characters, so 64 newlines fill 128 characters inside the quotes
  // yet count as only 64 input bytes.
  for (int i = 0; i < 64; ++i) newlines += "\\n";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {a64, "\"" + a64 + "\""},
      {a64 + "b", "\"" + a64 + "\"\xE2\x80\xA6"},
      {std::string(20'000'000, 'x'), "\"" + std::string(64, 'x') + "\"\xE2\x80\xA6"},
      // A character the cut falls into is left out whole.
      {std::string(63, 'a') + "\xC3\x96z", "\"" + std::string(63, 'a') + "\"\xE2\x80\xA6"},
      {std::string(62, 'a') + "\xE2\x80\xA6z", "\"" + std::string(62, 'a') + "\"\xE2\x80\xA6"},
      // The bytes are counted before escaping.
      {std::string(64, '\n') + "z", "\"" + newlines + "\"\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteClip(c.in), c.want) << c.want.substr(0, 80);
}

// A short printable text stays bare even with quotes and backslashes in it, while a line break, an
// invalid byte or a 65th byte forces the quoted, clipped form.
TEST(Quote, ShownClipLeavesShortPrintableTextsAsTheyStand) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"0 0 25 * * *", "0 0 25 * * *"},
      {"D:\\edi \"in\" \xC3\x96", "D:\\edi \"in\" \xC3\x96"},
      {"", ""},
      {"a\nforged line", "\"a\\nforged line\""},
      {"bad \xFF byte", "\"bad \\xff byte\""},
      {std::string(65, 'a'), "\"" + std::string(64, 'a') + "\"\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownClip(c.in), c.want) << c.want.substr(0, 80);
}

// Invalid input on either side becomes the replacement character instead of failing the
// conversion.
TEST(Utf, RoundTripAndReplacement) {
  std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  std::u16string w = Utf16(text);
  EXPECT_EQ(w, u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf8(w), text);
  // Unpaired surrogates and bad bytes become U+FFFD.
  EXPECT_EQ(Utf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xef\xbf\xbdy");
  EXPECT_EQ(Utf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
  EXPECT_EQ(Utf16("\xff"), std::u16string(1, char16_t(0xFFFD)));
  EXPECT_TRUE(ValidUtf8(text));
  // An encoded surrogate half is rejected even though its bytes have the shape of a three-byte
  // sequence.
  EXPECT_FALSE(ValidUtf8("\xed\xa0\x80"));
  EXPECT_FALSE(ValidUtf8("abc\xc3"));
}

}  // namespace
}  // namespace base
