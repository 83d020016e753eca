// Standard output and standard error as Windows text streams: each "\n"
// goes out as CR LF, and on a console the UTF-8 text is shown as UTF-16, so
// that a path's every letter shows whatever the console's code page. A
// reader that goes away ends the process quietly, as SIGPIPE ends a filter
// elsewhere.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace emberly::system {

// The exit status of a process whose reader went away: STATUS_PIPE_BROKEN,
// as a process ended by the event, like STATUS_CONTROL_C_EXIT for Ctrl+C.
constexpr DWORD kReaderGoneStatus = 0xC000014B;

// Appends `text` to `out` with each "\n" as "\r\n".
void AppendCrLf(const char *text, std::size_t size, std::string *out);

// Writes `size` bytes to `handle` as they are, or as UTF-16 when it is a
// console. False when the handle refused them; a pipe whose reader has gone
// ends the process with kReaderGoneStatus.
bool WriteBytes(HANDLE handle, const char *data, std::size_t size);

}  // namespace emberly::system
