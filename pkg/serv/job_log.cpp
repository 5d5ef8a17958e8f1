// The job log: one CSV row per event of the job, beside the job file.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/base/clock.hpp"
#include "lib/base/log.hpp"
#include "lib/base/utf.hpp"
#include "lib/files/path.hpp"
#include "lib/rowkeep/rowkeep.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_log.hpp"

namespace serv {

std::string LogTime(base::TimePoint t) {
  base::CivilTime c = base::LocalTime(t);
  // Midnight becomes 12 and afternoon hours fold back: hour 0 gives 12, 14 gives 2, and 12 stays
  // 12.
  int hour = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, hour, c.minute, c.second);
}

std::string LogMessage(std::string_view message) {
  // Padded to 30 characters counted as runes (an invalid byte counts as one).
  size_t runes = 0;
  for (size_t i = 0; i < message.size();) {
    int width = 0;
    base::DecodeRune(message.substr(i), &width);
    // Stepping at least one byte keeps the loop moving when DecodeRune reports no width, so a
    // two-byte letter still counts once.
    i += static_cast<size_t>(width > 0 ? width : 1);
    ++runes;
  }
  std::string out = " ";
  out.append(message);
  // A message of 30 runes or more is neither padded nor cut: 35 letters give 37 characters with
  // the two blanks.
  if (runes < 30) out.append(30 - runes, ' ');
  out += ' ';
  return out;
}

void Job::Log(std::string_view message, std::string_view file, std::string_view file2) const {
  std::vector<std::string> row{LogTime(base::Now()), LogMessage(message), std::string(file), std::string(file2)};
  // A failed write is only reported to the process log, and the caller gets nothing back.
  if (auto err = rowkeep::Add(prefix + ".csv", row)) base::LogLine(err.message());
}

void Job::ClearLog() const {
  std::error_code ec;
  // The error_code overload keeps a missing log from throwing.
  std::filesystem::remove(files::Path(prefix + ".csv"), ec);
}

std::vector<std::vector<std::string>> Job::LogView(int n) const {
  auto rows = rowkeep::Read(prefix + ".csv", n);
  // Any read failure, including a log not yet written, yields no rows.
  if (!rows) return {};
  return std::move(*rows);
}

}  // namespace serv
