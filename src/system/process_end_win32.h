// How the tool ends itself on Windows when the system's event, not the
// listing, decides (its reader gone, a console stop): with the event's
// status, once its other threads are stopped. Ending a process whose threads
// are in the middle of system calls can hang under wine, and is cleaner
// anywhere.
#pragma once

#include <windows.h>

namespace emberly::system {

// `stop_threads` stops and waits for every thread the tool started; called
// before the process ends. Null: there are none.
void SetThreadStopper(void (*stop_threads)());

// Stops the tool's threads, then ends the process with `status`. What was
// written went out unbuffered.
[[noreturn]] void EndProcess(DWORD status);

}  // namespace emberly::system
