#include <cerrno>
#include <cstring>

#include "lib/sys/oserror.hpp"

namespace sys {

long LastOsError() { return errno; }

std::string OsErrorText(long code) {
  char buf[256];
  // The GNU strerror_r returns its text, which need not be in buf.
  std::string text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  // "No such file or directory" -> "no such file or directory": error texts
  // are embedded in longer messages.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace sys
