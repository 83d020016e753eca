// Reads and writes on C runtime descriptors over the Windows file API.
// Descriptors 1 and 2, standard output and standard error, are text streams
// (text_stream_win32.h): the "\n" of what is written to them goes out as
// CR LF.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "system/console_stop_win32.h"
#include "system/posix_io.h"
#include "system/text_stream_win32.h"
#include "system/whole_io.h"

namespace emberly::system {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool WaitWritable(int) { return true; }  // a Windows write waits by itself

bool WriteAll(int fd, const char *data, std::size_t size) {
  if (fd != 1 && fd != 2) return WriteBytes(HandleOf(fd), data, size);
  std::string text;
  text.reserve(size + size / 16);
  AppendCrLf(data, size, &text);
  return WriteBytes(HandleOf(fd), text.data(), text.size());
}

bool WriteAllVectors(int fd, iovec *parts, int count) {
  for (int i = 0; i < count; ++i)
    if (!WriteAll(fd, static_cast<const char *>(parts[i].iov_base), parts[i].iov_len)) return false;
  return true;
}

bool WriteChunk(int fd, const char *data, std::size_t size) {
  const bool written = WriteAll(fd, data, size);
  // Between two chunks of whole lines: where a Ctrl+C takes effect.
  if (ConsoleStopArrived()) EndByConsoleStop();
  return written;
}

ssize_t ReadOnce(int fd, void *out, std::size_t size) {
  const HANDLE handle = HandleOf(fd);
  DWORD read = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(handle, out, wanted, &read, nullptr)) return static_cast<ssize_t>(read);
  // The writer of a pipe that has gone is its end.
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}

ssize_t PreadOnce(int fd, void *out, std::size_t size, off_t offset) {
  return pread(fd, out, size, offset);
}

}  // namespace emberly::system
