// Reads a stretch of a file in large pieces requested together.
#include "system/pread_together.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "system/posix_io.h"

namespace emberly::system {

namespace {

// What the readers of one stretch share: the next piece to take, and
// whether every piece so far was read whole.
struct Stretch {
  int fd;
  uint8_t *out;
  uint64_t offset;
  uint64_t length;
  uint64_t piece;
  uint64_t pieces;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> reads{0};
  std::atomic<bool> failed{false};
};

bool ReadPiece(Stretch &s, uint64_t index) {
  const uint64_t begin = index * s.piece;
  uint64_t done = 0;
  const uint64_t length = std::min(s.piece, s.length - begin);
  while (done < length) {
    const uint64_t at = s.offset + begin + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length - done, 1u << 30));
    s.reads.fetch_add(1, std::memory_order_relaxed);
    const ssize_t n = pread(s.fd, s.out + begin + done, chunk, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // failed, or the file is shorter than it was
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Takes up pieces until none is left or one failed.
void ReadPieces(Stretch *s) {
  for (;;) {
    if (s->failed.load(std::memory_order_relaxed)) return;
    const uint64_t index = s->next.fetch_add(1, std::memory_order_relaxed);
    if (index >= s->pieces) return;
    if (!ReadPiece(*s, index)) s->failed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

bool PreadTogether(int fd, uint8_t *out, uint64_t offset, uint64_t length, uint64_t piece,
                   uint64_t *reads) {
  if (length == 0) return true;
  Stretch s{fd, out, offset, length, std::max<uint64_t>(piece, 1), 0};
  s.pieces = (length + s.piece - 1) / s.piece;
  const auto helpers = static_cast<std::size_t>(std::min<uint64_t>(s.pieces, kMostInFlight) - 1);
  std::vector<std::thread> threads;
  try {
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(ReadPieces, &s);
  } catch (const std::exception &) {
    // Fewer threads, or none: the caller's own takes up what is left.
  }
  ReadPieces(&s);
  for (std::thread &t : threads) t.join();
  if (reads != nullptr) *reads += s.reads.load();
  return !s.failed.load();
}

}  // namespace emberly::system
