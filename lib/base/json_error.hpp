// The JSON library's error texts for people: they begin with an identifier
// such as "[json.exception.parse_error.101] ", which says nothing to an
// operator and is dropped; the token they end with ("last read: '...'"),
// which is as long as the text it stood in, keeps only its last 64 bytes,
// where the fault is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How deep JSON that the system reads may nest: settings, job and layout
// files nest a few levels; deeper input is refused while it is parsed, before
// it can take the memory or the stack of the code that builds and frees it.
inline constexpr std::size_t kMaxJsonDepth = 64;

inline std::string JsonErrorText(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  // The library writes the token after fixed texts, and after it at most
  // "; expected " and the name of a token.
  constexpr std::string_view kLastRead = "; last read: '";
  constexpr std::string_view kExpected = "'; expected ";
  constexpr std::size_t kMaxToken = 64, kMaxExpected = 40;
  std::size_t at = what.find(kLastRead);
  if (at == std::string_view::npos) return std::string(what);
  std::string_view rest = what.substr(at + kLastRead.size());
  std::string_view tail = "'";
  if (std::size_t e = rest.rfind(kExpected); e != std::string_view::npos && rest.size() - e <= kMaxExpected) {
    tail = rest.substr(e);
  } else if (!rest.ends_with('\'')) {
    tail = "";
  }
  std::string_view token = rest.substr(0, rest.size() - tail.size());
  if (token.size() <= kMaxToken) return std::string(what);
  std::size_t cut = token.size() - kMaxToken;
  // Forward to the first byte of a character.
  while (cut < token.size() && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) ++cut;
  return std::string(what.substr(0, at + kLastRead.size())) + "\xE2\x80\xA6" + std::string(token.substr(cut)) +
         std::string(tail);
}

}  // namespace base
