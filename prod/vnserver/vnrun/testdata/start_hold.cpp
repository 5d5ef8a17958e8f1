// Test helper, loaded into the runner ahead of its own libraries
// (LD_PRELOAD): holds the runner while its libraries are set up, after the
// program's very first code and before its static objects and main, until
// the test lets it go. The named pipe VNRUN_TEST_HOLD_FIFO says when: the
// runner waits in its open until the test opens it for writing, then reads
// it until the test closes it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void Hold() {
  const char* fifo = std::getenv("VNRUN_TEST_HOLD_FIFO");
  if (fifo == nullptr || *fifo == 0) return;
  const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char c;
  while (::read(fd, &c, 1) > 0) {
  }
  ::close(fd);
}

}  // namespace
