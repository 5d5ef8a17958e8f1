#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/copy.hpp"
#include "pkg/serv/input_temps.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/x12split/splitter.hpp"

namespace serv {

// Splits the matching files with a splitter of its own, so the output
// numbers start at 1 for every run. The splitter watches the stop token
// itself and reports a stop with its own error. Entries it passed over
// (folders, pipes, devices) get a row each, also when the split then fails.
base::Error X12Split::Run(std::stop_token stop, Job& job) {
  // The input folder is a folder, not a pattern: its "[", "*" and "?" are
  // its own characters. One that is not there is an error, not "nothing to
  // split".
  if (!InputDir.empty()) {
    auto info = sys::StatPath(InputDir);
    if (info && info->kind == sys::FileKind::kMissing) {
      return base::Errorf("x12split: input folder %s does not exist", base::Quote(InputDir));
    }
    if (info && info->kind != sys::FileKind::kFolder) {
      return base::Errorf("x12split: input folder %s is not a folder", base::Quote(InputDir));
    }
  }
  const std::string glob = files::Join(files::QuoteMeta(InputDir), FilePattern);
  LogPublishTemps(job, &temps_told, glob);
  x12split::Splitter splitter;
  const x12split::Counted got = splitter.Write(stop, glob, OutputDir);
  for (const x12split::Skipped& s : splitter.skipped()) job.Log("skipped", s.path, s.why);
  if (got.err) return got.err;
  job.Log("x12 split", fmt::sprintf("total files split %d", got.count), "");
  return {};
}

std::string X12Split::String() const { return fmt::sprintf("%s [%s]", InputDir, FilePattern); }

}  // namespace serv
