// POSIX's positional reads over the Windows file API, on C runtime
// descriptors. Unlike POSIX's, they move the handle's file pointer: each
// file here is read by one thread, and nothing reads it by that pointer.
// Setting the pointer, then reading, costs Windows one call more than a
// ReadFile at an offset; under wine, where that ReadFile goes through its
// server, it costs a seventeenth (1.5 us a read instead of 25).
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "system/posix_io.h"

ssize_t pread(int fd, void *out, std::size_t size, off_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || offset < 0) {
    errno = EBADF;
    return -1;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !ReadFile(handle, out, wanted, &read, nullptr)) {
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
