/*
 * Formats a Date's time point as fixed-width local date and time strings. Every method converts
 * the stored point to civil time again with base::LocalTime, so each result follows the process's
 * time zone at the moment of the call. USTz builds on US. USTz and USDate add the zone's
 * abbreviation or the weekday's name from the C library and a local table.
 */
#include "rirozore/pkg/editime/editime.hpp"

#include <ctime>

#include <fmt/printf.h>

namespace editime {

namespace {

// Indexed by CivilTime::weekday, with 0 for Sunday, as USDate reads it.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

base::CivilTime Local(const Date& d) { return base::LocalTime(d.Time); }

}  // namespace

Date Now() { return Date{base::Now()}; }

std::string Date::Date6() const {
  auto c = Local(*this);
  // Example: 2024-03-05 gives 2024 - 2000 = 24, so the result is "240305".
  return fmt::sprintf("%02d%02d%02d", c.year - 2000, c.month, c.day);
}

std::string Date::Date8() const {
  auto c = Local(*this);
  return fmt::sprintf("%04d%02d%02d", c.year, c.month, c.day);
}

std::string Date::Time4() const {
  auto c = Local(*this);
  return fmt::sprintf("%02d%02d", c.hour, c.minute);
}

std::string Date::Time6() const {
  auto c = Local(*this);
  return fmt::sprintf("%02d%02d%02d", c.hour, c.minute, c.second);
}

std::string Date::DashedDate() const {
  auto c = Local(*this);
  return fmt::sprintf("%04d-%02d-%02d", c.year, c.month, c.day);
}

std::string Date::Compact() const {
  auto c = Local(*this);
  return fmt::sprintf("%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string Date::US() const {
  auto c = Local(*this);
  // Midnight and noon show as 12. Hour 0 gives "12:..am", hour 13 gives "1:..pm" and hour 12 gives
  // "12:..pm", because am is chosen only for hours below 12.
  int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return fmt::sprintf("%02d/%02d/%04d %d:%02d%s", c.month, c.day, c.year, hour12, c.minute, c.hour < 12 ? "am" : "pm");
}

std::string Date::USTz() const {
  auto c = Local(*this);
  // The zone's names as the C library read them from TZ (or, where TZ is
  // unset, from the system's own setting).
  tzset();
  // tzname[1] holds the daylight-saving name and tzname[0] the standard one. A null entry prints
  // as an empty name between the parentheses.
  const char* zone = tzname[c.dst ? 1 : 0];
  return fmt::sprintf("%s (%s)", US(), zone ? zone : "");
}

std::string Date::USDate() const {
  auto c = Local(*this);
  // A weekday outside 0 to 6 falls back to Sunday, so the table index always stays in range.
  int wd = c.weekday >= 0 && c.weekday < 7 ? c.weekday : 0;
  return fmt::sprintf("%02d/%02d %s", c.month, c.day, kWeekdays[wd]);
}

}  // namespace editime
