// The scratch folders and jobs of the desktop manager's window tests: a
// fresh job folder in the temp folder that the program under test is
// pointed at, and the jobs the tests start from.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/utf.hpp"
#include "lib/fenra/app.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/tasks.hpp"

namespace vngui::guitest {

inline std::wstring Wide(const std::string& s) {
  std::u16string u = base::Utf16(s);
  return std::wstring(u.begin(), u.end());
}

// The job folder's base, the job folder, the settings folder and the
// program's layout file in it.
struct Folders {
  std::string root, jobs, appdata, layout;
};

// Each test program defines how its scratch folder in the temp folder is
// named before the process id.
extern const char kFolderPrefix[];

// The test's folders, made empty on the first call; the program finds them
// through its environment.
inline const Folders& Dirs() {
  static const Folders* f = [] {
    auto* d = new Folders;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::u16string t(reinterpret_cast<const char16_t*>(tmp));
    d->root = files::Join(base::Utf8(t), kFolderPrefix + std::to_string(GetCurrentProcessId()));
    d->jobs = files::Join({d->root, "Documents", "vnserver"});
    d->appdata = files::Join(d->root, "appdata");
    d->layout = files::Join({d->appdata, "quorvel", "vnserver", "layout.json"});
    std::filesystem::remove_all(files::Path(d->root));
    std::filesystem::create_directories(files::Path(d->jobs));
    SetEnvironmentVariableW(L"DODUDOVADER", Wide(d->root).c_str());
    SetEnvironmentVariableW(L"APPDATA", Wide(d->appdata).c_str());
    return d;
  }();
  return *f;
}

inline std::string JobFile(const std::string& name) { return files::Join(Dirs().jobs, name); }

// Saves a job of `tasks` as `name` in the job folder.
inline void WriteJob(const std::string& name, std::vector<std::shared_ptr<serv::Runner>> tasks) {
  serv::Job job;
  job.Tasks = std::move(tasks);
  ASSERT_FALSE(job.SaveFile(JobFile(name)));
}

inline std::shared_ptr<serv::Runner> LogTask(const std::string& text) {
  auto t = std::make_shared<serv::Log>();
  t->UID = serv::GenUUID();
  t->Text = text;
  return t;
}

inline std::shared_ptr<serv::Runner> PauseTask(int64_t seconds) {
  auto t = std::make_shared<serv::Pause>();
  t->UID = serv::GenUUID();
  t->Seconds = seconds;
  return t;
}

// The main of a window test: runs its cases in the toolkit (a fatal error of
// the toolkit fails the case), removes the scratch folder and ends the
// process with the cases' status. `prepare`, when given, runs before the
// toolkit starts; an exit status other than 0 from it ends the program.
[[noreturn]] inline void RunAndExit(int argc, char** argv, const std::function<int()>& prepare = nullptr) {
  ::testing::InitGoogleTest(&argc, argv);
  fenra::w32::SetFatalHandler([](const std::string& m) { throw fenra::guitest::FatalError(m); });
  if (prepare) {
    if (int rc = prepare()) ExitProcess(static_cast<UINT>(rc));
  }
  fenra::Start();
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(files::Path(Dirs().root), ec);
  ExitProcess(static_cast<UINT>(rc));
}

}  // namespace vngui::guitest
