// Ctrl+C, Ctrl+Break and the closing of the console, noticed where the tool
// chooses rather than acted on at once: the tool ends at a line end, as it
// ends on SIGINT, SIGTERM and SIGHUP elsewhere. Windows calls the handler on
// a thread of its own; the process goes on until the tool ends it.
#pragma once

#include <windows.h>

namespace emberly::system {

// Starts watching. A Ctrl+C the process was started with disabled (a
// process group of its own, a parent that ignores it) stays so, as Windows
// has it.
void WatchConsoleStops();

// From now on a stop also sets `wake`, an event the caller waits on.
void WakeOnConsoleStop(HANDLE wake);

// Whether a stop has come.
bool ConsoleStopArrived();

// Ends the process as an unhandled Ctrl+C ends a console program, with
// STATUS_CONTROL_C_EXIT (EndProcess, process_end_win32.h).
[[noreturn]] void EndByConsoleStop();

}  // namespace emberly::system
