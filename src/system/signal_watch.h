// The termination signals a process acts on itself, held off and read from a
// descriptor instead, so that they are noticed where the process chooses: the
// tool ends its workers, and ends with a whole line, before it dies of one.
#pragma once

#include <csignal>

#include "system/owned_fd.h"

namespace emberly::system {

struct SignalWatch {
  sigset_t signals;
  OwnedFd fd;  // not open when the signals could not be watched; they then act at once
};

// Starts watching the termination signals the process was not started with
// ignored.
void Watch(SignalWatch *watch);

// Stops watching: a signal that came meanwhile takes effect now.
void StopWatching(SignalWatch *watch);

// The signal that arrived since the last call, or 0.
int Arrived(const SignalWatch &watch);

}  // namespace emberly::system
