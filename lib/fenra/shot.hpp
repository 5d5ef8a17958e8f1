// What the screenshot programs share: under Wine each runs itself again
// inside a virtual desktop of its own (named after the first run's process,
// so that programs photographed at once never share one), which gives its
// form a frame, shows the form, tells the caller through a marker file that
// the form is on the screen and what the picture must show, and waits for
// the caller's word to end.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <functional>
#include <string>

#include "lib/fenra/app.hpp"
// The window system's headers name a procedure of their own so.
#undef ReplaceFile
#include "lib/files/replace.hpp"

namespace fenra::shot {

// How long a shot program waits for its desktop, its windows or its
// caller before it gives up.
inline constexpr DWORD kDeadlineMs = 100000;

// Serves what is queued now.
inline void ServeQueued() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (fenra::PreTranslateMessage(&m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Serves messages until `done` answers true or the deadline has passed.
template <typename F>
bool PumpUntil(F done) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= kDeadlineMs) return false;
    ServeQueued();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Whether this is the run inside the virtual desktop.
inline bool InDesktop() { return GetEnvironmentVariableW(L"FENRA_SHOT_CHILD", nullptr, 0) != 0; }

// Runs this program again inside a virtual desktop of `size` ("640x480")
// that the window system's explorer makes, and waits for it a bounded time.
inline int RunInDesktop(const wchar_t* size) {
  SetEnvironmentVariableW(L"FENRA_SHOT_CHILD", L"1");
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring self = GetCommandLineW();
  std::wstring name = L"fenra-shot-" + std::to_wstring(GetCurrentProcessId());
  std::wstring cmd = std::wstring(L"\"") + windows + L"\\explorer.exe\" /desktop=" + name + L"," + size + L" " + self;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  WaitForSingleObject(pi.hProcess, kDeadlineMs);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

// The name of the desktop this run is shown in.
inline std::string DesktopName() {
  wchar_t name[256] = {};
  GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name, sizeof name, nullptr);
  return w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(name));
}

// Waits for the window that `named` gives (the one the picture is of) to be
// on the screen with everything drawn; then writes the file `ready` with the desktop's name and
// size and the window's place and title:
//   desktop NAME
//   screen WIDTH HEIGHT
//   window LEFT TOP RIGHT BOTTOM TITLE
// serves the windows until the file `done` appears and removes `ready` to
// tell the caller that the windows are gone.
inline int HoldForPicture(const wchar_t* ready, const wchar_t* done, const std::function<HWND()>& find) {
  HWND named = nullptr;
  if (!PumpUntil([&] { return (named = find()) != nullptr && IsWindowVisible(named); })) return 3;
  // Everything drawn now; what the drawing posted is served until nothing
  // is queued.
  HWND top = GetAncestor(named, GA_ROOTOWNER);
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RedrawWindow(named, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpUntil([] {
    ServeQueued();
    return HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0;
  });
  RECT r{};
  GetWindowRect(named, &r);
  std::string text = "desktop " + DesktopName() + "\nscreen " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) +
                     " " + std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "\nwindow " + std::to_string(r.left) +
                     " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " + std::to_string(r.bottom) +
                     " " + w32::GetWindowText(named) + "\n";
  // Replaced whole, so that the caller never reads half of it.
  if (files::ReplaceFile(w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(ready)), text)) return 3;
  PumpUntil([&] { return GetFileAttributesW(done) != INVALID_FILE_ATTRIBUTES; });
  DeleteFileW(ready);
  return 0;
}

}  // namespace fenra::shot
