// POSIX's positional reads over the Windows file API, on C runtime
// descriptors: ReadFile at an offset, which leaves the file pointer to no
// one and lets several threads read one file at once (PreadTogether). Under
// wine each such read goes through its server (25 us against 1.5 us for a
// read at the file pointer, on the benchmark machine): wine's cost, not
// Windows'.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "system/posix_io.h"

ssize_t pread(int fd, void *out, std::size_t size, off_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || offset < 0) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  const auto position = static_cast<uint64_t>(offset);
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD read = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(handle, out, wanted, &read, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(read);
}

// One read for each buffer: Windows' scattered read takes only whole pages
// of a file opened without its cache.
ssize_t preadv(int fd, const iovec *parts, int count, off_t offset) {
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const ssize_t n = pread(fd, parts[i].iov_base, parts[i].iov_len, offset + total);
    if (n < 0) return total > 0 ? total : -1;
    total += n;
    if (static_cast<std::size_t>(n) < parts[i].iov_len) break;
  }
  return total;
}
