// Reading and writing standard definition files. The reader fills the
// records straight from the parser's events, so a large file never stands in
// memory twice (once as a JSON tree, once as records).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/base/json_error.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "lib/normbook/fields.hpp"
#include "lib/normbook/json_file.hpp"

namespace normbook {

namespace {

// Records hold lists of records hold lists, so nesting in a sound file is a
// handful of levels; deeper input is refused before it can exhaust the stack
// of the code that copies, writes or frees the records.
constexpr std::size_t kMaxDepth = 64;

// Compile-time tests used inside the std::visit lambdas; a branch for a type that does not match
// compiles to nothing.
template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};
template <typename T>
struct IsTable : std::false_type {};
template <typename T>
struct IsTable<Table<T>> : std::true_type {};

// The six record types, each with a Visit overload; FindField is only instantiated for these.
template <typename T>
constexpr bool kIsRecord = std::is_same_v<T, Standard> || std::is_same_v<T, Transaction> ||
                           std::is_same_v<T, Segment> || std::is_same_v<T, Element> ||
                           std::is_same_v<T, Definition> || std::is_same_v<T, SyntaxRule>;

// What a JSON value fills: a field, a list, a table or a record. The first
// alternative (a null pointer) stands for a value that nothing wants.
struct Unwanted {};
using Target = std::variant<Unwanted*, std::string*, int*, bool*, std::vector<Transaction>*,
                            std::vector<Segment>*, std::vector<Element>*, std::vector<Definition>*,
                            std::vector<SyntaxRule>*, Table<Element>*, Table<Definition>*, Table<SyntaxRule>*,
                            Standard*, Transaction*, Segment*, Element*, Definition*, SyntaxRule*>;

// Folds ASCII letters only; bytes of 0x80 and up must be equal as they stand. Lengths are compared
// first, so "stdname" and "StdName" are then compared letter by letter over 7 bytes.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps the first match: once found holds a pointer (index not 0), later names are ignored.
struct FieldFinder {
  std::string_view key;
  bool fold;
  Target found;
  template <typename F>
  void operator()(std::string_view name, F& field) {
    if (found.index() == 0 && (fold ? EqualFold(name, key) : name == key)) found = &field;
  }
};

// Two passes, so that an exact name wins over a case-folded one whatever the member order. For key
// "RELEASE" the exact pass finds nothing and the folded pass returns &Release. An unknown key
// gives the default Target, a null Unwanted*, which the reader treats as a value to skip.
template <typename R>
Target FindField(R& rec, std::string_view key) {
  FieldFinder exact{key, false, {}};
  detail::Visit(exact, rec);
  if (exact.found.index() != 0) return exact.found;
  FieldFinder folded{key, true, {}};
  detail::Visit(folded, rec);
  return folded.found;
}


class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The root frame waits for the Standard, so a top-level object fills it, a top-level null leaves
  // it as it is, and any other top-level value is a mismatch reported for "the file".
  explicit Reader(Standard* out) { stack_.push_back(Frame{Kind::kRoot, out, out, {}, 0}); }

  const std::string& error() const { return error_; }

  // The store lambda is never run for null: Scalar handles "null" before it would store.
  bool null() override { return Scalar("null", [](auto*) { return true; }); }
  bool boolean(bool val) override {
    return Scalar("true or false", [&](auto* p) {
      if constexpr (std::is_same_v<std::remove_pointer_t<decltype(p)>, bool>) {
        *p = val;
        return true;
      }
      return false;
    });
  }
  // Both integer callbacks only compute the range flag; 4294967296 arrives as unsigned, exceeds
  // INT_MAX, and is reported as out of range only when an int field is waiting for it.
  bool number_integer(number_integer_t val) override { return Integer(val < INT_MIN || val > INT_MAX, val); }
  bool number_unsigned(number_unsigned_t val) override { return Integer(val > INT_MAX, static_cast<int64_t>(val)); }
  // No field holds a fraction, so this always ends in a mismatch; the raw text s is shown, as in
  // "found a fraction "1.5"".
  bool number_float(number_float_t, const string_t& s) override {
    return Scalar("a fraction", [](auto*) { return false; }, s);
  }
  // val is moved into the field on success; its text is read by shown() only on the paths that do
  // not store.
  bool string(string_t& val) override {
    return Scalar(
        "a text",
        [&](auto* p) {
      if constexpr (std::is_same_v<std::remove_pointer_t<decltype(p)>, std::string>) {
            *p = std::move(val);
            return true;
          }
          return false;
        },
        val);
  }
  bool binary(binary_t&) override { return Fail("binary data is not JSON"); }

  bool start_object(std::size_t) override { return Open(true); }
  // In a record the key is resolved to a field at once. In a table, operator[] creates the entry
  // for the key right here, so "98": null still leaves an empty list under "98", and a key met
  // twice reuses the same list.
  bool key(string_t& val) override {
    Frame& f = stack_.back();
    f.key = val;
    if (f.kind == Kind::kRecord) {
      f.pending = std::visit(
          [&](auto* p) -> Target {
            if constexpr (kIsRecord<std::remove_pointer_t<decltype(p)>>) {
              return FindField(*p, val);
            }
            return {};
          },
          f.node);
    } else if (f.kind == Kind::kTable) {
      f.pending = std::visit(
          [&](auto* p) -> Target {
            if constexpr (IsTable<std::remove_pointer_t<decltype(p)>>::value) {
              return &(*p)[val];
            }
            return {};
          },
          f.node);
    }
    return true;
  }
  // Pops the frame the matching start pushed; skip frames are pushed and popped like the others,
  // so the stack stays balanced.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Keeps an error set earlier by a callback; only an empty error_ takes the parser's text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = base::JsonErrorText(ex.what());
    return false;
  }

 private:
  // kSkip frames swallow an unwanted object or array with all that is inside it; kRoot sits only
  // at the bottom of the stack.
  enum class Kind { kRoot, kRecord, kList, kTable, kSkip };
  struct Frame {
    Kind kind;
    Target node;     // the record, list or table this object or array fills
    Target pending;  // root and records: what the next value fills
    std::string key;  // the last member name (for error texts)
    std::size_t index;  // lists: elements so far
  };

  // The value being read, as "Trans[2].Segms[0].Offset".
  std::string Path() const {
    std::string out;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      const bool top = i + 1 == stack_.size();
      // Lists add the element index, tables the quoted key, and records "." and the member name;
      // root and skip frames add nothing. For {"Trans": [{"Segms": [{}, {"Offset": "3"}]}]} this
      // gives Trans, [0] (index 1 minus 1), .Segms, [1], .Offset.
      if (f.kind == Kind::kList) {
        // Below the top the element read now has been counted already.
        out += fmt::format("[{}]", top ? f.index : f.index - 1);
      } else if (f.kind == Kind::kTable) {
        out += '[';
        out += base::QuoteClip(f.key);
        out += ']';
      } else if (f.kind == Kind::kRecord) {
        if (!out.empty()) out += '.';
        out += f.key;
      }
    }
    // With only the root frame on the stack (a top-level scalar or array) there is no path, so the
    // text names the whole file.
    return out.empty() ? "the file" : out;
  }

  // Always returns false, so that callbacks can return its result to stop the parser; only the
  // first text is kept.
  bool Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Names what a target accepts, for error texts; the Unwanted alternative gives "nothing".
  static const char* Expected(const Target& t) {
    return std::visit(
        [](auto v) -> const char* {
          using T = std::remove_pointer_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) return "a text";
          if constexpr (std::is_same_v<T, int>) return "a whole number";
          if constexpr (std::is_same_v<T, bool>) return "true or false";
          if constexpr (IsList<T>::value) return "an array";
          if constexpr (IsTable<T>::value || kIsRecord<T>) return "an object";
          return "nothing";
        },
        t);
  }

  bool Mismatch(const Target& want, std::string_view found) {
    return Fail(fmt::format("{}: expected {}, found {}", Path(), Expected(want), found));
  }

  // A text, number, boolean or null: stored where the last member name
  // points. Null leaves the field as it was.
  template <typename Store>
  bool Scalar(std::string_view found, Store&& store, std::string_view text = {}) {
    Frame& f = stack_.back();
    auto shown = [&] { return text.empty() ? std::string(found) : std::string(found) + " " + base::QuoteClip(text); };
    switch (f.kind) {
      // Inside an unwanted value every scalar is dropped.
      case Kind::kSkip: return true;
      // List elements must be records: null adds a default record (so [null, {...}] gives two
      // segments, the first empty), and any other scalar is refused.
      case Kind::kList: {
        if (found == "null") {
          // A null element of a list is an empty record.
          return std::visit(
              [&](auto* p) {
                if constexpr (IsList<std::remove_pointer_t<decltype(p)>>::value) {
                  p->emplace_back();
                  ++f.index;
                }
                return true;
              },
              f.node);
        }
        return Fail(fmt::format("{}: expected an object, found {}", Path(), shown()));
      }
      case Kind::kRoot:
      case Kind::kRecord:
      case Kind::kTable: {
        if (f.kind != Kind::kRoot && f.pending.index() == 0) return true;  // a member nobody reads
        if (found == "null") {
          // A null table value empties the list under that key, which key() has just created or
          // found.
          if (f.kind == Kind::kTable) {
            std::visit(
                [](auto* p) {
                  if constexpr (IsList<std::remove_pointer_t<decltype(p)>>::value) p->clear();
                },
                f.pending);
          }
          return true;
        }
        // store returns false when the field's type differs from the JSON value (a text for an int
        // field, say), and the mismatch then names both.
        bool stored = std::visit(
            [&](auto* p) {
              using T = std::remove_pointer_t<decltype(p)>;
              // Only scalar fields reach store; a list, table or record that is waiting here gets
              // a mismatch.
              if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int> || std::is_same_v<T, bool>) {
                return store(p);
              }
              return false;
            },
            f.pending);
        return stored || Mismatch(f.pending, shown());
      }
    }
    return true;
  }

  // Fast path for an int field of a record, and the only place the range is checked. A number
  // meant for a text field or a list element goes through Scalar with its decimal text, so it
  // reports a type mismatch rather than a range error.
  bool Integer(bool out_of_range, int64_t val) {
    Frame& f = stack_.back();
    if (f.kind == Kind::kRecord && std::holds_alternative<int*>(f.pending)) {
      if (out_of_range) return Fail(fmt::format("{}: the number {} is out of range", Path(), val));
      *std::get<int*>(f.pending) = static_cast<int>(val);
      return true;
    }
    return Scalar("a number", [](auto*) { return false; }, std::to_string(val));
  }

  // A new frame starts with no pending target, an empty key and index 0.
  bool Push(Kind kind, Target node) {
    stack_.push_back(Frame{kind, node, {}, {}, 0});
    return true;
  }

  // The start of an object or an array.
  bool Open(bool object) {
    // The check counts the root frame as well, so at most 63 objects and arrays can be open at
    // once; the 64th frame is refused before it is pushed.
    if (stack_.size() >= kMaxDepth) return Fail(fmt::format("{}: nested deeper than {} levels", Path(), kMaxDepth));
    Frame& f = stack_.back();
    const char* found = object ? "an object" : "an array";
    switch (f.kind) {
      // An object or array inside an unwanted value is pushed as a skip frame, so that its end
      // event has a frame to pop.
      case Kind::kSkip: return Push(Kind::kSkip, {});
      case Kind::kList: {
        // Arrays directly inside arrays are refused: [[]] in a table list fails at index [0].
        if (!object) return Fail(fmt::format("{}: expected an object, found an array", Path()));
        Target elem = std::visit(
            [](auto* p) -> Target {
              if constexpr (IsList<std::remove_pointer_t<decltype(p)>>::value) {
                return &p->emplace_back();
              }
              return {};
            },
            f.node);
        // Counted before the push, which is why Path subtracts one for list frames below the top.
        ++f.index;
        return Push(Kind::kRecord, elem);
      }
      case Kind::kRoot:
      case Kind::kRecord:
      case Kind::kTable: {
        // The object or array of an unknown member is skipped as a whole, however deep it goes.
        if (f.pending.index() == 0) return Push(Kind::kSkip, {});
        return std::visit(
            [&](auto* p) {
              using T = std::remove_pointer_t<decltype(p)>;
              if constexpr (IsList<T>::value) {
                if (object) return Mismatch(f.pending, found);
                // A list read again replaces the earlier one.
                p->clear();
                return Push(Kind::kList, p);
              } else if constexpr (IsTable<T>::value) {
                if (!object) return Mismatch(f.pending, found);
                return Push(Kind::kTable, p);
              } else if constexpr (kIsRecord<T>) {
                if (!object) return Mismatch(f.pending, found);
                return Push(Kind::kRecord, p);
              } else {
                return Mismatch(f.pending, found);
              }
            },
            f.pending);
      }
    }
    return true;
  }

  // The root frame pushed in the constructor stays at the bottom; every other frame lives from an
  // Open to its end event.
  std::vector<Frame> stack_;
  std::string error_;
};

// Writes records as the files hold them: indented by four spaces, members
// in record order, <, > and & escaped (so that no text reads as markup where
// the file is shown), bytes that are not UTF-8 as U+FFFD.
class Writer {
 public:
  // With a stream, what is written goes out in pieces; otherwise it
  // collects in the text.
  Writer(std::string* out, std::ostream* stream) : out_(out), stream_(stream) {}

  // first_ is saved and restored so that a nested record's members do not decide whether the outer
  // record's next member needs a comma. The members sit one level deeper, and the closing brace
  // goes on its own line at the outer depth.
  template <typename R>
  void Record(const R& rec) {
    out_->push_back('{');
    ++depth_;
    bool saved = first_;
    first_ = true;
    detail::Visit(*this, const_cast<R&>(rec));  // the visit only reads
    first_ = saved;
    --depth_;
    Newline();
    out_->push_back('}');
  }

  // Called by Visit for each member: a comma before all but the first, then a new line, the quoted
  // name and the value.
  template <typename F>
  void operator()(std::string_view name, const F& field) {
    if (!first_) out_->push_back(',');
    first_ = false;
    Newline();
    Text(name);
    out_->append(": ");
    Value(field);
  }

  // Hands what has collected to the stream; false on a write error.
  bool Flush() {
    // Without a stream the text just grows, and Flush reports success without writing anything.
    if (!stream_) return true;
    stream_->write(out_->data(), static_cast<std::streamsize>(out_->size()));
    out_->clear();
    return static_cast<bool>(*stream_);
  }
  bool ok() const { return ok_; }

 private:
  void Value(const std::string& s) { Text(s); }
  void Value(int n) { fmt::format_to(std::back_inserter(*out_), "{}", n); }
  void Value(bool b) { out_->append(b ? "true" : "false"); }
  template <typename T>
  void Value(const std::vector<T>& list) {
    // An empty list stays on one line as [], as in the JSON library's indented form that the tests
    // compare against.
    if (list.empty()) {
      out_->append("[]");
      return;
    }
    out_->push_back('[');
    ++depth_;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_->push_back(',');
      Newline();
      Record(list[i]);
      // After each record, once 1 << 20 bytes (1 MiB) have collected, the text is handed to the
      // stream, so Save never holds the whole file. After the first failure no more is flushed
      // here and ok_ stays false.
      if (stream_ && out_->size() >= (1u << 20) && ok_) ok_ = Flush();
    }
    --depth_;
    Newline();
    out_->push_back(']');
  }
  template <typename T>
  void Value(const Table<T>& table) {
    if (table.empty()) {
      out_->append("{}");
      return;
    }
    out_->push_back('{');
    ++depth_;
    bool first = true;
    // std::map yields keys in sorted byte order, so the output does not depend on the order they
    // were read in.
    for (const auto& [key, list] : table) {
      if (!first) out_->push_back(',');
      first = false;
      Newline();
      Text(key);
      out_->append(": ");
      Value(list);
    }
    --depth_;
    Newline();
    out_->push_back('}');
  }

  // Four spaces per level: at depth_ 2 a line feed is followed by 8 spaces.
  void Newline() {
    out_->push_back('\n');
    out_->append(static_cast<std::size_t>(depth_) * 4, ' ');
  }

  void Text(std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out_->push_back('"');
    for (std::size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // DecodeRune reports a byte that starts no valid sequence as kRuneError with width 1; that
      // one byte becomes U+FFFD and the next byte is examined. A valid sequence of any width, even
      // an encoded U+FFFD, is copied unchanged.
      if (c >= 0x80) {
        int width = 0;
        char32_t r = base::DecodeRune(s.substr(i), &width);
        if (r == base::kRuneError && width == 1) {
          out_->append("\xEF\xBF\xBD");
        } else {
          out_->append(s.substr(i, static_cast<std::size_t>(width)));
        }
        i += static_cast<std::size_t>(width);
        continue;
      }
      switch (c) {
        case '"': out_->append("\\\""); break;
        case '\\': out_->append("\\\\"); break;
        case '\n': out_->append("\\n"); break;
        case '\r': out_->append("\\r"); break;
        case '\t': out_->append("\\t"); break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out_->append("\\u00");
            out_->push_back(kHex[c >> 4]);
            out_->push_back(kHex[c & 15]);
          } else {
            out_->push_back(static_cast<char>(c));
          }
      }
      ++i;
    }
    out_->push_back('"');
  }

  std::string* out_;
  std::ostream* stream_;
  int depth_ = 0;
  // True until the record now being written has its first member; it decides whether a comma comes
  // first.
  bool first_ = true;
  // False once a flush in the middle of writing has failed; Save checks it before its final flush.
  bool ok_ = true;
};

}  // namespace

namespace detail {

std::string Decode(std::istream& r, Standard* out) {
  Reader reader(out);
  // Only the first value is read; what follows it is not looked at.
  bool ok = nlohmann::json::sax_parse(r, &reader, nlohmann::json::input_format_t::json, false);
  // A failed parse with no text from the reader falls back to a generic one.
  if (ok) return {};
  return reader.error().empty() ? "the input is not JSON" : reader.error();
}

template <typename R>
std::string Encode(const R& rec) {
  std::string out;
  Writer w(&out, nullptr);
  w.Record(rec);
  out.push_back('\n');
  return out;
}

// Only these two record types are instantiated here, so Encode for any other type has no
// definition to link against.
template std::string Encode(const Standard&);
template std::string Encode(const Transaction&);

}  // namespace detail

// The check runs on the joined name, so a bad part in either argument refuses it: "x12" with
// "../4010" fails on the slash and the "..".
base::Result<std::string> FileName(std::string_view stdname, std::string_view release) {
  std::string name = fmt::format("{}_{}_combo.dbj", stdname, release);
  if (!detail::PlainName(name)) return base::Fail(base::Errorf("normbook: %s is not a plain file name", base::QuoteClip(name)));
  return name;
}

// The character set is built with an explicit length of 4 so that the NUL byte belongs to it; a
// plain literal would end at the NUL. ".." is refused anywhere in the name, as in "a..b" too.
bool detail::PlainName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

base::Result<Standard> Load(std::istream& r) {
  Standard s;
  std::string err = detail::Decode(r, &s);
  if (!err.empty()) return base::Fail(base::Errorf("normbook: %s", err));
  return s;
}

base::Result<Standard> LoadFile(std::string_view stdpath, std::string_view stdname, std::string_view release) {
  auto name = FileName(stdname, release);
  if (!name) return base::Fail(name.error());
  std::string file = files::Join(stdpath, *name);
  std::error_code ec;
  // A failed status, as for a missing file, skips the check; open then reports the failure.
  auto st = std::filesystem::status(files::Path(file), ec);
  // A FIFO or a device would hold the reader forever.
  if (!ec && st.type() != std::filesystem::file_type::regular && st.type() != std::filesystem::file_type::not_found) {
    return base::Fail(base::Errorf("open %s: not a regular file", file));
  }
  std::ifstream in;
  std::vector<char> buf(1 << 16);
  in.rdbuf()->pubsetbuf(buf.data(), static_cast<std::streamsize>(buf.size()));
  // errno is cleared so that a failed open is reported with the errno it set, or with ENOENT's
  // text when it set none.
  errno = 0;
  in.open(files::Path(file), std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: %s", file, std::generic_category().message(errno ? errno : ENOENT)));
  Standard s;
  std::string err = detail::Decode(in, &s);
  if (!err.empty()) return base::Fail(base::Errorf("normbook: %s: %s", file, err));
  // Reached only when decoding succeeded; badbit still shows that the stream failed while reading.
  if (in.bad()) return base::Fail(base::Errorf("read %s: read error", file));
  return s;
}

base::Error Standard::Save(std::ostream& w) const {
  std::string out;
  Writer enc(&out, &w);
  enc.Record(*this);
  out.push_back('\n');
  // The order matters: after a failed mid-write flush the final Flush is skipped by short-circuit,
  // and w.flush() pushes the stream's own buffer so that a late write error is still caught.
  if (!enc.ok() || !enc.Flush() || !w.flush()) return base::Error("normbook: write failed");
  return {};
}

// Unlike Save, the whole text is built in memory first and handed to ReplaceFile in one piece.
base::Error Standard::SaveFile() const {
  auto name = FileName(StdName, Release);
  if (!name) return name.error();
  return files::ReplaceFile(*name, detail::Encode(*this), files::kModeShared);
}

}  // namespace normbook
