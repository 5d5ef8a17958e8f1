#include <fmt/printf.h>

#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/input_temps.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "rirozore/pkg/macro/macro.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/translate.hpp"

namespace serv {

// The lite translator runs in this process. It does not look at the stop
// token: a translation, once started, goes on to its end.
//
// The inputs are translated one at a time, "$count" numbering them across
// the pass: one that fails gets its warnings and a row, and the others are
// still translated; the task then fails with the first input's error. An
// input whose output is published (also one translated with warnings) is
// recorded beside it with that output, and not translated again while it
// stays unchanged and the output still stands as published, so a pass that
// fails before the inputs are moved away does not translate them a second
// time; once the output was taken away (loaded and deleted by a later task
// of the job, say) the input is translated again. Each output is whole on
// the disk before it is named, and the names before the task reports them:
// a job that moves the inputs away next must not lose them to a power cut.
base::Error VarnelLite::Run(std::stop_token, Job& job) {
  job.Log("varnel_lite", Input, Output);
  auto mp = mapping::LoadFile(MapFile);
  if (!mp) return mp.error();
  if (base::Error err = mp->CheckUniqueIDs()) return err;
  LogPublishTemps(job, &temps_told, Input);
  // Another map or other output names make other outputs of the same input.
  InputsDone done("varnel_lite\n" + MapFile + "\n" + Output);
  // The record of a folder whose inputs have all gone goes too.
  if (const std::string folder(files::Split(Input).first); !files::HasMeta(folder)) done.LookAt(folder);
  // Each output whole on the disk before it is named (see SyncEachOutput).
  const mapping::RunOptions options{.sync_each = true};
  auto inputs = files::GlobPath(Input);
  if (!inputs || inputs->empty()) {
    // A malformed pattern, an input folder that is not there, or nothing to
    // translate: the translation's own answer.
    mapping::RunResult res = mp->Run(Input, Output, options);
    for (const mapping::SkippedInput& s : res.Skipped) job.Log("skipped", s.path, s.why);
    // What an earlier pass could not flush is flushed now.
    base::Error flushed = FlushOutputs({}, &unflushed, true);
    if (!res.Err) return flushed;
    for (const std::string& w : res.Warnings) job.Log(w, "", "");
    return res.Err;
  }
  int count = 0;
  std::set<std::string> folders;
  base::Error err = ForEachInput(
      {job, done, &done_told, &record_told,
       "translated in an earlier pass, unchanged since, and its output stands as published: not translated again",
       "translated in an earlier pass, but its output no longer stands as published, so it is translated again "
       "(its data may then be taken twice): "},
      *inputs,
      [&](const std::string& path) {
        mapping::RunResult res = mp->Run(files::QuoteMeta(path), macro::WithCount(Output, count + 1), options);
        AddFolders(res.Published, &folders);
        // Entries that are no input files (folders, pipes, devices) are
        // passed over with a row, and are not counted.
        for (const mapping::SkippedInput& s : res.Skipped) job.Log("skipped", s.path, s.why);
        InputOutcome out{res.Err, res.Skipped.empty(), !res.Err, std::move(res.Published)};
        if (out.input) ++count;
        if (res.Err) {
          for (const std::string& w : res.Warnings) job.Log(w, "", "");
          // Translated to its end with warnings: the output stands.
          out.published = base::Is(res.Err, mapping::ErrDuringProcessing());
        }
        return out;
      },
      [](const base::Error&) { return false; });
  base::Error flushed = FlushOutputs(folders, &unflushed, true);
  return err ? err : flushed;
}

std::string VarnelLite::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
