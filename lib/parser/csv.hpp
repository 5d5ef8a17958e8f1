// CSV segment reader: one segment per record, one element per field.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/parser/segment.hpp"

namespace csv {
class Reader;
}

namespace parser {

class CSV : public Iterator {
 public:
  // The field delimiter is the first character of `sep`, a comma when `sep`
  // is empty. The caller keeps `in` open and owns it.
  CSV(std::istream& in, std::string_view sep);
  ~CSV() override;
  CSV(const CSV&) = delete;
  CSV& operator=(const CSV&) = delete;

  // Sets the delimiter to the first character of `sep`; an empty `sep`
  // changes nothing. The delimiter is fixed once the first Scan has begun
  // reading.
  void SetSep(std::string_view sep);

  bool Scan() override;

 private:
  std::istream* in_;
  char32_t sep_ = ',';
  std::unique_ptr<csv::Reader> reader_;
  std::vector<std::string> record_;
};

inline std::unique_ptr<CSV> NewCSV(std::istream& reader, std::string_view sep) {
  return std::make_unique<CSV>(reader, sep);
}

}  // namespace parser
