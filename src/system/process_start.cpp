// Undoes what the process that started the tool may have left behind and
// that would break it.
#include "system/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "system/termination_signals.h"

namespace emberly::system {

namespace {

// Puts /dev/null on a standard descriptor that is closed, so that no pipe or
// file the tool opens later lands there and receives what is meant for the
// stream.
void Occupy(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = open("/dev/null", flags);
  if (opened < 0 || opened == fd) return;
  dup2(opened, fd);
  close(opened);
}

}  // namespace

void ResetInheritedProcessState() {
  Occupy(STDIN_FILENO, O_RDONLY);
  // Read-only, so that every write fails as it fails on a closed descriptor,
  // and the tool says so.
  Occupy(STDOUT_FILENO, O_RDONLY);
  Occupy(STDERR_FILENO, O_WRONLY);

  // SIGPIPE: a reader that goes away ends the tool as it ends any filter.
  // SIGCHLD: ignored, the system would reap the worker before its end can be
  // read. SIGXCPU: ends a worker that spends too long on one file.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigset_t relied_on = TerminationSignals();
  for (int s : {SIGPIPE, SIGCHLD, SIGXCPU}) {
    sigaction(s, &by_default, nullptr);
    sigaddset(&relied_on, s);
  }
  sigprocmask(SIG_UNBLOCK, &relied_on, nullptr);
}

}  // namespace emberly::system
