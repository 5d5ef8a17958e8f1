// The current time in the date and time forms of EDI envelopes and of the
// messages around them.
#pragma once

#include <string>

#include "lib/base/clock.hpp"

namespace editime {

// A point in time, shown in local time (the process's time zone).
struct Date {
  base::TimePoint Time;

  // YYMMDD: the year less 2000, month and day, two digits each.
  std::string Date6() const;
  // CCYYMMDD.
  std::string Date8() const;
  // HHMM, 24-hour clock.
  std::string Time4() const;
  // HHMMSS, 24-hour clock.
  std::string Time6() const;
  // CCYY-MM-DD.
  std::string DashedDate() const;
  // CCYYMMDDHHMMSS.
  std::string Compact() const;
  // "03/05/2024 5:07pm": month/day/year, the hour on a 12-hour clock.
  std::string US() const;
  // US() followed by the zone's abbreviation in parentheses: "... (EST)".
  std::string USTz() const;
  // "03/05 Tuesday": month/day and the weekday's English name.
  std::string USDate() const;
};

// The current time, from the process clock.
Date Now();

}  // namespace editime
