// Waiting for a child process to end.
#include "system/child_posix.h"

#include <sys/wait.h>

#include <cerrno>

namespace emberly::system {

bool WaitForChild(pid_t pid, int *status) {
  pid_t waited = 0;
  do {
    waited = waitpid(pid, status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid;
}

}  // namespace emberly::system
