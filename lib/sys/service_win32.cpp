#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/sys/emulated.hpp"
#include "lib/sys/service.hpp"

namespace sys {

namespace {

// Well-known groups: S-1-5-4 interactive logon, S-1-5-6 service logon.
bool IsWellKnown(PSID sid, DWORD rid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID want = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, rid, 0, 0, 0, 0, 0, 0, 0, &want)) return false;
  bool same = EqualSid(sid, want) != 0;
  FreeSid(want);
  return same;
}

// Wine gives every process the same token, interactive group included, so
// there a service is known by its parent: the service manager's process.
bool StartedByServiceManager() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  bool found = false;
  entry.dwSize = sizeof entry;
  for (BOOL ok = parent ? Process32FirstW(snap, &entry) : FALSE; ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == parent) {
      found = lstrcmpiW(entry.szExeFile, L"services.exe") == 0;
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

struct Service {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<DWORD> requests;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  bool stopping = false;
  bool stopped = false;
  // The dispatcher was started, and has returned (or failed at once).
  bool dispatching = false;
  bool dispatcher_done = false;
  // Reported with the stopped state: 0, or the runner's exit status.
  DWORD exit_code = 0;
  std::function<void()> on_stop;
  std::function<void()> on_exit;
};

Service& TheService() {
  static auto* s = new Service;
  return *s;
}

void Report(Service& s, DWORD state, DWORD wait_hint = 0) {
  // Caller holds s.mu.
  s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.status.dwCurrentState = state;
  s.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A service-specific code tells the service manager that the service
  // failed, which its recovery actions act on.
  s.status.dwWin32ExitCode = s.exit_code != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  s.status.dwServiceSpecificExitCode = s.exit_code;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    ++s.status.dwCheckPoint;
  } else {
    s.status.dwCheckPoint = 0;
  }
  s.status.dwWaitHint = wait_hint;
  if (s.handle) SetServiceStatus(s.handle, &s.status);
}

DWORD WINAPI HandlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
  Service& s = TheService();
  {
    std::lock_guard lock(s.mu);
    s.requests.push_back(control);
  }
  s.cv.notify_all();
  return NO_ERROR;
}

// The service handler: running until a stop or shutdown request, then stop
// pending while the jobs end; the process reports stopped when it ends.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  Service& s = TheService();
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(L"", HandlerEx, nullptr);
  std::unique_lock lock(s.mu);
  s.handle = h;
  s.cv.notify_all();
  if (!h) return;
  Report(s, SERVICE_START_PENDING, 3000);
  Report(s, SERVICE_RUNNING);
  while (!s.stopped) {
    s.cv.wait_for(lock, std::chrono::seconds(2), [&] { return !s.requests.empty() || s.stopped; });
    if (s.stopped) break;
    if (s.requests.empty()) {
      // Keep the service manager informed while the jobs end.
      if (s.stopping) Report(s, SERVICE_STOP_PENDING, 10000);
      continue;
    }
    DWORD control = s.requests.front();
    s.requests.pop_front();
    switch (control) {
      case SERVICE_CONTROL_INTERROGATE:
        if (s.handle) SetServiceStatus(s.handle, &s.status);
        break;
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN: {
        s.stopping = true;
        Report(s, SERVICE_STOP_PENDING, 10000);
        auto on_stop = s.on_stop;
        lock.unlock();
        if (on_stop) on_stop();
        lock.lock();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

base::Result<bool> IsInteractiveLogon() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::Fail(base::Errorf("OpenProcessToken: error %lu", GetLastError()));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (size == 0 || !GetTokenInformation(token, TokenGroups, buf.data(), size, &size)) {
    DWORD err = GetLastError();
    CloseHandle(token);
    return base::Fail(base::Errorf("GetTokenInformation: error %lu", err));
  }
  CloseHandle(token);
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    PSID sid = groups->Groups[i].Sid;
    if (IsWellKnown(sid, SECURITY_INTERACTIVE_RID)) return !(UnderWine() && StartedByServiceManager());
    if (IsWellKnown(sid, SECURITY_SERVICE_RID)) return false;
  }
  return false;
}

void StartServiceDispatcher(std::function<void()> on_stop, std::function<void()> on_exit) {
  Service& s = TheService();
  {
    std::lock_guard lock(s.mu);
    s.on_stop = std::move(on_stop);
    s.on_exit = std::move(on_exit);
    s.dispatching = true;
  }
  std::thread([] {
    static wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Fails at once when the service manager did not start the process.
    StartServiceCtrlDispatcherW(table);
    Service& svc = TheService();
    std::function<void()> on_exit;
    {
      std::lock_guard lock(svc.mu);
      svc.dispatcher_done = true;
      on_exit = svc.on_exit;
    }
    svc.cv.notify_all();
    if (on_exit) on_exit();
  }).detach();
}

void ReportServiceStopped(int exit_code) {
  Service& s = TheService();
  std::unique_lock lock(s.mu);
  // A runner that fails at once may get here before the service manager has
  // called the handler: the stopped state (and its exit code) can only be
  // reported once the handler is registered.
  if (s.dispatching) {
    s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.handle != nullptr || s.dispatcher_done; });
  }
  if (s.handle && !s.stopped) {
    s.stopped = true;
    s.exit_code = static_cast<DWORD>(exit_code);
    Report(s, SERVICE_STOPPED);
  }
  s.cv.notify_all();
}

}  // namespace sys
