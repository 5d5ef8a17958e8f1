// Stands in for the external translators in the job server's tests, started
// under their names. It writes the folder it runs in and each argument, one
// line each, to the file named by VN_TRANSLATOR_RECORD, then sleeps
// VN_TRANSLATOR_SLEEP_MS milliseconds (when set) and exits with the status
// VN_TRANSLATOR_EXIT (0 when unset).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("VN_TRANSLATOR_RECORD")) {
    std::ofstream out(record, std::ios::binary | std::ios::trunc);
    const std::u8string cwd = std::filesystem::current_path().u8string();
    out << std::string(cwd.begin(), cwd.end()) << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  if (const char* ms = std::getenv("VN_TRANSLATOR_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  }
  const char* code = std::getenv("VN_TRANSLATOR_EXIT");
  return code ? std::atoi(code) : 0;
}
