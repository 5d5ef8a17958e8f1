// The counters of one run and its progress hook.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/printf.h>

namespace valid {

class Stats {
 public:
  void Success() { ++success_; }
  void Fail() { ++fail_; }
  void Add(int n) { errCount_ += n; }
  // (files without items, files with items)
  std::pair<int, int> FileCounts() const { return {success_, fail_}; }
  int ErrCount() const { return errCount_; }
  bool NoFiles() const { return success_ == 0 && fail_ == 0; }
  // "Successful files: %d, failed files: %d, total errors: %d"
  std::string String() const;

 private:
  int success_ = 0;
  int fail_ = 0;
  int errCount_ = 0;
};

// Progress of a run. Notify gets a printf format (fmt::sprintf rules; a
// "%q" of the messages is passed as "%s" of an already quoted text) and its
// values; fmt::vsprintf(format, values) gives the line.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void Done() = 0;
  virtual void Notify(std::string_view format, fmt::printf_args values) = 0;
};

// Does nothing; the one notifier the system passes.
class NoopNotifier final : public Notifier {
 public:
  void Done() override {}
  void Notify(std::string_view, fmt::printf_args) override {}
};

template <typename... Args>
void Notifyf(Notifier& n, std::string_view format, const Args&... values) {
  n.Notify(format, fmt::make_printf_args(values...));
}

}  // namespace valid
