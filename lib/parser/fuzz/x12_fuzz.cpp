// Any bytes given to the X12 reader end in segments and then the end of the
// input or an error; never a crash or a hang. Every segment's Raw is free of
// its terminator, indexes count up from 1, and splitting Raw again gives the
// same elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "lib/parser/x12.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  parser::X12 r(in);
  int n = 0;
  std::size_t bytes = 0;
  while (r.Scan()) {
    const parser::Segment& s = r.Segment();
    if (s.Index != ++n) std::abort();
    const auto seps = r.Separators();
    if (s.Raw.find(seps.segment) != std::string::npos) std::abort();
    if (parser::extract(s.Raw, seps.element, seps.subelement, '\0', n == 1) != s.Elems) std::abort();
    if (!s.Elems.empty() && s.Name != s.Elems[0].Text) std::abort();
    bytes += s.Raw.size();
    if (bytes > size) std::abort();
  }
  if (r.Scan()) std::abort();
  return 0;
}
