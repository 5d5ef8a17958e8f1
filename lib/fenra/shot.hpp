// What the screenshot programs share: under Wine each runs itself again
// inside a virtual desktop "fenra-shot" of its own, which gives its form a
// frame, shows the form, tells the caller through a marker file that the
// form is on the screen and waits for the caller's word to end.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <string>

#include "lib/fenra/app.hpp"

namespace fenra::shot {

inline void Pump(int ms) {
  DWORD end = GetTickCount() + static_cast<DWORD>(ms);
  do {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (fenra::PreTranslateMessage(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  } while (GetTickCount() < end);
}

// Whether this is the run inside the virtual desktop.
inline bool InDesktop() { return GetEnvironmentVariableW(L"FENRA_SHOT_CHILD", nullptr, 0) != 0; }

// Runs this program again inside the virtual desktop of `size` ("640x480")
// that the window system's explorer makes, and waits for it a bounded time.
inline int RunInDesktop(const wchar_t* size) {
  SetEnvironmentVariableW(L"FENRA_SHOT_CHILD", L"1");
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring self = GetCommandLineW();
  std::wstring cmd =
      std::wstring(L"\"") + windows + L"\\explorer.exe\" /desktop=fenra-shot," + size + L" " + self;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

// Writes the file `ready` once the form is on the screen and serves the
// form until the file `done` appears (at most 30 seconds), then removes
// `ready` to tell the caller that the form is gone.
inline int HoldForPicture(const wchar_t* ready, const wchar_t* done) {
  HANDLE h = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(h);
  for (int i = 0; i < 300 && GetFileAttributesW(done) == INVALID_FILE_ATTRIBUTES; i++) Pump(100);
  DeleteFileW(ready);
  return 0;
}

}  // namespace fenra::shot
