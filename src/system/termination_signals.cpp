// The signals that ask the tool to stop, and how the tool ends by one of them.
#include "system/termination_signals.h"

#include <unistd.h>

namespace emberly::system {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTerminationSignals) sigaddset(&set, s);
  return set;
}

sigset_t HeededTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTerminationSignals) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, s);
  }
  return set;
}

void DieOf(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  // Pending while blocked; delivered, and fatal, as soon as it is not.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal_number);
}

}  // namespace emberly::system
