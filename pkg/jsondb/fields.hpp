// Decoding a stored value into a flat record. A record names its members
// once, in a function `JsonFields(jsondb::Fields&, Record&)` found beside the
// record type:
//
//   void JsonFields(jsondb::Fields& f, Segment& s) {
//     f.Text("SegmID", &s.SegmID).Int("Offset", &s.Offset).Bool("Sub", &s.Sub);
//   }
//
// Member names match without regard to letter case (an exact match is
// preferred). A member whose JSON type does not fit its field (a number for
// a text, a fraction for a whole number, anything for a field that is
// null) is skipped and leaves the field as it was; members that no field
// names, and nested objects and arrays, are skipped. The last of several
// members for one field wins. Bad JSON stops the decoding where it is found;
// what was filled before stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsondb {

class Fields {
 public:
  Fields() { fields_.reserve(16); }

  Fields& Text(std::string_view name, std::string* out) { return AddField(name, kText, out); }
  Fields& Int(std::string_view name, int64_t* out) { return AddField(name, kInt64, out); }
  Fields& Int(std::string_view name, int* out) { return AddField(name, kInt, out); }
  Fields& Bool(std::string_view name, bool* out) { return AddField(name, kBool, out); }
  Fields& Number(std::string_view name, double* out) { return AddField(name, kDouble, out); }

  // Fills the named fields from the JSON text. Returns false when the text
  // is not valid JSON (the fields filled before the fault keep their values).
  bool Decode(std::string_view json);

 private:
  enum Kind { kText, kInt64, kInt, kBool, kDouble };
  struct Field {
    std::string_view name;
    Kind kind;
    void* out;
  };
  Fields& AddField(std::string_view name, Kind kind, void* out) {
    fields_.push_back(Field{name, kind, out});
    return *this;
  }
  const Field* Find(std::string_view member) const;

  std::vector<Field> fields_;
};

}  // namespace jsondb
