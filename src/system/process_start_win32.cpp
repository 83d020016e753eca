// Undoes what the process that started the tool may have left that would
// break it on Windows, and starts watching Ctrl+C and the console's close.
#include <windows.h>

#include "system/console_stop_win32.h"
#include "system/process_start.h"

namespace emberly::system {

void ResetInheritedProcessState() {
  // A path on a drive with no medium in it gets its error line, not a
  // dialog box that waits for someone to answer it.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  WatchConsoleStops();
}

}  // namespace emberly::system
