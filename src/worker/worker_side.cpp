// The worker's side: reads the files the tool gives it and tells the tool
// about each.
#include "worker/worker_side.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "output/fire_line.h"
#include "output/fire_lines.h"
#include "system/termination_signals.h"
#include "system/write_all.h"
#include "worker/protocol.h"
#include "worker/read_probed_file.h"
#include "worker/worker_count.h"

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
// file gives exactly its error line; on standard output what it puts()
// before it exits for want of memory, which must never reach the output.
// Sanitizer builds keep standard error: their reports must stay visible.
void QuietenLibrary() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(EMBERLY_SANITIZED)
  Silence(STDERR_FILENO);
#endif
  Silence(STDOUT_FILENO);
}

// Memory freed is kept for what is allocated next rather than given back:
// a file's columns, its descriptors and the windows of its bytes are
// allocated afresh, some of them growing as the file is read, and memory
// given back and taken again is faulted in anew, page by page (the large
// granule: 1,360 page faults became 1,162, its time 0.91 times). What the
// worker holds at its peak is unchanged; after a file of many fires it is
// given back.
void KeepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// The worker's messages on their way to the tool. Those about files the
// library never saw are gathered and sent together, ahead of the next message
// or of the library's next file: a folder full of sidecar files must not cost
// the tool a wake-up each.
struct Progress {
  WorkerPipes pipes;
  char pending[128 * sizeof(Message)];  // one write of it is atomic on a pipe
  std::size_t used = 0;
  int cpus = 0;  // this process may use, 0 until a file needs to know
};

void Send(Progress *progress) {
  if (progress->used > 0 && !WriteAll(progress->pipes.messages, progress->pending, progress->used))
    _exit(1);  // the tool is gone
  progress->used = 0;
}

void Tell(Progress *progress, int file, Event event) {
  const Message message = {file, static_cast<int32_t>(event)};
  std::memcpy(progress->pending + progress->used, &message, sizeof message);
  progress->used += sizeof message;
  if (event != Event::kRejected || progress->used == sizeof progress->pending) Send(progress);
}

// A file with at least this many fires has its lines made by several
// threads: making and sending those of 100,000 fires took a worker 5.4 ms on
// one thread, 3.2 ms on four.
constexpr int32_t kThreadedLines = 16 * 1024;

// Sends the lines of file `file` to the tool: pieces of whole lines, each
// led by its header, then an empty header. The tool writes a piece only once
// all of it has arrived, so that a worker killed halfway through one leaves
// no part of a line behind; so a piece never holds more than half what the
// pipe holds. The file is said to be read once its first piece is in the
// pipe: the tool, woken by that, finds the lines there, and a file of one
// piece costs it one wake-up. False when the tool is gone.
bool SendLines(const FireColumns &columns, int32_t file, Progress *progress) {
  const int fd = progress->pipes.lines;
  bool told = false;
  auto tell = [&] {
    if (!told) Tell(progress, file, Event::kRead);
    told = true;
    return true;
  };
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) / 2 : 2048;
  // The longest piece the pipe allows; made here alone, a piece is kept shorter.
  const std::size_t longest = std::max(room - 2 * sizeof(FrameHeader), kMaxFireLine);
  const std::size_t piece = std::min(kLinesChunk, longest);
  if (columns.count >= kThreadedLines) {
    if (progress->cpus == 0) progress->cpus = WorkerCount();
    // Pieces as long as the pipe allows, sent from where the threads made
    // them: the tool wakes once for each.
    if (progress->cpus > 1)
      return FormatFireLinesThreaded(
          columns, progress->cpus, longest, [&](const char *lines, std::size_t size, bool last) {
            const FrameHeader header = {file, static_cast<uint32_t>(size)};
            const FrameHeader end = {file, 0};
            return WriteAll(fd, reinterpret_cast<const char *>(&header), sizeof header) &&
                   WriteAll(fd, lines, size) &&
                   (!last || WriteAll(fd, reinterpret_cast<const char *>(&end), sizeof end)) &&
                   tell();
          });
  }
  char chunk[sizeof(FrameHeader) + kLinesChunk + sizeof(FrameHeader)];
  for (int32_t next = 0; next < columns.count;) {
    const std::size_t used = FormatFireLines(columns, &next, chunk + sizeof(FrameHeader), piece);
    const FrameHeader header = {file, static_cast<uint32_t>(used)};
    std::memcpy(chunk, &header, sizeof header);
    std::size_t size = sizeof header + used;
    if (next == columns.count) {
      const FrameHeader last = {file, 0};
      std::memcpy(chunk + size, &last, sizeof last);
      size += sizeof last;
    }
    if (!WriteAll(fd, chunk, size)) return false;
    tell();
  }
  return true;
}

// The next range of files the tool gives; false once it has no more.
bool NextAssignment(int fd, Assignment *range) {
  char *at = reinterpret_cast<char *>(range);
  std::size_t left = sizeof *range;
  while (left > 0) {
    const ssize_t n = read(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads paths[range.first..range.end-1]. Returns whether the library got
// through all of them.
bool ReadRange(char **paths, Assignment range, const rlimit &cpu_started_with, Progress *progress) {
  for (int i = range.first; i < range.end; ++i) {
    ProbedFile probed;
    if (ProbeProductFile(paths[i], &probed) != Probe::kProductFile) {
      Tell(progress, i, Event::kRejected);
      continue;
    }
    // The tool must know of every file done before the library may crash.
    Send(progress);
    FireColumns columns;
    const FileRead read = ReadProbedFile(paths[i], probed, cpu_started_with, &columns);
    if (read != FileRead::kListed) {
      Tell(progress, i, read == FileRead::kNoLibrary ? Event::kNoLibrary : Event::kFailed);
      return false;
    }
    probed = ProbedFile();  // closed before its lines are sent
    if (columns.count == 0) {
      Tell(progress, i, Event::kNoLines);
      continue;
    }
    // A tool gone away leaves nobody to want the lines.
    if (!SendLines(columns, i, progress)) _exit(1);
    // What a file of many fires took is given back: kept, it would stay
    // with the worker for the rest of the call.
    if (columns.count >= kThreadedLines) {
      columns = FireColumns();
      malloc_trim(0);
    }
  }
  Send(progress);
  return true;
}

}  // namespace

void BeWorker(char **paths, pid_t parent, WorkerPipes pipes) {
  // A worker must not outlive the tool, whose output it feeds. One that
  // cannot be set up so ends without a word, and the tool takes it for
  // never started.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  // The tool holds these off to act on them itself; a worker, which writes
  // nothing but to the tool, dies of them at once.
  const sigset_t termination = TerminationSignals();
  sigprocmask(SIG_UNBLOCK, &termination, nullptr);
  QuietenLibrary();
  KeepFreedMemory();
  rlimit cpu_started_with = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_CPU, &cpu_started_with);
  Progress progress;
  progress.pipes = pipes;
  Tell(&progress, -1, Event::kStarted);
  Assignment range;
  while (NextAssignment(pipes.assignments, &range)) {
    // After a failure the library's state is not to be trusted, not even to
    // shut it down at exit.
    if (!ReadRange(paths, range, cpu_started_with, &progress)) _exit(0);
  }
  std::exit(0);
}
