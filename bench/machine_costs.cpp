// What this machine charges for the three things a worker's file costs
// beyond reading and formatting it: memory touched for the first time, the
// lines moved from a worker to the tool through a pipe, and bytes copied from
// the page cache, each timed as emberly does it. Prints one JSON object:
//   {"fresh_page_us": F, "pipe_ms": P, "pipe_bytes": B, "cache_copy_ms": C, "file_bytes": S}
// F: microseconds for one 4 KiB page of new memory, written once.
// P: milliseconds to move B bytes of lines from a forked process through a
//    pipe of 1 MiB, in pieces of half of it, to /dev/null by splice(), the
//    child's end included.
// C: milliseconds to read FILE (S bytes) into a reused 128 KiB buffer, as cat.
// Each figure is the median of several tries.
//   machine_costs BYTES FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTries = 9;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One try: 1,024 pages of new anonymous memory, each written once.
double FreshPageTry() {
  constexpr std::size_t kPages = 1024;
  constexpr std::size_t kPage = 4096;
  const auto start = Clock::now();
  void *memory =
      mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 0;
  auto *bytes = static_cast<volatile char *>(memory);
  for (std::size_t i = 0; i < kPages; ++i) bytes[i * kPage] = 1;
  const double ms = Milliseconds(start);
  munmap(memory, kPages * kPage);
  return ms * 1000 / kPages;
}

// One try: `total` bytes written by a child into a 1 MiB pipe, in pieces of
// 512 KiB, and spliced to /dev/null here, as a worker and the tool do. The
// clock starts once the child is there and has its piece ready.
double PipeTry(std::size_t total) {
  int ends[2];
  int go[2];
  if (pipe(ends) != 0 || pipe(go) != 0) return 0;
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  const int null_fd = open("/dev/null", O_WRONLY);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    close(go[1]);
    static char piece[512 * 1024];
    std::memset(piece, 'x', sizeof piece);
    char start = 0;
    if (read(go[0], &start, 1) != 1) _exit(1);
    for (std::size_t left = total; left > 0;) {
      const std::size_t n = std::min(left, sizeof piece);
      for (std::size_t done = 0; done < n;) {
        const ssize_t wrote = write(ends[1], piece + done, n - done);
        if (wrote <= 0) _exit(1);
        done += static_cast<std::size_t>(wrote);
      }
      left -= n;
    }
    _exit(0);
  }
  close(ends[1]);
  close(go[0]);
  const auto start = Clock::now();
  if (write(go[1], "x", 1) != 1) return 0;
  close(go[1]);
  while (splice(ends[0], nullptr, null_fd, nullptr, 1 << 20, 0) > 0) {
  }
  waitpid(child, nullptr, 0);
  const double ms = Milliseconds(start);
  close(ends[0]);
  close(null_fd);
  return ms;
}

// One try: the file read from the page cache into a reused buffer.
double CacheCopyTry(const char *path) {
  static char buffer[128 * 1024];
  const auto start = Clock::now();
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return Milliseconds(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: machine_costs BYTES FILE\n");
    return 2;
  }
  const std::size_t bytes = std::strtoull(argv[1], nullptr, 10);
  std::vector<double> fresh, piped, copied;
  CacheCopyTry(argv[2]);  // brings the file in
  for (int i = 0; i < kTries; ++i) {
    fresh.push_back(FreshPageTry());
    piped.push_back(PipeTry(bytes));
    copied.push_back(CacheCopyTry(argv[2]));
  }
  off_t size = 0;
  if (const int fd = open(argv[2], O_RDONLY); fd >= 0) {
    size = lseek(fd, 0, SEEK_END);
    close(fd);
  }
  std::printf(
      "{\"fresh_page_us\": %.3f, \"pipe_ms\": %.3f, \"pipe_bytes\": %zu, \"cache_copy_ms\": %.3f, "
      "\"file_bytes\": %lld}\n",
      Median(fresh), Median(piped), bytes, Median(copied), static_cast<long long>(size));
  return 0;
}
