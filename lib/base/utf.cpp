/*
 * Converts between UTF-8, UTF-16 and single runes, with DecodeRune and AppendRune as the two
 * primitives the other functions build on. Every malformed sequence decodes as U+FFFD with width
 * one, so callers step past one byte and go on.
 */
#include "lib/base/utf.hpp"

namespace base {

char32_t DecodeRune(std::string_view s, int* width) {
  if (s.empty()) {
    *width = 0;
    return kRuneError;
  }
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  *width = 1;
  if (c < 0x80) return c;
  int need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 fall to the error branch: the first two could only
  // start overlong forms, the others only values past 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    r = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    r = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    r = c & 0x07;
    min = 0x10000;
  } else {
    return kRuneError;
  }
  if (s.size() < static_cast<size_t>(need) + 1) return kRuneError;
  for (int i = 1; i <= need; ++i) {
    unsigned char cc = b(static_cast<size_t>(i));
    if ((cc & 0xC0) != 0x80) return kRuneError;
    r = (r << 6) | (cc & 0x3F);
  }
  // The min check rejects overlong forms of the longer lengths: E0 80 80 builds r = 0, which is
  // below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  *width = need + 1;
  return r;
}

void AppendRune(std::string* out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    int w;
    char32_t r = DecodeRune(s, &w);
    // A correctly encoded U+FFFD decodes with width 3, so only width 1 marks a bad byte.
    if (r == kRuneError && w == 1) return false;
    s.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

std::u16string Utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    int w;
    char32_t r = DecodeRune(s, &w);
    s.remove_prefix(static_cast<size_t>(w));
    // A rune past the BMP splits into a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (r >= 0x10000) {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::string Utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins the next unit only when that unit is a low surrogate; any other lone
    // surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kRuneError;
    }
    AppendRune(&out, c);
  }
  return out;
}

}  // namespace base
