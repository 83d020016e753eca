// Waiting for a child process to end.
#pragma once

#include <sys/types.h>

namespace emberly::system {

// Waits until child `pid` has ended and stores its status as waitpid gives
// it; false when its end could not be learnt.
bool WaitForChild(pid_t pid, int *status);

}  // namespace emberly::system
