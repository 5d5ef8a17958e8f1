#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/program_start.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

// The console translator.
constexpr const char* kConsoleTranslator = "zudoz.exe";

}  // namespace

// The working folder stays as it is. Each argument carries its value in
// double quotes with backslash escapes, as the translator reads them.
base::Error Varnel3::Run(std::stop_token stop, Job& job) {
  std::vector<std::string> args{"-map=" + base::Quote(MapFile), "-input=" + base::Quote(Input),
                                "-output=" + base::Quote(Output)};
  job.Log("varnel2", Input, Output);
  // Looked for in the programs' folder, then on the search path, never in
  // the working folder, which others may be able to write to.
  auto run = startProgram(stop, kConsoleTranslator, std::move(args));
  base::Error why = run ? run->status : run.error();
  if (why) {
    // The job log gets the fixed text; the process log tells why.
    const std::string& text = why.message();
    if (text.starts_with(kConsoleTranslator)) {
      base::Logf("%s\n", text);
    } else {
      base::Logf("%s: %s\n", kConsoleTranslator, text);
    }
    return base::Error("Translator failed");
  }
  return {};
}

std::string Varnel3::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
