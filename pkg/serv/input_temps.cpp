#include "pkg/serv/input_temps.hpp"

#include "lib/files/match.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

void LogPublishTemps(Job& job, std::set<std::string>* told, std::string_view pattern) {
  auto temps = files::GlobPathPublishTemps(pattern);
  // A malformed pattern is the task's own error, reported by its listing.
  if (!temps) return;
  for (const std::string& t : files::NotSeenBefore(told, *temps)) {
    job.Log("skipped", t, "the reserved name of a file being published, or left by a publish cut off: never an input");
  }
}

}  // namespace serv
