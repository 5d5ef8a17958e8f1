#include "lib/fenra/w32/status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fenra::w32 {
namespace {

TEST(GpStatus, NamesAndOutOfRange) {
  struct Case {
    int64_t status;
    const char* name;
  } cases[] = {
      {0, "Ok"},
      {4, "ObjectBusy"},
      {17, "UnsupportedGdiplusVersion"},
      {21, "ProfileNotFound"},
      {22, "Unknown Status Value"},
      {-1, "Unknown Status Value"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetGpStatus(c.status), c.name) << c.status;
}

TEST(UTF16PtrToString, StopsAtFirstZero) {
  EXPECT_EQ(UTF16PtrToString(nullptr), "");
  const char16_t buf[] = {u'a', u'b', u'c', 0, u'x', u'y', 0};
  EXPECT_EQ(UTF16PtrToString(buf), "abc");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(UTF16PtrToString(lone), "a\xEF\xBF\xBD" "b");
  const char16_t umlaut[] = {0x00FC, 0x20AC, 0};
  EXPECT_EQ(UTF16PtrToString(umlaut), "\xC3\xBC\xE2\x82\xAC");
}

TEST(Words, HighLowAndFailed) {
  EXPECT_EQ(LoWord(0x12345678u), 0x5678u);
  EXPECT_EQ(HiWord(0x12345678u), 0x1234u);
  EXPECT_EQ(HiWord(0xFFFFFFFFFFFFFFFFull), 0xFFFFu);
  EXPECT_TRUE(Failed(-2147467259));
  EXPECT_FALSE(Failed(0));
  EXPECT_FALSE(Failed(1));
}

TEST(Fatal, HandlerSeesMessageAndZeroCharacterIsRefused) {
  auto prev = SetFatalHandler([](const std::string& m) { throw std::runtime_error(m); });
  try {
    ToUTF16(std::string("ab\0c", 4));
    FAIL() << "no fatal";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("zero character"), std::string::npos);
  }
  EXPECT_EQ(ToUTF16("h\xC3\xA9"), u"h\u00e9");
  SetFatalHandler(prev);
}

}  // namespace
}  // namespace fenra::w32
