// libFuzzer harness: feeds mutated granules to the own reader of the file
// structure alone, through a memory file, and lists what it accepts. The
// HDF4 library is never called, so any report is the own reader's. Each
// input is read the three ways the probe hands a file over: the descriptor
// alone, with the local head read, and whole from memory, as from remote
// storage; the three must agree.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "output/fire_lines.h"
#include "product/file_probe.h"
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
  namespace own = emberly::product::own_reader;
  emberly::product::FireColumns columns;
  const bool listed = !own::ReadFireColumnsOwn(fd, size, &columns).declined();
  if (listed) (void)emberly::output::WriteFireLines(columns, null_fd);
  for (const bool whole : {false, true}) {
    own::OwnSource source;
    source.fd = fd;
    source.size = size;
    source.head = data;
    source.head_length = whole ? size : std::min<uint64_t>(size, emberly::product::kLocalHead);
    source.read_whole = whole;
    emberly::product::FireColumns again;
    const bool listed_again = !own::ReadFireColumnsOwn(source, &again).declined();
    if (listed_again != listed || again.count != columns.count) std::abort();
  }
  return 0;
}
