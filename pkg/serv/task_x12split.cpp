#include <fmt/printf.h>

#include "lib/files/path.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/x12split/splitter.hpp"

namespace serv {

// Splits the matching files with a splitter of its own, so the output
// numbers start at 1 for every run. The splitter watches the stop token
// itself and reports a stop with its own error. Entries it passed over
// (pipes, devices) get a row each, also when the split then fails.
base::Error X12Split::Run(std::stop_token stop, Job& job) {
  x12split::Splitter splitter;
  const x12split::Counted got = splitter.Write(stop, files::Join(InputDir, FilePattern), OutputDir);
  for (const x12split::Skipped& s : splitter.skipped()) job.Log("skipped", s.path, s.why);
  if (got.err) return got.err;
  job.Log("x12 split", fmt::sprintf("total files split %d", got.count), "");
  return {};
}

std::string X12Split::String() const { return fmt::sprintf("%s [%s]", InputDir, FilePattern); }

}  // namespace serv
