// Room for reads in pieces, aligned to a page (pread_together.h).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "system/pread_together.h"

namespace emberly::system {

CBuffer<uint8_t> PageAlignedBuffer(uint64_t size) {
  constexpr uint64_t kPage = 4096;
  const uint64_t rounded = (std::max<uint64_t>(size, 1) + kPage - 1) / kPage * kPage;
  if (rounded > SIZE_MAX) return nullptr;
  return CBuffer<uint8_t>(
      static_cast<uint8_t *>(std::aligned_alloc(kPage, static_cast<std::size_t>(rounded))));
}

}  // namespace emberly::system
