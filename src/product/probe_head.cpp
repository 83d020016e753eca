// The probe's read of a file's first bytes, and the product signatures.
#include "product/probe_head.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "system/pread_together.h"
#include "system/whole_io.h"

namespace emberly::product {

namespace {

// The first four bytes of an HDF4 file, and of the two netCDF classic
// formats that the SD interface also opens (this HDF4 reads only the first;
// the second is left for the library to refuse).
constexpr unsigned char kSignatures[][4] = {
    {0x0e, 0x03, 0x13, 0x01},
    {'C', 'D', 'F', 0x01},
    {'C', 'D', 'F', 0x02},
};

bool HasProductSignature(const unsigned char *head) {
  for (const auto &signature : kSignatures)
    if (std::memcmp(head, signature, sizeof signature) == 0) return true;
  return false;
}

}  // namespace

Probe ReadProbeHead(int fd, uint64_t size, bool remote, ProbedFile *file) {
  const uint64_t wanted = std::min(size, remote ? kWholeReadAtOnce : kLocalHead);
  if (wanted < 4) return Probe::kNoSignature;
  system::CBuffer<uint8_t> head = system::PageAlignedBuffer(wanted);
  if (head == nullptr) return Probe::kOpenFailed;
  uint64_t reads = 0;
  uint64_t held = wanted;
  if (!system::PreadTogether(fd, head.get(), 0, wanted, system::kLargestRequest, &reads)) {
    // Cut short since it was looked at: whether it is a product file is told
    // by its signature alone, and the readers read the rest as it now is.
    held = 0;
    if (system::PreadOnce(fd, head.get(), 4, 0) != 4) return Probe::kNoSignature;
  }
  if (!HasProductSignature(head.get())) return Probe::kNoSignature;
  file->remote = remote;
  file->head = std::move(head);
  file->head_length = held;
  file->head_reads = reads;
  return Probe::kProductFile;
}

}  // namespace emberly::product
