// The data descriptors of an HDF4 file.
#include "product/own_reader/hdf_descriptors.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "product/own_reader/big_endian.h"
#include "product/own_reader/hdf_constants.h"

namespace emberly::product::own_reader {

namespace {

constexpr uint8_t kSignature[4] = {0x0e, 0x03, 0x13, 0x01};
constexpr uint64_t kBlockHeader = 6;  // int16 count of descriptors, int32 offset of the next block
constexpr uint64_t kDescriptorSize = 12;
// The library reads the version element into a buffer of this size.
constexpr int32_t kVersionLength = 92;
// The library appends a descriptor block where the file ends when the one
// before is full, so blocks lie between the elements they describe. Where
// the last two lay this close together, the next few likely follow as
// closely: one window reads the next 8 such spacings, up to 16 KiB. Farther
// apart, each block is read alone: the bytes between would cost more than
// the calls they save. The first window holds the first block, of 16 or 200
// descriptors.
constexpr uint64_t kNearBlocks = 2 * 1024;
constexpr uint64_t kWindowSpacings = 8;
constexpr uint64_t kLongestBlocksWindow = 16 * 1024;
constexpr uint64_t kFirstWindow = 4 * 1024;
// A chain longer than a granule's own (columns appended in many linked
// blocks, each with its descriptor) is read in windows of up to 64 KiB where
// its blocks lie up to 8 KiB apart, the bytes between read with them and let
// go: farther apart, the bytes between cost more than the calls they save.
// Where blocks lie this close most pages of the file hold one, so the page
// cache (and a cold disk) brings in most of the file anyway: the windows
// cost no more time than the calls they save, cold or warm (bench/README.md).
// A chain of a granule's own length keeps the narrower windows: for it the
// larger buffer costs more in fresh pages than the calls it saves.
constexpr uint64_t kLongChain = 128;
constexpr uint64_t kSpreadBlocks = 8 * 1024;
constexpr uint64_t kSpreadSpacings = 16;
constexpr uint64_t kLongestSpreadWindow = 64 * 1024;

// Room made ahead for as many descriptors as a granule holds.
constexpr std::size_t kDescriptorsAhead = 2048;

uint32_t Key(uint16_t tag, uint16_t ref) {
  return (static_cast<uint32_t>(BaseTag(tag)) << 16) | ref;
}

uint32_t Slot(uint32_t key, std::size_t slots) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) &
         static_cast<uint32_t>(slots - 1);
}

// No key of a file the library writes lies nearly this far past its slot.
// Keys chosen to crowd together would make filling the table and looking up
// a key cost as many probes as there are keys: such a file is indexed by
// sorting instead.
constexpr uint32_t kMostProbes = 64;

struct Extent {
  uint64_t begin;
  uint64_t end;
};

// The extents of the descriptor blocks, and of the signature, checked for
// overlap as the chain is walked, so that a chain that returns into itself is
// refused at its first return, in whatever order its blocks lie: a block
// after every one before it, as the library appends them, costs one
// comparison; any other a search among all those taken.
class Taken {
 public:
  Taken() : ordered_{{0, 4}} {}
  // False when the extent overlaps one taken before.
  bool Take(Extent e) {
    total_ += e.end - e.begin;
    if (e.begin >= last_end_) {
      ordered_.push_back(e);
      last_end_ = e.end;
      return true;
    }
    if (Overlaps(e)) return false;
    others_.emplace(e.begin, e.end);
    return true;
  }
  // The bytes of the blocks and the signature.
  uint64_t Total() const { return total_; }

 private:
  bool Overlaps(Extent e) const {
    // The first of each kind that begins after `e` begins, and the one before.
    const auto after = std::upper_bound(ordered_.begin(), ordered_.end(), e.begin,
                                        [](uint64_t b, const Extent &t) { return b < t.begin; });
    if (after != ordered_.end() && after->begin < e.end) return true;
    if (after != ordered_.begin() && std::prev(after)->end > e.begin) return true;
    const auto other = others_.upper_bound(e.begin);
    if (other != others_.end() && other->first < e.end) return true;
    return other != others_.begin() && std::prev(other)->second > e.begin;
  }

  // Those taken after all before them, in file order: no allocation for
  // each block of a chain the library wrote.
  std::vector<Extent> ordered_;
  std::map<uint64_t, uint64_t> others_;  // the rest, begin to end
  uint64_t last_end_ = 4;                // the end of the last in file order
  uint64_t total_ = 4;
};

bool WithinFile(const Descriptor &d, uint64_t file_size) {
  if (HasNoData(d)) return true;
  if (d.offset < 0 || d.length < 0) return false;
  return static_cast<uint64_t>(d.offset) + static_cast<uint64_t>(d.length) <= file_size;
}

// Sorts the keys over their positions; false when two descriptors are of
// one element.
bool IndexSorted(Descriptors *d) {
  d->sorted = true;
  d->probes = 0;
  d->slots.resize(d->list.size());
  for (uint32_t i = 0; i < d->list.size(); ++i)
    d->slots[i] = (static_cast<uint64_t>(Key(d->list[i].tag, d->list[i].ref)) << 32) | i;
  std::sort(d->slots.begin(), d->slots.end());
  for (std::size_t i = 1; i < d->slots.size(); ++i)
    if (d->slots[i] >> 32 == d->slots[i - 1] >> 32) return false;
  return true;
}

// Fills the hash table; false when two descriptors are of one element.
bool Index(Descriptors *d) {
  // At most two thirds full.
  std::size_t slots = 64;
  while (2 * slots < 3 * d->list.size()) slots *= 2;
  d->slots.assign(slots, 0);
  const auto mask = static_cast<uint32_t>(slots - 1);
  for (uint32_t i = 0; i < d->list.size(); ++i) {
    const uint32_t key = Key(d->list[i].tag, d->list[i].ref);
    uint32_t s = Slot(key, slots);
    uint32_t probes = 0;
    for (; d->slots[s] != 0; s = (s + 1) & mask) {
      if (d->slots[s] >> 32 == key) return false;
      if (++probes > kMostProbes) return IndexSorted(d);
    }
    d->probes = std::max(d->probes, probes);
    d->slots[s] = (static_cast<uint64_t>(key) << 32) | (i + 1);
  }
  return true;
}

}  // namespace

Verdict LoadDescriptors(FileBytes &file, Descriptors *out) {
  *out = Descriptors();
  const uint8_t *signature = file.View(0, 4, kFirstWindow);
  if (signature == nullptr || std::memcmp(signature, kSignature, 4) != 0)
    return Decline("no HDF4 signature");

  // Blocks that do not overlap each other or the signature: any overlap, and
  // so any return of the chain into itself, is found at the block that makes
  // it, so the walk visits no more blocks than the file holds apart.
  Taken taken;
  out->list.reserve(kDescriptorsAhead);
  uint64_t offset = 4;
  uint64_t previous = 0;
  uint64_t previous_length = 0;
  const uint64_t read_before = file.bytes_read();
  for (;;) {
    // A window of blocks close together is held, for what lies between
    // them; a block read alone, or a window of a long chain's spread blocks,
    // is wanted once. A chain that weaves back and forth among its own
    // blocks would read the file again on every pass once the windows are
    // let go, and a short block read alone as long as the one before it
    // reads that one's length again: when the walk has read as much more
    // than the blocks hold as the file does, every block is read alone, as
    // far as the shortest block reaches and then to its own end, so that the
    // walk reads at most twice the file and one window.
    const bool windows = file.bytes_read() - read_before <= file.size() + taken.Total();
    const uint64_t spacing = offset > previous ? offset - previous : UINT64_MAX;
    const bool near = windows && spacing <= kNearBlocks;
    const bool spread = windows && !near && out->blocks > kLongChain && spacing <= kSpreadBlocks;
    const uint64_t window =
        near ? std::max(previous_length, std::min(kLongestBlocksWindow, kWindowSpacings * spacing))
        : spread
            ? std::max(previous_length, std::min(kLongestSpreadWindow, kSpreadSpacings * spacing))
        : windows ? previous_length
                  : kBlockHeader + kDescriptorSize;
    auto view = [&](uint64_t at, uint64_t length) {
      const uint64_t rest = window > at - offset ? window - (at - offset) : 0;
      return near ? file.View(at, length, rest) : file.ViewOnce(at, length, rest);
    };
    ++out->blocks;
    const uint8_t *header = view(offset, kBlockHeader);
    if (header == nullptr) return Decline("descriptor block header outside the file");
    const int16_t count = Be16Signed(header);
    const int32_t next = Be32Signed(header + 2);
    // The library calls such a block corrupt.
    if (count <= 0) return Decline("descriptor block of no descriptors");
    const uint64_t length = kBlockHeader + kDescriptorSize * static_cast<uint64_t>(count);
    if (!file.Contains(offset, length)) return Decline("descriptor block past the end of the file");
    if (!taken.Take({offset, offset + length}))
      return Decline("descriptor blocks overlap or return into themselves");

    const uint8_t *block = view(offset + kBlockHeader, length - kBlockHeader);
    if (block == nullptr) return Decline("descriptor block unreadable");
    for (int16_t i = 0; i < count; ++i) {
      const uint8_t *p = block + kDescriptorSize * static_cast<std::size_t>(i);
      const uint16_t tag = Be16(p);
      if (tag == DFTAG_NULL) continue;
      // Written in place: a copy through the stack would stall on each.
      Descriptor &d = out->list.emplace_back();
      d.tag = tag;
      d.ref = Be16(p + 2);
      d.offset = Be32Signed(p + 4);
      d.length = Be32Signed(p + 8);
      if (d.tag == DFTAG_WILDCARD || d.ref == 0) return Decline("descriptor of tag or ref 0");
      if (!WithinFile(d, file.size())) return Decline("element outside the file");
      const auto position = static_cast<uint32_t>(out->list.size() - 1);
      const uint16_t base = BaseTag(tag);
      if (base == DFTAG_VG || base == DFTAG_VH) out->vsets.push_back(position);
      if (tag == DFTAG_NT) out->number_types.push_back(position);
      out->linked += tag == DFTAG_LINKED;
    }
    if (next == 0) break;
    if (next < 0) return Decline("descriptor block at a negative offset");
    previous = offset;
    previous_length = length;
    offset = static_cast<uint64_t>(next);
  }
  // The library refuses a file with two descriptors of one element.
  if (!Index(out)) return Decline("two descriptors of one element");

  // The library reads the version element whole into a fixed buffer when it
  // opens the file.
  if (const Descriptor *version = FindDescriptor(*out, DFTAG_VERSION, 1)) {
    if (IsSpecialTag(version->tag) || HasNoData(*version) || version->length > kVersionLength)
      return Decline("version element the library cannot read");
  }
  return kGoOn;
}

uint32_t DescriptorSlot(uint16_t tag, uint16_t ref, std::size_t slots) {
  return Slot(Key(tag, ref), slots);
}

const Descriptor *FindDescriptor(const Descriptors &descriptors, uint16_t tag, uint16_t ref) {
  const std::vector<uint64_t> &slots = descriptors.slots;
  const uint32_t key = Key(tag, ref);
  if (descriptors.sorted) {
    const auto it = std::lower_bound(slots.begin(), slots.end(), uint64_t{key} << 32);
    return it == slots.end() || *it >> 32 != key ? nullptr
                                                 : &descriptors.list[static_cast<uint32_t>(*it)];
  }
  if (slots.empty()) return nullptr;
  const auto mask = static_cast<uint32_t>(slots.size() - 1);
  // A key lies no farther than the farthest past its slot.
  uint32_t s = Slot(key, slots.size());
  for (uint32_t probe = 0; probe <= descriptors.probes && slots[s] != 0;
       ++probe, s = (s + 1) & mask)
    if (slots[s] >> 32 == key) return &descriptors.list[static_cast<uint32_t>(slots[s]) - 1];
  return nullptr;
}

const Descriptor *FindPlainData(const Descriptors &descriptors, uint16_t tag, uint16_t ref) {
  const Descriptor *d = FindDescriptor(descriptors, tag, ref);
  return d == nullptr || IsSpecialTag(d->tag) || HasNoData(*d) ? nullptr : d;
}

}  // namespace emberly::product::own_reader
