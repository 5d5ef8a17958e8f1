// Shows a form with each basic control so that a screenshot can be taken:
//   fenra_shot READY DONE
// writes the file READY once the form is on the screen and ends when the
// file DONE appears (or after 30 seconds), removing READY as it goes. Under Wine it runs itself again
// inside a virtual desktop of its own, which gives the form its frame.
#include "lib/fenra/w32/w32.hpp"

#include <string>

#include "lib/fenra/app.hpp"
#include "lib/fenra/controls.hpp"
#include "lib/fenra/form.hpp"

namespace {

void Pump(int ms) {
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

// Runs this program again inside the virtual desktop "fenra-shot" that
// the window system's explorer makes, and waits for it a bounded time.
int RunInDesktop() {
  SetEnvironmentVariableW(L"FENRA_SHOT_CHILD", L"1");
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring self = GetCommandLineW();
  std::wstring cmd = std::wstring(L"\"") + windows + L"\\explorer.exe\" /desktop=fenra-shot,640x480 " + self;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) return 2;
  if (GetEnvironmentVariableW(L"FENRA_SHOT_CHILD", nullptr, 0) == 0) return RunInDesktop();

  fenra::Start();
  auto form = fenra::NewForm(nullptr);
  form->SetText("Basic controls");
  form->SetPos(40, 30);
  form->SetSize(480, 380);

  auto label = fenra::NewLabel(form);
  label->SetText("Job name:");
  label->SetPos(16, 18);
  auto edit = fenra::NewEdit(form);
  edit->SetText("Nightly 850 import");
  edit->SetPos(120, 16);
  auto pw_label = fenra::NewLabel(form);
  pw_label->SetText("Password:");
  pw_label->SetPos(16, 50);
  auto pw = fenra::NewEdit(form);
  pw->SetText("secret");
  pw->SetPassword(true);
  pw->SetPos(120, 48);
  auto combo = fenra::NewComboBox(form);
  combo->SetPos(120, 80);
  combo->SetSize(200, 200);
  combo->InsertItem(-1, "Every hour");
  combo->InsertItem(-1, "Every day at 02:00");
  combo->SetSelectedItem(1);
  auto check = fenra::NewCheckBox(form);
  check->SetText("Stop on error");
  check->SetPos(120, 112);
  check->SetSize(160, 22);
  check->SetChecked(true);
  auto multi = fenra::NewMultiEdit(form);
  multi->SetPos(16, 144);
  multi->SetSize(430, 140);
  multi->AddLine("Started job Nightly 850 import");
  multi->AddLine("Copied in/850_0001.edi to archive/");
  multi->AddLine("K\xC3\xB6ln \xE2\x82\xAC 12,50");
  auto ok = fenra::NewPushButton(form);
  ok->SetText("OK");
  ok->SetPos(236, 300);
  ok->SetDefault();
  auto cancel = fenra::NewPushButton(form);
  cancel->SetText("Cancel");
  cancel->SetPos(346, 300);
  form->Show();
  edit->SetFocus();
  Pump(1500);

  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(ready);
  for (int i = 0; i < 300 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; i++) Pump(100);
  DeleteFileW(argv[1]);  // tells the caller that the form is gone
  return 0;
}
