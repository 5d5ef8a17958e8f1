// Shows the manager's main window over a job folder of its own with the
// task chooser (VNGUI_SHOT=task_chooser) or a task dialog open over it
// (ftp_dialog, schedule_dialog, odbc_dialog), for a screenshot.
//   vnrungui_task_shot READY DONE   (READY and DONE as for the toolkit's shots)
#include "lib/fenra/w32/w32.hpp"

#include <filesystem>
#include <string>

#include "lib/base/utf.hpp"
#include "lib/fenra/shot.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/task_dialogs_win32.hpp"

namespace {

std::wstring Wide(const std::string& s) {
  std::u16string u = base::Utf16(s);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) return 2;
  if (!fenra::shot::InDesktop()) return fenra::shot::RunInDesktop(L"1180x680");

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::string root = files::Join(base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(tmp))),
                                 "vngui_task_shot_" + std::to_string(GetCurrentProcessId()));
  std::string jobs = files::Join({root, "Documents", "vnserver"});
  std::filesystem::create_directories(files::Path(jobs));
  SetEnvironmentVariableW(L"DODUDOVADER", Wide(root).c_str());
  SetEnvironmentVariableW(L"APPDATA", Wide(files::Join(root, "appdata")).c_str());

  auto ftp = std::make_shared<serv::FTPOp>();
  ftp->UID = serv::GenUUID();
  ftp->Send = true;
  ftp->Host = "ftp.example.com:21";
  ftp->Dir = "C:\\edi\\out";
  ftp->FilePattern = "*.x12";
  ftp->RemoteDir = "/inbound";
  ftp->User = "partner";
  ftp->Password = "secret";
  ftp->MaxRetries = 3;
  auto sched = std::make_shared<serv::Schedule>();
  sched->UID = serv::GenUUID();
  sched->Cron = {"0 */15 * * * *", "0 0 6 * * *"};
  auto odbc = std::make_shared<serv::ODBCHas>();
  odbc->UID = serv::GenUUID();
  odbc->Conn = "DSN=orders";
  odbc->SQL = "select id from outbound\r\nwhere sent = 0";
  {
    serv::Job job;
    job.Tasks = {sched, ftp, odbc};
    (void)job.SaveFile(files::Join(jobs, "nightly-ftp.json"));
  }

  fenra::Start();
  auto* app = new vngui::App();
  app->mw->SetPos(30, 30);
  std::string which = "task_chooser";
  if (auto* v = _wgetenv(L"VNGUI_SHOT")) which = base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(v)));
  int row = which == "schedule_dialog" ? 0 : which == "ftp_dialog" ? 1 : which == "odbc_dialog" ? 2 : -1;
  if (row < 0) {
    app->manager().Command(vngui::Cmd::NewTask);
  } else {
    app->viewCenter->SetSelectedIndex(row);
    app->manager().Command(vngui::Cmd::EditTask);
  }
  int rc = fenra::shot::HoldForPicture(argv[1], argv[2], []() -> HWND {
    auto* open = vngui::TheTaskWindows() ? vngui::TheTaskWindows()->open() : nullptr;
    return open ? open->dlg->Handle() : nullptr;
  });
  std::error_code ec;
  std::filesystem::remove_all(files::Path(root), ec);
  ExitProcess(static_cast<UINT>(rc));
}
