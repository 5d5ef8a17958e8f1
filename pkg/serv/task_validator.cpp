#include <filesystem>
#include <system_error>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/copy.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/valid/validation.hpp"

namespace serv {

// Validates the matching files with the task's settings. Files that fail
// validation do not fail the task, nor does a file that is no X12 (its
// report says so); only an error of the run does (a file that cannot be
// read or checked, an output that cannot be written, a move that fails).
base::Error Validator::Run(std::stop_token stop, Job& job) {
  // The validation finds its standards databases beside the programs, and
  // relative paths of the settings resolve there. The working folder is the
  // whole process's; a failure leaves it as it was.
  if (std::string dir = files::ProgramsFolder(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::current_path(files::Path(dir), ec);
  }
  // The input folder is a folder, not a pattern: its "[", "*" and "?" are
  // its own characters. One that is not there is an error, not "no files":
  // a mistyped path would otherwise pass every run unnoticed.
  if (!InputDir.empty()) {
    auto info = sys::StatPath(InputDir);
    if (info && info->kind == sys::FileKind::kMissing) {
      return base::Errorf("validator: input folder %s does not exist", base::Quote(InputDir));
    }
    if (info && info->kind != sys::FileKind::kFolder) {
      return base::Errorf("validator: input folder %s is not a folder", base::Quote(InputDir));
    }
  }
  valid::Validation v = valid::NewValidation();
  v.Stop = stop;
  v.InputGlob = files::Join(files::QuoteMeta(InputDir), FilePattern);
  v.OutputDir = OutputDir;
  v.FailDir = FailDir;
  v.SuccessDir = SuccessDir;
  v.Segmsep = Segmsep;
  v.Elemsep = Elemsep;
  v.Subelemsep = Subelemsep;
  v.Limit = 50;
  v.Trace = true;
  v.Unique = false;
  v.Exclude = Exclude;
  v.AK2 = AK2;
  v.AK3 = AK3;
  v.CRLF = CRLF;
  if (base::Error err = v.SetOutputFormat(Format.empty() ? "cli" : Format)) {
    return base::Wrapf(err, "validator: member \"Format\": %s", err.message());
  }
  if (base::Error err = v.SetSub99x(997, Sub997)) return err;
  if (base::Error err = v.SetSub99x(999, Sub999)) return err;
  valid::NoopNotifier notifier;
  auto [stats, err] = v.Execute(notifier);
  // Entries the run passed over (pipes, devices) get a row each, and so
  // does every file that could not be answered, with its reason; the
  // counting row follows whatever became of the run, also when it then
  // fails.
  for (const valid::Skipped& s : v.skipped) job.Log("skipped", s.path, s.why);
  for (const valid::Skipped& f : v.failed) job.Log("failed", f.path, f.why);
  job.Log("validator", stats.String(), "");
  return err;
}

std::string Validator::String() const { return fmt::sprintf("%s [%s]", InputDir, FilePattern); }

}  // namespace serv
