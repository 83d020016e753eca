// Lists the files of a command line in order, each read by a worker process.
//
// Damaged granules can crash the HDF4 library itself while it opens them,
// leave it in a state in which it fails on the next, good file, or make it
// loop. The files are therefore read in a forked worker that tells this
// process, through a pipe, what became of each file (worker_protocol.h). A
// worker stops after a file that fails in the library; what follows is
// decided from how the worker ended and where its file in hand stood: only a
// fresh worker's failure gives the file its error line, and a file that fails
// or kills the worker after others is read again by a new worker first. What
// is no product file at all never reaches the library and costs no worker.
// Only one process writes to the output at a time, so lines and error lines
// keep the order of the arguments.
#include "file_listing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "listing.h"
#include "product/file_probe.h"
#include "product/owned_fd.h"
#include "termination_signals.h"
#include "worker_protocol.h"
#include "write_all.h"

namespace {

// CPU time a file may take before it is taken for one that hangs the library;
// real granules take well under a second.
constexpr rlim_t kFileCpuSeconds = EMBERLY_FILE_CPU_SECONDS;

// Attempts at starting a worker while the system has no process to spare,
// the first pause between them, doubled after each: 310 ms in all.
constexpr int kStartAttempts = 6;
constexpr long kFirstStartPauseMs = 10;

void ReportUnreadable(int report_fd, const char *path) {
  const std::string line = std::string("Error reading file \"") + path + "\".\n";
  WriteAll(report_fd, line.data(), line.size());
}

void ReportWriteFailure(int report_fd) {
  static const char kLine[] = "Error writing standard output.\n";
  WriteAll(report_fd, kLine, sizeof kLine - 1);
}

void ReportNoWorker(int report_fd) {
  static const char kLine[] = "Error starting a worker process.\n";
  WriteAll(report_fd, kLine, sizeof kLine - 1);
}

// Sends whatever the library prints while it dies (stack smashing, failed
// assertions) to /dev/null, so that a damaged file gives exactly its error
// line. Returns the descriptor on which the worker's own lines go to the real
// standard error. Sanitizer builds keep standard error: their reports must
// stay visible.
int QuietenLibrary() {
#if defined(__SANITIZE_ADDRESS__) || defined(EMBERLY_SANITIZED)
  return STDERR_FILENO;
#else
  const int report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) return STDERR_FILENO;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
    if (null_fd >= 0) close(null_fd);
    close(report_fd);
    return STDERR_FILENO;
  }
  close(null_fd);
  return report_fd;
#endif
}

// Gives the file about to be read kFileCpuSeconds of CPU time from now, after
// which the kernel ends the process with SIGXCPU. CPU time, not wall time: a
// slow disk is no hang. Never raises the limit the process was started with.
void LimitCpuForNextFile(const rlimit &started_with) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return;
  // The limit is in whole seconds: what is used so far, rounded up.
  const long used_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  const rlim_t used = static_cast<rlim_t>((used_us + 999999) / 1000000);
  rlimit limit = started_with;
  limit.rlim_cur = std::min(started_with.rlim_cur, used + kFileCpuSeconds);
  setrlimit(RLIMIT_CPU, &limit);
}

// The worker's messages on their way to the tool. Those about files the
// library never saw are gathered and sent together, ahead of the next message
// or of the library's next file: a folder full of sidecar files must not cost
// the tool a wake-up each.
struct Progress {
  int fd = -1;                          // none when listing in the tool's own process
  char pending[128 * sizeof(Message)];  // one write of it is atomic on a pipe
  std::size_t used = 0;
};

void Send(Progress *progress) {
  if (progress->used > 0) WriteAll(progress->fd, progress->pending, progress->used);
  progress->used = 0;
}

void Tell(Progress *progress, int file, Event event) {
  if (progress->fd < 0) return;
  const Message message = {file, static_cast<int32_t>(event)};
  std::memcpy(progress->pending + progress->used, &message, sizeof message);
  progress->used += sizeof message;
  if (event != Event::kRejected || progress->used == sizeof progress->pending) Send(progress);
}

// Reads one file, after making sure that it is one the library can be shown.
int ReadOneFile(const char *path, const rlimit &cpu_started_with, Progress *progress,
                FireColumns *columns) {
  ProbedFile probed;
  if (ProbeProductFile(path, &probed) != kProbeOk) return kNotProductFile;
  // The tool must know of every file done before the library may crash.
  Send(progress);
  LimitCpuForNextFile(cpu_started_with);
  return ReadFireColumns(path, columns);
}

// Lists paths[index]: its lines, or its error line when it is no product
// file. Says kRead once the file is read, before its first line; the
// outcome is the caller's to tell.
Event ListOneFile(char **paths, int index, Progress *progress, int report_fd,
                  const rlimit &cpu_started_with) {
  FireColumns columns;
  const int result = ReadOneFile(paths[index], cpu_started_with, progress, &columns);
  if (result == kNotProductFile) {
    ReportUnreadable(report_fd, paths[index]);
    return Event::kRejected;
  }
  if (result != kListed) return Event::kFailed;
  Tell(progress, index, Event::kRead);
  if (WriteFireLines(columns, STDOUT_FILENO) != kListed) return Event::kOutputRefused;
  return Event::kWritten;
}

// A damaged file can leave the library in a state in which it then fails,
// or crashes on, a good file. So a worker reads no file after one that
// failed. Returns whether it got through all of them.
bool RunWorker(char **paths, int first, int count, int progress_fd, int report_fd) {
  rlimit cpu_started_with = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_CPU, &cpu_started_with);
  Progress progress;
  progress.fd = progress_fd;
  for (int i = first; i < count; ++i) {
    const Event event = ListOneFile(paths, i, &progress, report_fd, cpu_started_with);
    Tell(&progress, i, event);
    if (event == Event::kFailed || event == Event::kOutputRefused) return false;
  }
  Send(&progress);
  return true;
}

[[noreturn]] void BeWorker(char **paths, int first, int count, pid_t parent, int progress_fd) {
  // A worker must not outlive the tool: were the tool killed on its own,
  // the worker would go on writing into its output.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  // The tool holds these off to forward them; a worker dies of them at once,
  // except while it writes a chunk of lines.
  const sigset_t termination = TerminationSignals();
  sigprocmask(SIG_UNBLOCK, &termination, nullptr);
  const int report_fd = QuietenLibrary();
  // After a failure the library's state is not to be trusted, not even to
  // shut it down at exit.
  if (!RunWorker(paths, first, count, progress_fd, report_fd)) _exit(0);
  std::exit(0);
}

// Moves a descriptor to 3 or above, away from the standard streams.
OwnedFd AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return OwnedFd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return OwnedFd(moved);
}

void PauseMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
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
};

// Starts a worker on paths[first..count-1], trying again for a short while
// when the system has no process to spare.
bool StartWorker(char **paths, int first, int count, const SignalWatch &watch, Worker *worker) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  OwnedFd read_end = AboveStandard(ends[0]);
  OwnedFd write_end = AboveStandard(ends[1]);
  if (!read_end || !write_end) return false;
  const pid_t parent = getpid();
  long pause_ms = kFirstStartPauseMs;
  for (int attempt = 1;; ++attempt, pause_ms *= 2) {
    const pid_t pid = fork();
    if (pid == 0) {
      read_end.reset();
      close(watch.fd.get());
      BeWorker(paths, first, count, parent, write_end.get());
    }
    if (pid > 0) {
      worker->pid = pid;
      worker->progress = std::move(read_end);
      return true;
    }
    if (attempt == kStartAttempts || (errno != EAGAIN && errno != ENOMEM)) return false;
    PauseMs(pause_ms);
  }
}

// Follows the worker's messages until it has ended, forwarding any
// termination signal to it. Returns how it ended; `file` is where its file
// in hand stood, `signal_number` the signal that interrupted the tool.
WorkerEnd FollowWorker(Worker *worker, const SignalWatch &watch, int count, FileInHand *file,
                       int *signal_number) {
  bool garbled = false;
  int interrupted = 0;
  char frames[64 * sizeof(Message)];
  std::size_t held = 0;
  pollfd fds[2] = {{worker->progress.get(), POLLIN, 0}, {watch.fd.get(), POLLIN, 0}};
  const nfds_t watched = watch.fd ? 2 : 1;
  for (;;) {
    if (poll(fds, watched, -1) < 0) continue;  // EINTR, or a transient lack of memory
    if (watched == 2 && (fds[1].revents & POLLIN) != 0) {
      if (const int s = Arrived(watch)) {
        interrupted = s;
        kill(worker->pid, s);
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(worker->progress.get(), frames + held, sizeof frames - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; held - used >= sizeof(Message); used += sizeof(Message)) {
      Message message;
      std::memcpy(&message, frames + used, sizeof message);
      if (!garbled && !Follow(message, count, file)) {
        // Only a worker gone wrong says such a thing: what it says can no
        // longer be trusted, and it is taken for dead.
        garbled = true;
        kill(worker->pid, SIGKILL);
      }
    }
    held -= used;
    std::memmove(frames, frames + used, held);
  }
  worker->progress.reset();

  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(worker->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (interrupted == 0) interrupted = Arrived(watch);
  if (interrupted != 0) {
    *signal_number = interrupted;
    return WorkerEnd::kInterrupted;
  }
  // An end that could not be learnt is never read as a status.
  if (waited != worker->pid || garbled) return WorkerEnd::kDied;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return WorkerEnd::kStopped;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) {
    *signal_number = SIGPIPE;
    return WorkerEnd::kOutputGone;
  }
  return WorkerEnd::kDied;
}

// Lists paths[first..count-1] in this process, when no worker can be
// started. Without a worker the library gets no second chance: no file is
// read after one that failed, and the tool stops with a message instead of
// losing the rest silently.
int ListHere(char **paths, int first, int count) {
  rlimit cpu_started_with = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_CPU, &cpu_started_with);
  Progress untold;    // nobody to tell
  bool fresh = true;  // the library has not read a file in this process yet
  for (int i = first; i < count; ++i) {
    switch (ListOneFile(paths, i, &untold, STDERR_FILENO, cpu_started_with)) {
      case Event::kRejected:
        break;
      case Event::kRead:
      case Event::kWritten:
        fresh = false;
        break;
      case Event::kOutputRefused:
        ReportWriteFailure(STDERR_FILENO);
        return 1;
      case Event::kFailed: {
        if (fresh) ReportUnreadable(STDERR_FILENO, paths[i]);
        const bool left_unread = !fresh || i + 1 < count;
        if (left_unread) ReportNoWorker(STDERR_FILENO);
        // The library's state is not to be trusted now, not even to shut it
        // down at exit; everything written so far went out unbuffered.
        _exit(left_unread ? 1 : 0);
      }
    }
  }
  return 0;
}

}  // namespace

int ListFilesHere(char **paths, int count) { return ListHere(paths, 0, count); }

int ListFiles(char **paths, int count) {
  SignalWatch watch;
  Watch(&watch);
  int next = 0;
  while (next < count) {
    if (const int s = Arrived(watch)) DieOf(s);
    Worker worker;
    if (!StartWorker(paths, next, count, watch, &worker)) {
      StopWatching(&watch);
      return ListHere(paths, next, count);
    }
    FileInHand file;
    file.index = next;
    int signal_number = 0;
    const WorkerEnd end = FollowWorker(&worker, watch, count, &file, &signal_number);
    switch (Decide(end, file, count)) {
      case NextStep::kFinish:
        return 0;
      case NextStep::kReportAndGoOn:
        ReportUnreadable(STDERR_FILENO, paths[file.index]);
        next = file.index + 1;
        break;
      case NextStep::kReadAgain:
        next = file.index;
        break;
      case NextStep::kWriteError:
        ReportWriteFailure(STDERR_FILENO);
        return 1;
      case NextStep::kEndLikeWorker:
        DieOf(signal_number);
    }
  }
  return 0;
}
