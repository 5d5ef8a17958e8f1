// Stands in for the external translators in the job server's tests, started
// under their names. It writes the folder it runs in and each argument, one
// line each, to the file named by VN_TRANSLATOR_RECORD (whole: a test that
// waits for the file reads it at once), then sleeps
// VN_TRANSLATOR_SLEEP_MS milliseconds (when set) and exits with the status
// VN_TRANSLATOR_EXIT (0 when unset).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/files/replace.hpp"

int main(int argc, char** argv) {
  if (const char* record = std::getenv("VN_TRANSLATOR_RECORD")) {
    const std::u8string cwd = std::filesystem::current_path().u8string();
    std::string lines(cwd.begin(), cwd.end());
    lines += '\n';
    for (int i = 1; i < argc; ++i) (lines += argv[i]) += '\n';
    if (auto err = files::ReplaceFile(record, lines)) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 99;
    }
  }
  if (const char* ms = std::getenv("VN_TRANSLATOR_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  }
  const char* code = std::getenv("VN_TRANSLATOR_EXIT");
  return code ? std::atoi(code) : 0;
}
