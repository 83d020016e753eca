// A bounds-checked view of a file's bytes through a borrowed descriptor.
#include "product/own_reader/file_bytes.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/posix_io.h"

namespace emberly::product::own_reader {

namespace {

// Reads at least this long that no window holds go straight to their
// destination.
constexpr uint64_t kDirectRead = 16 * 1024;
// Ranges announced ahead this close together are read in one call, the gap
// with them, up to this length; so are the pieces of an element, whose gaps
// are read into a scratch buffer. Copying and looking up the pages of a gap
// of 2 KiB costs about what one more call costs.
constexpr uint64_t kJoinGap = 2 * 1024;
constexpr uint64_t kLongestJoined = 64 * 1024;
// A run of pieces mostly made of gaps is held when it is no longer than this.
constexpr uint64_t kLongestSparseRun = 512 * 1024;
// The windows hold at most this many bytes: when the next would not fit, all
// are let go.
constexpr uint64_t kMostHeldBytes = 2 << 20;
// What a view of no bytes points at.
constexpr uint8_t kNothing = 0;
// preadv takes at most this many buffers.
#ifdef IOV_MAX
constexpr std::size_t kMostBuffers = IOV_MAX;
#else
constexpr std::size_t kMostBuffers = 1024;
#endif

}  // namespace

FileBytes::FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}

void FileBytes::Arena::Grow(std::size_t n) {
  if (n > capacity_ - size_) {
    // All the windows may hold at once, so that they are never copied as
    // they grow: pages the reads do not reach are never touched.
    const std::size_t capacity = std::max({std::size_t{kMostHeldBytes}, 2 * capacity_, size_ + n});
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  size_ += n;
}

bool FileBytes::ReadFromFile(uint64_t offset, uint64_t length, uint8_t *out) {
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

std::size_t FileBytes::After(uint64_t offset) const {
  return static_cast<std::size_t>(
      std::upper_bound(windows_.begin(), windows_.end(), offset,
                       [](uint64_t o, const Window &w) { return o < w.offset; }) -
      windows_.begin());
}

const FileBytes::Window *FileBytes::Covering(uint64_t offset, uint64_t length) {
  auto covers = [&](const Window &w) {
    return offset >= w.offset && length <= w.length && offset - w.offset <= w.length - length;
  };
  if (last_ < windows_.size() && covers(windows_[last_])) return &windows_[last_];
  const std::size_t after = After(offset);
  if (after == 0 || !covers(windows_[after - 1])) return nullptr;
  last_ = after - 1;
  return &windows_[last_];
}

const FileBytes::Window *FileBytes::Hold(uint64_t offset, uint64_t length) {
  if (length > kMostHeldBytes) return nullptr;
  if (arena_.size() + length > kMostHeldBytes) {
    windows_.clear();
    arena_.Resize(0);
  }
  const std::size_t at = arena_.size();
  arena_.Grow(static_cast<std::size_t>(length));
  if (!ReadFromFile(offset, length, arena_.data() + at)) {
    arena_.Resize(at);
    return nullptr;
  }
  // The new bytes take the place of what other windows hold of the same
  // range: those are cut back or let go, so that no two overlap.
  const uint64_t end = offset + length;
  std::size_t first = After(offset);
  if (first > 0 && windows_[first - 1].offset + windows_[first - 1].length > offset) {
    Window &before = windows_[first - 1];
    const uint64_t before_end = before.offset + before.length;
    const Window rest{end, before_end > end ? before_end - end : 0,
                      before.at + static_cast<std::size_t>(end - before.offset)};
    before.length = offset - before.offset;
    const bool emptied = before.length == 0;
    // The new window lies inside it: what follows stays held on its own.
    if (rest.length > 0)
      windows_.insert(windows_.begin() + static_cast<std::ptrdiff_t>(first), rest);
    if (emptied) {
      windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(first - 1));
      --first;
    }
  }
  std::size_t last = first;
  while (last < windows_.size() && windows_[last].offset + windows_[last].length <= end) ++last;
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(first),
                 windows_.begin() + static_cast<std::ptrdiff_t>(last));
  if (first < windows_.size() && windows_[first].offset < end) {
    Window &after = windows_[first];
    const uint64_t cut = end - after.offset;
    after.offset = end;
    after.at += static_cast<std::size_t>(cut);
    after.length -= cut;
  }
  windows_.insert(windows_.begin() + static_cast<std::ptrdiff_t>(first),
                  Window{offset, length, at});
  last_ = first;
  return &windows_[first];
}

const uint8_t *FileBytes::View(uint64_t offset, uint64_t length, uint64_t window) {
  if (!Contains(offset, length)) return nullptr;
  if (length == 0) return &kNothing;
  if (const Window *w = Covering(offset, length)) return At(*w, offset);
  // As far as the window reaches, but not into what the next window holds.
  uint64_t end = offset + std::min(std::max(length, window), size_ - offset);
  const std::size_t next = After(offset);
  if (next < windows_.size() && windows_[next].offset >= offset + length)
    end = std::min(end, windows_[next].offset);
  if (const Window *w = Hold(offset, end - offset)) return At(*w, offset);
  // Longer than any window: read on its own.
  return end - offset > kMostHeldBytes ? ReadOnce(offset, length) : nullptr;
}

const uint8_t *FileBytes::ReadOnce(uint64_t offset, uint64_t length) {
  once_.resize(static_cast<std::size_t>(length));
  if (ReadFromFile(offset, length, once_.data())) {
    once_offset_ = offset;
    return once_.data();
  }
  once_.clear();
  return nullptr;
}

const uint8_t *FileBytes::ViewOnce(uint64_t offset, uint64_t length, uint64_t window) {
  if (!Contains(offset, length)) return nullptr;
  if (length == 0) return &kNothing;
  if (const Window *w = Covering(offset, length)) return At(*w, offset);
  if (offset >= once_offset_ && length <= once_.size() &&
      offset - once_offset_ <= once_.size() - length)
    return once_.data() + (offset - once_offset_);
  const uint64_t read = std::min(std::max(length, window), size_ - offset);
  return ReadOnce(offset, read <= kMostHeldBytes ? read : length);
}

bool FileBytes::Read(uint64_t offset, uint64_t length, void *out, uint64_t window) {
  if (!Contains(offset, length)) return false;
  if (length == 0) return true;
  uint8_t *dest = static_cast<uint8_t *>(out);
  if (const Window *w = Covering(offset, length)) {
    std::memcpy(dest, At(*w, offset), static_cast<std::size_t>(length));
    return true;
  }
  if (length >= kDirectRead) return ReadFromFile(offset, length, dest);
  const uint8_t *bytes = View(offset, length, window);
  if (bytes == nullptr) return false;
  std::memcpy(dest, bytes, static_cast<std::size_t>(length));
  return true;
}

void FileBytes::Prefetch(std::vector<ByteRange> ranges) {
  std::size_t kept = 0;
  for (const ByteRange &r : ranges)
    if (r.length > 0 && Contains(r.offset, r.length) && Covering(r.offset, r.length) == nullptr)
      ranges[kept++] = r;
  ranges.resize(kept);
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  uint64_t held = 0;
  for (std::size_t i = 0; i < ranges.size();) {
    const uint64_t begin = ranges[i].offset;
    uint64_t end = begin + ranges[i].length;
    std::size_t j = i + 1;
    for (; j < ranges.size() && ranges[j].offset <= end + kJoinGap; ++j) {
      const uint64_t next_end = std::max(end, ranges[j].offset + ranges[j].length);
      if (next_end - begin > kLongestJoined) break;
      end = next_end;
    }
    // No more than the arena keeps, so that what was read ahead stays.
    held += end - begin;
    if (held > kMostHeldBytes / 2 || Hold(begin, end - begin) == nullptr) return;
    i = j;
  }
}

bool FileBytes::ReadRun(const Piece *pieces, std::size_t count) {
  if (count == 1) return ReadFromFile(pieces[0].offset, pieces[0].length, pieces[0].out);
  std::vector<iovec> &buffers = buffers_;
  buffers.clear();
  uint64_t end = pieces[0].offset;
  for (std::size_t i = 0; i < count; ++i) {
    const Piece &p = pieces[i];
    if (p.offset > end) {
      if (gap_.size() < kJoinGap) gap_.resize(kJoinGap);
      buffers.push_back({gap_.data(), static_cast<std::size_t>(p.offset - end)});
    }
    iovec *previous = buffers.empty() ? nullptr : &buffers.back();
    if (previous != nullptr && p.offset == end && previous->iov_base != gap_.data() &&
        static_cast<uint8_t *>(previous->iov_base) + previous->iov_len == p.out) {
      previous->iov_len += static_cast<std::size_t>(p.length);
    } else {
      buffers.push_back({p.out, static_cast<std::size_t>(p.length)});
    }
    end = p.offset + p.length;
  }
  uint64_t offset = pieces[0].offset;
  uint64_t left = end - offset;
  bytes_read_ += left;
  if (end > static_cast<uint64_t>(INT64_MAX)) return false;
  std::size_t first = 0;
  while (left > 0) {
    ++reads_;
    const int n_buffers = static_cast<int>(buffers.size() - first);
    const ssize_t n = preadv(fd_, buffers.data() + first, n_buffers, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // the file is shorter than it was
    offset += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
    // Past what was read, for a read that ended early.
    for (std::size_t done = static_cast<std::size_t>(n); done > 0;) {
      iovec &b = buffers[first];
      if (done < b.iov_len) {
        b.iov_base = static_cast<uint8_t *>(b.iov_base) + done;
        b.iov_len -= done;
        break;
      }
      done -= b.iov_len;
      ++first;
    }
  }
  return true;
}

bool FileBytes::ReadPieces(std::vector<Piece> &pieces) {
  std::size_t kept = 0;
  for (Piece p : pieces) {
    if (!Contains(p.offset, p.length)) return false;
    // What held windows hold of the piece's start is copied from them.
    while (p.length > 0) {
      const Window *w = Covering(p.offset, 1);
      if (w == nullptr) break;
      const uint64_t held = std::min(p.length, w->offset + w->length - p.offset);
      std::memcpy(p.out, At(*w, p.offset), static_cast<std::size_t>(held));
      p.offset += held;
      p.length -= held;
      p.out += held;
    }
    if (p.length > 0) pieces[kept++] = p;
  }
  pieces.resize(kept);
  // In the order they lie in the file, so that neighbours share a call.
  auto by_offset = [](const Piece &a, const Piece &b) { return a.offset < b.offset; };
  if (!std::is_sorted(pieces.begin(), pieces.end(), by_offset))
    std::stable_sort(pieces.begin(), pieces.end(), by_offset);
  for (std::size_t i = 0; i < pieces.size();) {
    const uint64_t begin = pieces[i].offset;
    uint64_t end = begin + pieces[i].length;
    uint64_t wanted = pieces[i].length;
    std::size_t buffers = 1;
    std::size_t j = i + 1;
    for (; j < pieces.size(); ++j) {
      const Piece &p = pieces[j];
      // A piece that overlaps the one before, or lies far after it, starts a
      // call of its own.
      if (p.offset < end || p.offset - end > kJoinGap) break;
      buffers += p.offset > end ? 2 : 1;
      if (buffers > kMostBuffers) break;
      end = p.offset + p.length;
      wanted += p.length;
    }
    // Where the gaps outweigh the pieces, other elements' blocks likely fill
    // them (columns written side by side): the run is held, for those to
    // find, and the pieces are copied out of it.
    const Window *held = nullptr;
    if (end - begin > 2 * wanted && end - begin <= kLongestSparseRun)
      held = Hold(begin, end - begin);
    if (held != nullptr) {
      for (std::size_t k = i; k < j; ++k)
        std::memcpy(pieces[k].out, At(*held, pieces[k].offset),
                    static_cast<std::size_t>(pieces[k].length));
    } else if (!ReadRun(pieces.data() + i, j - i)) {
      return false;
    }
    i = j;
  }
  return true;
}

}  // namespace emberly::product::own_reader
