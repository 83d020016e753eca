// The own reader of the HDF4 file structure: a granule's fire columns read
// straight from the file, without the HDF4 library, where it is certain that
// the SD interface would list exactly the same.
//
// The folder holds its layers, each on the one below: a bounds-checked view
// of the file's bytes (file_bytes.h), the data descriptors (hdf_descriptors.h),
// plain and linked-block elements (hdf_elements.h), vgroup and vdata headers
// (hdf_vsets.h), and the SD interface's view of the file built from them
// (sd_model.h). Every refusal is a Verdict naming its rule (verdict.h). It
// calls no function of the HDF4 library.
#pragma once

#include <cstdint>

#include "product/fire_columns.h"
#include "product/own_reader/file_bytes.h"
#include "product/own_reader/sd_model.h"
#include "product/own_reader/verdict.h"

namespace emberly::product::own_reader {

// A file for the own reader: its open descriptor and size, the first bytes
// already read of it (with its signature) and whether its storage wants it
// read whole, in few large requests (FileBytes). All borrowed.
struct OwnSource {
  int fd = -1;
  uint64_t size = 0;
  const uint8_t *head = nullptr;
  uint64_t head_length = 0;
  bool read_whole = false;
};

// A file opened by the own reader: its bytes and its SD model.
struct OwnFile {
  explicit OwnFile(const OwnSource &s) : bytes(s.fd, s.size, s.head, s.head_length, s.read_whole) {}
  FileBytes bytes;
  SdModel model;
};

// Reads the file's structure.
Verdict OpenOwnFile(OwnFile *file);

// What get_num_fires would make of the file, where the own reader is certain.
enum class OwnCount {
  kCounted,    // the count is stored
  kNoDataset,  // neither "FP_line" nor "line" exists
};

// As get_num_fires. Declined wherever the SD interface might say otherwise.
Verdict OwnNumFires(OwnFile *file, int32_t *count_out, OwnCount *outcome);

// What ReadSDS would return for one dataset, where the own reader is certain.
enum class OwnColumn {
  kRead,  // `destination` holds exactly the values ReadSDS would read
  kNoDataset,
  kBadRank,
  kBadLength,
  kBadType,
};

// As ReadSDS. `destination` is written only on kRead, or when the data
// proved unreadable partway and the file is declined.
Verdict OwnReadSDS(OwnFile *file, const char *name, int32_t expected_count, int32_t expected_type,
                   void *destination, OwnColumn *outcome);

// What the own reader read of one file.
struct OwnReadStats {
  uint64_t bytes_read = 0;
  uint64_t reads = 0;              // system calls
  uint64_t descriptor_blocks = 0;  // visited by the walk of the chain
};

// The own reader's listing of the file: not declined when it listed the
// file, which then gives exactly kListed and these columns through the SD
// interface too; declined with `columns` empty otherwise.
Verdict ReadFireColumnsOwn(const OwnSource &source, FireColumns *columns,
                           OwnReadStats *stats = nullptr);

// The same for the open file `fd` (borrowed) of `size` bytes, of which
// nothing was read yet, read a window at a time.
Verdict ReadFireColumnsOwn(int fd, uint64_t size, FireColumns *columns,
                           OwnReadStats *stats = nullptr);

}  // namespace emberly::product::own_reader
