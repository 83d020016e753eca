// The data descriptors of an HDF4 file.
#include "product/own_reader/hdf_descriptors.h"

#include <hdf.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "product/own_reader/big_endian.h"

namespace {

constexpr uint8_t kSignature[4] = {0x0e, 0x03, 0x13, 0x01};
constexpr uint64_t kBlockHeader = 6;  // int16 count of descriptors, int32 offset of the next block
constexpr uint64_t kDescriptorSize = 12;
// The library reads the version element into a buffer of this size.
constexpr int32_t kVersionLength = 92;

uint32_t Key(uint16_t tag, uint16_t ref) {
  return (static_cast<uint32_t>(BaseTag(tag)) << 16) | ref;
}

struct Span {
  uint64_t begin;
  uint64_t end;
};

// True when no two spans share a byte.
bool Apart(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span &a, const Span &b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return false;
  return true;
}

bool WithinFile(const Descriptor &d, uint64_t file_size) {
  if (HasNoData(d)) return true;
  if (d.offset < 0 || d.length < 0) return false;
  return static_cast<uint64_t>(d.offset) + static_cast<uint64_t>(d.length) <= file_size;
}

}  // namespace

Verdict LoadDescriptors(FileBytes &file, Descriptors *out) {
  *out = Descriptors();
  uint8_t signature[4];
  if (!file.Read(0, 4, signature) || std::memcmp(signature, kSignature, 4) != 0)
    return Decline("no HDF4 signature");

  // Blocks that do not overlap each other or the signature: a cycle, or a
  // chain longer than the file could hold, is found by counting, and any
  // overlap by sorting once the chain has ended.
  std::vector<Span> taken = {{0, 4}};
  std::set<uint64_t> starts;
  const uint64_t most_blocks = file.size() / (kBlockHeader + kDescriptorSize) + 1;
  std::vector<uint8_t> block;
  uint64_t offset = 4;
  for (;;) {
    if (taken.size() > most_blocks || !starts.insert(offset).second)
      return Decline("descriptor blocks in a cycle");
    uint8_t header[kBlockHeader];
    if (!file.Read(offset, kBlockHeader, header))
      return Decline("descriptor block header outside the file");
    const int16_t count = Be16Signed(header);
    const int32_t next = Be32Signed(header + 2);
    // The library calls such a block corrupt.
    if (count <= 0) return Decline("descriptor block of no descriptors");
    const uint64_t length = kBlockHeader + kDescriptorSize * static_cast<uint64_t>(count);
    if (!file.Contains(offset, length)) return Decline("descriptor block past the end of the file");
    taken.push_back({offset, offset + length});

    block.resize(static_cast<std::size_t>(length - kBlockHeader));
    if (!file.Read(offset + kBlockHeader, block.size(), block.data()))
      return Decline("descriptor block unreadable");
    for (int16_t i = 0; i < count; ++i) {
      const uint8_t *p = block.data() + kDescriptorSize * static_cast<std::size_t>(i);
      Descriptor d;
      d.tag = Be16(p);
      d.ref = Be16(p + 2);
      d.offset = Be32Signed(p + 4);
      d.length = Be32Signed(p + 8);
      if (d.tag == DFTAG_NULL) continue;
      if (d.tag == DFTAG_WILDCARD || d.ref == 0) return Decline("descriptor of tag or ref 0");
      if (!WithinFile(d, file.size())) return Decline("element outside the file");
      out->list.push_back(d);
    }
    if (next == 0) break;
    if (next < 0) return Decline("descriptor block at a negative offset");
    offset = static_cast<uint64_t>(next);
  }
  if (!Apart(std::move(taken))) return Decline("descriptor blocks overlap");

  out->index.resize(out->list.size());
  for (uint32_t i = 0; i < out->index.size(); ++i) out->index[i] = i;
  std::sort(out->index.begin(), out->index.end(), [&](uint32_t a, uint32_t b) {
    return Key(out->list[a].tag, out->list[a].ref) < Key(out->list[b].tag, out->list[b].ref);
  });
  // The library refuses a file with two descriptors of one element.
  for (std::size_t i = 1; i < out->index.size(); ++i) {
    const Descriptor &a = out->list[out->index[i - 1]];
    const Descriptor &b = out->list[out->index[i]];
    if (Key(a.tag, a.ref) == Key(b.tag, b.ref)) return Decline("two descriptors of one element");
  }

  // The library reads the version element whole into a fixed buffer when it
  // opens the file.
  if (const Descriptor *version = FindDescriptor(*out, DFTAG_VERSION, 1)) {
    if (IsSpecialTag(version->tag) || HasNoData(*version) || version->length > kVersionLength)
      return Decline("version element the library cannot read");
  }
  return kGoOn;
}

const Descriptor *FindDescriptor(const Descriptors &descriptors, uint16_t tag, uint16_t ref) {
  const uint32_t key = Key(tag, ref);
  auto it = std::lower_bound(descriptors.index.begin(), descriptors.index.end(), key,
                             [&](uint32_t i, uint32_t k) {
                               return Key(descriptors.list[i].tag, descriptors.list[i].ref) < k;
                             });
  if (it == descriptors.index.end()) return nullptr;
  const Descriptor &d = descriptors.list[*it];
  return Key(d.tag, d.ref) == key ? &d : nullptr;
}

const Descriptor *FindPlainData(const Descriptors &descriptors, uint16_t tag, uint16_t ref) {
  const Descriptor *d = FindDescriptor(descriptors, tag, ref);
  return d == nullptr || IsSpecialTag(d->tag) || HasNoData(*d) ? nullptr : d;
}
