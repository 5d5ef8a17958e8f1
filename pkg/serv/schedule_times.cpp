/*
 * Maps an exact preset cron text to its display text, else empty.
 */
#include "pkg/serv/schedule_times.hpp"

namespace serv {

std::string CronToTime(std::string_view cron) {
  for (const TimePair& p : ScheduleTimes) {
    if (p.Cron == cron) return std::string(p.Text);
  }
  return {};
}

}  // namespace serv
