/*
 * Captures the calling thread's return addresses with the C library's backtrace and formats one
 * line per frame with its symbol text.
 */
#include <execinfo.h>

#include <cstdlib>
#include <fmt/format.h>

#include "lib/base/crash.hpp"

namespace base {

std::vector<void*> CaptureStack(int skip) {
  void* buf[128];
  int n = backtrace(buf, 128);
  std::vector<void*> out;
  // Starting at skip + 1 also drops CaptureStack's own frame.
  for (int i = skip + 1; i < n; ++i) out.push_back(buf[i]);
  return out;
}

std::string FormatStack(const std::vector<void*>& frames) {
  std::string out;
  if (frames.empty()) return out;
  char** syms = backtrace_symbols(const_cast<void* const*>(frames.data()), static_cast<int>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    out += fmt::format("#{} {} {}\n", i, frames[i], syms ? syms[i] : "?");
  }
  // backtrace_symbols returns one allocated block, so a single free releases every string.
  std::free(syms);
  return out;
}

}  // namespace base
