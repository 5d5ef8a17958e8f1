/*
 * Compiles patterns in RE2 syntax and tells whether one matches anywhere in a text. Compile always
 * keeps the pattern text. When PlainText finds no operator, escape, bracket or byte outside
 * printable ASCII, it marks the pattern literal, and Search runs a substring find without the
 * engine. Any other pattern is compiled by RE2 with error logging off; a syntax error comes back
 * as the engine's message. Search then runs an unanchored PartialMatch on the shared compiled
 * expression.
 */
#include "lib/regex/regex.hpp"

#include <re2/re2.h>

namespace regex {

namespace {

// Characters that stand for themselves in every position of an RE2
// pattern: printable ASCII without the operators, escapes and brackets.
bool PlainText(std::string_view pattern) {
  for (char c : pattern) {
    // Control bytes, DEL and every non-ASCII byte send the pattern to the engine, whether char is
    // signed or not.
    if (c < 0x20 || c > 0x7e) return false;
    switch (c) {
      case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|':
      case '[': case ']': case '{': case '}': case '^': case '$':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

base::Result<Regexp> Regexp::Compile(std::string_view pattern) {
  Regexp out;
  out.pattern_ = std::string(pattern);
  if (PlainText(pattern)) {
    out.literal_ = true;
    return out;
  }
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return base::Fail(base::Errorf("error parsing regexp: %s", re->error()));
  out.re_ = std::move(re);
  return out;
}

bool Regexp::Search(std::string_view text) const {
  // An empty pattern takes this path: find of an empty string returns 0, so it matches any text,
  // empty text included.
  if (literal_) return text.find(pattern_) != std::string_view::npos;
  // A default-constructed Regexp has neither flag nor expression and matches nothing.
  if (!re_) return false;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace regex
