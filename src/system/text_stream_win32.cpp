// Standard output and standard error as Windows text streams.
#include "system/text_stream_win32.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "system/process_end_win32.h"

namespace emberly::system {

namespace {

// GetFileType also reports NUL and serial ports as character devices; GetConsoleMode succeeds only
// on a console handle, which tells them apart.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

bool WriteToConsole(HANDLE handle, const char *data, std::size_t size) {
  // A console takes a line's letters whole: the text is converted at once.
  const int units = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0);
  // Zero units come back both for empty text, which counts as written, and for a failed
  // conversion, which does not.
  if (units <= 0) return size == 0;
  std::vector<wchar_t> wide(static_cast<std::size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), wide.data(), units);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
    // A call that succeeds but writes nothing counts as refused, since done would stand still and
    // the loop never end.
    if (!WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace

// Copies the runs between newlines whole: "a\nb" appends "a", then CR LF, then "b" by the early
// return.
void AppendCrLf(const char *text, std::size_t size, std::string *out) {
  const char *end = text + size;
  while (text < end) {
    const auto *newline = static_cast<const char *>(std::memchr(text, '\n', end - text));
    if (newline == nullptr) {
      out->append(text, end);
      return;
    }
    out->append(text, newline);
    out->append("\r\n", 2);
    text = newline + 1;
  }
}

bool WriteBytes(HANDLE handle, const char *data, std::size_t size) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (IsConsole(handle)) return WriteToConsole(handle, data, size);
  while (size > 0) {
    DWORD written = 0;
    // The cap keeps the cast to a 32-bit DWORD lossless: 3 GiB goes out in three writes.
    const auto part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle, data, part, &written, nullptr)) {
      // Windows says "being closed" (ERROR_NO_DATA) or "ended"; wine says
      // "nobody on the other end".
      const DWORD error = GetLastError();
      // EndProcess does not return, so false reaches the caller only for other errors.
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
        EndProcess(kReaderGoneStatus);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace emberly::system
