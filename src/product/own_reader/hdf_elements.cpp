// The bytes of one data element, plain or in linked blocks.
#include "product/own_reader/hdf_elements.h"

#include <algorithm>

#include "product/own_reader/big_endian.h"
#include "product/own_reader/hdf_constants.h"

namespace emberly::product::own_reader {

namespace {

// int16 special code, int32 length, int32 block length, int32 blocks per
// table, uint16 reference of the first table.
constexpr uint64_t kLinkedHeader = 16;
// The library writes a linked element's header, its first block table (of
// 128 blocks unless told otherwise) and its first block one after another:
// one window reads them together, with the values the caller will read
// where they are few.
constexpr uint64_t kUsualTable = 2 + 2 * 128;
constexpr uint64_t kFewValues = 4 * 1024;
// The spans of an element are read this many at a time, at most.
constexpr std::size_t kSpansAtOnce = 4096;

uint64_t TableLength(const Element &e) { return 2 + 2 * e.blocks_per_table; }

Verdict OpenLinked(FileBytes &file, const Descriptors &descriptors, const Descriptor &header,
                   uint64_t ahead, Element *out) {
  if (static_cast<uint64_t>(header.length) < kLinkedHeader)
    return Decline("special element header cut short");
  const uint64_t window = kLinkedHeader + kUsualTable + (ahead <= kFewValues ? ahead : 0);
  const uint8_t *h = file.View(static_cast<uint64_t>(header.offset), kLinkedHeader, window);
  if (h == nullptr) return Decline("special element header unreadable");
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
  // there. A chain of distinct tables is no longer than the file has block
  // tables and blocks; a cycle is found sooner, within twice its length and
  // what leads to it (Brent's method: the chain is compared with a table
  // taken from it at each power of two).
  const uint64_t table_length = TableLength(*out);
  uint64_t tables_length = 0;  // tables written apart fit in the file
  uint16_t taken = 0;
  uint64_t power = 1, since = 0;
  for (uint16_t ref = first_table; ref != 0;) {
    if (ref == taken || out->tables.size() >= descriptors.linked)
      return Decline("block tables in a cycle");
    if (++since == power) {
      taken = ref;
      power *= 2;
      since = 0;
    }
    const Descriptor *table = FindPlainData(descriptors, DFTAG_LINKED, ref);
    if (table == nullptr) return Decline("block table missing");
    if (static_cast<uint64_t>(table->length) < table_length)
      return Decline("block table shorter than its blocks");
    tables_length += table_length;
    if (tables_length > file.size()) return Decline("block tables longer than the file");
    out->tables.push_back(table);
    const uint8_t *next = file.View(static_cast<uint64_t>(table->offset), 2, table_length);
    if (next == nullptr) return Decline("block table unreadable");
    ref = Be16(next);
  }
  if (out->tables.empty()) return Decline("linked blocks without a block table");

  // The first block keeps the length it had when the element became linked.
  const uint8_t *first = file.View(static_cast<uint64_t>(out->tables[0]->offset) + 2, 2);
  if (first == nullptr) return Decline("block table unreadable");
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
                    Element *out, uint64_t ahead) {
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
  return OpenLinked(file, descriptors, *d, ahead, out);
}

Verdict ReadElement(FileBytes &file, const Descriptors &descriptors, const Element &element,
                    uint64_t length, uint8_t *out) {
  if (length > element.length) return Decline("data element shorter than its values");
  if (!element.linked)
    return file.Read(static_cast<uint64_t>(element.descriptor->offset), length, out)
               ? kGoOn
               : Decline("data element unreadable");

  // As the library reads from the start: the first block, then whole blocks,
  // table after table; the blocks are checked first, then read together.
  std::vector<Span> spans;
  spans.reserve(
      static_cast<std::size_t>(std::min<uint64_t>(kSpansAtOnce, length / element.block + 2)));
  uint64_t block_length = element.first_block;
  for (std::size_t table = 0; length > 0; ++table) {
    if (table >= element.tables.size()) return Decline("linked blocks past the last table");
    const uint64_t refs_at = static_cast<uint64_t>(element.tables[table]->offset) + 2;
    for (uint64_t slot = 0; slot < element.blocks_per_table && length > 0;) {
      // The references of the blocks read next, no more than one batch of
      // spans takes: reading the spans may let go of what is held, and a
      // table viewed whole again after each batch would be read as many
      // times as it has batches. The table's rest that is wanted is read
      // with them, once.
      const uint64_t left = element.blocks_per_table - slot;
      const uint64_t wanted = std::min(left, length / element.block + 1);
      const uint64_t batch = std::min<uint64_t>(wanted, kSpansAtOnce - spans.size());
      const uint8_t *refs = file.ViewOnce(refs_at + 2 * slot, 2 * batch, 2 * wanted);
      if (refs == nullptr) return Decline("block table unreadable");
      for (uint64_t i = 0; i < batch && length > 0; ++i, ++slot) {
        const uint64_t part = std::min(block_length, length);
        // A block never written reads as zeros in the library, which then
        // miscounts what it read.
        const Descriptor *block = FindPlainData(descriptors, DFTAG_LINKED, Be16(refs + 2 * i));
        if (block == nullptr) return Decline("linked block never written");
        if (static_cast<uint64_t>(block->length) < part)
          return Decline("linked block shorter than its share");
        spans.push_back({static_cast<uint64_t>(block->offset), part, out});
        out += part;
        length -= part;
        block_length = element.block;
      }
      if (spans.size() == kSpansAtOnce || length == 0) {
        if (!file.ReadSpans(spans)) return Decline("linked block unreadable");
        spans.clear();
      }
    }
  }
  return kGoOn;
}

}  // namespace emberly::product::own_reader
