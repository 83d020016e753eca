// The tool's side of the listing: starts a worker on the files left, follows
// its messages, and decides from how it ended what follows.
//
// Damaged granules can crash the HDF4 library itself while it opens them,
// leave it in a state in which it fails on the next, good file, or make it
// loop. The files are therefore read in a forked worker that tells this
// process, through a pipe, what became of each file (protocol.h). A worker
// stops after a file that fails in the library; what follows is decided from
// how the worker ended and where its file in hand stood: only a fresh
// worker's failure gives the file its error line, and a file that fails or
// kills the worker after others is read again by a new worker first. What is
// no product file at all never reaches the library and costs no worker. The
// worker writes the lines, this process every error line, each as it learns
// of the file; lines and error lines keep the order of the arguments, since
// the worker writes no line after files it rejected until this process has
// said that their error lines are written.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "system/owned_fd.h"
#include "system/termination_signals.h"
#include "system/write_all.h"
#include "worker/error_lines.h"
#include "worker/list_files.h"
#include "worker/protocol.h"
#include "worker/start_attempts.h"
#include "worker/worker_side.h"

namespace {

// Moves a descriptor to 3 or above, away from the standard streams.
OwnedFd AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return OwnedFd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return OwnedFd(moved);
}

// The termination signals this process heeds, held off and read from a
// descriptor instead: they are forwarded to the worker, and the tool ends by
// one only once the worker has ended.
struct SignalWatch {
  sigset_t signals;
  OwnedFd fd;  // not open when the signals could not be watched; they then act at once
};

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

// The signal that arrived, or 0.
int Arrived(const SignalWatch &watch) {
  if (!watch.fd) return 0;
  signalfd_siginfo info{};
  if (read(watch.fd.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

struct Worker {
  pid_t pid = -1;
  OwnedFd progress;  // reading end of the worker's messages
  OwnedFd go_ahead;  // writing end of the tool's go-aheads
  // Their reading end, the worker's, held open here as well: a go-ahead to a
  // worker that has just died must not end the tool with SIGPIPE.
  OwnedFd go_ahead_read;
};

enum class Forked {
  kYes,
  kNotNow,  // the system has no process to spare at the moment
  kNo,
};

// Starts a worker on paths[first..count-1].
Forked ForkWorker(char **paths, int first, int count, const SignalWatch &watch, Worker *worker) {
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) return Forked::kNo;
  OwnedFd messages_read = AboveStandard(messages[0]);
  OwnedFd messages_write = AboveStandard(messages[1]);
  int go_aheads[2];
  if (pipe2(go_aheads, O_CLOEXEC) != 0) return Forked::kNo;
  OwnedFd go_aheads_read = AboveStandard(go_aheads[0]);
  OwnedFd go_aheads_write = AboveStandard(go_aheads[1]);
  if (!messages_read || !messages_write || !go_aheads_read || !go_aheads_write) return Forked::kNo;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    messages_read.reset();
    go_aheads_write.reset();
    close(watch.fd.get());
    BeWorker(paths, first, count, parent, {messages_write.get(), go_aheads_read.get()});
  }
  if (pid < 0) return errno == EAGAIN || errno == ENOMEM ? Forked::kNotNow : Forked::kNo;
  worker->pid = pid;
  worker->progress = std::move(messages_read);
  worker->go_ahead = std::move(go_aheads_write);
  worker->go_ahead_read = std::move(go_aheads_read);
  return Forked::kYes;
}

// What the tool knows of a worker it follows.
struct Following {
  Worker *worker = nullptr;
  FileInHand file;
  bool garbled = false;  // it said what only a worker gone wrong says
  int interrupted = 0;   // the termination signal forwarded to it
  char frames[512 * sizeof(Message)];
  std::size_t held = 0;  // bytes of a message not yet whole
};

// What the tool itself does on a message it has followed: the error line of a
// rejected file, and a go-ahead once every message before it is handled.
void Act(const Message &message, char **paths, const Worker &worker) {
  const auto event = static_cast<Event>(message.event);
  if (event == Event::kRejected) {
    ReportUnreadable(paths[message.file]);
  } else if (event == Event::kAsksToWrite) {
    const char go = 1;
    WriteAll(worker.go_ahead.get(), &go, 1);
  }
}

// Forwards a termination signal that has arrived to the worker.
void ForwardSignal(const SignalWatch &watch, Following *f) {
  if (const int s = Arrived(watch)) {
    f->interrupted = s;
    kill(f->worker->pid, s);
  }
}

// Follows and acts on the whole messages that have arrived. What a worker gone
// wrong says can no longer be trusted: it is taken for dead.
void Handle(Following *f, char **paths, int count) {
  std::size_t used = 0;
  for (; f->held - used >= sizeof(Message); used += sizeof(Message)) {
    Message message;
    std::memcpy(&message, f->frames + used, sizeof message);
    if (f->garbled) continue;
    if (!Follow(message, count, &f->file)) {
      f->garbled = true;
      kill(f->worker->pid, SIGKILL);
      continue;
    }
    Act(message, paths, *f->worker);
  }
  f->held -= used;
  std::memmove(f->frames, f->frames + used, f->held);
}

// Reads what the worker has sent and acts on it. False once it has closed
// its end: it has ended, or is about to.
bool DrainMessages(Following *f, char **paths, int count) {
  const ssize_t n =
      read(f->worker->progress.get(), f->frames + f->held, sizeof f->frames - f->held);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  f->held += static_cast<std::size_t>(n);
  Handle(f, paths, count);
  return true;
}

// Waits for the worker's end and says how it ended.
WorkerEnd Reap(Following *f, const SignalWatch &watch, int *signal_number) {
  f->worker->progress.reset();
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(f->worker->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (f->interrupted == 0) f->interrupted = Arrived(watch);
  if (f->interrupted != 0) {
    *signal_number = f->interrupted;
    return WorkerEnd::kInterrupted;
  }
  // An end that could not be learnt is never read as a status.
  if (waited != f->worker->pid || f->garbled) return WorkerEnd::kDied;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return WorkerEnd::kStopped;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) {
    *signal_number = SIGPIPE;
    return WorkerEnd::kOutputGone;
  }
  return WorkerEnd::kDied;
}

// Follows the worker's messages until it has ended, forwarding any
// termination signal to it. Returns how it ended; `file` is where its file
// in hand stood, `signal_number` the signal that ended it or the tool.
WorkerEnd FollowWorker(Worker *worker, char **paths, int count, const SignalWatch &watch,
                       FileInHand *file, int *signal_number) {
  Following f;
  f.worker = worker;
  f.file = *file;
  pollfd fds[2] = {{worker->progress.get(), POLLIN, 0}, {watch.fd.get(), POLLIN, 0}};
  const nfds_t watched = watch.fd ? 2 : 1;
  for (;;) {
    if (poll(fds, watched, -1) < 0) continue;  // EINTR, or a transient lack of memory
    if (watched == 2 && (fds[1].revents & POLLIN) != 0) ForwardSignal(watch, &f);
    if (fds[0].revents != 0 && !DrainMessages(&f, paths, count)) break;
  }
  *file = f.file;
  return Reap(&f, watch, signal_number);
}

int ListWithoutWorker(SignalWatch *watch, char **paths, int first, int count) {
  StopWatching(watch);
  return ListFilesHereFrom(paths, first, count);
}

}  // namespace

int ListFiles(char **paths, int count) {
  SignalWatch watch;
  Watch(&watch);
  StartAttempts attempts;
  int next = 0;
  while (next < count) {
    if (const int s = Arrived(watch)) DieOf(s);
    Worker worker;
    const Forked forked = ForkWorker(paths, next, count, watch, &worker);
    if (forked == Forked::kNotNow && TryAgain(&attempts)) continue;
    if (forked != Forked::kYes) return ListWithoutWorker(&watch, paths, next, count);
    FileInHand file;
    file.index = next;
    int signal_number = 0;
    const WorkerEnd end = FollowWorker(&worker, paths, count, watch, &file, &signal_number);
    // A worker that said it was set up did start: the attempts begin anew.
    if (file.stage != Stage::kStarting) attempts = StartAttempts();
    switch (Decide(end, file, count)) {
      case NextStep::kFinish:
        return 0;
      case NextStep::kReportAndGoOn:
        ReportUnreadable(paths[file.index]);
        next = file.index + 1;
        break;
      case NextStep::kReadAgain:
        next = file.index;
        break;
      case NextStep::kStartAgain:
        if (!TryAgain(&attempts)) return ListWithoutWorker(&watch, paths, next, count);
        break;
      case NextStep::kWriteError:
        ReportWriteFailure();
        return 1;
      case NextStep::kEndLikeWorker:
        DieOf(signal_number);
    }
  }
  return 0;
}
