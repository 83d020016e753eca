// The worker's side: reads the files it is given and tells the tool about
// each.
#include "worker/worker_side.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "output/fire_lines.h"
#include "system/termination_signals.h"
#include "system/write_all.h"
#include "worker/protocol.h"
#include "worker/read_probed_file.h"

namespace {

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

// The worker's messages on their way to the tool. Those about files the
// library never saw are gathered and sent together, ahead of the next message
// or of the library's next file: a folder full of sidecar files must not cost
// the tool a wake-up each.
struct Progress {
  WorkerPipes pipes;
  bool rejected_since_go_ahead = false;
  char pending[128 * sizeof(Message)];  // one write of it is atomic on a pipe
  std::size_t used = 0;
};

void Send(Progress *progress) {
  if (progress->used > 0) WriteAll(progress->pipes.messages, progress->pending, progress->used);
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
    n = read(progress->pipes.go_aheads, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) _exit(1);  // the tool is gone: nobody wants the lines
  progress->rejected_since_go_ahead = false;
}

// Returns whether the worker got through all of its files.
bool RunWorker(char **paths, int first, int count, Progress *progress, int out_fd) {
  rlimit cpu_started_with = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_CPU, &cpu_started_with);
  for (int i = first; i < count; ++i) {
    ProbedFile probed;
    if (ProbeProductFile(paths[i], &probed) != Probe::kProductFile) {
      Tell(progress, i, Event::kRejected);
      continue;
    }
    // The tool must know of every file done before the library may crash.
    Send(progress);
    FireColumns columns;
    if (ReadProbedFile(paths[i], probed, cpu_started_with, &columns) != FileRead::kListed) {
      Tell(progress, i, Event::kFailed);
      return false;
    }
    probed = ProbedFile();  // closed before its lines are written
    if (columns.count > 0) AwaitTurn(progress, i);
    Tell(progress, i, Event::kRead);
    if (WriteFireLines(columns, out_fd) != LinesWritten::kAll) {
      Tell(progress, i, Event::kOutputRefused);
      return false;
    }
    Tell(progress, i, Event::kWritten);
  }
  Send(progress);
  return true;
}

}  // namespace

void BeWorker(char **paths, int first, int count, pid_t parent, WorkerPipes pipes) {
  // A worker must not outlive the tool: were the tool killed on its own,
  // the worker would go on writing into its output. One that cannot be set
  // up so ends without a word, and the tool takes it for never started.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  // The tool holds these off to forward them; a worker dies of them at once,
  // except while it writes a chunk of lines.
  const sigset_t termination = TerminationSignals();
  sigprocmask(SIG_UNBLOCK, &termination, nullptr);
  const int out_fd = QuietenLibrary();
  Progress progress;
  progress.pipes = pipes;
  Tell(&progress, first, Event::kStarted);
  // After a failure the library's state is not to be trusted, not even to
  // shut it down at exit.
  if (!RunWorker(paths, first, count, &progress, out_fd)) _exit(0);
  std::exit(0);
}
