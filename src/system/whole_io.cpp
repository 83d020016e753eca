// The whole reads that every system's ReadOnce serves alike.
#include "system/whole_io.h"

namespace emberly::system {

ssize_t ReadFull(int fd, void *out, std::size_t size) {
  char *at = static_cast<char *>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ReadOnce(fd, at + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace emberly::system
