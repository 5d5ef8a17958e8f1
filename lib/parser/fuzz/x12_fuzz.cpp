// Any bytes given to the X12 reader end in segments and then the end of the
// input or an error; never a crash or a hang. Every segment's Raw is free of
// its terminator, indexes count up from 1, and splitting Raw again gives the
// same elements. Read a few bytes at a time (as from a pipe), the input gives
// the same segments as read whole, and read without elements the same
// segments less their elements.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lib/parser/trickle_testing.hpp"
#include "lib/parser/x12.hpp"

using parser::testing::Trickle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  parser::X12 r(in);
  int n = 0;
  std::size_t bytes = 0;
  std::vector<parser::Segment> whole;
  while (r.Scan()) {
    const parser::Segment& s = r.Segment();
    if (s.Index != ++n) std::abort();
    const auto seps = r.Separators();
    if (s.Raw.find(seps.segment) != std::string::npos) std::abort();
    if (parser::extract(s.Raw, seps.element, seps.subelement, '\0', n == 1) != s.Elems) std::abort();
    if (!s.Elems.empty() && s.Name != s.Elems[0].Text) std::abort();
    if (s.Text != s.Name) std::abort();
    bytes += s.Raw.size();
    if (bytes > size) std::abort();
    whole.push_back(s);
  }
  if (r.Scan()) std::abort();

  Trickle trickle(input, size > 0 ? data[size - 1] % 13 + 1 : 1);
  std::istream pieces(&trickle);
  parser::X12 t(pieces);
  std::size_t k = 0;
  while (t.Scan()) {
    const parser::Segment& s = t.Segment();
    if (k >= whole.size()) std::abort();
    const parser::Segment& w = whole[k++];
    if (s.Index != w.Index || s.Name != w.Name || s.Text != w.Text || s.Raw != w.Raw || s.Elems != w.Elems) {
      std::abort();
    }
  }
  if (k != whole.size() || t.Err().message() != r.Err().message()) std::abort();

  // Without elements, the rest of every segment is the same.
  std::istringstream again(input);
  parser::X12 u(again);
  u.SkipElements();
  k = 0;
  while (u.Scan()) {
    const parser::Segment& s = u.Segment();
    if (k >= whole.size()) std::abort();
    const parser::Segment& w = whole[k++];
    if (s.Index != w.Index || s.Name != w.Name || s.Text != w.Text || s.Raw != w.Raw || !s.Elems.empty()) {
      std::abort();
    }
  }
  if (k != whole.size() || u.Err().message() != r.Err().message()) std::abort();

  // As views, a few bytes at a time.
  Trickle slow(input, size > 1 ? data[size - 2] % 29 + 1 : 1);
  std::istream slow_in(&slow);
  parser::X12 v(slow_in);
  v.UseViews();
  k = 0;
  while (v.Scan()) {
    const parser::Segment& s = v.Segment();
    if (k >= whole.size()) std::abort();
    const parser::Segment& w = whole[k++];
    if (s.Index != w.Index || s.Name != w.Name || s.Text != w.Text || v.RawView() != w.Raw) std::abort();
    const auto views = v.Views();
    if (views.size() != w.Elems.size()) std::abort();
    for (std::size_t i = 0; i < views.size(); ++i) {
      const parser::Element& e = w.Elems[i];
      if (views[i].Text != e.Text || views[i].Name() != e.Name || views[i].Sub != e.Sub ||
          views[i].SubIndex != e.SubIndex) {
        std::abort();
      }
    }
  }
  if (k != whole.size() || v.Err().message() != r.Err().message()) std::abort();
  return 0;
}
