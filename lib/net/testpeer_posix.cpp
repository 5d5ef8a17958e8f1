/*
 * POSIX versions of the test helpers: Spawn starts a program with three arguments without waiting
 * for it, and SetEnv sets an environment variable.
 */
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/net/testpeer.hpp"
#include "lib/sys/oserror.hpp"

extern char** environ;

namespace net::testing {

base::Error Spawn(const std::string& program, const std::string& arg1, const std::string& arg2,
                  const std::string& arg3) {
  // Checked first, so a missing or non-executable program yields an errno message.
  if (access(program.c_str(), X_OK) != 0) return base::Error(sys::OsErrorText(errno));
  std::string a0 = program, a1 = arg1, a2 = arg2, a3 = arg3;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid;
  // posix_spawn returns its error number rather than setting errno; the child gets this process's
  // environment.
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return base::Error(sys::OsErrorText(rc));
  // Not waited for: it ends when this process closes its control connection.
  return {};
}

void SetEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

}  // namespace net::testing
