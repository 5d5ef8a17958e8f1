// The process-wide logger. Every line starts with the local date and time as
// "2026/12/16 14:05:09 "; a line without a final newline gets one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "lib/base/error.hpp"

namespace base {

// Where log lines go. Write gets one whole line, newline included.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Writes `text` as one log line (thread-safe; never throws).
void LogLine(std::string_view text);

// printf-style log line.
template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  std::string s;
  try {
    s = fmt::sprintf(format, args...);
  } catch (...) {
    s = std::string(format);
  }
  LogLine(s);
}

// Replaces the sink; null goes back to standard error.
void SetLogSink(std::shared_ptr<LogSink> sink);
// Sends the log to a file opened once for appending (created when missing)
// and kept open for the life of the process.
Error SetLogFile(const std::string& utf8_path);
// The line prefix for a moment, "YYYY/MM/DD hh:mm:ss ".
std::string LogPrefix();

}  // namespace base
