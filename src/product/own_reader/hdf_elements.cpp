// The bytes of one data element, plain or in linked blocks.
#include "product/own_reader/hdf_elements.h"

#include <hdf.h>

#include <algorithm>
#include <set>

#include "product/own_reader/big_endian.h"

namespace {

// int16 special code, int32 length, int32 block length, int32 blocks per
// table, uint16 reference of the first table.
constexpr uint64_t kLinkedHeader = 16;

Verdict OpenLinked(FileBytes &file, const Descriptors &descriptors, const Descriptor &header,
                   Element *out) {
  if (static_cast<uint64_t>(header.length) < kLinkedHeader)
    return Decline("special element header cut short");
  uint8_t h[kLinkedHeader];
  if (!file.Read(static_cast<uint64_t>(header.offset), kLinkedHeader, h))
    return Decline("special element header unreadable");
  if (Be16Signed(h) != SPECIAL_LINKED) return Decline("special element other than linked blocks");
  const int32_t length = Be32Signed(h + 2);
  const int32_t block = Be32Signed(h + 6);
  const int32_t per_table = Be32Signed(h + 10);
  const uint16_t first_table = Be16(h + 14);
  // The library divides by both.
  if (length < 0 || block <= 0 || per_table <= 0)
    return Decline("linked blocks of a length the library cannot use");
  out->length = static_cast<uint64_t>(length);
  out->block = static_cast<uint64_t>(block);
  out->blocks_per_table = static_cast<uint64_t>(per_table);

  // The library reads every table of the chain when it opens the element: a
  // table missing or shorter than its blocks, or a cycle, fails or never ends
  // there. A chain has at most as many tables as the file has descriptors.
  const uint64_t table_length = 2 + 2 * out->blocks_per_table;
  std::set<uint16_t> seen;
  for (uint16_t ref = first_table; ref != 0;) {
    if (!seen.insert(ref).second || out->tables.size() >= descriptors.list.size())
      return Decline("block tables in a cycle");
    const Descriptor *table = FindPlainData(descriptors, DFTAG_LINKED, ref);
    if (table == nullptr) return Decline("block table missing");
    if (static_cast<uint64_t>(table->length) < table_length)
      return Decline("block table shorter than its blocks");
    out->tables.push_back(table);
    uint8_t next[2];
    if (!file.Read(static_cast<uint64_t>(table->offset), 2, next))
      return Decline("block table unreadable");
    ref = Be16(next);
  }
  if (out->tables.empty()) return Decline("linked blocks without a block table");

  // The first block keeps the length it had when the element became linked.
  uint8_t first[2];
  if (!file.Read(static_cast<uint64_t>(out->tables[0]->offset) + 2, 2, first))
    return Decline("block table unreadable");
  if (Be16(first) == 0) {
    out->first_block = out->block;
  } else {
    const Descriptor *block0 = FindPlainData(descriptors, DFTAG_LINKED, Be16(first));
    if (block0 == nullptr) return Decline("first linked block missing");
    out->first_block = static_cast<uint64_t>(block0->length);
  }
  return out->first_block > 0 ? kGoOn : Decline("first linked block empty");
}

}  // namespace

Verdict OpenElement(FileBytes &file, const Descriptors &descriptors, uint16_t tag, uint16_t ref,
                    Element *out) {
  *out = Element();
  const Descriptor *d = FindDescriptor(descriptors, tag, ref);
  if (d == nullptr) return Decline("data element missing");
  if (HasNoData(*d)) return Decline("data element never written");
  out->descriptor = d;
  if (!IsSpecialTag(d->tag)) {
    out->length = static_cast<uint64_t>(d->length);
    return kGoOn;
  }
  out->linked = true;
  return OpenLinked(file, descriptors, *d, out);
}

Verdict ReadElement(FileBytes &file, const Descriptors &descriptors, const Element &element,
                    uint64_t length, uint8_t *out) {
  if (length > element.length) return Decline("data element shorter than its values");
  if (!element.linked)
    return file.Read(static_cast<uint64_t>(element.descriptor->offset), length, out)
               ? kGoOn
               : Decline("data element unreadable");

  // As the library reads from the start: the first block, then whole blocks,
  // table after table.
  uint64_t table = 0;
  uint64_t slot = 0;
  uint64_t block_length = element.first_block;
  while (length > 0) {
    const uint64_t part = std::min(block_length, length);
    uint8_t ref_bytes[2];
    if (!file.Read(static_cast<uint64_t>(element.tables[table]->offset) + 2 + 2 * slot, 2,
                   ref_bytes))
      return Decline("block table unreadable");
    // A block never written reads as zeros in the library, which then
    // miscounts what it read.
    const Descriptor *block = FindPlainData(descriptors, DFTAG_LINKED, Be16(ref_bytes));
    if (block == nullptr) return Decline("linked block never written");
    if (static_cast<uint64_t>(block->length) < part)
      return Decline("linked block shorter than its share");
    if (!file.Read(static_cast<uint64_t>(block->offset), part, out))
      return Decline("linked block unreadable");
    out += part;
    length -= part;
    if (length > 0 && ++slot >= element.blocks_per_table) {
      slot = 0;
      if (++table >= element.tables.size()) return Decline("linked blocks past the last table");
    }
    block_length = element.block;
  }
  return kGoOn;
}
