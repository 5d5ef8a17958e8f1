// The job file: an indented JSON object with "Options" first and "Tasks"
// second. The writer is our own, driven by the member tables, so the bytes
// are pinned exactly (member order, indentation, escapes); the reader is a
// streaming one that stops at the end of the task list.
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <system_error>

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "lib/base/file.hpp"
#include "lib/base/json_error.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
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

base::Error Mismatch(const std::string& where, const Field& f, const char* want, const Json& v) {
  return base::Errorf("%s: member %s: expected %s, found %s", where, base::Quote(f.name), want, KindName(v));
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

base::Error DecodeObject(void* owner, std::span<const Field> fields, const Json& v, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Errorf("%s: expected an object, found %s", where, KindName(v));
  for (const auto& [name, value] : v.items()) {
    const Field* f = FindField(fields, name);
    if (!f) continue;  // members of no field are ignored
    if (auto err = DecodeField(owner, *f, value, where)) return err;
  }
  return {};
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
    if (stage_ == Stage::kFirstKey) {
      stage_ = Stage::kOptionsValue;
    } else if (stage_ == Stage::kSecondKey) {
      stage_ = Stage::kTasksValue;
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
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return Fail(base::Errorf("job file: %s", base::JsonErrorText(ex.what())));
  }

  bool done() const { return stage_ == Stage::kDone; }
  const base::Error& error() const { return err_; }
  Job& job() { return job_; }

 private:
  enum class Stage { kStart, kFirstKey, kOptionsValue, kSecondKey, kTasksValue, kTasks, kDone };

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
          return Fail(base::Errorf("job file: task %d has no entry in TaskTypes (%d entries)", static_cast<int>(i + 1),
                                   static_cast<int>(job_.Options.TaskTypes.size())));
        }
        const std::string& key = job_.Options.TaskTypes[i];
        record_ = NewRecord(key);
        if (!record_) return Fail(base::Error("unable to load " + key));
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
      return true;
    }
    stack_.push_back(Add(std::move(container)));
    return true;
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
    Json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  // A whole top-level value was read.
  bool Complete() {
    Json v = std::move(value_);
    value_ = Json();
    if (stage_ == Stage::kOptionsValue) {
      stage_ = Stage::kSecondKey;
      if (auto err = DecodeObject(&job_.Options, Options::Fields(), v, "Options")) return Fail(err);
      return true;
    }
    if (stage_ == Stage::kTasks) {
      size_t i = job_.Tasks.size();
      const std::string& key = job_.Options.TaskTypes[i];
      std::string where = fmt::sprintf("task %d (%s)", static_cast<int>(i + 1), key);
      if (auto err = DecodeObject(static_cast<Record*>(record_.get()), record_->Fields(), v, where)) return Fail(err);
      // The record's type came from TaskTypes: its Name says so too, so a
      // save writes the key it was loaded by ("varnel1" is saved as
      // "varnel2").
      record_->Name = key == "varnel1" ? "varnel2" : key;
      job_.Tasks.push_back(std::move(record_));
      return true;
    }
    return true;
  }

  Stage stage_ = Stage::kStart;
  Job job_;
  Json value_;
  std::vector<Json*> stack_;
  std::size_t depth_ = 0;
  std::string key_;
  std::shared_ptr<Record> record_;
  base::Error err_;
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

base::Result<Job> Load(std::string_view bytes) {
  JobReader reader;
  Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, false);
  if (reader.error()) return base::Fail(reader.error());
  if (!reader.done()) return base::Fail(base::Error("job file: ends before the task list is closed"));
  Job job = std::move(reader.job());
  job.lastEmailHour = -1;
  return job;
}

base::Result<Job> LoadFile(const std::string& path) {
  // Read through a handle that the programs tasks start never inherit.
  auto bytes = base::ReadWholeFile(path);
  if (!bytes) return base::Fail(bytes.error());
  // The process log holds the error alone: it names the file, which a
  // folder of many jobs needs to be mended.
  auto job = Load(*bytes);
  if (!job) return base::Fail(base::Wrapf(job.error(), "%s: %s", path, job.error().message()));
  return job;
}

}  // namespace serv
