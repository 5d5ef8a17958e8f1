// Double-quoted, backslash-escaped form of a text (the "%q" of the system's
// messages): printable runes kept, \a \b \f \n \r \t \v \\ \" escaped, \xNN
// for bytes that are not valid UTF-8 and for other control bytes, \uNNNN and
// \UNNNNNNNN for other runes that are not printable.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view s);
// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace base
