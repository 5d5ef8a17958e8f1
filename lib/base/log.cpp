#include "lib/base/log.hpp"

#include <cstdio>
#include <mutex>

#include "lib/base/clock.hpp"

namespace base {

namespace {

class StderrSink : public LogSink {
 public:
  void Write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

class FileSink : public LogSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  // Kept open for the life of the process, on purpose: the log must still
  // work while other threads end the process.
  void Write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), f_);
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
};

std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<LogSink>& Sink() {
  static auto* sink = new std::shared_ptr<LogSink>(std::make_shared<StderrSink>());
  return *sink;
}

}  // namespace

// Defined in a platform file: opens a UTF-8 path for appending in binary.
std::FILE* OpenAppend(const std::string& utf8_path);

std::string LogPrefix() {
  CivilTime c = LocalTime(Now());
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

void LogLine(std::string_view text) {
  try {
    std::string line = LogPrefix();
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(Mu());
    Sink()->Write(line);
  } catch (...) {
    // A logger that fails must not take the caller down with it.
  }
}

void SetLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(Mu());
  Sink() = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

Error SetLogFile(const std::string& utf8_path) {
  std::FILE* f = OpenAppend(utf8_path);
  if (!f) return Errorf("open %s: cannot open for appending", utf8_path);
  SetLogSink(std::make_shared<FileSink>(f));
  return {};
}

}  // namespace base
