#include "pkg/jsondb/fields.hpp"

#include <charconv>
#include <limits>

#include "lib/base/utf.hpp"

namespace jsondb {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A single pass over the JSON text that assigns the members of the top-level
// object as they come. Values are decoded only where a field wants them;
// everything else is checked and skipped. Written by hand because values are
// fetched one at a time while a schema loads, and a general parser spends
// most of its time building what is thrown away.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // The whole text: one value and nothing but blanks after it.
  template <typename OnMember>
  bool Document(OnMember&& on_member) {
    SkipSpace();
    if (p_ < end_ && *p_ == '{') {
      if (!Object(on_member)) return false;
    } else if (!SkipValue()) {
      return false;
    }
    SkipSpace();
    return p_ == end_;
  }

  // The value at the cursor, for a field of `kind`; false on bad JSON.
  enum class Want { kNone, kText, kInt64, kInt, kBool, kDouble };
  bool Value(Want want, void* out) {
    SkipSpace();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': {
        if (want != Want::kText) return String(nullptr);
        std::string s;
        if (!String(&s)) return false;
        *static_cast<std::string*>(out) = std::move(s);
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        if (want == Want::kBool) *static_cast<bool*>(out) = true;
        return true;
      case 'f':
        if (!Literal("false")) return false;
        if (want == Want::kBool) *static_cast<bool*>(out) = false;
        return true;
      case 'n': return Literal("null");
      case '{':
      case '[': return SkipValue();
      default: return Number(want, out);
    }
  }

 private:
  template <typename OnMember>
  bool Object(OnMember& on_member) {
    ++p_;  // '{'
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string name;
    while (true) {
      SkipSpace();
      name.clear();
      if (p_ >= end_ || *p_ != '"' || !String(&name)) return false;
      SkipSpace();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      if (!on_member(name)) return false;
      SkipSpace();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  // Skips one value of any kind; nesting is followed with an explicit
  // stack, so deep input cannot exhaust the call stack.
  bool SkipValue() {
    std::string closers;
    bool want_value = true;
    while (true) {
      SkipSpace();
      if (p_ >= end_) return false;
      if (want_value) {
        char c = *p_;
        if (c == '{' || c == '[') {
          ++p_;
          closers.push_back(c == '{' ? '}' : ']');
          SkipSpace();
          if (p_ < end_ && *p_ == closers.back()) {
            ++p_;
            closers.pop_back();
            want_value = false;
          } else if (closers.back() == '}') {
            if (!Key()) return false;
          }
        } else {
          if (!Value(Want::kNone, nullptr)) return false;
          want_value = false;
        }
      } else {
        if (closers.empty()) return true;
        char c = *p_;
        if (c == ',') {
          ++p_;
          want_value = true;
          if (closers.back() == '}' && !Key()) return false;
        } else if (c == closers.back()) {
          ++p_;
          closers.pop_back();
        } else {
          return false;
        }
      }
      if (!want_value && closers.empty()) return true;
    }
  }

  // A member name and its colon inside a skipped object.
  bool Key() {
    SkipSpace();
    if (p_ >= end_ || *p_ != '"' || !String(nullptr)) return false;
    SkipSpace();
    if (p_ >= end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // A string at the cursor; decoded into `out` when it is set. Bytes that
  // are not UTF-8 and lone surrogates become U+FFFD.
  bool String(std::string* out) {
    ++p_;  // '"'
    while (true) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (out) AppendText(out, std::string_view(run, static_cast<size_t>(p_ - run)));
      if (p_ >= end_) return false;
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return false;  // a control character
      if (++p_ >= end_) return false;
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          char32_t r;
          if (!Hex4(&r)) return false;
          if (r >= 0xD800 && r < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            char32_t lo;
            if (!Hex4(&lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              p_ = save;  // the second escape stands on its own
              r = base::kRuneError;
            }
          } else if (r >= 0xD800 && r < 0xE000) {
            r = base::kRuneError;
          }
          if (out) base::AppendRune(out, r);
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain);
    }
  }

  static void AppendText(std::string* out, std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii || base::ValidUtf8(s)) {
      out->append(s);
      return;
    }
    while (!s.empty()) {
      int w = 0;
      char32_t r = base::DecodeRune(s, &w);
      base::AppendRune(out, r);
      s.remove_prefix(static_cast<size_t>(w));
    }
  }

  bool Hex4(char32_t* r) {
    if (end_ - p_ < 4) return false;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(p_[i]);
      if (d < 0) return false;
      v = (v << 4) | static_cast<char32_t>(d);
    }
    p_ += 4;
    *r = v;
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(Want want, void* out) {
    const char* start = p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > d;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      whole = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      whole = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    // A fraction or an exponent never fits a whole-number field, nor does a
    // number out of the field's range.
    if (want == Want::kInt64 || want == Want::kInt) {
      if (!whole) return true;
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec != std::errc() || ptr != p_) return true;
      if (want == Want::kInt64) {
        *static_cast<int64_t*>(out) = v;
      } else if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
        *static_cast<int*>(out) = static_cast<int>(v);
      }
    } else if (want == Want::kDouble) {
      double v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec == std::errc() && ptr == p_) *static_cast<double*>(out) = v;
    }
    return true;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

const Fields::Field* Fields::Find(std::string_view member) const {
  for (const Field& f : fields_) {
    if (f.name == member) return &f;
  }
  for (const Field& f : fields_) {
    if (EqualFold(f.name, member)) return &f;
  }
  return nullptr;
}

bool Fields::Decode(std::string_view json) {
  Scanner sc(json);
  return sc.Document([&](const std::string& name) {
    const Field* f = Find(name);
    if (!f) return sc.Value(Scanner::Want::kNone, nullptr);
    Scanner::Want want = Scanner::Want::kNone;
    switch (f->kind) {
      case kText: want = Scanner::Want::kText; break;
      case kInt64: want = Scanner::Want::kInt64; break;
      case kInt: want = Scanner::Want::kInt; break;
      case kBool: want = Scanner::Want::kBool; break;
      case kDouble: want = Scanner::Want::kDouble; break;
    }
    return sc.Value(want, f->out);
  });
}

}  // namespace jsondb
