/*
 * Applies the process limits on POSIX: RLIMIT_FSIZE through getrlimit and setrlimit, and the
 * creation mask through umask.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "lib/sys/oserror.hpp"
#include "lib/sys/process_limit.hpp"

namespace sys {

base::Error LimitFileSize(uint64_t bytes) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return base::Errorf("getrlimit: %s", OsErrorText(errno));
  if (bytes > 0) ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves; zero raises it back to the hard one read from getrlimit.
  lim.rlim_cur = bytes > 0 ? static_cast<rlim_t>(bytes) : lim.rlim_max;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return base::Errorf("setrlimit: %s", OsErrorText(errno));
  return {};
}

unsigned SetFileCreationMask(unsigned mask) { return static_cast<unsigned>(::umask(static_cast<mode_t>(mask))); }

}  // namespace sys
