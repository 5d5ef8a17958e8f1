// The desktop manager's log list refresh in the running program: a job log
// of 10^6 rows, the job selected in the main window, and the refresh that
// follows every task of the selected job (the last 500 rows, newest first).
// Reports, per round, the whole refresh up to the repaint that shows it,
// and its parts: reading the rows from the end of the file, and the same
// rows read through the job server's whole-file LogView for comparison.
//
// Windows build only; run it under Wine with an X display:
//   lib/fenra/gui-test build/windows/prod/vnserver/vnrungui/vnrungui_logview_bench.exe [ROUNDS]
#include "lib/fenra/w32/w32.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/utf.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/log_tail.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::wstring Wide(const std::string& s) {
  std::u16string u = base::Utf16(s);
  return std::wstring(u.begin(), u.end());
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  constexpr int kRows = 1000000;

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::string root = files::Join(base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(tmp))),
                                 "vngui_bench_" + std::to_string(GetCurrentProcessId()));
  std::string jobs = files::Join({root, "Documents", "vnserver"});
  std::filesystem::create_directories(files::Path(jobs));
  SetEnvironmentVariableW(L"DODUDOVADER", Wide(root).c_str());
  SetEnvironmentVariableW(L"APPDATA", Wide(files::Join(root, "appdata")).c_str());
  {
    serv::Job job;
    auto t = std::make_shared<serv::Log>();
    t->UID = serv::GenUUID();
    t->Text = "tick";
    job.Tasks = {t};
    (void)job.SaveFile(files::Join(jobs, "big.json"));
    // The rows as the job log writes them.
    std::ofstream log(files::Path(files::Join(jobs, "big.csv")), std::ios::binary);
    std::string buf;
    char line[160];
    for (int i = 0; i < kRows; i++) {
      int n = std::snprintf(line, sizeof line, "2024/05/02 %02d:%02d:%02d,Validated file                 ,in\\po_%07d.x12,\r\n",
                            i / 3600 % 12 + 1, i / 60 % 60, i % 60, i);
      buf.append(line, static_cast<size_t>(n));
      if (buf.size() > (1 << 20)) {
        log << buf;
        buf.clear();
      }
    }
    log << buf;
  }
  auto size = std::filesystem::file_size(files::Path(files::Join(jobs, "big.csv")));

  fenra::Start();
  auto* app = new vngui::App();
  Pump();
  auto job = app->runtime().Get("big.json");
  std::vector<double> refresh, fill, tail, whole;
  for (int r = 0; r < rounds; r++) {
    auto t0 = Clock::now();
    app->manager().refreshLogs();
    auto tf = Clock::now();
    UpdateWindow(app->viewRight->Handle());
    Pump();
    auto t1 = Clock::now();
    auto rows = vngui::ReadLogTail(job->prefix + ".csv", 500);
    auto t2 = Clock::now();
    refresh.push_back(Ms(t1 - t0));
    fill.push_back(Ms(tf - t0));
    tail.push_back(Ms(t2 - t1));
    if (r < 3) {
      auto t3 = Clock::now();
      auto all = job->LogView(500);
      whole.push_back(Ms(Clock::now() - t3));
      if (all != rows) std::printf("rows differ from LogView\n");
    }
    if (app->viewRight->ItemCount() != 500) std::printf("list holds %d rows\n", app->viewRight->ItemCount());
  }
  double m_refresh = Median(refresh), m_fill = Median(fill), m_tail = Median(tail), m_whole = Median(whole);
  std::printf("log of %d rows (%.1f MB), %d rounds\n", kRows, static_cast<double>(size) / 1e6, rounds);
  std::printf("refresh of the log list, shown:     median %8.2f ms\n", m_refresh);
  std::printf("  reading the last 500 rows:        median %8.2f ms\n", m_tail);
  std::printf("  filling the list:                 median %8.2f ms\n", m_fill - m_tail);
  std::printf("  painting it:                      median %8.2f ms\n", m_refresh - m_fill);
  std::printf("whole-file LogView of 500 rows:     median %8.2f ms (%.0fx the tail read)\n", m_whole,
              m_whole / std::max(m_tail, 1e-3));
  std::error_code ec;
  std::filesystem::remove_all(files::Path(root), ec);
  std::fflush(stdout);
  ExitProcess(0);
}
