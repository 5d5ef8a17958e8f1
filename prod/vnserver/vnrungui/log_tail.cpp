#include "prod/vnserver/vnrungui/log_tail.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cstdint>
#include <fstream>

#include "lib/csv/csv.hpp"
#include "lib/files/path.hpp"

namespace vngui {

namespace {

constexpr std::streamoff kChunk = 64 * 1024;
// At most this much of the end of a log is read: a damaged log (one without
// line breaks, or with a quote left open) would otherwise be read whole.
constexpr std::streamoff kMaxTail = 64 * 1024 * 1024;

// Where the last `n` non-empty lines start. A line break counts only
// outside quotes; since the log ends outside quotes, a byte is inside
// quotes exactly when an odd number of quotes follows it.
std::streamoff TailStart(std::ifstream& in, std::streamoff size, int n, bool* cut) {
  std::string buf;
  bool odd = false;     // quotes seen after the current byte are odd
  bool content = false;  // the line after the current break has a byte other than CR
  int lines = 0;
  const std::streamoff floor = std::max<std::streamoff>(0, size - kMaxTail);
  for (std::streamoff end = size; end > floor;) {
    std::streamoff begin = std::max<std::streamoff>(floor, end - kChunk);
    buf.resize(static_cast<size_t>(end - begin));
    in.seekg(begin);
    if (!in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) return 0;
    for (size_t i = buf.size(); i-- > 0;) {
      char c = buf[i];
      if (c == '"') {
        odd = !odd;
        content = true;
      } else if (c == '\n' && !odd) {
        if (content && ++lines == n) return begin + static_cast<std::streamoff>(i) + 1;
        content = false;
      } else if (c != '\r') {
        content = true;
      }
    }
    end = begin;
  }
  *cut = floor > 0;
  return floor;
}

}  // namespace

std::vector<std::vector<std::string>> ReadLogTail(const std::string& path, int n) {
  std::vector<std::vector<std::string>> rows;
  if (n <= 0) return rows;
  // Only a regular file: opening a FIFO in its place would hang the window.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(files::Path(path), ec)) return rows;
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in) return rows;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size <= 0) return rows;
  bool cut = false;
  std::streamoff start = TailStart(in, size, n, &cut);
  in.clear();
  std::string data(static_cast<size_t>(size - start), '\0');
  in.seekg(start);
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return rows;
  std::string_view view(data);
  if (cut) {
    // Cut short: the rows begin after the next line break.
    size_t lf = view.find('\n');
    view = lf == std::string_view::npos ? std::string_view() : view.substr(lf + 1);
  }

  csv::ReaderOptions opt;
  opt.fields_per_record = -1;
  opt.lazy_quotes = true;
  csv::Reader reader(view, opt);
  std::vector<std::string> record;
  while (!reader.Read(&record)) rows.push_back(record);
  if (rows.size() > static_cast<size_t>(n)) rows.erase(rows.begin(), rows.end() - n);
  std::reverse(rows.begin(), rows.end());
  return rows;
}

}  // namespace vngui
