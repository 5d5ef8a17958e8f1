#include <fmt/printf.h>

#include "pkg/serv/input_temps.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace serv {

// The lite translator runs in this process. It does not look at the stop
// token: a translation, once started, goes on to its end.
base::Error VarnelLite::Run(std::stop_token, Job& job) {
  job.Log("varnel_lite", Input, Output);
  auto mp = mapping::LoadFile(MapFile);
  if (!mp) return mp.error();
  if (base::Error err = mp->CheckUniqueIDs()) return err;
  LogPublishTemps(job, &temps_told, Input);
  mapping::RunResult res = mp->Run(Input, Output);
  // Entries that are no input files (folders, pipes, devices) are passed
  // over with a row.
  for (const mapping::SkippedInput& s : res.Skipped) job.Log("skipped", s.path, s.why);
  if (!res.Err) return {};
  for (const std::string& w : res.Warnings) job.Log(w, "", "");
  return res.Err;
}

std::string VarnelLite::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
