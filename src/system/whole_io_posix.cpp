// Reads and writes on POSIX file descriptors that resume after interruptions
// and partial transfers.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/termination_signals.h"
#include "system/whole_io.h"

namespace emberly::system {

bool WaitWritable(int fd) {
  pollfd writable = {fd, POLLOUT, 0};
  return poll(&writable, 1, -1) >= 0 || errno == EINTR;
}

bool WriteAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor its opener left non-blocking (node.js, some job runners)
      // is full, not broken: wait until it takes more.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd)) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAllVectors(int fd, iovec *parts, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd)) continue;
      return false;
    }
    // Past what went out, for a write that ended early.
    for (auto done = static_cast<std::size_t>(n); count > 0;) {
      if (done < parts->iov_len) {
        parts->iov_base = static_cast<char *>(parts->iov_base) + done;
        parts->iov_len -= done;
        break;
      }
      done -= parts->iov_len;
      ++parts;
      --count;
    }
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

ssize_t ReadOnce(int fd, void *out, std::size_t size) {
  ssize_t n = 0;
  do {
    n = read(fd, out, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PreadOnce(int fd, void *out, std::size_t size, off_t offset) {
  ssize_t n = 0;
  do {
    n = pread(fd, out, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace emberly::system
