/*
 * Tokenises UTF-8 XML from a stream buffer, one token per call of Next: start element, end element
 * or character data; comments, processing instructions, the XML declaration and DOCTYPE are
 * checked and dropped. Input waits in buf_ between pos_ and end_, and fillSlow refills it while
 * turning CR LF and lone CR into LF, so later code never meets CR. Open element names lie end to
 * end in open_ with their start offsets in open_at_, and state_ moves from kStart through kProlog
 * and kRoot to kEpilog to decide what may come next. The first error is kept in err_ and ends
 * every later Next. AppendEscapedText and EscapeText go the other way, making text fit to write
 * into XML.
 */
#include "lib/xml/reader.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"

namespace xml {
namespace {

// A text this long is a long one (Reader::reserveText).
constexpr std::size_t kLongText = 64u << 10;

// The XML Char ranges: tab, LF, CR and the rest of Unicode, minus the other controls, the
// surrogates, U+FFFE and U+FFFF.
bool IsChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Bytes by what they may be: an ASCII character of a name, and one that
// character data holds as it stands (not markup, a reference, the start of
// "]]>", a character XML does not allow or part of a character of several
// bytes).
struct ByteClass {
  // Digits, '-' and '.' are marked too; they may continue a name but not start one, which callers
  // check separately.
  bool name[256] = {};
  bool text[256] = {};
  constexpr ByteClass() {
    for (int b = 0; b < 0x80; ++b) {
      name[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
                b == ':' || b == '-' || b == '.';
      // CR needs no place here, since fillSlow has turned every CR into LF. Bytes from 0x80 up
      // stay false, so they are decoded and checked as runes.
      text[b] = (b >= 0x20 || b == '\t' || b == '\n') && b != '<' && b != '&' && b != ']';
    }
  }
};
constexpr ByteClass kBytes;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The XML name-start ranges; IsNameChar adds the characters that may only follow the first one.
bool IsNameStart(char32_t r) {
  return r == ':' || (r >= 'A' && r <= 'Z') || r == '_' || (r >= 'a' && r <= 'z') ||
         (r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) ||
         (r >= 0x370 && r <= 0x37D) || (r >= 0x37F && r <= 0x1FFF) ||
         (r >= 0x200C && r <= 0x200D) || (r >= 0x2070 && r <= 0x218F) ||
         (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) ||
         (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0xEFFFF);
}

bool IsNameChar(char32_t r) {
  return IsNameStart(r) || r == '-' || r == '.' || (r >= '0' && r <= '9') || r == 0xB7 ||
         (r >= 0x300 && r <= 0x36F) || (r >= 0x203F && r <= 0x2040);
}

// Folds ASCII letters only; every other byte must match exactly. Used for the reserved xml target
// and for the encoding name.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Makes `s` hold `text` (not part of `s`), in the storage it has when that
// is large enough; names are a few bytes and copied without a call.
[[gnu::always_inline]] inline void Assign(std::string* s, std::string_view text) {
  // For 8 to 16 bytes, two loads of the first and last eight overlap to cover all of them: with 10
  // bytes they are bytes 0-7 and 2-9. For 1 to 3 bytes, indices 0, n/2 and n-1 cover each byte:
  // n=2 gives 0, 1, 1.
  s->resize_and_overwrite(text.size(), [text](char* p, std::size_t) {
    const std::size_t n = text.size();
    const char* src = text.data();
    if (n > 16) {
      std::memcpy(p, src, n);
    } else if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, src, 8);
      std::memcpy(&b, src + n - 8, 8);
      std::memcpy(p, &a, 8);
      std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, src, 4);
      std::memcpy(&b, src + n - 4, 4);
      std::memcpy(p, &a, 4);
      std::memcpy(p + n - 4, &b, 4);
    } else if (n > 0) {
      p[0] = src[0];
      p[n / 2] = src[n / 2];
      p[n - 1] = src[n - 1];
    }
    return n;
  });
}

// Whether `a` and `b` hold the same bytes; names are compared without a
// call.
[[gnu::always_inline]] inline bool Same(std::string_view a, std::string_view b) {
  // Uses the same overlapping head and tail loads as Assign; the XOR of each pair is zero only
  // when both halves agree.
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, x, 8);
    std::memcpy(&a1, x + n - 8, 8);
    std::memcpy(&b0, y, 8);
    std::memcpy(&b1, y + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, x, 4);
    std::memcpy(&a1, x + n - 4, 4);
    std::memcpy(&b0, y, 4);
    std::memcpy(&b1, y + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

}  // namespace

// Reads go to the stream buffer directly rather than through the istream; the buffer starts at
// 4096 bytes.
Reader::Reader(std::istream& in) : in_(in.rdbuf()), buf_(4096) {}

// Loops until n bytes are unread or input ends, first moving the unread bytes to the front so the
// free space is at the back. Returns the unread count, which may be less than n at the end.
std::size_t Reader::fillSlow(std::size_t n) {
  while (end_ - pos_ < n && !eof_) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    std::streamsize got =
        in_ ? in_->sgetn(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_)) : 0;
    if (got <= 0) {
      eof_ = true;
      break;
    }
    // Line ends are normalised as the bytes come in: CR LF and a lone CR
    // both become LF, as XML asks of every parser.
    const std::size_t stop = end_ + static_cast<std::size_t>(got);
    char* b = buf_.data();
    // r reads and w writes in place, and w never passes r because each CR LF shrinks to one byte.
    // last_cr_ carries a CR at the end of one read over to the next, so "a, CR" followed by "LF,
    // b" still gives "a, LF, b".
    std::size_t r = end_, w = end_;
    while (r < stop) {
      if (last_cr_) {
        last_cr_ = false;
        if (b[r] == '\n') {
          ++r;
          continue;
        }
      }
      const void* cr = std::memchr(b + r, '\r', stop - r);
      const std::size_t upto = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - b) : stop;
      if (w != r) std::memmove(b + w, b + r, upto - r);
      w += upto - r;
      r = upto;
      if (cr) {
        b[w++] = '\n';
        ++r;
        last_cr_ = true;
      }
    }
    end_ = w;
  }
  return end_ - pos_;
}

// Returns -1 when fewer than k+1 bytes are left, that is, when byte k does not exist.
int Reader::peekSlow(std::size_t k) {
  if (fill(k + 1) <= k) return -1;
  return static_cast<unsigned char>(buf_[pos_ + k]);
}

void Reader::skip(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) getByte();
}

// Returns false near the end of input when fewer bytes remain than the literal has.
bool Reader::startsWith(std::string_view lit) {
  return fill(lit.size()) >= lit.size() && std::memcmp(buf_.data() + pos_, lit.data(), lit.size()) == 0;
}

// Decodes from at most four buffered bytes. At the end of input it returns false with width 0 and
// records no error; only a decode error of width 1 counts as invalid UTF-8.
bool Reader::peekRune(char32_t* r, int* width) {
  const std::size_t avail = fill(4);
  if (avail == 0) {
    *width = 0;
    return false;
  }
  *r = base::DecodeRune(std::string_view(buf_.data() + pos_, avail < 4 ? avail : 4), width);
  if (*r == base::kRuneError && *width == 1) return fail("invalid UTF-8");
  return true;
}

// Lines are counted on LF alone, which suffices because every CR has already become LF.
bool Reader::getRune(char32_t* r) {
  int width = 0;
  if (!peekRune(r, &width)) return false;
  pos_ += static_cast<std::size_t>(width);
  if (*r == '\n') ++line_;
  return true;
}

// Only the first error is kept, with the line it was found on; returning false lets callers write
// return fail(...).
bool Reader::fail(std::string msg) {
  if (!err_) err_ = base::Error(fmt::format("XML syntax error on line {}: {}", line_, msg));
  return false;
}

// Returns whether any white space was taken; tags and declarations use this to require a blank.
bool Reader::skipSpace() {
  bool any = false;
  while (IsSpace(peekByte())) {
    getByte();
    any = true;
  }
  return any;
}

// Reads a name; false without an error when no name starts here.
bool Reader::readName(std::string* name) {
  name->clear();
  char32_t r;
  int width;
  // An ASCII letter, '_' or ':' in the buffer starts a name as it stands.
  const bool ascii_start = pos_ < end_ && kBytes.name[static_cast<unsigned char>(buf_[pos_])] &&
                           !(buf_[pos_] >= '0' && buf_[pos_] <= '9') && buf_[pos_] != '-' && buf_[pos_] != '.';
  // A byte from 0x80 up, or an empty buffer, sends the start through peekRune, which refills the
  // buffer and decodes the character.
  if (!ascii_start && (!peekRune(&r, &width) || !IsNameStart(r))) return false;
  for (;;) {
    // ASCII name characters are taken from the buffer a run at a time.
    std::size_t i = pos_;
    while (i < end_ && kBytes.name[static_cast<unsigned char>(buf_[i])]) ++i;
    name->append(buf_.data() + pos_, i - pos_);
    pos_ = i;
    // Any other ASCII byte ends the name.
    if (pos_ < end_ && static_cast<unsigned char>(buf_[pos_]) < 0x80) break;
    // Reached with a byte from 0x80 up or an empty buffer; peekRune refills, so a name split
    // across reads continues here.
    if (!peekRune(&r, &width) || !IsNameChar(r)) break;
    getRune(&r);
    base::AppendRune(name, r);
  }
  // Returns false with err_ set when invalid UTF-8 ended the name.
  return !err_;
}

// The view points into buf_, so it lasts only until the next read that may refill and move the
// buffer. Returns false, consuming nothing, whenever readName must do the work.
bool Reader::takeBufferedName(std::string_view* name) {
  if (pos_ >= end_) return false;
  const char first = buf_[pos_];
  if (!kBytes.name[static_cast<unsigned char>(first)] || (first >= '0' && first <= '9') || first == '-' ||
      first == '.') {
    return false;
  }
  std::size_t i = pos_ + 1;
  while (i < end_ && kBytes.name[static_cast<unsigned char>(buf_[i])]) ++i;
  // The byte after it must be in the buffer, and ASCII: a character of
  // several bytes may go on with the name.
  if (i >= end_ || static_cast<unsigned char>(buf_[i]) >= 0x80) return false;
  *name = std::string_view(buf_.data() + pos_, i - pos_);
  pos_ = i;
  return true;
}

// spill must outlive qname, because on the slow path qname views spill.
bool Reader::readTagName(std::string_view* qname, std::string* spill) {
  if (takeBufferedName(qname)) return true;
  if (!readName(spill)) return false;
  *qname = *spill;
  return true;
}

void Reader::splitName(std::string_view qname, std::string* prefix, std::string* local) {
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < qname.size(); ++i) {
    if (qname[i] == ':') {
      colon = i;
      break;
    }
  }
  // Only the first colon splits, and only when it is neither first nor last: x:y:z gives prefix x
  // and local y:z, while :a and a: keep the whole as local with no prefix.
  if (colon != std::string::npos && colon > 0 && colon + 1 < qname.size()) {
    prefix->assign(qname, 0, colon);
    local->assign(qname, colon + 1);
  } else {
    prefix->clear();
    // The same name as the last tag's (a start tag's end) is left as it is.
    if (!Same(*local, qname)) Assign(local, qname);
  }
}

// Called with the '&' already read. Only a lower-case x starts a hex reference.
bool Reader::readReference(std::string* out, bool /*in_attr*/) {
  if (peekByte() == '#') {
    getByte();
    const bool hex = peekByte() == 'x';
    if (hex) getByte();
    char32_t v = 0;
    int digits = 0;
    for (;;) {
      const int c = peekByte();
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      getByte();
      ++digits;
      // Once the value passes 0x10FFFF it stops growing, so a long digit run cannot overflow,
      // though its digits are still read: &#x1100000; reports U+110000.
      if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (digits == 0 || peekByte() != ';') return fail("invalid character reference");
    getByte();
    if (!IsChar(v)) return fail(fmt::format("illegal character code U+{:04X} in reference", static_cast<unsigned>(v > 0x10FFFF ? 0x110000 : v)));
    base::AppendRune(out, v);
    return true;
  }
  // Only the five predefined entities are known; DOCTYPE declarations are never read, so any other
  // name fails.
  std::string name;
  if (!readName(&name)) return err_ ? false : fail("invalid character entity &");
  if (peekByte() != ';') return fail(fmt::format("invalid character entity &{} (no semicolon)", name));
  getByte();
  if (name == "lt") {
    out->push_back('<');
  } else if (name == "gt") {
    out->push_back('>');
  } else if (name == "amp") {
    out->push_back('&');
  } else if (name == "apos") {
    out->push_back('\'');
  } else if (name == "quot") {
    out->push_back('"');
  } else {
    return fail(fmt::format("undefined entity &{};", name));
  }
  return true;
}

// Called after '<' is read. A self-closing tag sets pending_end_, and the next Next hands out its
// EndElement.
bool Reader::readStartTag() {
  std::string spill;
  std::string_view name;
  if (!readTagName(&name, &spill)) return err_ ? false : fail("expected element name after <");
  tok_.kind = Kind::StartElement;
  splitName(name, &tok_.prefix, &tok_.name);
  tok_.attrs.clear();
  tok_.text.clear();
  // The name is open from here (the view of it ends with the next read).
  open_at_.push_back(open_.size());
  open_.append(name);
  // Names seen in this tag, looked up by hash: a tag of many thousands of
  // attributes costs time in proportion to its size.
  std::unordered_set<std::string> seen;
  for (;;) {
    const bool blank = skipSpace();
    const int c = peekByte();
    if (c < 0) return failEOF();
    if (c == '>' || c == '/') {
      getByte();
      if (c == '/') {
        if (peekByte() != '>') return peekByte() < 0 ? failEOF() : fail("expected /> in element");
        getByte();
        pending_end_ = true;
      }
      // Any start tag puts the reader inside the root, even one that closes itself.
      state_ = State::kRoot;
      return true;
    }
    // Each attribute must follow white space, so <a x='1'y='2'> fails here.
    if (!blank) return fail(fmt::format("expected blank, > or /> in element <{}>", openName()));
    std::string aname;
    if (!readName(&aname)) return err_ ? false : fail(fmt::format("invalid attribute name in element <{}>", openName()));
    // Duplicates are checked by the full name as written, prefix included.
    if (seen.contains(aname)) return fail(fmt::format("attribute {} redefined", aname));
    skipSpace();
    if (peekByte() != '=') return peekByte() < 0 ? failEOF() : fail(fmt::format("attribute {} without value", aname));
    getByte();
    skipSpace();
    const int q = peekByte();
    if (q < 0) return failEOF();
    if (q != '"' && q != '\'') return fail("unquoted or missing attribute value in element");
    getByte();
    Attr a;
    splitName(aname, &a.prefix, &a.name);
    for (;;) {
      const int b = peekByte();
      if (b < 0) return failEOF();
      if (b == q) {
        getByte();
        break;
      }
      if (b == '<') return fail("unescaped < inside attribute value");
      if (b == '&') {
        getByte();
        if (!readReference(&a.value, true)) return false;
        continue;
      }
      // White space in a value becomes a space. Characters from references are appended as they
      // are, so &#xA; keeps its LF.
      if (IsSpace(b)) {
        getByte();
        a.value.push_back(' ');
        continue;
      }
      char32_t r;
      if (!getRune(&r)) return false;
      if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
      base::AppendRune(&a.value, r);
    }
    seen.insert(std::move(aname));
    tok_.attrs.push_back(std::move(a));
  }
}

// Called after '</' is read.
bool Reader::readEndTag() {
  std::string spill;
  std::string_view name;
  if (!readTagName(&name, &spill)) return err_ ? false : fail("expected element name after </");
  // The name is matched against the open one before the view of it ends.
  const bool open = !open_at_.empty();
  const bool matches = open && Same(openName(), name);
  // On a mismatch the name is copied, since its view may end with the reads below.
  if (!matches) spill.assign(name);
  if (matches) {
    tok_.kind = Kind::EndElement;
    splitName(name, &tok_.prefix, &tok_.name);
  }
  skipSpace();
  const int c = peekByte();
  if (c < 0) return failEOF();
  // The closing '>' is checked before the stack, so stray characters are reported ahead of a
  // missing or wrong open element.
  if (c != '>') return fail(fmt::format("invalid characters between </{} and >", matches ? openName() : std::string_view(spill)));
  getByte();
  if (!open) return fail(fmt::format("unexpected end element </{}>", spill));
  if (!matches) return fail(fmt::format("element <{}> closed by </{}>", openName(), spill));
  // Drops the innermost name by cutting open_ back to where that name began.
  open_.resize(open_at_.back());
  open_at_.pop_back();
  tok_.attrs.clear();
  tok_.text.clear();
  if (open_at_.empty()) state_ = State::kEpilog;
  return true;
}

// Called after '<!--'; the content is dropped. Any '--' must be the start of '-->'.
bool Reader::readComment() {
  for (;;) {
    if (startsWith("--")) {
      if (peekByte(2) == '>') {
        skip(3);
        return true;
      }
      return peekByte(2) < 0 ? failEOF() : fail("\"--\" not allowed in comments");
    }
    char32_t r;
    if (!getRune(&r)) return err_ ? false : failEOF();
    if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
  }
}

// Called after '<?'; the content is dropped unless the target is xml.
bool Reader::readPI(bool at_start) {
  std::string target;
  if (!readName(&target)) return err_ ? false : fail("expected target name after <?");
  std::string content;
  if (startsWith("?>")) {
    skip(2);
  } else {
    if (!skipSpace()) {
      return peekByte() < 0 ? failEOF() : fail(fmt::format("expected blank after <?{}", target));
    }
    for (;;) {
      if (startsWith("?>")) {
        skip(2);
        break;
      }
      char32_t r;
      if (!getRune(&r)) return err_ ? false : failEOF();
      if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
      base::AppendRune(&content, r);
    }
  }
  // Targets that fold to xml are reserved. Only lower-case xml, and only as the very first thing
  // in the document, is the declaration; XML, or a later xml, fails.
  if (EqualFoldAscii(target, "xml")) {
    if (!at_start || target != "xml") {
      return fail("XML declaration allowed only at the start of the document");
    }
    return readXMLDecl(content);
  }
  return true;
}

// The content arrives without the blank after the target. Pseudo-attributes must come in the order
// version, encoding, standalone, each after white space, and only trailing white space may follow:
// version='1.0' encoding='UTF-8' passes, while version='1.0'standalone='no' fails.
bool Reader::readXMLDecl(const std::string& content) {
  std::size_t i = 0;
  auto space = [&] {
    const std::size_t from = i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    return i > from;
  };
  // Reads `name` = "value"; false when `name` does not start here.
  auto pseudo = [&](std::string_view name, std::string* value) -> int {
    if (content.compare(i, name.size(), name) != 0) return 0;
    i += name.size();
    space();
    if (i >= content.size() || content[i] != '=') return -1;
    ++i;
    space();
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) return -1;
    const char q = content[i++];
    const auto close = content.find(q, i);
    if (close == std::string::npos) return -1;
    value->assign(content, i, close - i);
    i = close + 1;
    return 1;
  };
  const auto bad = [&] { return fail("malformed XML declaration"); };
  std::string version;
  if (pseudo("version", &version) != 1) return bad();
  // The version must be "1." followed by one or more digits: 1.0 and 1.10 pass, while 1. and 2.0
  // fail.
  if (version.size() < 3 || version.compare(0, 2, "1.") != 0 ||
      version.find_first_not_of("0123456789", 2) != std::string::npos) {
    return fail(fmt::format("unsupported XML version {}", base::Quote(version)));
  }
  bool blank = space();
  std::string encoding;
  if (blank) {
    const int got = pseudo("encoding", &encoding);
    if (got < 0) return bad();
    if (got == 1) {
      const bool name_ok = !encoding.empty() &&
                           ((encoding[0] >= 'A' && encoding[0] <= 'Z') ||
                            (encoding[0] >= 'a' && encoding[0] <= 'z')) &&
                           encoding.find_first_not_of(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                               std::string::npos;
      if (!name_ok) return bad();
      if (!EqualFoldAscii(encoding, "utf-8")) {
        return fail(fmt::format("encoding {} declared but only UTF-8 is read", base::Quote(encoding)));
      }
      blank = space();
    }
  }
  if (blank) {
    std::string standalone;
    const int got = pseudo("standalone", &standalone);
    if (got < 0 || (got == 1 && standalone != "yes" && standalone != "no")) return bad();
    if (got == 1) space();
  }
  if (i != content.size()) return bad();
  return true;
}

// Called after '<![CDATA['. The text is taken as it stands, references included, up to the first
// ']]>'.
bool Reader::readCData() {
  tok_.kind = Kind::CharData;
  tok_.text.clear();
  tok_.attrs.clear();
  for (;;) {
    if (startsWith("]]>")) {
      skip(3);
      return true;
    }
    char32_t r;
    if (!getRune(&r)) return err_ ? false : failEOF();
    if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
    base::AppendRune(&tok_.text, r);
  }
}

// Called after '<!DOCTYPE'.
bool Reader::readDoctype() {
  if (!skipSpace()) return peekByte() < 0 ? failEOF() : fail("expected blank after <!DOCTYPE");
  std::string root;
  if (!readName(&root)) return err_ ? false : fail("expected root element name in DOCTYPE");
  // The declaration is skipped, internal subset included: its entities are
  // never expanded.
  char32_t quote = 0;
  bool subset = false;
  for (;;) {
    // Comments in the internal subset are read as comments, so a quote or '>' inside one does not
    // end the declaration early.
    if (quote == 0 && subset && startsWith("<!--")) {
      skip(4);
      if (!readComment()) return false;
      continue;
    }
    char32_t r;
    if (!getRune(&r)) return err_ ? false : failEOF();
    if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
    // A quote hides brackets and '>' until its partner appears. '[' opens the subset and ']'
    // closes it, and '>' ends the declaration only outside both.
    if (quote != 0) {
      if (r == quote) quote = 0;
    } else if (r == '"' || r == '\'') {
      quote = r;
    } else if (subset) {
      if (r == ']') subset = false;
    } else if (r == '[') {
      subset = true;
    } else if (r == '>') {
      return true;
    }
  }
}

// Reserves room in tok_.text for the rest of a long text at once, counting bytes up to the next
// '<'. When no '<' is buffered and the stream can report its position, it reads ahead in 64 KiB
// pieces and then seeks back; that position lies past the buffered bytes, which are counted first.
// The count is of raw bytes, before references and line ends are turned, so it only sizes the
// reservation.
bool Reader::reserveText() {
  using pos_type = std::streambuf::pos_type;
  const char* b = buf_.data() + pos_;
  std::size_t more = end_ - pos_;
  if (const void* lt = std::memchr(b, '<', end_ - pos_)) {
    more = static_cast<std::size_t>(static_cast<const char*>(lt) - b);
  } else if (in_ != nullptr && !eof_) {
    const pos_type here = in_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here != pos_type(-1)) {
      std::vector<char> scratch(64u << 10);
      for (;;) {
        const std::streamsize n = in_->sgetn(scratch.data(), static_cast<std::streamsize>(scratch.size()));
        if (n <= 0) break;
        if (const void* lt = std::memchr(scratch.data(), '<', static_cast<std::size_t>(n))) {
          more += static_cast<std::size_t>(static_cast<const char*>(lt) - scratch.data());
          break;
        }
        more += static_cast<std::size_t>(n);
      }
      // A failed seek back would lose the bytes read ahead, so it is an error.
      if (in_->pubseekpos(here, std::ios_base::in) != here) return fail("cannot read the input again from a place");
    }
  }
  tok_.text.reserve(tok_.text.size() + more);
  return true;
}

// Stops before '<', or at the end of input, without consuming it.
bool Reader::readText() {
  tok_.kind = Kind::CharData;
  tok_.attrs.clear();
  {
    // A text of plain bytes whose end is in the buffer is taken at once.
    std::size_t i = pos_;
    int lines = 0;
    while (i < end_ && kBytes.text[static_cast<unsigned char>(buf_[i])]) {
      lines += buf_[i] == '\n';
      ++i;
    }
    // Taken only when the run ends on '<' inside the buffer; otherwise nothing is consumed, and
    // the loop below starts the text again from pos_.
    if (i < end_ && buf_[i] == '<') {
      Assign(&tok_.text, std::string_view(buf_.data() + pos_, i - pos_));
      line_ += lines;
      pos_ = i;
      return true;
    }
  }
  tok_.text.clear();
  bool reserved = false;
  for (;;) {
    // Checked once, when the text first reaches 64 KiB.
    if (!reserved && tok_.text.size() >= kLongText) {
      reserved = true;
      if (!reserveText()) return false;
    }
    // Plain bytes are taken from the buffer a run at a time.
    std::size_t i = pos_;
    while (i < end_ && kBytes.text[static_cast<unsigned char>(buf_[i])]) {
      if (buf_[i] == '\n') ++line_;
      ++i;
    }
    if (i > pos_) {
      tok_.text.append(buf_.data() + pos_, i - pos_);
      pos_ = i;
      continue;
    }
    const int c = peekByte();
    if (c < 0 || c == '<') return !err_;
    if (c == '&') {
      getByte();
      if (!readReference(&tok_.text, false)) return false;
      continue;
    }
    // A lone ']' is text; only ']]>' is refused.
    if (c == ']' && startsWith("]]>")) return fail("\"]]>\" not allowed in character data");
    char32_t r;
    if (!getRune(&r)) return false;
    if (!IsChar(r)) return fail(fmt::format("illegal character code U+{:04X}", static_cast<unsigned>(r)));
    base::AppendRune(&tok_.text, r);
  }
}

// Outside the root only white space may stand between markup, and it comes back as a CharData
// token.
bool Reader::readTopSpace() {
  tok_.kind = Kind::CharData;
  tok_.text.clear();
  tok_.attrs.clear();
  while (IsSpace(peekByte())) tok_.text.push_back(static_cast<char>(getByte()));
  const int c = peekByte();
  if (c >= 0 && c != '<') {
    return fail(state_ == State::kEpilog ? "extra content at the end of the document"
                                         : "start tag expected, '<' not found");
  }
  return true;
}

// Returns true with a token in tok_, or false at the end of the document or after an error; either
// false is final.
bool Reader::Next() {
  if (err_ || done_) return false;
  if (pending_end_) {
    pending_end_ = false;
    // tok_.name and tok_.prefix still hold the self-closing start tag's names, so the EndElement
    // carries them.
    tok_.kind = Kind::EndElement;
    tok_.attrs.clear();
    open_.resize(open_at_.back());
    open_at_.pop_back();
    if (open_at_.empty()) state_ = State::kEpilog;
    return true;
  }
  for (;;) {
    bool at_start = false;
    if (state_ == State::kStart) {
      // A UTF-8 byte order mark is skipped only here, before anything else.
      if (startsWith("\xEF\xBB\xBF")) skip(3);
      state_ = State::kProlog;
      at_start = true;
    }
    const int c = peekByte();
    // A clean end needs the root closed; done_ then makes later calls return false at once.
    if (c < 0) {
      if (!open_at_.empty()) return failEOF();
      if (state_ != State::kEpilog) return fail("no root element");
      done_ = true;
      return false;
    }
    if (c != '<') {
      if (state_ == State::kRoot) return readText();
      return readTopSpace();
    }
    const int d = peekByte(1);
    if (d == '/') {
      skip(2);
      return readEndTag();
    }
    // Processing instructions, comments and DOCTYPE give no token, so the loop goes on to the next
    // one.
    if (d == '?') {
      skip(2);
      if (!readPI(at_start)) return false;
      continue;
    }
    if (d == '!') {
      if (startsWith("<!--")) {
        skip(4);
        if (!readComment()) return false;
        continue;
      }
      if (startsWith("<![CDATA[")) {
        if (state_ != State::kRoot) return fail("CDATA section outside the root element");
        skip(9);
        return readCData();
      }
      if (startsWith("<!DOCTYPE")) {
        if (state_ != State::kProlog || seen_doctype_) return fail("misplaced DOCTYPE declaration");
        skip(9);
        if (!readDoctype()) return false;
        seen_doctype_ = true;
        continue;
      }
      return fail("invalid markup after <!");
    }
    if (state_ == State::kEpilog) return fail("extra content at the end of the document");
    // Any other '<' starts an element, including a '<' at the end of input, which readStartTag
    // reports as a missing name.
    skip(1);
    return readStartTag();
  }
}

namespace {

// The bytes that stand for themselves in escaped text: printable ASCII but
// the five that markup uses.
struct PlainBytes {
  // Marks printable ASCII, DEL included, except the ampersand, angle brackets and both quotes;
  // control bytes and bytes from 0x80 up go through the rune path.
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '&' && b != '<' && b != '>' && b != '"' && b != '\'';
  }
};
constexpr PlainBytes kPlain;

}  // namespace

// Escapes the five markup characters and writes tab, LF and CR as character references, so a
// parser's line-end and attribute white-space handling leaves them as they are; a<b gives a&lt;b.
// Characters XML does not allow, and invalid UTF-8 bytes, become base::kRuneError.
void AppendEscapedText(std::string* out, std::string_view s) {
  while (!s.empty()) {
    // A run of plain bytes goes in at once.
    std::size_t run = 0;
    while (run < s.size() && kPlain.plain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > 0) {
      out->append(s.data(), run);
      s.remove_prefix(run);
      if (s.empty()) break;
    }
    int width;
    char32_t r = base::DecodeRune(s, &width);
    s.remove_prefix(static_cast<std::size_t>(width));
    switch (r) {
      case '&': out->append("&amp;"); continue;
      case '<': out->append("&lt;"); continue;
      case '>': out->append("&gt;"); continue;
      case '"': out->append("&#34;"); continue;
      case '\'': out->append("&#39;"); continue;
      case '\t': out->append("&#x9;"); continue;
      case '\n': out->append("&#xA;"); continue;
      case '\r': out->append("&#xD;"); continue;
      default: break;
    }
    if (!IsChar(r) || (r == base::kRuneError && width == 1)) r = base::kRuneError;
    base::AppendRune(out, r);
  }
}

std::string EscapeText(std::string_view s) {
  std::string out;
  // Reserves enough for the case where nothing needs escaping.
  out.reserve(s.size());
  AppendEscapedText(&out, s);
  return out;
}

}  // namespace xml
