// A bounds-checked view of a file's bytes through a borrowed descriptor.
//
// Every read is checked against the file's size before it is made, done with
// pread (a file cut short under the reader gives a failed read, never a
// signal), and counted. The many small objects of an HDF4 file are served
// from a few held ranges: those announced ahead (Prefetch), read together
// where only small gaps lie between them, and a short stretch after any
// small read that missed, so that a table read a few bytes at a time costs
// one call. Only what is asked for, and those short stretches, is read: on a
// cold disk or a network file system the bytes read are the cost. The bytes
// read in all are capped at a small multiple of the file's size, so that no
// file, however it points into itself, costs more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A range of bytes in the file.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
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

  // Copies [offset, offset + length) into `out`. False when the range is not
  // within the file, the read fails or ends early, or the budget is spent.
  bool Read(uint64_t offset, uint64_t length, void *out);

  // Reads the ranges that lie within the file ahead, those close together in
  // one call, so that later reads inside them need none.
  void Prefetch(const std::vector<ByteRange> &ranges);

  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t reads() const { return reads_; }

 private:
  struct Held {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    uint64_t last_use = 0;
  };

  bool ReadFromFile(uint64_t offset, uint64_t length, uint8_t *out);
  // Reads [offset, offset + length) and keeps it; false when the read failed.
  bool Hold(uint64_t offset, uint64_t length);
  // The held range that covers [offset, offset + length), or null.
  Held *Covering(uint64_t offset, uint64_t length);
  void Evict();

  int fd_;
  uint64_t size_;
  uint64_t budget_;
  uint64_t spent_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t reads_ = 0;
  uint64_t clock_ = 0;
  std::vector<Held> held_;
};
