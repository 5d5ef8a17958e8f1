#include "rirozore/pkg/macro/macro.hpp"

#include <utility>

#include <fmt/format.h>

#include "lib/base/clock.hpp"
#include "lib/files/path.hpp"
#include "lib/uuid/uuid.hpp"

namespace macro {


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

namespace {

constexpr std::string_view kMacros[] = {"$inputfile", "$date", "$time", "$nano", "$count", "$uid"};

// Reads `pattern` once from its start; `text` gives what each macro found
// stands for.
template <typename Text>
std::string Expand(std::string_view pattern, const Text& text) {
  std::string out;
  std::string_view rest = pattern;
  while (!rest.empty()) {
    const std::size_t dollar = rest.find('$');
    out.append(rest.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    rest.remove_prefix(dollar);
    std::string_view found;
    for (std::string_view name : kMacros) {
      if (rest.starts_with(name)) {
        found = name;
        break;
      }
    }
    if (found.empty()) {
      out += '$';
      rest.remove_prefix(1);
      continue;
    }
    out.append(text(found));
    rest.remove_prefix(found.size());
  }
  return out;
}

}  // namespace

std::string WithCount(std::string_view pattern, int count) {
  const std::string n = fmt::format("{}", count);
  return Expand(pattern, [&](std::string_view name) { return name == "$count" ? std::string_view(n) : name; });
}

std::string macro::replace(std::string_view baseName) const {
  const base::CivilTime t = base::LocalTime(base::Now());
  int hour12 = t.hour % 12;
  if (hour12 == 0) hour12 = 12;
  // A fresh UUID for every name, whether the pattern asks for one or not.
  const std::string uid = uuid::New().Short();
  const std::string date = fmt::format("{:04d}{:02d}{:02d}", t.year, t.month, t.day);
  const std::string time = fmt::format("{:02d}{:02d}{:02d}", hour12, t.minute, t.second);
  const std::string nano = fmt::format("{}", t.nanos);
  const std::string count = fmt::format("{}", count_);
  const std::pair<std::string_view, std::string_view> macros[] = {
      {"$inputfile", baseName}, {"$date", date}, {"$time", time}, {"$nano", nano}, {"$count", count}, {"$uid", uid},
  };
  // One pass over the pattern: the text a macro stands for is never read
  // again, so an input named "$count.edi" gives "$count" for "$inputfile",
  // and a macro's text never joins the pattern around it into another.
  return Expand(output_, [&](std::string_view name) {
    for (const auto& [m, text] : macros) {
      if (m == name) return text;
    }
    return name;
  });
}

}  // namespace macro
