// Lists the files of a command line in order, each read by a worker process.
//
// Damaged granules can crash the HDF4 library itself while it opens them. The
// files are therefore read in a forked worker that tells this process, through
// a pipe, when it has finished reading each file (the file closed, none of its
// lines written yet) and when it has written that file's lines. If the worker
// dies while reading, that file gets its error line and a new worker carries
// on with the next file. Only one process writes to the output at a time, so
// lines and error lines keep the order of the arguments.
#include "file_listing.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "listing.h"
#include "write_all.h"

namespace {

void ReportUnreadable(int report_fd, const char *path) {
  const std::string line = std::string("Error reading file \"") + path + "\".\n";
  WriteAll(report_fd, line.data(), line.size());
}

void ReportWriteFailure(int report_fd) {
  static const char kLine[] = "Error writing standard output.\n";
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

// The worker's exit status when it stopped because the output refused a write
// (it has said so already); any other nonzero end is a death.
constexpr int kWorkerStoppedOnWrite = 3;

void Tell(int progress_fd, char what) {
  if (progress_fd >= 0) WriteAll(progress_fd, &what, 1);
}

// Ends this process as the signal that ended the worker would have.
[[noreturn]] void DieOf(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

int ListFilesHere(char **paths, int count, int progress_fd, int report_fd) {
  for (int i = 0; i < count; ++i) {
    FireColumns columns;
    const int result = ReadFireColumns(paths[i], &columns);
    Tell(progress_fd, kReadDone);
    if (result != kListed) {
      ReportUnreadable(report_fd, paths[i]);
    } else if (WriteFireLines(columns, STDOUT_FILENO) != kListed) {
      ReportWriteFailure(report_fd);
      return 1;
    }
    Tell(progress_fd, kFileDone);
  }
  return 0;
}

int ListFiles(char **paths, int count) {
  int next = 0;
  while (next < count) {
    int progress[2];
    if (pipe(progress) != 0) return ListFilesHere(paths + next, count - next, -1, STDERR_FILENO);
    const pid_t parent = getpid();
    const pid_t worker = fork();
    if (worker < 0) {
      close(progress[0]);
      close(progress[1]);
      return ListFilesHere(paths + next, count - next, -1, STDERR_FILENO);
    }
    if (worker == 0) {
      // A worker must not outlive the tool: were the tool killed on its own,
      // the worker would go on writing into its output, or spin forever on a
      // file that hangs the library.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
      close(progress[0]);
      const int report_fd = QuietenLibrary();
      const int status = ListFilesHere(paths + next, count - next, progress[1], report_fd);
      std::exit(status == 0 ? 0 : kWorkerStoppedOnWrite);
    }
    close(progress[1]);

    // Follow the worker until it closes its end of the pipe.
    int finished = 0;      // files whose lines are written
    bool writing = false;  // the current file was read; its lines are being written
    char events[256];
    for (;;) {
      const ssize_t n = read(progress[0], events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        writing = events[i] == kReadDone;
        if (events[i] == kFileDone) ++finished;
      }
    }
    close(progress[0]);

    int status = 0;
    while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exited = WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == 0 && next + finished == count) return 0;
    if (exited && WEXITSTATUS(status) == kWorkerStoppedOnWrite) return 1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) DieOf(SIGPIPE);
    // Anything else is a death: a signal, or an exit from inside the library
    // (a sanitizer's, or the library's own on a fatal error).
    if (writing) {
      // Its lines may be cut short: the output can no longer be trusted.
      ReportWriteFailure(STDERR_FILENO);
      return 1;
    }
    // The worker died reading this file; the ones after it get a new worker.
    next += finished;
    ReportUnreadable(STDERR_FILENO, paths[next]);
    ++next;
  }
  return 0;
}
