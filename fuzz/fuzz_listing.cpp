// libFuzzer harness: feeds mutated granules to the listing of one file, as
// the worker reads and lists it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dump_fire_info.h"
#include "output/fire_lines.h"

namespace {

// HDF4 opens files by name only, so every input goes through a scratch file;
// each gets a name of its own, as the files of one command line do: the
// library keeps what it learnt of a file it failed to close under its name.
std::string ScratchPath() {
  static unsigned long inputs = 0;
  return "/tmp/emberly-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(inputs++) + ".hdf";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = ScratchPath();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return 0;
  }

  static const int null_fd = open("/dev/null", O_WRONLY);
  emberly::product::FireColumns columns;
  if (emberly::ReadFireColumns(path.c_str(), &columns) == emberly::product::kListed)
    (void)emberly::output::WriteFireLines(columns, null_fd);
  unlink(path.c_str());
  return 0;
}
