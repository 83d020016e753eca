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
// The worker writes the lines, this process every error line, each as it
// learns of the file; lines and error lines keep the order of the arguments,
// since the worker writes no line after files it rejected until this process
// has said that their error lines are written.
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
#include <optional>
#include <string>

#include "crash_report.h"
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

// Attempts at starting a worker while the system has no process to spare or
// the worker cannot be set up, the first pause between them, doubled after
// each: 310 ms in all.
constexpr int kStartAttempts = 6;
constexpr long kFirstStartPauseMs = 10;

const char kNoWorkerLine[] = "Error starting a worker process.\n";

std::string UnreadableLine(const char *path) {
  return std::string("Error reading file \"") + path + "\".\n";
}

void ReportUnreadable(const char *path) {
  const std::string line = UnreadableLine(path);
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

void ReportWriteFailure() {
  static const char kLine[] = "Error writing standard output.\n";
  WriteAll(STDERR_FILENO, kLine, sizeof kLine - 1);
}

// Points `fd` at /dev/null.
void Silence(int fd) {
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// Sends whatever the library prints to /dev/null: on standard error what it
// says while it dies (stack smashing, failed assertions), so that a damaged
// file gives exactly its error line; on standard output what it puts() before
// it exits for want of memory, which would land among the lines. Returns the
// descriptor the worker writes its lines to, a duplicate of the real standard
// output. Sanitizer builds keep standard error: their reports must stay
// visible.
int QuietenLibrary() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(EMBERLY_SANITIZED)
  Silence(STDERR_FILENO);
#endif
  const int out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (out_fd < 0) return STDOUT_FILENO;
  Silence(STDOUT_FILENO);
  return out_fd;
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
  int fd = -1;
  int go_ahead_fd = -1;  // where the tool's go-aheads to write arrive
  bool rejected_since_go_ahead = false;
  char pending[128 * sizeof(Message)];  // one write of it is atomic on a pipe
  std::size_t used = 0;
};

void Send(Progress *progress) {
  if (progress->used > 0) WriteAll(progress->fd, progress->pending, progress->used);
  progress->used = 0;
}

void Tell(Progress *progress, int file, Event event) {
  const Message message = {file, static_cast<int32_t>(event)};
  std::memcpy(progress->pending + progress->used, &message, sizeof message);
  progress->used += sizeof message;
  if (event == Event::kRejected) progress->rejected_since_go_ahead = true;
  if (event != Event::kRejected || progress->used == sizeof progress->pending) Send(progress);
}

// Before the first line after files rejected since the last go-ahead: waits
// until the tool has written their error lines. Files listed one after
// another cost no wait.
void AwaitTurn(Progress *progress, int file) {
  if (!progress->rejected_since_go_ahead) return;
  Tell(progress, file, Event::kAsksToWrite);
  char go = 0;
  ssize_t n = 0;
  do {
    n = read(progress->go_ahead_fd, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) _exit(1);  // the tool is gone: nobody wants the lines
  progress->rejected_since_go_ahead = false;
}

// How this process reads files: as a worker, which tells the tool about each
// one, or as the tool itself when no worker could be started.
struct Reader {
  rlimit cpu_started_with = {RLIM_INFINITY, RLIM_INFINITY};
  Progress *progress = nullptr;  // a worker's; none in the tool's own process
  bool fresh = true;             // the library has not read a file in this process yet
  bool last = false;             // the file being read is the command line's last
};

// How the tool's own process ends when the library fails, or crashes, on a
// file: what a worker's end would have made the tool say — the file's error
// line when no file was read before it — and, when that leaves files unread,
// the word that no worker could take them, with status 1.
struct EndWithoutWorker {
  std::string text;
  int status;
};

EndWithoutWorker EndAfterFailure(const char *path, const Reader &reader) {
  const bool left_unread = !reader.fresh || !reader.last;
  return {
      (reader.fresh ? UnreadableLine(path) : std::string()) + (left_unread ? kNoWorkerLine : ""),
      left_unread ? 1 : 0};
}

// Reads one file, after making sure that it is one the library can be shown.
int ReadOneFile(const char *path, Reader *reader, FireColumns *columns) {
  ProbedFile probed;
  if (ProbeProductFile(path, &probed) != kProbeOk) return kNotProductFile;
  std::optional<CrashReport> crash_report;
  if (reader->progress != nullptr) {
    // The tool must know of every file done before the library may crash.
    Send(reader->progress);
  } else {
    // Only while the library reads: a fault in the tool's own code after it
    // is no fault of the file.
    const EndWithoutWorker end = EndAfterFailure(path, *reader);
    crash_report.emplace(end.text, end.status);
  }
  LimitCpuForNextFile(reader->cpu_started_with);
  return ReadOpenedFireColumns(path, probed.fd.get(), static_cast<uint64_t>(probed.size), columns);
}

// A damaged file can leave the library in a state in which it then fails,
// or crashes on, a good file. So a worker reads no file after one that
// failed. Returns whether it got through all of them.
bool RunWorker(char **paths, int first, int count, Progress *progress, int out_fd) {
  Reader reader;
  getrlimit(RLIMIT_CPU, &reader.cpu_started_with);
  reader.progress = progress;
  for (int i = first; i < count; ++i) {
    FireColumns columns;
    const int result = ReadOneFile(paths[i], &reader, &columns);
    if (result == kNotProductFile) {
      Tell(progress, i, Event::kRejected);
      continue;
    }
    if (result != kListed) {
      Tell(progress, i, Event::kFailed);
      return false;
    }
    if (columns.count > 0) AwaitTurn(progress, i);
    Tell(progress, i, Event::kRead);
    if (WriteFireLines(columns, out_fd) != kListed) {
      Tell(progress, i, Event::kOutputRefused);
      return false;
    }
    Tell(progress, i, Event::kWritten);
  }
  Send(progress);
  return true;
}

[[noreturn]] void BeWorker(char **paths, int first, int count, pid_t parent, Progress *progress) {
  // A worker must not outlive the tool: were the tool killed on its own,
  // the worker would go on writing into its output. One that cannot be set
  // up so ends without a word, and the tool takes it for never started.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  // The tool holds these off to forward them; a worker dies of them at once,
  // except while it writes a chunk of lines.
  const sigset_t termination = TerminationSignals();
  sigprocmask(SIG_UNBLOCK, &termination, nullptr);
  const int out_fd = QuietenLibrary();
  Tell(progress, first, Event::kStarted);
  // After a failure the library's state is not to be trusted, not even to
  // shut it down at exit.
  if (!RunWorker(paths, first, count, progress, out_fd)) _exit(0);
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
    Progress progress;
    progress.fd = messages_write.get();
    progress.go_ahead_fd = go_aheads_read.get();
    BeWorker(paths, first, count, parent, &progress);
  }
  if (pid < 0) return errno == EAGAIN || errno == ENOMEM ? Forked::kNotNow : Forked::kNo;
  worker->pid = pid;
  worker->progress = std::move(messages_read);
  worker->go_ahead = std::move(go_aheads_write);
  worker->go_ahead_read = std::move(go_aheads_read);
  return Forked::kYes;
}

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

// Follows the worker's messages until it has ended, forwarding any
// termination signal to it. Returns how it ended; `file` is where its file
// in hand stood, `signal_number` the signal that interrupted the tool.
WorkerEnd FollowWorker(Worker *worker, char **paths, int count, const SignalWatch &watch,
                       FileInHand *file, int *signal_number) {
  bool garbled = false;
  int interrupted = 0;
  char frames[512 * sizeof(Message)];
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
      if (garbled) continue;
      if (!Follow(message, count, file)) {
        // Only a worker gone wrong says such a thing: what it says can no
        // longer be trusted, and it is taken for dead.
        garbled = true;
        kill(worker->pid, SIGKILL);
        continue;
      }
      Act(message, paths, *worker);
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

// Attempts in a row at starting a worker that came to nothing.
struct StartAttempts {
  int failed = 0;
  long pause_ms = kFirstStartPauseMs;
};

// Whether to try once more, after a pause.
bool TryAgain(StartAttempts *attempts) {
  if (++attempts->failed == kStartAttempts) return false;
  PauseMs(attempts->pause_ms);
  attempts->pause_ms *= 2;
  return true;
}

// Lists paths[first..count-1] in this process, when no worker can be
// started. Without a worker the library gets no second chance: no file is
// read after one that failed, and the tool stops with a message instead of
// losing the rest silently.
int ListHere(char **paths, int first, int count) {
  Reader reader;
  getrlimit(RLIMIT_CPU, &reader.cpu_started_with);
  for (int i = first; i < count; ++i) {
    FireColumns columns;
    reader.last = i + 1 == count;
    const int result = ReadOneFile(paths[i], &reader, &columns);
    if (result == kNotProductFile) {
      ReportUnreadable(paths[i]);
      continue;
    }
    if (result != kListed) {
      const EndWithoutWorker end = EndAfterFailure(paths[i], reader);
      WriteAll(STDERR_FILENO, end.text.data(), end.text.size());
      // The library's state is not to be trusted now, not even to shut it
      // down at exit; everything written so far went out unbuffered.
      _exit(end.status);
    }
    reader.fresh = false;
    if (WriteFireLines(columns, STDOUT_FILENO) != kListed) {
      ReportWriteFailure();
      return 1;
    }
  }
  return 0;
}

int ListWithoutWorker(SignalWatch *watch, char **paths, int first, int count) {
  StopWatching(watch);
  return ListHere(paths, first, count);
}

}  // namespace

int ListFilesHere(char **paths, int count) { return ListHere(paths, 0, count); }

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
        continue;
      case NextStep::kWriteError:
        ReportWriteFailure();
        return 1;
      case NextStep::kEndLikeWorker:
        DieOf(signal_number);
    }
    attempts = StartAttempts();  // that worker did start
  }
  return 0;
}
