// Turns one MODIS Level-2 fire product file into CSV lines, one per fire pixel.
#pragma once

#include <mfhdf.h>

#include <cstdint>

#include "product/c_buffer.h"

// Result codes of DumpFireInfo and its two halves.
enum {
  kListed = 0,
  kOpenFailed = 1,    // SDstart could not open the file
  kCountFailed = 2,   // the fire-pixel count could not be read, or is negative
  kAllocFailed = 3,   // a column buffer could not be allocated
  kColumnFailed = 4,  // at least one column could not be read under any of its names
  kWriteFailed = 5,   // writing the output failed; the tool must stop
  // Not a regular file, or without an HDF4 or netCDF signature: never handed
  // to the library (file_listing.cpp).
  kNotProductFile = 6,
};

template <typename T>
using ColumnBuffer = CBuffer<T>;

// The six per-pixel columns of one file, parallel arrays of `count` elements.
struct FireColumns {
  int32 count = 0;
  ColumnBuffer<float32> latitude;
  ColumnBuffer<float32> longitude;
  ColumnBuffer<float32> t21;
  ColumnBuffer<int16> sample;
  ColumnBuffer<uint8> confidence;
  ColumnBuffer<float32> power;
};

// Opens `path`, reads the count and all six columns, and closes the file again
// on every path. On success `columns` holds the file's fire pixels (none when
// the count is 0); on failure it holds nothing of the file.
//
// The file is read by the own reader of its structure when that is certain
// of the SD interface's result, and through the SD interface otherwise, so
// the result and the columns are those of the SD interface either way.
int ReadFireColumns(const char *path, FireColumns *columns);

// The same on `path` already opened as `fd` (borrowed), a regular file of
// `size` bytes: the own reader reads the descriptor, the SD interface the
// path. This is where the listing chooses between them.
int ReadOpenedFireColumns(const char *path, int fd, uint64_t size, FireColumns *columns);

// What the own reader read of one file.
struct OwnReadStats {
  uint64_t bytes_read = 0;
  uint64_t reads = 0;  // system calls
};

// The own reader's half of ReadFireColumns, on the open file `fd` (borrowed)
// of `size` bytes: true when it listed the file, which then gives exactly
// kListed and these columns through the SD interface too; false when it
// declined, with `columns` empty.
bool ReadFireColumnsOwn(int fd, uint64_t size, FireColumns *columns, OwnReadStats *stats = nullptr);

// The SD interface's half of ReadFireColumns: the listing of the file as the
// SD interface reads it, result code included.
int ReadFireColumnsSd(const char *path, FireColumns *columns);

// Writes one CSV line per fire pixel to `out_fd`, in bounded chunks of whole
// lines that a kill does not cut. Returns kListed, or kWriteFailed when the
// descriptor refused a write.
int WriteFireLines(const FireColumns &columns, int out_fd);

// Lists one file: all of its reading is done, and the file closed, before the
// first of its lines is written.
int DumpFireInfo(const char *path, int out_fd);
