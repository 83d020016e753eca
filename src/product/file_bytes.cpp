// A bounds-checked view of a file's bytes through a borrowed descriptor.
#include "product/file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kPage = 4096;
// Reads at least this long go straight to the file, past the cache.
constexpr uint64_t kDirectRead = 16 * 1024;
constexpr std::size_t kMostPages = 512;
// Missing pages this close together are read in one call, the gap with them.
constexpr uint64_t kJoinGap = 2;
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

void FileBytes::Evict() {
  while (pages_.size() > kMostPages) {
    auto oldest = std::min_element(pages_.begin(), pages_.end(), [](const auto &a, const auto &b) {
      return a.second.last_use < b.second.last_use;
    });
    pages_.erase(oldest);
  }
}

bool FileBytes::LoadPages(uint64_t first, uint64_t last) {
  std::vector<uint8_t> run;
  uint64_t page = first;
  while (page <= last) {
    if (pages_.count(page) != 0) {
      ++page;
      continue;
    }
    uint64_t end = page;  // a run of missing pages
    while (end < last && pages_.count(end + 1) == 0) ++end;
    const uint64_t offset = page * kPage;
    const uint64_t length = std::min(size_, (end + 1) * kPage) - offset;
    run.resize(static_cast<std::size_t>(length));
    if (!ReadFromFile(offset, length, run.data())) return false;
    for (uint64_t p = page; p <= end; ++p) {
      const uint64_t from = (p - page) * kPage;
      Page &held = pages_[p];
      held.bytes.assign(run.begin() + static_cast<std::ptrdiff_t>(from),
                        run.begin() + static_cast<std::ptrdiff_t>(std::min(from + kPage, length)));
      held.last_use = ++clock_;
    }
    page = end + 1;
  }
  return true;
}

bool FileBytes::Read(uint64_t offset, uint64_t length, void *out) {
  if (!Contains(offset, length)) return false;
  if (length == 0) return true;
  uint8_t *dest = static_cast<uint8_t *>(out);
  const uint64_t first = offset / kPage;
  const uint64_t last = (offset + length - 1) / kPage;
  bool held = true;
  for (uint64_t p = first; held && p <= last; ++p) held = pages_.count(p) != 0;
  if (!held) {
    if (length >= kDirectRead) return ReadFromFile(offset, length, dest);
    // One page more than asked for: small objects tend to follow each other.
    const uint64_t ahead = std::min(last + 1, (size_ - 1) / kPage);
    if (!LoadPages(first, ahead)) return false;
  }
  for (uint64_t p = first; p <= last; ++p) {
    Page &page = pages_.at(p);
    page.last_use = ++clock_;
    const uint64_t page_start = p * kPage;
    const uint64_t from = std::max(offset, page_start);
    const uint64_t to = std::min(offset + length, page_start + page.bytes.size());
    std::memcpy(dest + (from - offset), page.bytes.data() + (from - page_start),
                static_cast<std::size_t>(to - from));
  }
  Evict();
  return true;
}

void FileBytes::Prefetch(const std::vector<ByteRange> &ranges) {
  std::vector<uint64_t> wanted;
  for (const ByteRange &r : ranges) {
    if (r.length == 0 || r.length >= kDirectRead || !Contains(r.offset, r.length)) continue;
    for (uint64_t p = r.offset / kPage; p <= (r.offset + r.length - 1) / kPage; ++p)
      wanted.push_back(p);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // Half the cache at most, so that what follows still finds room.
  if (wanted.size() > kMostPages / 2) wanted.resize(kMostPages / 2);
  for (std::size_t i = 0; i < wanted.size();) {
    std::size_t j = i;
    while (j + 1 < wanted.size() && wanted[j + 1] - wanted[j] <= kJoinGap + 1) ++j;
    if (!LoadPages(wanted[i], wanted[j])) return;
    i = j + 1;
  }
  Evict();
}
