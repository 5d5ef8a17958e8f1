/*
 * Makes stored texts showable in lists, recovers them from unchanged edits, and builds log rows.
 */
#include "prod/vnserver/vnrungui/rows.hpp"

#include <algorithm>

namespace vngui {

std::string ListText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

std::string KeptText(const std::string& value, const std::string& now) {
  // Example: value "a\0b" shows as "a b"; reading "a b" back returns "a\0b".
  return now == ListText(value) ? value : now;
}

LogItem::LogItem(const std::vector<std::string>& row) {
  auto field = [&](size_t i) { return i < row.size() ? ListText(row[i]) : std::string(); };
  timestamp = field(0);
  message1 = field(1);
  message2 = field(2);
}

}  // namespace vngui
