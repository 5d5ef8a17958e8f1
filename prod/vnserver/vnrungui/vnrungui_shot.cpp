// Shows the manager's main window over a job folder of its own, for a
// screenshot: with a job running and its log rows (VNGUI_SHOT=main_window),
// or with the job dialog open over it (VNGUI_SHOT=job_dialog).
//   vnrungui_shot READY DONE   (READY and DONE as for the toolkit's shots)
#include "lib/fenra/w32/w32.hpp"

#include <filesystem>
#include <string>

#include "lib/base/utf.hpp"
#include "lib/fenra/shot.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"

namespace {

std::wstring Wide(const std::string& s) {
  std::u16string u = base::Utf16(s);
  return std::wstring(u.begin(), u.end());
}

template <typename T>
std::shared_ptr<T> Task() {
  auto t = std::make_shared<T>();
  t->UID = serv::GenUUID();
  return t;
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
                                 "vngui_shot_" + std::to_string(GetCurrentProcessId()));
  std::string jobs = files::Join({root, "Documents", "vnserver"});
  std::filesystem::create_directories(files::Path(jobs));
  SetEnvironmentVariableW(L"DODUDOVADER", Wide(root).c_str());
  SetEnvironmentVariableW(L"APPDATA", Wide(files::Join(root, "appdata")).c_str());

  {
    serv::Job job;
    auto sched = Task<serv::Log>();
    sched->Text = "Nightly 850 import started";
    auto pause = Task<serv::Pause>();
    pause->Seconds = 600;
    auto copy = Task<serv::FileOp>();
    copy->Dir = "C:\\edi\\in";
    copy->FilePattern = "*.x12";
    copy->DestDir = "C:\\edi\\archive";
    job.Tasks = {sched, pause, copy};
    job.Options.StopOnError = true;
    (void)job.SaveFile(files::Join(jobs, "850-import.json"));
    serv::Job acks;
    auto log = Task<serv::Log>();
    log->Text = "997 acknowledgements sent";
    acks.Tasks = {log};
    (void)acks.SaveFile(files::Join(jobs, "997-acks.json"));
    serv::Job ftp;
    (void)ftp.SaveFile(files::Join(jobs, "nightly-ftp.json"));
  }

  fenra::Start();
  auto* app = new vngui::App();
  app->mw->SetPos(30, 30);
  std::string which = "main_window";
  if (auto* v = _wgetenv(L"VNGUI_SHOT")) which = base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(v)));
  if (which == "job_dialog") {
    app->manager().JobListDoubleClick();
  } else {
    auto job = app->runtime().Get("850-import.json");
    const char* files[] = {"in\\po_0010.x12", "in\\po_0011.x12", "in\\po_0012.x12"};
    for (const char* f : files) job->Log("Downloaded", f, "");
    app->manager().Command(vngui::Cmd::RunJob);
  }
  int rc = fenra::shot::HoldForPicture(argv[1], argv[2], [&]() -> HWND {
    if (which != "job_dialog") return app->mw->Handle();
    return app->jobDialog ? app->jobDialog->Handle() : nullptr;
  });
  std::error_code ec;
  std::filesystem::remove_all(files::Path(root), ec);
  ExitProcess(static_cast<UINT>(rc));
}
