// Shared by the reader and the writer.
#pragma once

#include <string>
#include <string_view>

namespace csv::internal {

// A character that can separate fields or mark comments.
bool ValidDelim(char32_t r);
std::string Utf8Of(char32_t r);
// The first character of `s`; U+FFFD for an empty text or an invalid byte.
char32_t FirstRune(std::string_view s);

}  // namespace csv::internal
