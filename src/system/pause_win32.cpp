// Sleeping for a while.
#include <windows.h>

#include "system/pause.h"

namespace emberly::system {

void PauseMs(long ms) { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

}  // namespace emberly::system
