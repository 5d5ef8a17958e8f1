// extract on any bytes and separators gives what the plain byte-by-byte
// rules give; outside the ISA, the elements joined again with the
// separators that stood between them give the data back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/parser/x12.hpp"

namespace {

std::string Name(int e, int c) { return std::to_string(e) + ":" + std::to_string(c); }

// The rules one byte at a time, as plainly as they can be written.
std::vector<parser::Element> Reference(std::string_view data, char sep1, char sep2, char escape, bool header) {
  std::vector<parser::Element> out;
  int e = 0, c = 0;
  bool composite = false;
  std::size_t s = 0;
  unsigned char p = 255;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char b = data[i];
    if ((b == sep1 || b == sep2) && p != static_cast<unsigned char>(escape)) {
      if (b != sep1 && header) {
        out.push_back({Name(e, 0), std::string(data.substr(s)), false, 0});
        ++e;
        continue;
      }
      if (b != sep1) composite = true;
      out.push_back({Name(e, c), std::string(data.substr(s, i - s)), composite, c});
      if (b == sep1) {
        ++e;
        c = 0;
        composite = false;
      } else {
        ++c;
      }
      s = i + 1;
    }
    p = static_cast<unsigned char>(b);
  }
  if (!header) out.push_back({Name(e, c), std::string(data.substr(s)), composite, c});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const char sep1 = static_cast<char>(data[0]);
  const char sep2 = static_cast<char>(data[1]);
  const char escape = static_cast<char>(data[2]);
  const bool header = (data[3] & 1) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);
  const auto elems = parser::extract(body, sep1, sep2, escape, header);
  if (elems != Reference(body, sep1, sep2, escape, header)) std::abort();
  // The same through storage kept from earlier, different splits: a longer
  // one, a shorter one, then this data.
  auto cache = parser::NewElementCache();
  std::vector<parser::Element> reused;
  parser::extractInto("A*B:C:D*E*F*G*H*I*J", '*', ':', '\0', false, &reused, cache.get());
  parser::extractInto("A*B", '*', ':', '\0', false, &reused, cache.get());
  parser::extractInto(body, sep1, sep2, escape, header, &reused, cache.get());
  if (reused != elems) std::abort();
  if (header || sep1 == sep2) return 0;
  if (elems.empty()) std::abort();
  std::string joined = elems[0].Text;
  for (std::size_t i = 1; i < elems.size(); ++i) {
    joined.push_back(elems[i].SubIndex > 0 ? sep2 : sep1);
    joined += elems[i].Text;
  }
  if (joined != body) std::abort();
  return 0;
}
