// Sleeping for a while, whatever signals arrive meanwhile.
#include "system/pause.h"

#include <cerrno>
#include <ctime>

namespace emberly::system {

void PauseMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace emberly::system
