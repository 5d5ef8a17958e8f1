/*
 * Formats the current local date and time for acknowledgements; each call reads the clock on its
 * own, so separate date and time calls may straddle a second.
 */
#include "pkg/valid/dates.hpp"

#include <fmt/printf.h>

#include "lib/base/clock.hpp"

namespace valid {

std::string CurrentDate(std::string_view format) {
  base::CivilTime t = base::LocalTime(base::Now());
  if (format == "D6") return fmt::sprintf("%02d%02d%02d", t.year - 2000, t.month, t.day);
  return fmt::sprintf("%04d%02d%02d", t.year, t.month, t.day);
}

std::string CurrentTime(std::string_view format) {
  base::CivilTime t = base::LocalTime(base::Now());
  if (format == "T4") return fmt::sprintf("%02d%02d", t.hour, t.minute);
  if (format == "T6") return fmt::sprintf("%02d%02d%02d", t.hour, t.minute, t.second);
  // %04d pads the nanoseconds to at least four digits: 5 gives "0005", and 123456789 stays at
  // nine.
  return fmt::sprintf("%02d%02d%02d-%04d", t.hour, t.minute, t.second, t.nanos);
}

}  // namespace valid
