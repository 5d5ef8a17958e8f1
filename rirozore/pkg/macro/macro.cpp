#include "rirozore/pkg/macro/macro.hpp"

#include <fmt/format.h>

#include "lib/base/clock.hpp"
#include "lib/files/path.hpp"
#include "lib/uuid/uuid.hpp"

namespace macro {

namespace {

void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s->find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(*s, at, hit - at);
    out += to;
  }
  if (at == 0) return;
  out.append(*s, at);
  *s = std::move(out);
}

}  // namespace

std::string BaseName(std::string_view input) {
  std::string base = files::Base(input);
  if (auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

bool PlainName(std::string_view baseName) {
  return baseName.empty() || baseName.find_first_not_of(". ") != std::string_view::npos;
}

std::string macro::GenerateName(std::string_view input) {
  ++count_;
  return replace(BaseName(input));
}

std::string macro::replace(std::string_view baseName) const {
  const base::CivilTime t = base::LocalTime(base::Now());
  int hour12 = t.hour % 12;
  if (hour12 == 0) hour12 = 12;
  std::string out = output_;
  ReplaceAll(&out, "$inputfile", baseName);
  ReplaceAll(&out, "$date", fmt::format("{:04d}{:02d}{:02d}", t.year, t.month, t.day));
  ReplaceAll(&out, "$time", fmt::format("{:02d}{:02d}{:02d}", hour12, t.minute, t.second));
  ReplaceAll(&out, "$nano", fmt::format("{}", t.nanos));
  ReplaceAll(&out, "$count", fmt::format("{}", count_));
  // A fresh UUID for every name, whether the pattern asks for one or not.
  ReplaceAll(&out, "$uid", uuid::New().Short());
  return out;
}

}  // namespace macro
