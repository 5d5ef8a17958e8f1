/*
 * Captures the calling thread's return addresses through the Windows API and formats each as its
 * address, the file of the module holding it and its offset into that module.
 */
#include <windows.h>

#include <fmt/format.h>

#include "lib/base/crash.hpp"

namespace base {

std::vector<void*> CaptureStack(int skip) {
  void* buf[62];
  // Skipping skip + 1 frames also leaves out CaptureStack itself, and at most 62 frames are kept.
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, buf, nullptr);
  return std::vector<void*>(buf, buf + n);
}

std::string FormatStack(const std::vector<void*>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    HMODULE mod = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(frames[i]), &mod) &&
        GetModuleFileNameA(mod, name, MAX_PATH) == 0) {
      name[0] = '?';
      name[1] = 0;
    }
    auto offset = static_cast<const char*>(frames[i]) - reinterpret_cast<const char*>(mod);
    out += fmt::format("#{} {} {}+0x{:x}\n", i, frames[i], name, static_cast<unsigned long long>(offset));
  }
  return out;
}

}  // namespace base
