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
// numbers start at 1 for every run. A stop ends the task before its next
// input, with the splitter's own error: the input under way is split to its
// end, since the sets it had published would stand twice once it was split
// again. Entries it passed over (folders, pipes, devices) get a row each,
// also when the split then fails.
//
// The inputs are split one at a time: one that fails (its output folder
// full, a broken header) gets a row and the others are still split; the
// task then fails with the first input's error. An input split whole is
// recorded beside it with the sets it made, and not split again while it
// stays unchanged and every one of those sets still stands as published, so
// a pass that fails, or is stopped, before the inputs are moved away does
// not split them a second time; once a set was taken away (by a later task
// of the job, say) the input is split again. The sets are on the disk
// before the task reports them: a job that moves the inputs away next must
// not lose them to a power cut.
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
  auto inputs = files::GlobPath(glob);
  if (!inputs) return inputs.error();
  x12split::Splitter splitter({}, {.sync_each = SyncEachOutput()});
  // Split into another folder, an input is another task's to split.
  InputsDone done("x12split\n" + OutputDir);
  done.LookAt(InputDir);
  x12split::Counted got;
  size_t skipped_told = 0;
  std::set<std::string> folders;
  base::Error err = ForEachInput(
      {job, done, &done_told, &record_told,
       "split whole in an earlier pass, unchanged since, and every set it made stands as published: not split again",
       "split in an earlier pass, but a set it made no longer stands as published, so it is split again (its "
       "sets may stand twice): "},
      *inputs,
      [&](const std::string& path) {
        if (stop.stop_requested()) return InputOutcome{x12split::ErrCancel};
        const size_t before = splitter.published().size();
        got = splitter.Write({}, files::QuoteMeta(path), OutputDir);
        const auto& skipped = splitter.skipped();
        InputOutcome out{got.err, skipped.size() == skipped_told, !got.err,
                         {splitter.published().begin() + static_cast<std::ptrdiff_t>(before), splitter.published().end()}};
        AddFolders(out.outputs, &folders);
        for (; skipped_told < skipped.size(); ++skipped_told) {
          job.Log("skipped", skipped[skipped_told].path, skipped[skipped_told].why);
        }
        return out;
      },
      [](const base::Error& e) { return base::Is(e, x12split::ErrCancel); });
  // Also after a failure or a stop: the inputs finished before it are
  // recorded as done, and a later pass passes them over on that record.
  base::Error flushed = FlushOutputs(folders, &unflushed, SyncEachOutput());
  if (err) return err;
  if (flushed) return flushed;
  job.Log("x12 split", fmt::sprintf("total files split %d", got.count), "");
  return {};
}

std::string X12Split::String() const { return fmt::sprintf("%s [%s]", InputDir, FilePattern); }

}  // namespace serv
