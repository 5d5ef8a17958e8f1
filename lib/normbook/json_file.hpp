// What the reader and the writer of standard definition files share with
// the rest of the package.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/normbook/normbook.hpp"

namespace normbook::detail {

// Fills *out from the first JSON value of `r`; the reason it could not, or
// empty.
std::string Decode(std::istream& r, Standard* out);
// The record as a file holds it, with a final line feed.
template <typename R>
std::string Encode(const R& rec);
// A name that stays inside the folder it is joined to: not empty, no
// separator, no drive colon, no "..", no NUL.
bool PlainName(std::string_view name);

}  // namespace normbook::detail
