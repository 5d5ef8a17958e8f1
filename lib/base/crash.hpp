// A deliberate crash: an exception that remembers the stack where it was
// thrown. Engines never throw for expected failures; the job worker's crash
// catch turns any exception into a crash report.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace base {

// Return addresses of the calling thread's stack, innermost first, skipping
// `skip` frames of the capture itself.
std::vector<void*> CaptureStack(int skip = 0);
// One line per frame: index, address and, where known, the symbol.
std::string FormatStack(const std::vector<void*>& frames);

class Crash : public std::exception {
 public:
  explicit Crash(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::vector<void*>& frames() const { return frames_; }
  // The stack where the crash was thrown, formatted.
  std::string Trace() const { return FormatStack(frames_); }

 private:
  std::string message_;
  std::vector<void*> frames_;
};

}  // namespace base
