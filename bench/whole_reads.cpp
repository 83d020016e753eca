// Reads each file whole in one pread, several files at a time, and prints
// nothing: what a reader that fetches whole granules with many in flight
// costs on slow storage, beside emberly's few bytes in many requests.
//   whole_reads [--in-flight N] FILE...     N files at a time (default 15)
// A file that cannot be read gets a line on standard error and status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/owned_fd.h"

namespace {

enum class Outcome { kRead, kFailed };

// One pread for the whole file; a short read (a signal, a size that grew)
// goes on where it stopped.
Outcome ReadWhole(const char *path, std::vector<char> *buffer) {
  const emberly::system::OwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!fd || fstat(fd.get(), &info) != 0) return Outcome::kFailed;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (buffer->size() < size) buffer->resize(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pread(fd.get(), buffer->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Outcome::kFailed;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return Outcome::kRead;
}

}  // namespace

int main(int argc, char **argv) {
  int in_flight = 15;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--in-flight") == 0) {
    in_flight = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::atomic<int> next{first};
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < std::min(in_flight, std::max(argc - first, 1)); ++t) {
    readers.emplace_back([&] {
      std::vector<char> buffer;
      for (int i = next++; i < argc; i = next++) {
        if (ReadWhole(argv[i], &buffer) == Outcome::kFailed) {
          std::fprintf(stderr, "whole_reads: cannot read %s: %s\n", argv[i], std::strerror(errno));
          failed = true;
        }
      }
    });
  }
  for (std::thread &reader : readers) reader.join();
  return failed ? 1 : 0;
}
