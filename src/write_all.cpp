// Writing a whole buffer to a file descriptor.
#include "write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
