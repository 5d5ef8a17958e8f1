#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/utf.hpp"
#include "lib/sys/exepath.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/process.hpp"

namespace sys {
namespace {

// After the program has ended, what a child of it still writes is read only
// up to this much more, so that such a writer cannot hold the wait.
constexpr uint64_t kDrainAfterExit = 1 << 20;
constexpr DWORD kBufSize = 64 * 1024;

std::wstring W(std::string_view utf8) {
  std::u16string s = base::Utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

std::string U(const std::wstring& w) { return base::Utf8(std::u16string(w.begin(), w.end())); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Close() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  void Reset(HANDLE h) {
    Close();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

bool IsFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring Env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return out;
    start = at + 1;
  }
}

std::vector<std::wstring> Extensions() {
  std::wstring pathext = Env(L"PATHEXT");
  std::vector<std::wstring> out;
  for (std::wstring e : Split(pathext, L';')) {
    if (e.empty()) continue;
    if (e[0] != L'.') e = L"." + e;
    out.push_back(e);
  }
  if (out.empty()) out = {L".com", L".exe", L".bat", L".cmd"};
  return out;
}

bool HasExtension(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    wchar_t c = path[i - 1];
    if (IsSep(c) || c == L':') return false;
    if (c == L'.') return true;
  }
  return false;
}

// The file a path names as it is, or with one of the extensions added.
std::wstring Executable(const std::wstring& path, const std::vector<std::wstring>& exts) {
  if (HasExtension(path) && IsFile(path)) return path;
  for (const std::wstring& e : exts) {
    if (IsFile(path + e)) return path + e;
  }
  return {};
}

bool IsAbsolute(const std::wstring& p) {
  return (p.size() >= 3 && p[1] == L':' && IsSep(p[2])) || (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]));
}

std::wstring Join(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && IsSep(dir.back())) return dir + name;
  return dir + L"\\" + name;
}

std::atomic<unsigned long> g_pipe_serial{0};

// An overlapped pipe end for reading and an inheritable end for the
// program's output. Anonymous pipes cannot be read with a time-out, so a
// named pipe of this process only stands in for one.
base::Error MakePipe(Handle* read, Handle* write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::wstring name = L"\\\\.\\pipe\\vn-process-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++g_pipe_serial) + L"-" + std::to_wstring(GetTickCount64());
    HANDLE r = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                kBufSize, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) continue;  // the name is taken
      return base::Errorf("pipe: %s", OsErrorText(static_cast<long>(e)));
    }
    HANDLE w = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) {
      long e = LastOsError();
      CloseHandle(r);
      return base::Errorf("pipe: %s", OsErrorText(e));
    }
    read->Reset(r);
    write->Reset(w);
    return {};
  }
  return base::Error("pipe: no free pipe name");
}

}  // namespace

base::Result<std::string> FindProgram(std::string_view program) {
  std::string name(program);
  if (name.empty()) return base::Fail(base::Error("start: no program named"));
  std::wstring wname = W(name);
  auto exts = Extensions();
  bool has_folder = false;
  for (wchar_t c : wname) has_folder |= IsSep(c) || c == L':';
  if (has_folder) {
    std::wstring found = Executable(wname, exts);
    if (found.empty()) return base::Fail(base::Errorf("start %s: %s", name, OsErrorText(ERROR_FILE_NOT_FOUND)));
    return U(found);
  }
  if (auto exe = ExecutablePath()) {
    std::wstring w = W(*exe);
    size_t sep = w.find_last_of(L"\\/");
    if (sep != std::wstring::npos) {
      std::wstring found = Executable(Join(w.substr(0, sep), wname), exts);
      if (!found.empty()) return U(found);
    }
  }
  // Only absolute entries: a relative entry of the search path would mean
  // the working folder.
  for (std::wstring dir : Split(Env(L"PATH"), L';')) {
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty() || !IsAbsolute(dir)) continue;
    std::wstring found = Executable(Join(dir, wname), exts);
    if (!found.empty()) return U(found);
  }
  return base::Fail(
      base::Errorf("start %s: executable file not found in the programs' folder or on the search path", name));
}

base::Result<ProcessStatus> RunProcess(std::stop_token stop, const ProcessSpec& spec) {
  if (stop.stop_requested()) return base::Fail(ErrProcessCanceled);
  auto path = FindProgram(spec.program);
  if (!path) return base::Fail(path.error());
  auto start_error = [&](std::string_view what, long code) {
    return base::Fail(base::Errorf("start %s: %s%s", spec.program, std::string(what), OsErrorText(code)));
  };

  Handle out_r, out_w;
  if (base::Error e = MakePipe(&out_r, &out_w)) return base::Fail(base::Errorf("start %s: %s", spec.program, e));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!nul) return start_error("NUL: ", LastOsError());

  // Only these two handles reach the program, whatever else this process
  // has open and inheritable at the moment.
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  auto list_mem = std::make_unique<char[]>(list_size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_mem.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return start_error("", LastOsError());
  HANDLE inherit[2] = {out_w.get(), nul.get()};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                 nullptr)) {
    long e = LastOsError();
    DeleteProcThreadAttributeList(list);
    return start_error("", e);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out_w.get();
  si.StartupInfo.hStdError = out_w.get();
  si.lpAttributeList = list;

  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::wstring cmdline = W(WindowsCommandLine(argv));
  std::wstring app = W(*path);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in its job object, so that every process it
  // starts is in the job too.
  BOOL created = CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                    CREATE_UNICODE_ENVIRONMENT,
                                nullptr, nullptr, &si.StartupInfo, &pi);
  long create_error = created ? 0 : LastOsError();
  DeleteProcThreadAttributeList(list);
  if (!created) return start_error("", create_error);
  Handle proc(pi.hProcess);
  Handle thread(pi.hThread);
  Handle job(CreateJobObjectW(nullptr, nullptr));
  // Without a job (a system that refuses nesting) a stop ends the program
  // itself only.
  if (job && !AssignProcessToJobObject(job.get(), proc.get())) job.Close();
  ResumeThread(thread.get());
  thread.Close();
  out_w.Close();
  nul.Close();

  ProcessStatus result;
  Handle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event || !read_event) {
    // Cannot wait for a stop: end the program rather than leave it unbound.
    TerminateProcess(proc.get(), 1);
    WaitForSingleObject(proc.get(), INFINITE);
    return start_error("", LastOsError());
  }
  auto buf = std::make_unique<char[]>(kBufSize);
  auto take = [&](DWORD n) {
    result.output_size += n;
    if (result.output.size() < spec.keep) {
      result.output.append(buf.get(), std::min<size_t>(n, spec.keep - result.output.size()));
    }
  };
  OVERLAPPED ov{};
  ov.hEvent = read_event.get();
  bool pending = false;
  bool pipe_open = true;
  // Reads until a read is left pending or the pipe has ended.
  auto issue = [&] {
    while (pipe_open && !pending) {
      ResetEvent(ov.hEvent);
      DWORD n = 0;
      if (ReadFile(out_r.get(), buf.get(), kBufSize, nullptr, &ov)) {
        if (GetOverlappedResult(out_r.get(), &ov, &n, FALSE)) take(n);
        continue;
      }
      DWORD e = GetLastError();
      if (e == ERROR_IO_PENDING) {
        pending = true;
      } else {
        pipe_open = false;  // broken pipe: every writer is gone
      }
    }
  };
  // A pending read that has finished: its bytes, and the next read.
  auto complete = [&] {
    DWORD n = 0;
    pending = false;
    if (GetOverlappedResult(out_r.get(), &ov, &n, FALSE)) {
      take(n);
    } else if (GetLastError() != ERROR_MORE_DATA) {
      pipe_open = false;
      return;
    } else {
      take(n);
    }
    issue();
  };

  {
    std::stop_callback on_stop(stop, [&] { SetEvent(stop_event.get()); });
    issue();
    bool stop_seen = false;
    for (;;) {
      HANDLE waits[3];
      DWORD count = 0;
      waits[count++] = proc.get();
      DWORD stop_index = MAXDWORD, read_index = MAXDWORD;
      if (!stop_seen) {
        stop_index = count;
        waits[count++] = stop_event.get();
      }
      if (pending) {
        read_index = count;
        waits[count++] = read_event.get();
      }
      DWORD r = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) break;  // the program has ended
      if (r == WAIT_OBJECT_0 + stop_index) {
        stop_seen = true;
        result.killed = true;
        if (job) {
          TerminateJobObject(job.get(), 1);
        } else {
          TerminateProcess(proc.get(), 1);
        }
        continue;
      }
      if (r == WAIT_OBJECT_0 + read_index) {
        complete();
        continue;
      }
      // The wait itself failed: nothing to wait with; end the program.
      TerminateProcess(proc.get(), 1);
      WaitForSingleObject(proc.get(), INFINITE);
      break;
    }
    // Ended on its own: what it wrote is still in the pipe.
    if (!result.killed) {
      uint64_t before = result.output_size;
      while (pending && result.output_size - before < kDrainAfterExit) {
        if (WaitForSingleObject(read_event.get(), 0) != WAIT_OBJECT_0) break;
        complete();
      }
    }
    if (pending) {
      CancelIoEx(out_r.get(), &ov);
      DWORD n = 0;
      GetOverlappedResult(out_r.get(), &ov, &n, TRUE);
      pending = false;
    }
  }

  DWORD code = 0;
  GetExitCodeProcess(proc.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace sys
