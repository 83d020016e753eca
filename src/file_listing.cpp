// Lists the files of a command line in order, each read by a worker process.
//
// Damaged granules can crash the HDF4 library itself while it opens them, or
// leave it in a state in which it fails on the next, good file. The files are
// therefore read in a forked worker that tells this process, through a pipe,
// when it has read a file (the file closed, none of its lines written yet) and
// when it is done with it. A worker stops after a file that fails; a file
// that fails, or kills the worker, after others is read again by a new worker,
// and only a fresh worker's failure gives the file its error line. Only one
// process writes to the output at a time, so lines and error lines keep the
// order of the arguments.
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
#include "product/file_probe.h"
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

// What the worker tells through the pipe: a file was read (and closed) and
// its lines are being written; a file is done, its lines or its error line
// written.
constexpr char kWriting = 'r';
constexpr char kFileDone = 'w';

// How a worker ends besides listing all its files: it stopped because the
// output refused a write (it has said so already), or right after a file that
// could not be read. Any other nonzero end is a death.
constexpr int kWorkerStoppedOnWrite = 3;
constexpr int kWorkerStoppedAfterFailure = 4;

void Tell(int progress_fd, char what) {
  if (progress_fd >= 0) WriteAll(progress_fd, &what, 1);
}

// Ends this process as the signal that ended the worker would have.
[[noreturn]] void DieOf(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  _exit(128 + signal_number);
}

// Reads one file, after making sure that it is one the library can be shown.
int ReadOneFile(const char *path, FireColumns *columns) {
  ProbedFile probed;
  if (ProbeProductFile(path, &probed) != kProbeOk) return kNotProductFile;
  return ReadFireColumns(path, columns);
}

// Reads and lists one file. Returns its read result, or kWriteFailed once
// the write error is reported. What is no product file is reported whoever
// reads it: the library never saw it.
int ListOneFile(const char *path, int progress_fd, int report_fd, bool report_unreadable) {
  FireColumns columns;
  const int result = ReadOneFile(path, &columns);
  if (result != kListed) {
    if (!report_unreadable && result != kNotProductFile) return result;
    ReportUnreadable(report_fd, path);
  } else {
    Tell(progress_fd, kWriting);
    if (WriteFireLines(columns, STDOUT_FILENO) != kListed) {
      ReportWriteFailure(report_fd);
      return kWriteFailed;
    }
  }
  Tell(progress_fd, kFileDone);
  return result;
}

// A damaged file can leave the library in a state in which it then fails,
// or crashes on, a good file. So a worker reads no file after one that
// failed, and only a failure in a fresh worker counts: a file that fails
// after others is left for a new worker to read first.
int RunWorker(char **paths, int count, int progress_fd, int report_fd) {
  for (int i = 0; i < count; ++i) {
    const int result = ListOneFile(paths[i], progress_fd, report_fd, i == 0);
    if (result == kWriteFailed) return kWorkerStoppedOnWrite;
    if (result != kListed && result != kNotProductFile) return kWorkerStoppedAfterFailure;
  }
  return 0;
}

}  // namespace

int ListFilesHere(char **paths, int count) {
  for (int i = 0; i < count; ++i)
    if (ListOneFile(paths[i], -1, STDERR_FILENO, true) == kWriteFailed) return 1;
  return 0;
}

int ListFiles(char **paths, int count) {
  int next = 0;
  while (next < count) {
    int progress[2];
    if (pipe(progress) != 0) return ListFilesHere(paths + next, count - next);
    const pid_t parent = getpid();
    const pid_t worker = fork();
    if (worker < 0) {
      close(progress[0]);
      close(progress[1]);
      return ListFilesHere(paths + next, count - next);
    }
    if (worker == 0) {
      // A worker must not outlive the tool: were the tool killed on its own,
      // the worker would go on writing into its output, or spin forever on a
      // file that hangs the library.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
      close(progress[0]);
      const int report_fd = QuietenLibrary();
      const int status = RunWorker(paths + next, count - next, progress[1], report_fd);
      // After a failure the library's state is not to be trusted, not even
      // to shut it down at exit.
      if (status != 0) _exit(status);
      std::exit(0);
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
        writing = events[i] == kWriting;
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
    const bool first_file = finished == 0;
    next += finished;
    if (next == count) return 0;  // it died after its last file, at exit
    // After a file that failed, a new worker goes on: with the file after it
    // when the failure was the worker's first file, else with the same file.
    if (exited && WEXITSTATUS(status) == kWorkerStoppedAfterFailure) {
      if (first_file) ++next;  // reported, though the pipe did not say so
      continue;
    }
    // Anything else is a death: a signal, or an exit from inside the library
    // (a sanitizer's, or the library's own on a fatal error).
    if (writing) {
      // Its lines may be cut short: the output can no longer be trusted.
      ReportWriteFailure(STDERR_FILENO);
      return 1;
    }
    // The worker died reading paths[next]. Only a fresh worker's death counts;
    // after other files, a new worker reads this one first.
    if (!first_file) continue;
    ReportUnreadable(STDERR_FILENO, paths[next]);
    ++next;
  }
  return 0;
}
