// A bounds-checked view of a file's bytes through a borrowed descriptor.
//
// Every read is checked against the file's size before it is made, done with
// pread or preadv (a file cut short under the reader gives a failed read,
// never a signal), and counted. The many small objects of an HDF4 file are
// served from windows held in one arena: a small read that misses brings in
// the window its caller asks for, which the file's structure says holds what
// comes next (the following descriptor blocks, the rest of a block table),
// and ranges announced ahead (Prefetch) are read together where only small
// gaps lie between them. Larger reads, and the pieces of an element, go
// straight to their destination, pieces that follow each other in the file
// in one call. No call reads more than its caller asked for, its window, or
// the gaps of at most a few KiB it joins: what the reader reads is bounded by
// the objects the file's structure makes it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "system/posix_io.h"

namespace emberly::product::own_reader {

// A range of bytes in the file.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// `length` bytes at `offset` in the file, to be copied to `out`.
struct Piece {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint8_t *out = nullptr;
};

class FileBytes {
 public:
  // `fd` stays open and owned by the caller; `size` is the file's size.
  FileBytes(int fd, uint64_t size);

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

  // Copies every piece to its `out`: from held windows where they hold it,
  // else straight from the file, pieces that follow each other in the file
  // with at most small gaps in one call. False when a piece is not within
  // the file or a read fails; the pieces' destinations may then be written
  // in part.
  bool ReadPieces(std::vector<Piece> &pieces);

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
  // The first held window that begins after `offset`, as a position.
  std::size_t After(uint64_t offset) const;
  bool ReadFromFile(uint64_t offset, uint64_t length, uint8_t *out);
  bool ReadRun(const Piece *pieces, std::size_t count);

  int fd_;
  uint64_t size_;
  uint64_t bytes_read_ = 0;
  uint64_t reads_ = 0;
  std::vector<Window> windows_;  // by offset; none overlaps another
  std::size_t last_ = 0;         // the window that served last, tried first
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
  std::vector<uint8_t> gap_;    // where the gaps between pieces are read
};

}  // namespace emberly::product::own_reader
