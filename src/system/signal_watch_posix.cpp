// The termination signals held off and read from a descriptor.
#include <sys/signalfd.h>
#include <unistd.h>

#include "system/signal_watch.h"
#include "system/termination_signals.h"

namespace emberly::system {

void Watch(SignalWatch *watch) {
  watch->signals = HeededTerminationSignals();
  sigprocmask(SIG_BLOCK, &watch->signals, nullptr);
  watch->fd.reset(signalfd(-1, &watch->signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!watch->fd) sigprocmask(SIG_UNBLOCK, &watch->signals, nullptr);
}

void StopWatching(SignalWatch *watch) {
  watch->fd.reset();
  sigprocmask(SIG_UNBLOCK, &watch->signals, nullptr);  // one pending is delivered now
}

int Arrived(const SignalWatch &watch) {
  if (!watch.fd) return 0;
  signalfd_siginfo info{};
  if (read(watch.fd.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace emberly::system
