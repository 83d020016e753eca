// A bounds-checked view of a file's bytes through a borrowed descriptor.
#include "product/own_reader/file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads at least this long go straight to the file, past the held ranges.
constexpr uint64_t kDirectRead = 16 * 1024;
// What a small read that missed brings in, from where it starts: the entries
// of a block table, or the next small object, then need no call of their own.
constexpr uint64_t kReadAhead = 512;
// Announced ranges this close together are read in one call, the gap with
// them; a held range grows to this length at most.
constexpr uint64_t kJoinGap = 512;
constexpr uint64_t kLongestHeld = 64 * 1024;
// How many ranges, and how many bytes, are held at most.
constexpr std::size_t kMostHeld = 64;
constexpr uint64_t kMostHeldBytes = 1 << 20;
// Every system call is charged at least this much against the budget, so a
// file whose objects point back and forth cannot make the reader spin.
constexpr uint64_t kMinimumCharge = 512;

}  // namespace

FileBytes::FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {
  // Three times the file, and a little more for the smallest files.
  budget_ = size > (UINT64_MAX - (1u << 20)) / 3 ? UINT64_MAX : 3 * size + (1u << 20);
}

bool FileBytes::ReadFromFile(uint64_t offset, uint64_t length, uint8_t *out) {
  const uint64_t charge = std::max(length, kMinimumCharge);
  if (charge > budget_ - spent_) return false;
  spent_ += charge;
  bytes_read_ += length;
  while (length > 0) {
    // pread takes a signed offset and at most SSIZE_MAX bytes at a time.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, 1u << 30));
    ++reads_;
    const ssize_t n = pread(fd_, out, chunk, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // the file is shorter than it was
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

FileBytes::Held *FileBytes::Covering(uint64_t offset, uint64_t length) {
  for (Held &h : held_)
    if (offset >= h.offset && length <= h.bytes.size() &&
        offset - h.offset <= h.bytes.size() - length)
      return &h;
  return nullptr;
}

bool FileBytes::Hold(uint64_t offset, uint64_t length) {
  Held held;
  held.offset = offset;
  held.bytes.resize(static_cast<std::size_t>(length));
  if (!ReadFromFile(offset, length, held.bytes.data())) return false;
  held.last_use = ++clock_;
  held_.push_back(std::move(held));
  Evict();
  return true;
}

void FileBytes::Evict() {
  uint64_t bytes = 0;
  for (const Held &h : held_) bytes += h.bytes.size();
  while (held_.size() > 1 && (held_.size() > kMostHeld || bytes > kMostHeldBytes)) {
    auto oldest = std::min_element(held_.begin(), held_.end(), [](const Held &a, const Held &b) {
      return a.last_use < b.last_use;
    });
    bytes -= oldest->bytes.size();
    held_.erase(oldest);
  }
}

bool FileBytes::Read(uint64_t offset, uint64_t length, void *out) {
  if (!Contains(offset, length)) return false;
  if (length == 0) return true;
  uint8_t *dest = static_cast<uint8_t *>(out);
  Held *held = Covering(offset, length);
  if (held == nullptr) {
    if (length >= kDirectRead) return ReadFromFile(offset, length, dest);
    if (!Hold(offset, std::min(std::max(length, kReadAhead), size_ - offset))) return false;
    held = &held_.back();
  }
  held->last_use = ++clock_;
  std::memcpy(dest, held->bytes.data() + (offset - held->offset), static_cast<std::size_t>(length));
  return true;
}

void FileBytes::Prefetch(const std::vector<ByteRange> &ranges) {
  std::vector<ByteRange> wanted;
  for (const ByteRange &r : ranges)
    if (r.length > 0 && r.length < kDirectRead && Contains(r.offset, r.length) &&
        Covering(r.offset, r.length) == nullptr)
      wanted.push_back(r);
  std::sort(wanted.begin(), wanted.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  uint64_t held_bytes = 0;
  for (std::size_t i = 0; i < wanted.size();) {
    const uint64_t begin = wanted[i].offset;
    uint64_t end = begin + wanted[i].length;
    std::size_t j = i + 1;
    for (; j < wanted.size() && wanted[j].offset <= end + kJoinGap; ++j) {
      const uint64_t next_end = std::max(end, wanted[j].offset + wanted[j].length);
      if (next_end - begin > kLongestHeld) break;
      end = next_end;
    }
    // No more than the held ranges can keep, so that what follows finds room.
    held_bytes += end - begin;
    if (held_.size() >= kMostHeld / 2 || held_bytes > kMostHeldBytes / 2 ||
        !Hold(begin, end - begin))
      return;
    i = j;
  }
}
