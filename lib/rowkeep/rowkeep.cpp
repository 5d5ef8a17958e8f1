#include "lib/rowkeep/rowkeep.hpp"

#include <algorithm>

#include "lib/base/file.hpp"
#include "lib/csv/csv.hpp"

namespace rowkeep {

base::Error Add(const std::string& path, const std::vector<std::string>& row) {
  std::string record;
  if (auto err = csv::AppendRecord(&record, row, csv::WriterOptions{.comma = ',', .use_crlf = true})) return err;
  // The record goes to the file in one write of its own, so a reader of the
  // log never meets half a row; a row that could not be written whole is
  // cut off again, or its half would break every later read of the log.
  return base::AppendWhole(path, record);
}

base::Result<std::vector<std::vector<std::string>>> Read(const std::string& path, int n) {
  auto file = base::InputFile::Open(path);
  if (!file) return base::Fail(file.error());
  csv::Reader reader((*file)->stream());
  // The last n records in a ring; a record read replaces the oldest, whose
  // strings the next read reuses.
  const size_t cap = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<std::vector<std::string>> ring;
  size_t next = 0;
  std::vector<std::string> record;
  for (;;) {
    base::Error err = reader.Read(&record);
    if (base::Is(err, csv::End())) {
      if ((*file)->error()) return base::Fail((*file)->error());
      break;
    }
    if (err) return base::Fail(err);
    if (cap == 0) continue;
    if (ring.size() < cap) {
      ring.push_back(record);
    } else {
      std::swap(ring[next], record);
      next = (next + 1) % cap;
    }
  }
  // Oldest first from `next`, then newest first.
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() < cap ? 0 : next), ring.end());
  std::reverse(ring.begin(), ring.end());
  return ring;
}

}  // namespace rowkeep
