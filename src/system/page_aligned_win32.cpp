// Room for reads in pieces on Windows (pread_together.h): malloc's, since
// Windows' C runtime has no aligned allocation that free releases. A piece
// may then straddle one page more, which costs the kernel's request
// splitting of Linux's network file systems, not Windows'.
#include <cstdint>
#include <cstdlib>

#include "system/pread_together.h"

namespace emberly::system {

CBuffer<uint8_t> PageAlignedBuffer(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return CBuffer<uint8_t>(
      static_cast<uint8_t *>(std::malloc(static_cast<std::size_t>(size > 0 ? size : 1))));
}

}  // namespace emberly::system
