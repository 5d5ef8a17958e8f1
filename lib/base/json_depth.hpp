// The JSON library's document builder with the nesting bound of
// kMaxJsonDepth: the parse stops where the input nests deeper, and
// `too_deep` says that this was why.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "lib/base/json_error.hpp"

namespace base {

template <class Json>
struct DepthBoundJson : nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
  DepthBoundJson(Json& j, bool allow_exceptions) : Builder(j, allow_exceptions) {}
  bool start_object(std::size_t n) { return Deeper() && Builder::start_object(n); }
  bool start_array(std::size_t n) { return Deeper() && Builder::start_array(n); }
  bool end_object() {
    --depth;
    return Builder::end_object();
  }
  bool end_array() {
    --depth;
    return Builder::end_array();
  }
  bool Deeper() {
    too_deep = ++depth > kMaxJsonDepth;
    return !too_deep;
  }
  std::size_t depth = 0;
  bool too_deep = false;
};

}  // namespace base
