// Preloaded into the tool (LD_PRELOAD) by the tests of its worker processes:
// stops a worker at a chosen point of its work, where a test can act on it,
// and logs how each worker ended and the CPU time it used (worker_hooks.h).
// Only what the environment asks for changes; everything else passes through.
#include "worker_hooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "worker/frames.h"

namespace {

using OpenFunction = int (*)(const char *, int, ...);
using WritevFunction = ssize_t (*)(int, const iovec *, int);
using WaitpidFunction = pid_t (*)(pid_t, int *, int);

OpenFunction real_open = nullptr;
OpenFunction real_open64 = nullptr;
WritevFunction real_writev = nullptr;
WaitpidFunction real_waitpid = nullptr;

pid_t tool = 0;  // the process the library was loaded in; its forks are workers
const char *stops = nullptr;
const char *stop_at_open = nullptr;
bool stop_in_piece = false;
int32_t piece_file = -1;
int piece_number = 0;
std::size_t piece_bytes = 0;
const char *ends_log = nullptr;

std::atomic<bool> stopped{false};  // this worker has stopped once
std::atomic<int> pieces_seen{0};   // of file `piece_file`, in this worker
int64_t children_cpu_us = 0;       // of the workers waited for so far

// Everything is read once, before the tool's main, and never allocated later:
// a worker may be anywhere in its work when it comes here.
__attribute__((constructor)) void Load() {
  real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  real_open64 = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
  real_writev = reinterpret_cast<WritevFunction>(dlsym(RTLD_NEXT, "writev"));
  real_waitpid = reinterpret_cast<WaitpidFunction>(dlsym(RTLD_NEXT, "waitpid"));
  tool = getpid();
  stops = std::getenv(hooks::kStopsFolder);
  stop_at_open = std::getenv(hooks::kStopAtOpen);
  ends_log = std::getenv(hooks::kEndsLog);
  if (const char *piece = std::getenv(hooks::kStopInPiece)) {
    unsigned long bytes = 0;
    stop_in_piece = std::sscanf(piece, "%d:%d:%lu", &piece_file, &piece_number, &bytes) == 3;
    piece_bytes = bytes;
  }
}

bool InWorker() { return tool != 0 && getpid() != tool; }

// Takes one of the stops left in the folder; false when none is left, or
// this worker stopped before.
bool TakeStop() {
  if (stops == nullptr || stopped.exchange(true)) return false;
  for (int i = 0; i < hooks::kMostStops; ++i) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%d", stops, i);
    if (unlink(path) == 0) return true;
  }
  return false;
}

void StopHereIfAsked(const char *path) {
  if (stop_at_open == nullptr || path == nullptr || !InWorker()) return;
  const std::size_t length = std::strlen(path);
  const std::size_t tail = std::strlen(stop_at_open);
  if (length < tail || std::strcmp(path + length - tail, stop_at_open) != 0) return;
  if (TakeStop()) raise(SIGSTOP);
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  StopHereIfAsked(path);
  return real_open(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  StopHereIfAsked(path);
  return (real_open64 != nullptr ? real_open64 : real_open)(path, flags, mode);
}

// A worker writes each piece of lines as its header, the lines and perhaps
// the empty header that ends them, in one call.
extern "C" ssize_t writev(int fd, const iovec *parts, int count) {
  if (!stop_in_piece || count != 3 || parts[0].iov_len != emberly::worker::kFrameHeaderSize ||
      !InWorker())
    return real_writev(fd, parts, count);
  const auto header =
      emberly::worker::TakeFrameHeader(static_cast<const char *>(parts[0].iov_base));
  if (header.file != piece_file || header.length == 0 || pieces_seen++ != piece_number ||
      !TakeStop())
    return real_writev(fd, parts, count);
  // The header and the beginning of the lines, as a write cut short by a
  // full pipe leaves them; the caller writes the rest once the worker goes on.
  const iovec part[2] = {parts[0], {parts[1].iov_base, std::min(piece_bytes, parts[1].iov_len)}};
  const ssize_t written = real_writev(fd, part, 2);
  raise(SIGSTOP);
  return written;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int options) {
  int own_status = 0;
  if (status == nullptr) status = &own_status;
  const pid_t waited = real_waitpid(pid, status, options);
  if (waited <= 0 || ends_log == nullptr || InWorker()) return waited;
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const int64_t cpu_us = (int64_t{children.ru_utime.tv_sec} + children.ru_stime.tv_sec) * 1000000 +
                         children.ru_utime.tv_usec + children.ru_stime.tv_usec;
  char line[96];
  const int size = std::snprintf(line, sizeof line, "%d %d %lld\n", static_cast<int>(waited),
                                 *status, static_cast<long long>(cpu_us - children_cpu_us));
  children_cpu_us = cpu_us;
  const int fd = real_open(ends_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line, static_cast<std::size_t>(size)) != size) {
      // Nothing to be done: the test finds the line missing.
    }
    close(fd);
  }
  return waited;
}
