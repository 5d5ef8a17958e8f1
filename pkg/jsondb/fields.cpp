#include "pkg/jsondb/fields.hpp"

#include <limits>

#include <nlohmann/json.hpp>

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

// Streams the JSON once, assigning the members of the top-level object as
// they come; nothing is built in between.
class FieldsSax {
 public:
  using json = nlohmann::json;
  explicit FieldsSax(const Fields& fields) : fields_(fields) {}

  bool null() { return Done(); }
  bool boolean(bool v) {
    if (auto* f = Target(); f && f->kind == Fields::kBool) *static_cast<bool*>(f->out) = v;
    return Done();
  }
  bool number_integer(json::number_integer_t v) {
    SetInt(v);
    return Done();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      SetInt(static_cast<int64_t>(v));
    } else if (auto* f = Target(); f && f->kind == Fields::kDouble) {
      *static_cast<double*>(f->out) = static_cast<double>(v);
    }
    return Done();
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    if (auto* f = Target(); f && f->kind == Fields::kDouble) *static_cast<double*>(f->out) = v;
    return Done();
  }
  bool string(json::string_t& v) {
    if (auto* f = Target(); f && f->kind == Fields::kText) *static_cast<std::string*>(f->out) = std::move(v);
    return Done();
  }
  bool binary(json::binary_t&) { return Done(); }
  bool start_object(std::size_t) {
    ++depth_;
    return true;
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) pending_ = fields_.Find(k);
    return true;
  }
  bool end_object() {
    --depth_;
    return Done();
  }
  bool start_array(std::size_t) {
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return Done();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // The field of the member whose value is being read, when that value
  // belongs to the top-level object.
  const Fields::Field* Target() const { return depth_ == 1 ? pending_ : nullptr; }
  // A value has ended; at the top level the next member names its own field.
  bool Done() {
    if (depth_ == 1) pending_ = nullptr;
    return true;
  }
  void SetInt(int64_t v) {
    const Fields::Field* f = Target();
    if (!f) return;
    switch (f->kind) {
      case Fields::kInt64: *static_cast<int64_t*>(f->out) = v; break;
      case Fields::kInt:
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
          *static_cast<int*>(f->out) = static_cast<int>(v);
        }
        break;
      case Fields::kDouble: *static_cast<double*>(f->out) = static_cast<double>(v); break;
      default: break;
    }
  }

  const Fields& fields_;
  int depth_ = 0;
  const Fields::Field* pending_ = nullptr;
};

bool Fields::Decode(std::string_view text) {
  FieldsSax sax(*this);
  return nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
}

}  // namespace jsondb
