// libFuzzer harness: feeds mutated granules to the own reader of the file
// structure alone, through a memory file, and lists what it accepts. The
// HDF4 library is never called, so any report is the own reader's.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "output/fire_lines.h"
#include "product/own_reader/own_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int fd = memfd_create("emberly-fuzz-reader", MFD_CLOEXEC);
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  emberly::product::FireColumns columns;
  if (!emberly::product::own_reader::ReadFireColumnsOwn(fd, size, &columns).declined())
    (void)emberly::output::WriteFireLines(columns, null_fd);
  return 0;
}
