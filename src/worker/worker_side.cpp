// The worker's side: reads the files the tool gives it and tells the tool
// about each.
#include "worker/worker_side.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "output/fire_line.h"
#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/read_granule.h"
#include "system/cpu_limit.h"
#include "system/termination_signals.h"
#include "system/whole_io.h"
#include "worker/file_cpu_time.h"
#include "worker/frames.h"
#include "worker/probe_ahead.h"
#include "worker/protocol.h"
#include "worker/worker_count.h"

namespace emberly::worker {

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

// A crash of the library on a damaged file is what a worker is for, not a
// crash of the tool: it leaves no core file in the user's folder, whatever
// `ulimit -c` says.
void DumpNoCore() {
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) != 0) return;
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
}

// The termination signals are the tool's to act on: it ends its workers
// itself once the output has reached a line end. A worker that died of one
// on its own, between the header of a piece and its lines, would look like
// one killed halfway.
void IgnoreTerminationSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const sigset_t termination = system::TerminationSignals();
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&termination, s) == 1) sigaction(s, &ignore, nullptr);
  sigprocmask(SIG_UNBLOCK, &termination, nullptr);
}

// Memory freed is kept for what is allocated next rather than given back:
// a file's columns, its descriptors and the windows of its bytes are
// allocated afresh, some of them growing as the file is read, and memory
// given back and taken again is faulted in anew, page by page. What the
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
  char pending[128 * kMessageSize];  // one write of it is atomic on a pipe
  std::size_t used = 0;
  int cpus = 0;  // this process may use, 0 until a file needs to know
  system::CallerCpuLimit caller;
  // Where it retires: half the CPU time its caller allows, in microseconds;
  // 0 for no limit.
  int64_t retire_at_us = 0;
  bool fresh = true;  // no file has been through the library here
  // Ranges read from the pipe before their turn, for their files to be
  // probed ahead; whether the tool has closed it.
  std::deque<Assignment> early;
  bool assignments_ended = false;
  bool probing_ahead = false;  // since a file turned out to be remote
  ProbeAhead ahead;
};

void Send(Progress *progress) {
  if (progress->used > 0 &&
      !system::WriteAll(progress->pipes.messages, progress->pending, progress->used))
    _exit(1);  // the tool is gone
  progress->used = 0;
}

void Tell(Progress *progress, int file, Event event) {
  PutMessage({file, static_cast<int32_t>(event)}, progress->pending + progress->used);
  progress->used += kMessageSize;
  if (event != Event::kRejected || progress->used == sizeof progress->pending) Send(progress);
}

// A file with at least this many fires has its lines made by several threads.
constexpr int32_t kThreadedLines = 16 * 1024;

// Sends one piece of file `file`'s lines, with its header and, after the
// last, the empty header that ends them, in one write where the pipe has
// room: the tool writes a piece only once all of it has arrived.
bool SendPiece(int fd, int32_t file, const char *lines, std::size_t size, bool last) {
  char header[kFrameHeaderSize];
  char end[kFrameHeaderSize];
  PutFrameHeader({file, static_cast<uint32_t>(size)}, header);
  PutFrameHeader({file, 0}, end);
  iovec parts[3] = {
      {header, sizeof header}, {const_cast<char *>(lines), size}, {end, last ? sizeof end : 0}};
  return system::WriteAllVectors(fd, parts, 3);
}

// Sends the lines of file `file` to the tool: pieces of whole lines, each
// led by its header, then an empty header. A worker killed halfway through
// a piece leaves no part of a line behind, since the tool writes a piece
// only once all of it has arrived; so a piece never holds more than half
// what the pipe holds. The file is said to be read once its first piece is
// in the pipe: the tool, woken by that, finds the lines there, and a file of
// one piece costs it one wake-up. False when the tool is gone.
bool SendLines(const product::FireColumns &columns, int32_t file, Progress *progress) {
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
  const std::size_t longest = std::max(room - 2 * kFrameHeaderSize, output::kMaxFireLine);
  const std::size_t piece = std::min(output::kLinesChunk, longest);
  if (columns.count >= kThreadedLines) {
    if (progress->cpus == 0) progress->cpus = WorkerCount();
    // Pieces as long as the pipe allows, sent from where the threads made
    // them: the tool wakes once for each.
    if (progress->cpus > 1)
      return output::FormatFireLinesThreaded(
          columns, progress->cpus, longest, [&](const char *lines, std::size_t size, bool last) {
            return SendPiece(fd, file, lines, size, last) && tell();
          });
  }
  char chunk[output::kLinesChunk];
  for (int32_t next = 0; next < columns.count;) {
    const std::size_t used = output::FormatFireLines(columns, &next, chunk, piece);
    if (!SendPiece(fd, file, chunk, used, next == columns.count)) return false;
    tell();
  }
  return true;
}

// The next range of files the tool gives; false once it has no more.
bool ReadAssignment(int fd, Assignment *range) {
  char bytes[kAssignmentSize];
  if (system::ReadFull(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return false;
  *range = TakeAssignment(bytes);
  return true;
}

// The next range to read, from those read early or else from the pipe.
bool NextAssignment(Progress *progress, Assignment *range) {
  if (!progress->early.empty()) {
    *range = progress->early.front();
    progress->early.pop_front();
    return true;
  }
  if (progress->assignments_ended) return false;
  return ReadAssignment(progress->pipes.assignments, range);
}

// Reads the ranges already in the pipe, without waiting for more. Each
// range is written whole in one write, and so arrives whole.
void ReadEarlyAssignments(Progress *progress) {
  while (!progress->assignments_ended) {
    pollfd ready = {progress->pipes.assignments, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return;
    Assignment range;
    if (!ReadAssignment(progress->pipes.assignments, &range)) {
      progress->assignments_ended = true;
      return;
    }
    progress->early.push_back(range);
  }
}

// Asks for the files after `file` in this range and the ranges read early
// to be probed ahead, as far as the bounds allow.
void ProbeNextFilesAhead(Progress *progress, int32_t file, Assignment range) {
  ReadEarlyAssignments(progress);
  for (int32_t j = file + 1; j < range.end; ++j)
    if (!ProbeFileAhead(&progress->ahead, j)) return;
  for (const Assignment &later : progress->early)
    for (int32_t j = later.first; j < later.end; ++j)
      if (!ProbeFileAhead(&progress->ahead, j)) return;
}

// Whether this worker has used so much of the CPU time its caller allows that
// a file read here might not be given its own: a fresh worker reads on.
bool ShouldRetire(const Progress &progress) {
  return progress.retire_at_us > 0 && !progress.fresh &&
         system::CpuMicrosecondsUsed() >= progress.retire_at_us;
}

enum class RangeRead {
  kAll,      // the library got through every file
  kFailed,   // it failed on one: the worker reads no more
  kRetired,  // the worker retires before the file in hand
};

// Reads paths[range.first..range.end-1].
RangeRead ReadRange(char **paths, Assignment range, Progress *progress) {
  for (int i = range.first; i < range.end; ++i) {
    if (ShouldRetire(*progress)) {
      Tell(progress, i, Event::kRetiring);
      return RangeRead::kRetired;
    }
    if (progress->probing_ahead) ProbeNextFilesAhead(progress, i, range);
    product::ProbedFile probed;
    if (TakeProbe(&progress->ahead, paths, i, &probed) != product::Probe::kProductFile) {
      Tell(progress, i, Event::kRejected);
      continue;
    }
    if (!progress->probing_ahead && WorthProbingAhead(probed)) {
      progress->probing_ahead = true;
      ProbeNextFilesAhead(progress, i, range);
    }
    // The tool must know of every file done before the library may crash.
    Send(progress);
    LimitCpuForNextFile(progress->caller, kFileCpuSeconds);
    product::FireColumns columns;
    const int read = ReadGranule(paths[i], probed, &columns);
    progress->fresh = false;
    if (read != product::kListed) {
      Tell(progress, i, read == product::kLibraryUnavailable ? Event::kNoLibrary : Event::kFailed);
      return RangeRead::kFailed;
    }
    probed = product::ProbedFile();  // closed before its lines are sent
    if (columns.count == 0) {
      Tell(progress, i, Event::kNoLines);
      continue;
    }
    // A tool gone away leaves nobody to want the lines.
    if (!SendLines(columns, i, progress)) _exit(1);
    // What a file of many fires took is given back: kept, it would stay
    // with the worker for the rest of the call.
    if (columns.count >= kThreadedLines) {
      columns = product::FireColumns();
      malloc_trim(0);
    }
  }
  Send(progress);
  return RangeRead::kAll;
}

}  // namespace

void BeWorker(char **paths, pid_t parent, WorkerPipes pipes) {
  // A worker must not outlive the tool, whose output it feeds. One that
  // cannot be set up so ends without a word, and the tool takes it for
  // never started.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  IgnoreTerminationSignals();
  DumpNoCore();
  QuietenLibrary();
  KeepFreedMemory();
  Progress progress;
  progress.pipes = pipes;
  progress.caller = system::CallerCpuLimitNow();
  // A worker that read many files has used much of a per-process limit its
  // caller set (ulimit -t, a batch system's): it retires halfway through it,
  // so that the limit ends no worker in the middle of a file's lines, with
  // one worker as with many.
  if (progress.caller.finite())
    progress.retire_at_us =
        std::max<int64_t>(1, static_cast<int64_t>(progress.caller.limit.rlim_cur) * 1000000 / 2);
  Tell(&progress, -1, Event::kStarted);
  progress.ahead.paths = paths;
  Assignment range;
  while (NextAssignment(&progress, &range)) {
    switch (ReadRange(paths, range, &progress)) {
      case RangeRead::kAll:
        break;
      case RangeRead::kFailed:
        // After a failure the library's state is not to be trusted, not even
        // to shut it down at exit.
        _exit(0);
      case RangeRead::kRetired:
        StopProbingAhead(&progress.ahead);
        std::exit(0);
    }
  }
  StopProbingAhead(&progress.ahead);
  std::exit(0);
}

}  // namespace emberly::worker
