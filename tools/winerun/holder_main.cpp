// Starts a copy of itself that inherits its standard output and error and
// then ends at once, as a program does whose helper outlives it:
//
//   winerun_holder MARKER    start the copy, print "parent done", end
//   winerun_holder --hold MARKER
//                            print "holding", then wait until the file
//                            MARKER exists (at most ten minutes), delete
//                            it and end
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--hold") {
    std::printf("holding\n");
    std::fflush(stdout);
    for (int i = 0; i < 12000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    // Taking the marker away tells the test that the copy has seen it.
    DeleteFileW(argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: winerun_holder MARKER\n");
    return 2;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold \"" + argv[1] + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::printf("parent done\n");
  std::fflush(stdout);
  return 0;
}
