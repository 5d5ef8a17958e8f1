// A small program that the process tests start. The first argument picks
// what it does:
//   args ...          writes each further argument as "[arg]\n"
//   mixed             writes to standard output and standard error in turn
//   exit N            ends with status N
//   flood N           writes N bytes ("0123456789" over and over)
//   sleep MS          sleeps MS milliseconds
//   tree FILE         starts a child that holds the output pipe and sleeps,
//                     writes "child <pid>\n", creates FILE (so the test
//                     knows both run), then sleeps itself
//   escape FILE       like tree, but the child leaves the process group
//                     (POSIX only)
//   orphan            like tree, but ends at once with status 0
//   exit:N            ends with status N, writing nothing
//   fds               writes "fd N\n" for each open descriptor above 2
//                     (POSIX; nothing on Windows)
//   -input T -output N
//                     writes T and ends with status N; a T of
//                     "sleep:MS" sleeps MS milliseconds after writing it
//   anything else     writes every argument as "[arg]\n"
// On Windows the arguments are read as UTF-16 and written as UTF-8.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void Out(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

void SleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A minute: far longer than a test gives a stop (lib/base/testing.hpp), so
// a process that a stop missed is still there when the test looks.
constexpr long kChildSleepMs = 60000;

// Starts this program again as "sleep", sharing the output; returns its id.
long StartChild(const char* self, bool leave_group) {
#ifdef _WIN32
  (void)self;
  (void)leave_group;
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" sleep " + std::to_wstring(kChildSleepMs);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  (void)self;
  pid_t pid = fork();
  if (pid == 0) {
    if (leave_group) setsid();
    SleepMs(kChildSleepMs);
    _exit(0);
  }
  return static_cast<long>(pid);
#endif
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) Out(stdout, std::string("[") + argv[i] + "]\n");
    return 0;
  }
  if (mode == "mixed") {
    Out(stdout, "out1\n");
    Out(stderr, "err1\n");
    Out(stdout, "out2\n");
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "flood" && argc > 2) {
    long long n = std::atoll(argv[2]);
    std::string chunk;
    while (chunk.size() < 65536) chunk += "0123456789";
    while (n > 0) {
      size_t k = n < static_cast<long long>(chunk.size()) ? static_cast<size_t>(n) : chunk.size();
      std::fwrite(chunk.data(), 1, k, stdout);
      n -= static_cast<long long>(k);
    }
    std::fflush(stdout);
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    SleepMs(std::atol(argv[2]));
    return 0;
  }
  if (mode == "tree" || mode == "escape" || mode == "orphan") {
    long child = StartChild(argv[0], mode == "escape");
    if (child < 0) return 101;
    Out(stdout, "child " + std::to_string(child) + "\n");
    if (mode == "orphan") return 0;
    if (argc > 2) std::fclose(std::fopen(argv[2], "wb"));
    SleepMs(kChildSleepMs);
    return 0;
  }
  if (mode == "fds") {
#ifndef _WIN32
    for (int fd = 3; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) Out(stdout, "fd " + std::to_string(fd) + "\n");
    }
#endif
    return 0;
  }
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "-input" && argc > 4) {
    std::string text = argv[2];
    Out(stdout, text);
    if (text.rfind("sleep:", 0) == 0) SleepMs(std::atol(text.c_str() + 6));
    return std::atoi(argv[4]);
  }
  for (int i = 1; i < argc; ++i) Out(stdout, std::string("[") + argv[i] + "]\n");
  return 0;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(a.size() - 1);
    args.push_back(a);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
