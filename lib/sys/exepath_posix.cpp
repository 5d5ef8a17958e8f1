#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "lib/sys/exepath.hpp"
#include "lib/sys/oserror.hpp"

namespace sys {

base::Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(OsPathError("readlink", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A program file replaced while it runs reads back with this mark; the
  // folder is still the one it was started from.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && std::string_view(buf).ends_with(kDeleted)) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

int64_t ProcessId() { return static_cast<int64_t>(::getpid()); }

}  // namespace sys
