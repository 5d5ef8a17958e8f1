// Dates and times of generated acknowledgements, on the local clock.
#pragma once

#include <string>
#include <string_view>

namespace valid {

// "D6": YYMMDD (the year minus 2000); anything else: CCYYMMDD.
std::string CurrentDate(std::string_view format);
// "T4": HHMM; "T6": HHMMSS; anything else: HHMMSS, "-" and the nanoseconds
// of the second with at least four digits.
std::string CurrentTime(std::string_view format);

}  // namespace valid
