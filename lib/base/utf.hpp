// UTF-8 and UTF-16. Invalid input never fails: bad sequences and unpaired
// surrogates become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes one rune at the start of `s`. Sets *width to the bytes used (1 for
// an invalid byte, which gives kRuneError). Empty input: width 0.
char32_t DecodeRune(std::string_view s, int* width);
// Appends the UTF-8 form of `r` (invalid runes as U+FFFD).
void AppendRune(std::string* out, char32_t r);
// True when `s` is valid UTF-8 (no surrogates, no overlong forms).
bool ValidUtf8(std::string_view s);

std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);

}  // namespace base
