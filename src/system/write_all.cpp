// Writing a whole buffer to a file descriptor.
#include "system/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/termination_signals.h"

bool WriteAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor its opener left non-blocking (node.js, some job runners)
      // is full, not broken: wait until it takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable = {fd, POLLOUT, 0};
        if (poll(&writable, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteChunk(int fd, const char *data, std::size_t size) {
  const sigset_t held = TerminationSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  const bool written = WriteAll(fd, data, size);
  sigprocmask(SIG_SETMASK, &before, nullptr);  // a signal that came meanwhile takes effect here
  return written;
}
