// Reads a stretch of a file in large pieces requested together, several in
// flight at once: on storage where each request waits a round trip (a
// network file system, FUSE), the stretch then costs one round trip.
#pragma once

#include <cstdint>

#include "system/c_buffer.h"

namespace emberly::system {

// Reads [offset, offset + length) of `fd` into `out`, in pieces of at most
// `piece` bytes, up to kMostInFlight of them at once, each on a thread of its
// own beside the caller's. Where no thread can be started, the pieces are
// read one after another. False when a read fails or meets the end of the
// file first. `reads` (when given) counts the read calls.
bool PreadTogether(int fd, uint8_t *out, uint64_t offset, uint64_t length, uint64_t piece,
                   uint64_t *reads = nullptr);

// Room for `size` bytes to be read in pieces, aligned to a page: a piece of
// kLargestRequest bytes at an address that is not would straddle one page
// more than a request carries, and be sent as two one after the other.
// Null when there is no memory.
CBuffer<uint8_t> PageAlignedBuffer(uint64_t size);

// The most pieces in flight at once.
constexpr int kMostInFlight = 8;

// The most that one request of a network file system commonly carries (the
// largest read of NFS and of FUSE): a larger read made in one call is sent
// as several requests one after another, in pieces of this size together.
constexpr uint64_t kLargestRequest = 1 << 20;

}  // namespace emberly::system
