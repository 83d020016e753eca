// The bytes of one data element, as the HDF4 library hands them out: a plain
// element where its descriptor points, or a linked-block element walked
// through its block tables. Every other special element (compressed,
// chunked, external, ...) is declined, and so is anything the library would
// read differently or not at all: a block table missing or cut short, a cycle
// of tables, a block that was never written, a block shorter than its share.
#pragma once

#include <cstdint>
#include <vector>

#include "product/own_reader/file_bytes.h"
#include "product/own_reader/hdf_descriptors.h"
#include "product/own_reader/verdict.h"

namespace emberly::product::own_reader {

struct Element {
  const Descriptor *descriptor = nullptr;
  bool linked = false;
  uint64_t length = 0;  // what the library reports as the element's length

  // Linked blocks only: the first block's length, every other block's, and
  // the block tables in the order the library follows them.
  uint64_t first_block = 0;
  uint64_t block = 0;
  uint64_t blocks_per_table = 0;
  std::vector<const Descriptor *> tables;
};

// Opens the element (tag, ref) as the library's Hstartread would, reading
// a linked element's header and all its block tables. `ahead`: how many of
// its bytes the caller will read next.
Verdict OpenElement(FileBytes &file, const Descriptors &descriptors, uint16_t tag, uint16_t ref,
                    Element *out, uint64_t ahead = 0);

// Copies the element's first `length` bytes (at most its length) into `out`.
Verdict ReadElement(FileBytes &file, const Descriptors &descriptors, const Element &element,
                    uint64_t length, uint8_t *out);

}  // namespace emberly::product::own_reader
