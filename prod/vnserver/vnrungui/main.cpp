// vnrungui: the desktop job manager. One main window over the job server;
// jobs run inside this process while it is open.
#include <windows.h>

#include <string>

#include "lib/base/utf.hpp"
#include "lib/fenra/app.hpp"
#include "lib/fenra/w32/status.hpp"
#include "pkg/odbc/driver.hpp"
#include "pkg/valid/state.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"

int main() {
  // The shared subsystems' process-wide state first: the ODBC environment
  // (the program cannot go on without it) and the validation's folders.
  if (base::Error err = odbc::Start()) {
    std::u16string text = base::Utf16(err.message());
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), L"Error", MB_ICONERROR);
    ExitProcess(1);
  }
  valid::Start();

  // A failure the window toolkit cannot go on from is shown before the
  // program ends.
  fenra::w32::SetFatalHandler([](const std::string& message) {
    std::u16string text = base::Utf16(message);
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), L"Error", MB_ICONERROR);
  });
  fenra::Start();

  // Never destroyed: the process ends below, with the jobs still running.
  auto* app = new vngui::App();
  (void)app;
  fenra::RunMainLoop();
  // Running jobs are not stopped (a program a task started keeps running)
  // and their workers must not meet static destructors.
  ExitProcess(0);
}
