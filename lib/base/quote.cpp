#include "lib/base/quote.hpp"

#include <algorithm>
#include <iterator>

#include "lib/base/utf.hpp"

namespace base {

namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kPrint[] = {
#include "lib/base/print_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Binary search for the last range whose lo is at most r, which needs kPrint sorted by lo; r is
  // printable when it is at most that range's hi.
  auto it = std::upper_bound(std::begin(kPrint), std::end(kPrint), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  if (it == std::begin(kPrint)) return false;
  --it;
  return r <= it->hi;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    int w;
    char32_t r = DecodeRune(s, &w);
    // A one-byte decode yielding kRuneError is taken as an undecodable byte and shown by its
    // value, so 0xFF becomes \xff.
    if (w == 1 && r == kRuneError) {
      unsigned char b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      s.remove_prefix(1);
      continue;
    }
    std::string_view raw = s.substr(0, static_cast<size_t>(w));
    s.remove_prefix(static_cast<size_t>(w));
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      out.append(raw);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // For example, 0x1F gives \x1f, a code point below 0x10000 gets four hex digits, and one above
    // gets eight.
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      out.push_back(kHex[(r >> 4) & 15]);
      out.push_back(kHex[r & 15]);
    } else if (r < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 15]);
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 15]);
    }
  }
  out.push_back('"');
  return out;
}

std::string QuoteClip(std::string_view s, std::size_t max) {
  if (s.size() <= max) return Quote(s);
  std::size_t cut = max;
  // Back to the first byte of the character the cut falls in, when that is
  // at most three bytes back.
  for (std::size_t k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++k) --cut;
  // If three steps back still land on a continuation byte, the cut stays at max and Quote shows
  // the partial bytes as \x escapes.
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = max;
  return Quote(s.substr(0, cut)) + "\xE2\x80\xA6";  // …
}

std::string ShownClip(std::string_view s, std::size_t max) {
  if (s.size() > max) return QuoteClip(s, max);
  for (std::string_view rest = s; !rest.empty();) {
    int w;
    char32_t r = DecodeRune(rest, &w);
    // Input with any undecodable or unprintable character is quoted whole; anything else is
    // returned unchanged.
    if ((w == 1 && r == kRuneError) || !IsPrint(r)) return Quote(s);
    rest.remove_prefix(static_cast<size_t>(w));
  }
  return std::string(s);
}

}  // namespace base
