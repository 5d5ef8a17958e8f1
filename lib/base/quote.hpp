// Double-quoted, backslash-escaped form of a text (the "%q" of the system's
// messages): printable runes kept, \a \b \f \n \r \t \v \\ \" escaped, \xNN
// for bytes that are not valid UTF-8 and for other control bytes, \uNNNN and
// \UNNNNNNNN for other runes that are not printable.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view s);
// Quote of at most the first `max` bytes of `s` (cut back to the start of a
// character), followed by "…" when anything was left out: how error texts
// show a value read from outside, which may be of any length.
std::string QuoteClip(std::string_view s, std::size_t max = 64);
// `s` as it stands when it is at most `max` bytes of printable characters,
// else QuoteClip(s, max): how a message of fixed wording shows a value read
// from outside, which the usual short text leaves as it is and a long one,
// or one with a line break in it, cannot flood or split a log line.
std::string ShownClip(std::string_view s, std::size_t max = 64);
// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace base
