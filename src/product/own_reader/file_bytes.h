// A bounds-checked view of a file's bytes through a borrowed descriptor.
//
// Every read is checked against the file's size before it is made, done with
// pread or preadv (a file cut short under the reader gives a failed read,
// never a signal), and counted. The many small objects of an HDF4 file are
// served from windows held in one arena: a small read that misses brings in
// the window its caller asks for, which the file's structure says holds what
// comes next (the following descriptor blocks, the rest of a block table),
// and ranges announced ahead (Prefetch) are read together where only small
// gaps lie between them. Larger reads, and the spans of an element, go
// straight to their destination, spans that follow each other in the file
// in one call. No call reads more than its caller asked for, its window, or
// the gaps of at most a few KiB it joins: what the reader reads is bounded by
// the objects the file's structure makes it read.
//
// Where the file is held whole (its first bytes, read with its signature,
// are all of it, or the storage asks for whole files and it is not too
// large), every view is into that one buffer and nothing more is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

#include "system/c_buffer.h"
#include "system/posix_io.h"

namespace emberly::product::own_reader {

// A range of bytes in the file.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A span of the file, `length` bytes at `offset`, and where in memory they
// are to be copied (`out`): an element's bytes in one of its blocks.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint8_t *out = nullptr;
};

// Files up to this size are read whole, where the storage asks for that,
// in pieces all requested together (PreadTogether); larger ones a window at
// a time, as on local disks, so that what a worker holds stays bounded.
constexpr uint64_t kMostReadWhole = 64 << 20;

class FileBytes {
 public:
  // `fd` stays open and owned by the caller; `size` is the file's size.
  // `head`: the file's first `head_length` bytes, already read (borrowed,
  // and to outlive this object). `read_whole`: the storage makes each
  // request wait a round trip, so the rest is best read in a few large ones.
  FileBytes(int fd, uint64_t size, const uint8_t *head = nullptr, uint64_t head_length = 0,
            bool read_whole = false);
  // Held in place: `last_` points into `windows_`.
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;

  uint64_t size() const { return size_; }

  // True when [offset, offset + length) lies within the file.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // The bytes [offset, offset + length) in memory, or null when the range is
  // not within the file or the read fails. When they are not held, `window`
  // bytes from `offset` (at least `length`, at most to the end of the file
  // and to the next held window) are read and held. The bytes stay valid
  // until the next call on this object.
  const uint8_t *View(uint64_t offset, uint64_t length, uint64_t window = 0);

  // The same, for bytes wanted once: when no window holds them, the window is
  // read into a buffer of its own, which the next such read replaces, so
  // that many small objects read once (the descriptor blocks of a long
  // chain) do not fill the arena.
  const uint8_t *ViewOnce(uint64_t offset, uint64_t length, uint64_t window = 0);

  // Copies [offset, offset + length) into `out`: from a held window, else
  // read as View would with `window`, or straight into `out` when long.
  // False as View gives null.
  bool Read(uint64_t offset, uint64_t length, void *out, uint64_t window = 0);

  // Reads the ranges that lie within the file and are not held yet, those
  // close together in one call, so that later reads inside them need none.
  void Prefetch(std::vector<ByteRange> ranges);

  // Copies every span to its `out`: from held windows where they hold it,
  // else straight from the file, spans that follow each other in the file
  // with at most small gaps in one call. False when a span is not within
  // the file or a read fails; the spans' destinations may then be written
  // in part.
  bool ReadSpans(std::vector<Span> &spans);

  // Reads the rest of the file where it is to be held whole. A failed read
  // leaves it to be read a window at a time, where the failure will show.
  void ReadWholeIfWanted();

  // True when every byte of the file is in memory.
  bool HeldWhole() const { return whole_ != nullptr; }

  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t reads() const { return reads_; }

 private:
  struct Window {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::size_t at = 0;  // where its bytes begin in `arena_`
  };

  // The held window that covers [offset, offset + length), or null.
  const Window *Covering(uint64_t offset, uint64_t length);
  // Where the byte at `offset`, which window `w` holds, lies in memory.
  const uint8_t *At(const Window &w, uint64_t offset) {
    return arena_.data() + w.at + static_cast<std::size_t>(offset - w.offset);
  }
  // Reads [offset, offset + length) into a new held window; null on failure.
  const Window *Hold(uint64_t offset, uint64_t length);
  // Reads [offset, offset + length) into `once_`; null on failure.
  const uint8_t *ReadOnce(uint64_t offset, uint64_t length);
  // The windows by offset. A map, so that holding one among many costs a
  // search rather than moving all that lie after it (the many small headers
  // of a file read out of file order); its nodes come from a pool of this
  // object's, which takes them back as windows are let go.
  using Windows = std::pmr::map<uint64_t, Window>;
  // The first held window that begins after `offset`.
  Windows::const_iterator After(uint64_t offset) const { return windows_.upper_bound(offset); }
  bool ReadFromFile(uint64_t offset, uint64_t length, uint8_t *out);
  bool ReadRun(const Span *spans, std::size_t count);

  int fd_;
  uint64_t size_;
  const uint8_t *head_;
  uint64_t head_length_;
  bool read_whole_;
  const uint8_t *whole_ = nullptr;       // all of the file, when held whole
  system::CBuffer<uint8_t> whole_read_;  // where it was read, unless it is the head
  uint64_t bytes_read_ = 0;
  uint64_t reads_ = 0;
  Windows windows_;                          // none overlaps another
  Windows::iterator last_ = windows_.end();  // the window that served last, tried first
  // The windows' bytes, which grow without being cleared first, since what
  // is read overwrites them.
  class Arena {
   public:
    uint8_t *data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // Room for `n` more bytes at the end.
    void Grow(std::size_t n);
    void Resize(std::size_t size) { size_ = size; }  // no more than it holds

   private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  Arena arena_;
  std::vector<uint8_t> once_;   // bytes wanted once, or longer than any window
  uint64_t once_offset_ = 0;    // where they lie in the file
  std::vector<iovec> buffers_;  // of one preadv
  std::vector<uint8_t> gap_;    // where the gaps between spans are read
};

}  // namespace emberly::product::own_reader
