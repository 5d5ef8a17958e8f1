/*
 * Provides the sentinel errors that parse errors wrap, and the character tests that the reader and
 * writer share. Each sentinel is a function-local static, built on the first call and returned by
 * reference, so every caller gets the same object and can compare by identity.
 */
#include "lib/base/utf.hpp"
#include "lib/csv/csv.hpp"
#include "lib/csv/internal.hpp"

namespace csv {

const base::Error& End() {
  static const base::Error kErr = base::Error::Sentinel("EOF");
  return kErr;
}

const base::Error& ErrBareQuote() {
  static const base::Error kErr = base::Error::Sentinel("bare \" in non-quoted-field");
  return kErr;
}

const base::Error& ErrQuote() {
  static const base::Error kErr = base::Error::Sentinel("extraneous or missing \" in quoted-field");
  return kErr;
}

const base::Error& ErrFieldCount() {
  static const base::Error kErr = base::Error::Sentinel("wrong number of fields");
  return kErr;
}

const base::Error& ErrInvalidDelim() {
  static const base::Error kErr = base::Error::Sentinel("csv: invalid field or comment delimiter");
  return kErr;
}

bool IsSpace(char32_t r) {
  // Below 0x100 the white-space set is space, tab through CR (tab, LF, VT, FF, CR), NEL and
  // no-break space.
  if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

namespace internal {

// Surrogates, values past U+10FFFF and the replacement character are refused, so a separator
// always has a well-formed UTF-8 form.
bool ValidDelim(char32_t r) {
  return r != 0 && r != '"' && r != '\r' && r != '\n' && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF) &&
         r != base::kRuneError;
}

std::string Utf8Of(char32_t r) {
  std::string s;
  base::AppendRune(&s, r);
  return s;
}

char32_t FirstRune(std::string_view s) {
  int n = 0;
  return base::DecodeRune(s, &n);
}

}  // namespace internal

}  // namespace csv
