// The least that listing one large granule can cost on this machine, with
// no parsing and no formatting at all: the file read once into a reused
// buffer, the columns' bytes written once into fresh memory, and the lines'
// bytes written to standard output. "worker" does that work in a forked
// process and moves the lines through a 1 MiB pipe in pieces of half of
// it, which this process splices to standard output and then reaps the
// child, as emberly's worker and tool do; "direct" does it in a forked
// process that writes the lines to standard output itself; "process" does
// it all here. Timed from outside, like the commands beside it, it shows
// how much of a call's time is the machine's before any of emberly's own
// work.
//   worker_floor worker|direct|process FILE COLUMN_BYTES LINE_BYTES
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kReadBuffer = 128 * 1024;
constexpr std::size_t kPiece = 512 * 1024;

bool WriteAll(int fd, const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the file, fills the columns' memory and writes the lines' bytes to
// `out`; false when any of it failed.
bool Work(const char *path, std::size_t column_bytes, std::size_t line_bytes, int out) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  ssize_t n = 0;
  while ((n = read(fd, buffer.get(), kReadBuffer)) > 0) {
  }
  close(fd);
  if (n < 0) return false;
  // Fresh memory, written once, as a reader fills its columns.
  std::unique_ptr<char[]> columns(new char[column_bytes + 1]);
  std::memset(columns.get(), 1, column_bytes + 1);
  std::unique_ptr<char[]> piece(new char[kPiece]);
  std::memset(piece.get(), 'x', kPiece);
  for (std::size_t left = line_bytes; left > 0;) {
    const std::size_t size = std::min(left, kPiece);
    if (!WriteAll(out, piece.get(), size)) return false;
    left -= size;
  }
  return columns[column_bytes] == 1;
}

int Reaped(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Direct(const char *path, std::size_t column_bytes, std::size_t line_bytes) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) _exit(Work(path, column_bytes, line_bytes, STDOUT_FILENO) ? 0 : 1);
  return Reaped(child);
}

int AsWorker(const char *path, std::size_t column_bytes, std::size_t line_bytes) {
  int ends[2];
  if (pipe(ends) != 0) return 1;
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(ends[0]);
    _exit(Work(path, column_bytes, line_bytes, ends[1]) ? 0 : 1);
  }
  close(ends[1]);
  bool spliced = true;
  for (;;) {
    ssize_t n = spliced ? splice(ends[0], nullptr, STDOUT_FILENO, nullptr, 1 << 20, 0) : -1;
    if (n < 0 && spliced) spliced = false;  // an output that refuses splice
    if (!spliced) {
      static char bytes[64 * 1024];
      n = read(ends[0], bytes, sizeof bytes);
      if (n > 0 && !WriteAll(STDOUT_FILENO, bytes, static_cast<std::size_t>(n))) n = -1;
    }
    if (n <= 0) break;
  }
  close(ends[0]);
  return Reaped(child);
}

}  // namespace

int main(int argc, char **argv) {
  const char *how = argc == 5 ? argv[1] : "";
  if (std::strcmp(how, "worker") != 0 && std::strcmp(how, "direct") != 0 &&
      std::strcmp(how, "process") != 0) {
    std::fprintf(stderr,
                 "usage: worker_floor worker|direct|process FILE COLUMN_BYTES LINE_BYTES\n");
    return 2;
  }
  const std::size_t column_bytes = std::strtoull(argv[3], nullptr, 10);
  const std::size_t line_bytes = std::strtoull(argv[4], nullptr, 10);
  if (std::strcmp(how, "worker") == 0) return AsWorker(argv[2], column_bytes, line_bytes);
  if (std::strcmp(how, "direct") == 0) return Direct(argv[2], column_bytes, line_bytes);
  return Work(argv[2], column_bytes, line_bytes, STDOUT_FILENO) ? 0 : 1;
}
