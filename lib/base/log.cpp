#include "lib/base/log.hpp"

#include <cstdio>
#include <mutex>

#include "lib/base/clock.hpp"
#include "lib/base/file.hpp"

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
  explicit FileSink(AppendFile f) : f_(std::move(f)) {}
  // One write per line, at the end of the file: a second process that logs
  // to the same file interleaves whole lines with this one.
  void Write(std::string_view line) override { (void)f_.Write(line); }

 private:
  AppendFile f_;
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
  Result<AppendFile> f = AppendFile::Open(utf8_path);
  if (!f) return f.error();
  // Open for as long as it is the sink: the runner sets it once, and the
  // sink in use is never destroyed, so the log still works while other
  // threads end the process.
  SetLogSink(std::make_shared<FileSink>(std::move(*f)));
  return {};
}

}  // namespace base
