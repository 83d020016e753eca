// The data descriptors of an HDF4 file: its signature, the descriptor blocks
// walked within bounds, and the lookup of an element by tag and reference.
// Blocks that lie close together, as the library appends them between the
// elements they describe, are read in shared windows; a block far from the
// last is read alone, and not kept.
//
// A file whose descriptors the HDF4 library would refuse, or that this walk
// does not fully understand, is declined: a block that overlaps another or
// the signature (which also ends every cycle), a block or an element that
// reaches past the end of the file, a reference number 0, two descriptors of
// the same element.
#pragma once

#include <cstdint>
#include <vector>

#include "product/own_reader/file_bytes.h"
#include "product/own_reader/verdict.h"

namespace emberly::product::own_reader {

struct Descriptor {
  uint16_t tag = 0;
  uint16_t ref = 0;
  int32_t offset = 0;
  int32_t length = 0;
};

// The library marks an element that has a descriptor but no data yet with
// offset and length -1.
inline bool HasNoData(const Descriptor &d) { return d.offset == -1 && d.length == -1; }

// The tag of an element stored as a special element (linked blocks,
// compressed, ...) is its plain tag with bit 14 set.
inline bool IsSpecialTag(uint16_t tag) { return (tag & 0x8000) == 0 && (tag & 0x4000) != 0; }
inline uint16_t BaseTag(uint16_t tag) {
  return (tag & 0x8000) == 0 ? static_cast<uint16_t>(tag & ~0x4000) : tag;
}

struct Descriptors {
  std::vector<Descriptor> list;  // in file order, empty slots left out
  // A hash table of (base tag, ref): each slot 0 when empty, else the key in
  // its high half and a position in `list` plus one in its low half. Its
  // size is a power of two, and no key lies more than `probes` slots past
  // its own (DescriptorSlot).
  std::vector<uint64_t> slots;
  uint32_t probes = 0;
  // Where keys crowd together farther than any file the library writes
  // (whose references spread evenly over the table), `slots` holds instead
  // the keys over their positions, sorted: no file costs more than a search
  // in that order per lookup.
  bool sorted = false;
  // Positions in `list` of the vgroups and vdata headers, plain or not, and
  // of the number types, which the SD model reads first.
  std::vector<uint32_t> vsets;
  std::vector<uint32_t> number_types;
  uint32_t linked = 0;  // descriptors of block tables and linked blocks
  uint64_t blocks = 0;  // descriptor blocks visited, also by a walk declined
};

// The slot of the hash table of `slots` slots where the key of (tag, ref)
// is looked for first.
uint32_t DescriptorSlot(uint16_t tag, uint16_t ref, std::size_t slots);

// Checks the signature and reads every descriptor block.
Verdict LoadDescriptors(FileBytes &file, Descriptors *out);

// The descriptor of the element (tag, ref), whether it is stored plain or
// special; null when there is none.
const Descriptor *FindDescriptor(const Descriptors &descriptors, uint16_t tag, uint16_t ref);

// The same, but only for an element stored plain that has data.
const Descriptor *FindPlainData(const Descriptors &descriptors, uint16_t tag, uint16_t ref);

}  // namespace emberly::product::own_reader
