#include "lib/rowkeep/rowkeep.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "lib/csv/csv.hpp"
#include "lib/files/path.hpp"

namespace rowkeep {

namespace {

base::Error FileError(const char* op, const std::string& path, int code) {
  return base::Errorf("%s %s: %s", op, path, std::generic_category().message(code ? code : EIO));
}

}  // namespace

base::Error Add(const std::string& path, const std::vector<std::string>& row) {
  std::string record;
  if (auto err = csv::AppendRecord(&record, row, csv::WriterOptions{.comma = ',', .use_crlf = true})) return err;
  std::ofstream out;
  // Unbuffered: the record goes to the file in one write of its own, so a
  // reader of the log never meets half a row.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  out.open(files::Path(path), std::ios::app | std::ios::binary);
  if (!out) return FileError("open", path, errno);
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  if (!out) return FileError("write", path, errno);
  return {};
}

base::Result<std::vector<std::vector<std::string>>> Read(const std::string& path, int n) {
  errno = 0;
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in) return base::Fail(FileError("open", path, errno));
  csv::Reader reader(in);
  // The last n records in a ring; a record read replaces the oldest, whose
  // strings the next read reuses.
  const size_t cap = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<std::vector<std::string>> ring;
  size_t next = 0;
  std::vector<std::string> record;
  for (;;) {
    base::Error err = reader.Read(&record);
    if (base::Is(err, csv::End())) break;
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
