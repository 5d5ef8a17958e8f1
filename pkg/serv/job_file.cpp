// The job file: an indented JSON object with "Options" first and "Tasks"
// second. The writer is our own, driven by the member tables, so the bytes
// are pinned exactly (member order, indentation, escapes); the reader is a
// streaming one that stops at the end of the task list.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "lib/base/file.hpp"
#include "lib/base/log.hpp"
#include "lib/base/json_error.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/cron/cron.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "lib/sys/protect.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_file.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

using Json = nlohmann::ordered_json;

// ---- writing ----

void Newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<size_t>(level) * 4, ' ');
}

void WriteJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    int width = 0;
    char32_t r = base::DecodeRune(s.substr(i), &width);
    if (r == base::kRuneError && width == 1) {
      out += "\\ufffd";  // not UTF-8: the replacement character
    } else if (r == 0x2028) {
      out += "\\u2028";
    } else if (r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, static_cast<size_t>(width)));
    }
    i += static_cast<size_t>(width);
  }
  out += '"';
}

base::Error WriteObject(std::string& out, const void* owner, std::span<const Field> fields, int level,
                        const std::string& where) {
  if (fields.empty()) {
    out += "{}";
    return {};
  }
  out += '{';
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out += ',';
    first = false;
    Newline(out, level + 1);
    WriteJsonString(out, f.name);
    out += ": ";
    switch (f.kind) {
      case Kind::kText: {
        const auto& v = f.Ref<std::string>(owner);
        if (f.secret && !v.empty()) {
          auto sealed = sys::ProtectText(v);
          if (!sealed) {
            return base::Wrapf(sealed.error(), "%s: cannot protect %s: %s", where, f.name, sealed.error().message());
          }
          WriteJsonString(out, std::string(kProtectedMarker) + *sealed);
        } else {
          WriteJsonString(out, v);
        }
        break;
      }
      case Kind::kBool: out += f.Ref<bool>(owner) ? "true" : "false"; break;
      case Kind::kInt: out += std::to_string(f.Ref<int64_t>(owner)); break;
      case Kind::kTextList: {
        const auto& list = f.Ref<std::vector<std::string>>(owner);
        if (list.empty()) {
          out += "[]";
          break;
        }
        out += '[';
        for (size_t k = 0; k < list.size(); ++k) {
          if (k) out += ',';
          Newline(out, level + 2);
          WriteJsonString(out, list[k]);
        }
        Newline(out, level + 1);
        out += ']';
        break;
      }
    }
  }
  Newline(out, level);
  out += '}';
  return {};
}

// ---- reading ----

std::string KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    default: return "a number";
  }
}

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

const Field* FindField(std::span<const Field> fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(f.name, name)) return &f;
  }
  return nullptr;
}

// What to write instead of a value of the wrong kind, where the value says
// what was meant: a number or a boolean in quotes, a single text where a
// list is read.
std::string Instead(const Field& f, const Json& v) {
  if (!v.is_string()) return "";
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 20) return "";
  if (f.kind == Kind::kInt && s.find_first_not_of("0123456789", s[0] == '-' ? 1 : 0) == std::string::npos &&
      s != "-") {
    return "; write the number without quotes: " + s;
  }
  if (f.kind == Kind::kBool && (s == "true" || s == "false")) return "; write it without quotes: " + s;
  return "";
}

base::Error Mismatch(const std::string& where, const Field& f, const char* want, const Json& v) {
  if (f.kind == Kind::kTextList && v.is_string()) {
    return base::Errorf("%s: member %s: expected %s, found %s; write it as a list: [%s]", where, base::Quote(f.name),
                        want, KindName(v), base::QuoteClip(v.get_ref<const std::string&>()));
  }
  return base::Errorf("%s: member %s: expected %s, found %s%s", where, base::Quote(f.name), want, KindName(v),
                      Instead(f, v));
}

base::Error DecodeField(void* owner, const Field& f, const Json& v, const std::string& where) {
  if (v.is_null()) return {};  // null leaves the member as it is
  switch (f.kind) {
    case Kind::kText: {
      if (!v.is_string()) return Mismatch(where, f, "a text", v);
      const auto& s = v.get_ref<const std::string&>();
      auto& dst = f.Ref<std::string>(owner);
      if (f.secret && s.starts_with(kProtectedMarker)) {
        auto plain = sys::UnprotectText(std::string_view(s).substr(kProtectedMarker.size()));
        if (!plain) {
          return base::Wrapf(plain.error(), "%s: member %s: %s", where, base::Quote(f.name), plain.error().message());
        }
        dst = std::move(*plain);
      } else {
        dst = s;  // a plain value of an older file
      }
      return {};
    }
    case Kind::kBool:
      if (!v.is_boolean()) return Mismatch(where, f, "a boolean", v);
      f.Ref<bool>(owner) = v.get<bool>();
      return {};
    case Kind::kInt:
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        f.Ref<int64_t>(owner) = v.get<int64_t>();
        return {};
      }
      if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return base::Errorf("%s: member %s: number %d out of range", where, base::Quote(f.name), u);
        }
        f.Ref<int64_t>(owner) = static_cast<int64_t>(u);
        return {};
      }
      return Mismatch(where, f, "an integer", v);
    case Kind::kTextList: {
      if (!v.is_array()) return Mismatch(where, f, "a list of texts", v);
      std::vector<std::string> list;
      for (const Json& e : v) {
        if (e.is_null()) {
          list.emplace_back();
        } else if (e.is_string()) {
          list.push_back(e.get<std::string>());
        } else {
          return base::Errorf("%s: member %s: expected a list of texts, found %s in it", where, base::Quote(f.name),
                              KindName(e));
        }
      }
      f.Ref<std::vector<std::string>>(owner) = std::move(list);
      return {};
    }
  }
  return {};
}

// The most notes one load tells: a file of many stray members is told of
// without a row for each.
constexpr size_t kMaxNotes = 20;

// What a load tells the operator, bounded: notes beyond the bound are only
// counted, and not even made.
class Notes {
 public:
  template <typename Make>
  void Add(Make make) {
    if (list_.size() + 1 >= kMaxNotes) {
      ++more_;
    } else {
      list_.push_back(make());
    }
  }
  std::vector<std::string> Take() {
    if (more_ > 0) list_.push_back(fmt::sprintf("and %d more such notes", static_cast<int>(more_)));
    more_ = 0;
    return std::move(list_);
  }

 private:
  std::vector<std::string> list_;
  size_t more_ = 0;
};

// The distance between two member names as an operator mistypes them: one
// letter left out, added, changed, or two letters swapped count one each;
// letter case does not count.
size_t Distance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// The one name of `names` that `typed` is a slip of, or none.
std::string_view Closest(std::string_view typed, std::span<const std::string_view> names) {
  // No name of ours is that long: no slip makes one.
  if (typed.size() > 64) return {};
  // Names of a few letters are told apart by one letter: fewer slips count.
  const size_t most = typed.size() < 6 ? 1 : 2;
  std::string_view best;
  size_t best_d = most + 1;
  bool tie = false;
  for (std::string_view name : names) {
    size_t d = Distance(typed, name);
    if (d < best_d) {
      best = name;
      best_d = d;
      tie = false;
    } else if (d == best_d) {
      tie = true;
    }
  }
  return tie ? std::string_view() : best;
}

std::string JoinNames(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// What a load tells of a member that is no field of the record: the job
// still loads, since older files and other tools may carry more.
std::string UnknownMember(std::string_view name, std::span<const Field> fields, const std::string& what) {
  std::vector<std::string_view> names;
  for (const Field& f : fields) names.push_back(f.name);
  std::string note = fmt::sprintf("member %s is not %s and is ignored", base::QuoteClip(name), what);
  if (std::string_view near = Closest(name, names); !near.empty()) {
    return note + fmt::sprintf("; did you mean %s?", base::Quote(near));
  }
  return note + fmt::sprintf("; the members are %s", JoinNames(names));
}

// Decodes the members of `v` into `owner`; a member that matches no field
// is passed over with a note (when `notes` is given).
base::Error DecodeObject(void* owner, std::span<const Field> fields, const Json& v, const std::string& where,
                         Notes* notes = nullptr, const std::string& what = "") {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Errorf("%s: expected an object, found %s", where, KindName(v));
  for (const auto& [name, value] : v.items()) {
    const Field* f = FindField(fields, name);
    if (!f) {
      if (notes) notes->Add([&] { return where + ": " + UnknownMember(name, fields, what); });
      continue;
    }
    if (auto err = DecodeField(owner, *f, value, where)) return err;
  }
  return {};
}

// The names of the control characters in `s`, as a JSON escape made them;
// empty when there are none. `escapes` tells whether each of them is one
// that a backslash before a letter makes.
std::string ControlNames(std::string_view s, bool* escapes) {
  std::vector<std::string> names;
  *escapes = true;
  for (unsigned char c : s) {
    if (c >= 0x20 && c != 0x7f) continue;
    std::string name;
    switch (c) {
      case '\t': name = "a tab (\\t)"; break;
      case '\n': name = "a line feed (\\n)"; break;
      case '\r': name = "a carriage return (\\r)"; break;
      case '\b': name = "a backspace (\\b)"; break;
      case '\f': name = "a form feed (\\f)"; break;
      default:
        name = fmt::sprintf("the control character U+%04X", static_cast<unsigned>(c));
        *escapes = false;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// The text as it stood in the file before the escapes were read: a tab
// back to a backslash and "t", and so on.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsonText(std::string_view s) {
  std::string out;
  WriteJsonString(out, s);
  return out;
}

bool IsRelative(std::string_view path) { return !files::Path(path).is_absolute(); }

// The longest path that a note spells out again in the ways to write it.
constexpr size_t kMaxPathShown = 260;

// What the load tells of the texts of a record that an operator wrote by
// hand: a path that holds control characters (a Windows path whose
// backslashes JSON read as escapes: "D:\temp\new" holds a tab and a line
// feed), and a local path that is not written in full.
void CheckTexts(const void* owner, std::span<const Field> fields, const std::string& where, Notes& notes) {
  for (const Field& f : fields) {
    if (f.kind != Kind::kText || f.holds == Holds::kText) continue;
    const auto& v = f.Ref<std::string>(owner);
    if (v.empty()) continue;
    bool escapes = false;
    if (std::string names = ControlNames(v, &escapes); !names.empty()) {
      std::string note = fmt::sprintf("%s: member %s holds %s: ", where, base::Quote(f.name), names);
      if (escapes && v.size() <= kMaxPathShown) {
        std::string typed = Unescaped(v);
        std::string slashes = typed;
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        note += fmt::sprintf(
            "in a JSON text a backslash starts an escape, so \"%s\" is not the path %s; write each backslash twice "
            "(%s) or as / (%s)",
            typed, typed, JsonText(typed), JsonText(slashes));
      } else if (escapes) {
        note += "in a JSON text a backslash starts an escape; write each backslash of a path twice or as /";
      } else {
        note += "no file name holds one; write the value again";
      }
      notes.Add([&] { return std::move(note); });
      continue;
    }
    if (f.holds == Holds::kPath && IsRelative(v)) {
      notes.Add([&] {
        return fmt::sprintf(
            "%s: member %s holds the relative path %s, which is taken from the runner's working folder (the "
            "custom, validator and varnel2 tasks make it the programs' folder), not from the job folder; write the "
            "full path",
            where, base::Quote(f.name), base::QuoteClip(v));
      });
    }
  }
}

// What the load tells of a schedule's cron texts: one that cannot be read
// (the task fails with it at every run), and one of five fields, which
// begins with the second and not with the minute.
void CheckCron(const std::vector<std::string>& texts, const std::string& where, Notes& notes) {
  // The parser logs every text it cannot read: a list of thousands is not
  // read through at load (the task reads it when it runs).
  const size_t checked = std::min(texts.size(), kMaxNotes);
  for (const std::string& text : std::span(texts).first(checked)) {
    std::istringstream in(text);
    std::vector<std::string> fields;
    for (std::string w; in >> w;) fields.push_back(w);
    auto parsed = cron::Parse(text);
    if (!parsed) {
      // Other schedulers write a year after the day of the week.
      std::string year = fields.size() == 7 && !text.starts_with('@') ? "; there is no year field: drop the last" : "";
      notes.Add([&] {
        return fmt::sprintf("%s: cron text %s cannot be read: %s; the task fails at every run until it is mended (%s%s)",
                            where, base::QuoteClip(text), parsed.error().message(), CronFieldsHint(), year);
      });
      continue;
    }
    if (text.starts_with('@') || fields.size() != 5) continue;
    std::string six = "0";
    for (const std::string& w : fields) six += " " + w;
    notes.Add([&] {
      return fmt::sprintf("%s: cron text %s has 5 fields, read as second, minute, hour, day of month and month "
                          "(every day of the week): its first field counts seconds, not minutes; if minutes were "
                          "meant, write the six fields %s",
                          where, base::QuoteClip(text), base::Quote(six));
    });
  }
}

// Whether a task's Name and its TaskTypes entry name the same type ("varnel1"
// is the older key of "varnel2"); letter case does not count.
bool SameType(std::string_view name, std::string_view key) {
  auto norm = [](std::string_view k) { return EqualFold(k, "varnel1") ? std::string_view("varnel2") : k; };
  return EqualFold(norm(name), norm(key));
}

// What to change when a TaskTypes entry names no task type.
std::string UnknownKey(size_t index, std::string_view key) {
  std::vector<std::string_view> keys;
  for (std::string_view k : TaskTypeKeys()) {
    if (k != "varnel1") keys.push_back(k);  // read, never written
  }
  std::string out = fmt::sprintf("entry %d of Options.TaskTypes, the type of task %d, is no task type",
                                 static_cast<int>(index + 1), static_cast<int>(index + 1));
  if (std::string_view near = Closest(key, keys); !near.empty()) out += fmt::sprintf("; did you mean %s?", near);
  return out + fmt::sprintf(" (the task types are %s)", JoinNames(keys));
}

// Reads the job file as a stream of events. The value of the first member
// becomes the options and that of the second the task list, whatever their
// names; every task entry is built as a value and decoded into the record
// its TaskTypes entry names. Reading stops at the end of the task list.
class JobReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return Scalar(Json(nullptr)); }
  bool boolean(bool b) { return Scalar(Json(b)); }
  bool number_integer(number_integer_t v) { return Scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return Scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return Scalar(Json(v)); }
  bool string(string_t& s) { return Scalar(Json(std::move(s))); }
  bool binary(binary_t&) { return Fail(base::Error("job file: unexpected binary value")); }

  bool start_object(std::size_t) {
    if (!Deeper()) return false;
    if (stage_ == Stage::kStart) {
      stage_ = Stage::kFirstKey;
      return true;
    }
    return Open(Json::object());
  }
  bool start_array(std::size_t) {
    if (!Deeper()) return false;
    if (stage_ == Stage::kStart) return Fail(base::Error("job file: not a JSON object"));
    if (stage_ == Stage::kTasksValue) {
      stage_ = Stage::kTasks;
      return true;
    }
    return Open(Json::array());
  }
  bool key(string_t& k) {
    if (!stack_.empty()) {
      key_ = std::move(k);
      return true;
    }
    // The file's two members are read by their places, whatever their
    // names: a name that is not theirs is told of.
    if (stage_ == Stage::kFirstKey) {
      stage_ = Stage::kOptionsValue;
      first_ = k;
      if (!EqualFold(k, "Options")) {
        notes_.Add([&] {
          return fmt::sprintf("the first member of the file, %s, is read as the options: name it \"Options\"",
                              base::QuoteClip(k));
        });
      }
    } else if (stage_ == Stage::kSecondKey) {
      stage_ = Stage::kTasksValue;
      if (!EqualFold(k, "Tasks")) {
        notes_.Add([&] {
          return fmt::sprintf("the second member of the file, %s, is read as the task list: name it \"Tasks\"",
                              base::QuoteClip(k));
        });
      }
    }
    return true;
  }
  bool end_object() {
    --depth_;
    if (!stack_.empty()) return Close();
    // The top-level object ends before a task list began.
    if (stage_ == Stage::kFirstKey) return Fail(base::Error("job file: no options"));
    return Fail(base::Error("job file: no task list"));
  }
  bool end_array() {
    --depth_;
    if (!stack_.empty()) return Close();
    // The end of the task list: the job is whole, and nothing after it is read.
    stage_ = Stage::kDone;
    // A task taken out of the list, and its type left: the types after it
    // now name the wrong tasks.
    if (size_t types = job_.Options.TaskTypes.size(), tasks = job_.Tasks.size(); types > tasks) {
      notes_.Add([&] {
        std::string unused = types == tasks + 1 ? fmt::sprintf("entry %d is", static_cast<int>(types))
                                                : fmt::sprintf("entries %d to %d are", static_cast<int>(tasks + 1),
                                                               static_cast<int>(types));
        return fmt::sprintf("Options.TaskTypes has %d entries for %d tasks: %s not used; give each task its "
                            "entry, in task order",
                            static_cast<int>(types), static_cast<int>(tasks), unused);
      });
    }
    return false;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
    std::string text = base::JsonErrorText(ex.what());
    return Fail(base::Errorf("job file: %s%s", text, Mend(text, position, token)));
  }

  explicit JobReader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return stage_ == Stage::kDone; }
  const base::Error& error() const { return err_; }
  Job& job() { return job_; }
  // What the load did not understand or doubts, for the operator: each
  // note names the task or the options and what to change.
  std::vector<std::string> notes() { return notes_.Take(); }
  // What to change, for the error of a failed load, when the error itself
  // (whose text is fixed) does not say.
  const std::string& hint() const { return hint_; }

 private:
  enum class Stage { kStart, kFirstKey, kOptionsValue, kSecondKey, kTasksValue, kTasks, kDone };

  // What to change for a parse error that a file written by hand most
  // often has; `position` is just after the token the parser stopped at.
  std::string Mend(const std::string& text, std::size_t position, std::string_view token) const {
    // A Windows path written as it is typed elsewhere ("C:\edi\inbox").
    if (text.find("forbidden character after backslash") != std::string::npos) {
      return "; a backslash in a JSON text starts an escape: write each backslash of a path twice "
             "(\"C:\\\\edi\\\\inbox\") or as / (\"C:/edi/inbox\")";
    }
    // (`token` is what the reader read since the end of the last token it
    // took, its own text last.)
    if (token.ends_with('}') || token.ends_with(']')) {
      std::size_t i = std::min(position, bytes_.size());
      if (i > 0) --i;  // the token itself
      while (i > 0 && (bytes_[i - 1] == ' ' || bytes_[i - 1] == '\t' || bytes_[i - 1] == '\r' || bytes_[i - 1] == '\n')) --i;
      if (i > 0 && bytes_[i - 1] == ',') {
        return fmt::sprintf("; remove the comma before the %c: JSON takes none after the last member of an object "
                            "or the last entry of a list",
                            token.back());
      }
    }
    // A value, or a member's name, where the end of an object or a list was
    // to come.
    bool value = false;
    for (std::string_view what : {"string literal", "number literal", "true literal", "false literal", "null literal",
                                  "'{'", "'['"}) {
      value = value || text.find(fmt::format("unexpected {}; expected", what)) != std::string::npos;
    }
    if (value && (text.ends_with("; expected '}'") || text.ends_with("; expected ']'"))) {
      return "; a comma is missing before it: the members of an object and the entries of a list are separated by "
             "commas";
    }
    std::string_view rest = bytes_;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return "; the file is empty: a job file is one JSON object with the members \"Options\" and \"Tasks\"";
    }
    if (token.ends_with('/')) return "; JSON takes no comments: remove them";
    if (token.ends_with('\'')) return "; write texts and member names in double quotes (\"), not in single ones";
    return "";
  }

  bool Fail(base::Error err) {
    if (!err_) err_ = std::move(err);
    return false;
  }

  // A value begins at the top of a member or task entry.
  bool BeginValue() {
    switch (stage_) {
      case Stage::kStart: return Fail(base::Error("job file: not a JSON object"));
      case Stage::kOptionsValue:
      case Stage::kTasksValue: return true;
      case Stage::kTasks: {
        size_t i = job_.Tasks.size();
        if (i >= job_.Options.TaskTypes.size()) {
          return Fail(base::Errorf(
              "job file: task %d has no entry in TaskTypes (%d entries): add its task type to Options.TaskTypes",
              static_cast<int>(i + 1), static_cast<int>(job_.Options.TaskTypes.size())));
        }
        const std::string& key = job_.Options.TaskTypes[i];
        record_ = NewRecord(key);
        if (!record_) {
          hint_ = UnknownKey(i, key);
          return Fail(base::Error("unable to load " + base::ShownClip(key)));
        }
        return true;
      }
      default: return true;  // members after the task list: never reached
    }
  }

  bool Scalar(Json v) {
    if (!stack_.empty()) {
      Add(std::move(v));
      return true;
    }
    if (stage_ == Stage::kTasksValue) {
      if (v.is_null()) {  // a task list given as null holds no tasks
        stage_ = Stage::kDone;
        return false;
      }
      return Fail(base::Errorf("job file: the task list is %s, not a list", KindName(v)));
    }
    if (!BeginValue()) return false;
    value_ = std::move(v);
    return Complete();
  }

  // One more level of nesting; deeper than the bound is refused.
  bool Deeper() {
    if (++depth_ <= base::kMaxJsonDepth) return true;
    return Fail(base::Errorf("job file: nested deeper than %d levels", base::kMaxJsonDepth));
  }

  bool Open(Json container) {
    if (stack_.empty()) {
      if (stage_ == Stage::kTasksValue) return Fail(base::Error("job file: the task list is an object, not a list"));
      if (!BeginValue()) return false;
      value_ = std::move(container);
      stack_.push_back(&value_);
      members_.clear();
      return true;
    }
    stack_.push_back(Add(std::move(container)));
    return true;
  }

  // Where the value being read stands, as the notes name it.
  std::string Where() const {
    if (stage_ != Stage::kTasks) return "Options";
    size_t i = job_.Tasks.size();
    return fmt::sprintf("task %d (%s)", static_cast<int>(i + 1), job_.Options.TaskTypes[i]);
  }

  // The library's object keeps its members in a list and looks a name up
  // by going through it: members are appended to the list directly, so
  // that a file of many members loads in time linear in its size.
  using Members = Json::object_t::Container;

  // A member of the options or of a task that stands twice (in any letter
  // case, since either sets the same member): the last one in the file is
  // read, as JSON readers do, and the load says so, since the operator may
  // have mended the other one. The slot of the earlier one, or none.
  Json* Member(Members& list) {
    std::string lower = key_;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto [it, fresh] = members_.try_emplace(std::move(lower), list.size());
    if (fresh) return nullptr;
    auto& [first, slot] = list[it->second];
    notes_.Add([&] {
      std::string again = first == key_ ? "" : " (as " + base::QuoteClip(key_) + ")";
      return fmt::sprintf("%s: member %s stands more than once%s; only the last one is read: keep one", Where(),
                          base::QuoteClip(first), again);
    });
    return &slot;
  }

  bool Close() {
    stack_.pop_back();
    return stack_.empty() ? Complete() : true;
  }

  Json* Add(Json v) {
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    auto& list = static_cast<Members&>(top->get_ref<Json::object_t&>());
    if (stack_.size() == 1) {
      if (Json* slot = Member(list)) {
        *slot = std::move(v);
        return slot;
      }
    }
    list.emplace_back(key_, std::move(v));
    return &list.back().second;
  }

  // A whole top-level value was read.
  bool Complete() {
    Json v = std::move(value_);
    value_ = Json();
    if (stage_ == Stage::kOptionsValue) {
      stage_ = Stage::kSecondKey;
      if (auto err = DecodeObject(&job_.Options, Options::Fields(), v, "Options", &notes_, "an option")) {
        // The task list written first, or a member of the options outside
        // them.
        if (!EqualFold(first_, "Options")) {
          hint_ = fmt::sprintf("the first member of the file, %s, is read as the options and the second as the "
                               "task list: write \"Options\" first, then \"Tasks\"",
                               base::QuoteClip(first_));
        }
        return Fail(err);
      }
      return true;
    }
    if (stage_ == Stage::kTasks) {
      const std::string& key = job_.Options.TaskTypes[job_.Tasks.size()];
      std::string where = Where();
      Record* rec = record_.get();
      if (auto err = DecodeObject(rec, rec->Fields(), v, where, &notes_, fmt::sprintf("a member of a %s task", key))) {
        return Fail(err);
      }
      CheckTexts(rec, rec->Fields(), where, notes_);
      if (auto* sched = dynamic_cast<Schedule*>(rec)) CheckCron(sched->Cron, where, notes_);
      if (!rec->Name.empty() && !SameType(rec->Name, key)) {
        notes_.Add([&] {
          return fmt::sprintf("%s: its Name %s is another task type than its entry in Options.TaskTypes, %s; the "
                              "task is read and run as a %s task: make the two the same",
                              where, base::QuoteClip(rec->Name), base::Quote(key), key);
        });
      }
      // The record's type came from TaskTypes: its Name says so too, so a
      // save writes the key it was loaded by ("varnel1" is saved as
      // "varnel2").
      record_->Name = key == "varnel1" ? "varnel2" : key;
      job_.Tasks.push_back(std::move(record_));
      return true;
    }
    return true;
  }

  std::string_view bytes_;
  Stage stage_ = Stage::kStart;
  Job job_;
  Json value_;
  std::vector<Json*> stack_;
  std::size_t depth_ = 0;
  std::string key_;
  std::string first_;  // the name of the file's first member
  // The members of the options or task being read: their places in its
  // list, by their names in lower case.
  std::unordered_map<std::string, size_t> members_;
  std::shared_ptr<Record> record_;
  base::Error err_;
  Notes notes_;
  std::string hint_;
};

}  // namespace

base::Result<std::string> Encode(Job& job) {
  job.Options.TaskTypes.clear();
  for (const auto& t : job.Tasks) job.Options.TaskTypes.push_back(t->TaskName());
  std::string out = "{";
  Newline(out, 1);
  out += "\"Options\": ";
  if (auto err = WriteObject(out, &job.Options, Options::Fields(), 1, "Options")) return base::Fail(err);
  out += ',';
  Newline(out, 1);
  out += "\"Tasks\": ";
  if (job.Tasks.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < job.Tasks.size(); ++i) {
      if (i) out += ',';
      Newline(out, 2);
      std::string where = fmt::sprintf("task %d (%s)", static_cast<int>(i + 1), job.Tasks[i]->TaskName());
      auto* rec = dynamic_cast<const Record*>(job.Tasks[i].get());
      if (!rec) return base::Fail(base::Errorf("%s: cannot be saved: not a task record", where));
      if (auto err = WriteObject(out, rec, rec->Fields(), 2, where)) return base::Fail(err);
    }
    Newline(out, 1);
    out += ']';
  }
  out += "\n}\n";
  return out;
}

base::Error Job::Save(std::ostream& w) {
  auto bytes = Encode(*this);
  if (!bytes) return bytes.error();
  w.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  w.flush();
  if (!w) return base::Error("save: write failed");
  return {};
}

base::Error Job::SaveFile(const std::string& path) {
  auto bytes = Encode(*this);
  if (!bytes) return bytes.error();
  // The file holds secrets that the machine key opens: owner only.
  return files::ReplaceFile(path, *bytes, files::kModeOwnerOnly);
}

namespace {

// A file saved as UTF-16 (or UTF-32) is no JSON text this reader takes:
// said so plainly, rather than as the parser's complaint about its first
// byte.
base::Error WideText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    return base::Error("job file: saved as UTF-16 (it begins with a UTF-16 byte order mark); save it as UTF-8");
  }
  if (bytes.substr(0, 4).find('\0') != std::string_view::npos) {
    return base::Error("job file: saved as UTF-16 or UTF-32 (it holds NUL bytes); save it as UTF-8");
  }
  return {};
}

}  // namespace

base::Result<Job> LoadWithNotes(std::string_view bytes, std::vector<std::string>& notes, std::string* hint) {
  if (base::Error err = WideText(bytes)) return base::Fail(err);
  JobReader reader(bytes);
  Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, false);
  if (hint) *hint = reader.hint();
  if (reader.error()) return base::Fail(reader.error());
  if (!reader.done()) return base::Fail(base::Error("job file: ends before the task list is closed"));
  notes = reader.notes();
  Job job = std::move(reader.job());
  job.lastEmailHour = -1;
  return job;
}

base::Result<Job> Load(std::string_view bytes) {
  std::vector<std::string> notes;
  return LoadWithNotes(bytes, notes);
}

base::Result<Job> LoadFile(const std::string& path) {
  // Read through a handle that the programs tasks start never inherit.
  auto bytes = base::ReadWholeFile(path);
  if (!bytes) return base::Fail(bytes.error());
  // The process log holds the error alone: it names the file, which a
  // folder of many jobs needs to be mended.
  std::vector<std::string> notes;
  std::string hint;
  auto job = LoadWithNotes(*bytes, notes, &hint);
  if (!job) {
    return base::Fail(
        base::Wrapf(job.error(), "%s: %s%s", path, job.error().message(), hint.empty() ? "" : "; " + hint));
  }
  // The job loads; what it did not understand goes to the process log and,
  // one row each, to the job's own log, where its operator looks.
  if (!notes.empty()) {
    auto [folder, file] = files::Split(path);
    auto dot = file.rfind('.');
    job->prefix = std::string(folder) + std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
    for (const std::string& note : notes) {
      base::Logf("%s: %s", path, note);
      job->Log("job file", path, note);
    }
    job->prefix.clear();
  }
  return job;
}

std::string CronFieldsHint() {
  return "a cron text has six fields: second 0-59, minute 0-59, hour 0-23, day of month 1-31, month 1-12 and day "
         "of week 0-6";
}

}  // namespace serv
