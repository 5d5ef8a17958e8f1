// Internal to the job log: the first two fields of a row.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/clock.hpp"

namespace serv {

// "2026/12/16 02:05:09": local time on the 12-hour clock, no AM/PM marker.
std::string LogTime(base::TimePoint t);
// " %-30s ": one blank, the message padded to 30 characters, one blank.
std::string LogMessage(std::string_view message);

}  // namespace serv
