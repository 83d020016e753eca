// Product file access: what both readers of a granule fill, and the result
// codes of reading one.
//
// The folder holds the probe that decides whether a path may be shown to a
// reader at all (file_probe.h), the own reader of the HDF4 file structure
// (own_reader/), which lists most granules without the HDF4 library, and the
// path through the library's SD interface (sd_interface/), which decides
// every file the own reader declines.
#pragma once

#include <array>
#include <cstdint>

#include "system/c_buffer.h"

namespace emberly::product {

// HDF number-type codes, with HDF4's values.
constexpr int32_t kFloat32Type = 5;  // DFNT_FLOAT32
constexpr int32_t kUint8Type = 21;   // DFNT_UINT8
constexpr int32_t kInt16Type = 22;   // DFNT_INT16

// The result codes of reading one file's columns, those of DumpFireInfo.
enum {
  kListed = 0,
  kOpenFailed = 1,    // SDstart could not open the file
  kCountFailed = 2,   // the fire-pixel count could not be read, or is negative
  kAllocFailed = 3,   // a column buffer could not be allocated
  kColumnFailed = 4,  // at least one column could not be read under any of its names
  // (5 is DumpFireInfo's own: dump_fire_info.h.)
  // The HDF4 library could not be loaded (a broken installation): no file
  // the own reader declines can be read.
  kLibraryUnavailable = 6,
};

template <typename T>
using ColumnBuffer = system::CBuffer<T>;

// The six per-pixel columns of one file, parallel arrays of `count` elements.
struct FireColumns {
  int32_t count = 0;
  ColumnBuffer<float> latitude;
  ColumnBuffer<float> longitude;
  ColumnBuffer<float> t21;
  ColumnBuffer<int16_t> sample;
  ColumnBuffer<uint8_t> confidence;
  ColumnBuffer<float> power;
};

// One column: its dataset names in order of trial, its number type, and where
// its values go.
struct ColumnRead {
  const char *name;
  const char *fallback;  // tried only when reading under `name` failed; may be null
  int32_t type;
  void *destination;
};

// The six columns of `read`, in the order they are read.
inline std::array<ColumnRead, 6> Columns(FireColumns &read) {
  return {{
      {"latitude", "FP_latitude", kFloat32Type, read.latitude.get()},
      {"longitude", "FP_longitude", kFloat32Type, read.longitude.get()},
      {"T21", "FP_T21", kFloat32Type, read.t21.get()},
      {"FP_sample", nullptr, kInt16Type, read.sample.get()},
      {"FP_confidence", nullptr, kUint8Type, read.confidence.get()},
      {"FP_power", nullptr, kFloat32Type, read.power.get()},
  }};
}

// Allocates the six columns of `count` elements, without touching the
// memory: a damaged file may claim a huge count that its columns then fail
// to match, and that must cost no more than a refused read. False when any
// allocation failed.
bool AllocateColumns(int32_t count, FireColumns *read);

}  // namespace emberly::product
