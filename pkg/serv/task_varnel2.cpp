#include <filesystem>
#include <system_error>

#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/program_start.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

// The external translator runner, delivered beside the programs.
constexpr const char* kTranslatorRunner = "davuder.exe";

}  // namespace

base::Error Varnel1::Run(std::stop_token stop, Job& job) {
  std::vector<std::string> args{MapFile, fmt::sprintf("Input=%s", Input), fmt::sprintf("Output=%s", Output),
                                "PluginDirectory=./plugins"};
  if (StopOnWarnings) args.emplace_back("StopOnWarnings=true");
  job.Log("varnel2", Input, Output);
  // The translator finds its plugins below the programs' folder. The working
  // folder is the whole process's, so every later relative path of any job
  // resolves there too; a failure leaves it as it was.
  if (std::string dir = files::ProgramsFolder(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::current_path(files::Path(dir), ec);
  }
  // A bare name is looked for in the programs' folder, then on the search
  // path, never in a folder that others could write to.
  auto run = startProgram(stop, kTranslatorRunner, std::move(args));
  base::Error why = run ? run->status : run.error();
  if (why) {
    // The job log gets the fixed text; the process log tells why.
    const std::string& text = why.message();
    if (text.starts_with(kTranslatorRunner)) {
      base::Logf("%s\n", text);
    } else {
      base::Logf("%s: %s\n", kTranslatorRunner, text);
    }
    return base::Error("Translator failed");
  }
  return {};
}

std::string Varnel1::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
