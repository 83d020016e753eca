// A bounds-checked view of a file's bytes through a borrowed descriptor.
#include "product/own_reader/file_bytes.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "system/posix_io.h"
#include "system/pread_together.h"

namespace emberly::product::own_reader {

namespace {

// Reads at least this long that no window holds go straight to their
// destination.
constexpr uint64_t kDirectRead = 16 * 1024;
// Ranges announced ahead this close together are read in one call, the gap
// with them, up to this length; so are the spans of an element, whose gaps
// are read into a scratch buffer. Copying and looking up the pages of a gap
// of 2 KiB costs about what one more call costs.
constexpr uint64_t kJoinGap = 2 * 1024;
constexpr uint64_t kLongestJoined = 64 * 1024;
// A run of spans mostly made of gaps is held when it is no longer than this.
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

FileBytes::FileBytes(int fd, uint64_t size, const uint8_t *head, uint64_t head_length,
                     bool read_whole)
    : fd_(fd),
      size_(size),
      head_(head),
      head_length_(head == nullptr ? 0 : std::min(head_length, size)),
      read_whole_(read_whole) {
  if (head_length_ > 0 && head_length_ == size_) whole_ = head_;
}

void FileBytes::ReadWholeIfWanted() {
  if (whole_ != nullptr) return;
  // Without the memory for it, the file is read a window at a time.
  if (read_whole_ && size_ <= kMostReadWhole) whole_read_ = system::PageAlignedBuffer(size_);
  if (whole_read_ != nullptr) {
    if (head_length_ > 0) std::memcpy(whole_read_.get(), head_, head_length_);
    const uint64_t rest = size_ - head_length_;
    bytes_read_ += rest;
    if (system::PreadTogether(fd_, whole_read_.get() + head_length_, head_length_, rest,
                              system::kLargestRequest, &reads_)) {
      whole_ = whole_read_.get();
      return;
    }
    whole_read_.reset();
  }
  // What was read with the signature is the first window.
  const uint64_t held = std::min(head_length_, kMostHeldBytes);
  if (held > 0 && windows_.empty()) {
    arena_.Grow(static_cast<std::size_t>(held));
    std::memcpy(arena_.data(), head_, static_cast<std::size_t>(held));
    last_ = windows_.emplace(0, Window{0, held, 0}).first;
  }
}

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

const FileBytes::Window *FileBytes::Covering(uint64_t offset, uint64_t length) {
  auto covers = [&](const Window &w) {
    return offset >= w.offset && length <= w.length && offset - w.offset <= w.length - length;
  };
  if (last_ != windows_.end() && covers(last_->second)) return &last_->second;
  auto after = windows_.upper_bound(offset);
  if (after == windows_.begin() || !covers(std::prev(after)->second)) return nullptr;
  last_ = std::prev(after);
  return &last_->second;
}

const FileBytes::Window *FileBytes::Hold(uint64_t offset, uint64_t length) {
  if (length > kMostHeldBytes) return nullptr;
  last_ = windows_.end();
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
  auto first = windows_.upper_bound(offset);
  if (first != windows_.begin() &&
      std::prev(first)->second.offset + std::prev(first)->second.length > offset) {
    const auto before = std::prev(first);
    Window &b = before->second;
    const uint64_t before_end = b.offset + b.length;
    // The new window lies inside it: what follows stays held on its own.
    if (before_end > end)
      windows_.emplace_hint(
          first, end,
          Window{end, before_end - end, b.at + static_cast<std::size_t>(end - b.offset)});
    b.length = offset - b.offset;
    if (b.length == 0) windows_.erase(before);
  }
  while (first != windows_.end() && first->second.offset + first->second.length <= end)
    first = windows_.erase(first);
  if (first != windows_.end() && first->second.offset < end) {
    auto cut = windows_.extract(first++);
    Window &w = cut.mapped();
    w.at += static_cast<std::size_t>(end - w.offset);
    w.length -= end - w.offset;
    w.offset = end;
    cut.key() = end;
    first = windows_.insert(first, std::move(cut));
  }
  last_ = windows_.emplace_hint(first, offset, Window{offset, length, at});
  return &last_->second;
}

const uint8_t *FileBytes::View(uint64_t offset, uint64_t length, uint64_t window) {
  if (!Contains(offset, length)) return nullptr;
  if (length == 0) return &kNothing;
  if (whole_ != nullptr) return whole_ + offset;
  if (const Window *w = Covering(offset, length)) return At(*w, offset);
  // As far as the window reaches, but not into what the next window holds.
  uint64_t end = offset + std::min(std::max(length, window), size_ - offset);
  const auto next = After(offset);
  if (next != windows_.end() && next->second.offset >= offset + length)
    end = std::min(end, next->second.offset);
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
  if (whole_ != nullptr) return whole_ + offset;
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
  if (whole_ != nullptr) {
    std::memcpy(dest, whole_ + offset, static_cast<std::size_t>(length));
    return true;
  }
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
  if (whole_ != nullptr) return;
  std::size_t kept = 0;
  for (const ByteRange &r : ranges)
    if (r.length > 0 && Contains(r.offset, r.length) && Covering(r.offset, r.length) == nullptr)
      ranges[kept++] = r;
  ranges.resize(kept);
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  // The windows to read, no more than half what the arena keeps, joined
  // where only small gaps lie between the ranges.
  std::vector<ByteRange> windows;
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
    if (held + (end - begin) > kMostHeldBytes / 2) break;
    held += end - begin;
    windows.push_back({begin, end - begin});
    i = j;
  }
  // What is held already is let go first where they would not all fit, so
  // that what is read ahead stays until it is used.
  if (arena_.size() + held > kMostHeldBytes) {
    last_ = windows_.end();
    windows_.clear();
    arena_.Resize(0);
  }
  for (const ByteRange &w : windows)
    if (Hold(w.offset, w.length) == nullptr) return;
}

bool FileBytes::ReadRun(const Span *spans, std::size_t count) {
  if (count == 1) return ReadFromFile(spans[0].offset, spans[0].length, spans[0].out);
  std::vector<iovec> &buffers = buffers_;
  buffers.clear();
  uint64_t end = spans[0].offset;
  for (std::size_t i = 0; i < count; ++i) {
    const Span &p = spans[i];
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
  uint64_t offset = spans[0].offset;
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

bool FileBytes::ReadSpans(std::vector<Span> &spans) {
  if (whole_ != nullptr) {
    for (const Span &p : spans) {
      if (!Contains(p.offset, p.length)) return false;
      if (p.length > 0) std::memcpy(p.out, whole_ + p.offset, static_cast<std::size_t>(p.length));
    }
    return true;
  }
  std::size_t kept = 0;
  for (Span p : spans) {
    if (!Contains(p.offset, p.length)) return false;
    // What held windows hold of the span's start is copied from them.
    while (p.length > 0) {
      const Window *w = Covering(p.offset, 1);
      if (w == nullptr) break;
      const uint64_t held = std::min(p.length, w->offset + w->length - p.offset);
      std::memcpy(p.out, At(*w, p.offset), static_cast<std::size_t>(held));
      p.offset += held;
      p.length -= held;
      p.out += held;
    }
    if (p.length > 0) spans[kept++] = p;
  }
  spans.resize(kept);
  // In the order they lie in the file, so that neighbours share a call.
  auto by_offset = [](const Span &a, const Span &b) { return a.offset < b.offset; };
  if (!std::is_sorted(spans.begin(), spans.end(), by_offset))
    std::stable_sort(spans.begin(), spans.end(), by_offset);
  for (std::size_t i = 0; i < spans.size();) {
    const uint64_t begin = spans[i].offset;
    uint64_t end = begin + spans[i].length;
    uint64_t wanted = spans[i].length;
    std::size_t buffers = 1;
    std::size_t j = i + 1;
    for (; j < spans.size(); ++j) {
      const Span &p = spans[j];
      // A span that overlaps the one before, or lies far after it, starts a
      // call of its own.
      if (p.offset < end || p.offset - end > kJoinGap) break;
      buffers += p.offset > end ? 2 : 1;
      if (buffers > kMostBuffers) break;
      end = p.offset + p.length;
      wanted += p.length;
    }
    // Where the gaps outweigh the spans, other elements' blocks likely fill
    // them (columns written side by side): the run is held, for those to
    // find, and the spans are copied out of it.
    const Window *held = nullptr;
    if (end - begin > 2 * wanted && end - begin <= kLongestSparseRun)
      held = Hold(begin, end - begin);
    if (held != nullptr) {
      for (std::size_t k = i; k < j; ++k)
        std::memcpy(spans[k].out, At(*held, spans[k].offset),
                    static_cast<std::size_t>(spans[k].length));
    } else if (!ReadRun(spans.data() + i, j - i)) {
      return false;
    }
    i = j;
  }
  return true;
}

}  // namespace emberly::product::own_reader
