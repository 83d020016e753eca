// The raw bytes of a written HDF4 file, for tests that damage it.
#include "hdf_bytes.h"

#include <gtest/gtest.h>
#include <mfhdf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace hdf_bytes {

// Loads and stores a whole HDF4 file as a byte vector and reads or rewrites its big-endian fields
// in place. Descriptors walks the file once and notes where each entry lies; the lookups and the
// shuffle all start from that list, while RefsOf also asks the library about the same file on
// disk. Positions index the vector unchecked, so these helpers need a well-formed file, before a
// test damages it.
Bytes Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Write(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
  return static_cast<bool>(out);
}

uint16_t Get16(const Bytes &b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t Get32(const Bytes &b, std::size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
void Put16(Bytes &b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(Bytes &b, std::size_t at, uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<Descriptor> Descriptors(const Bytes &b) {
  std::vector<Descriptor> all;
  // A block holds a 2-byte count, the 4-byte offset of the next block (0 in the last) and then
  // 12-byte entries. The first block follows the 4-byte magic number, so its entry 2 lies at 4 + 6
  // + 24 = 34.
  for (std::size_t block = 4; block != 0; block = Get32(b, block + 2)) {
    const uint16_t count = Get16(b, block);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = block + 6 + 12 * i;
      all.push_back({Get16(b, at), Get16(b, at + 2), Get32(b, at + 4), Get32(b, at + 8), at});
    }
  }
  return all;
}

Descriptor Find(const Bytes &b, uint16_t tag, uint16_t ref) {
  // Bit 0x4000 marks a special element; it is masked off the stored tag only, so callers pass the
  // plain tag.
  for (const Descriptor &d : Descriptors(b))
    if ((d.tag & ~0x4000) == tag && d.ref == ref) return d;
  // The failure is not fatal: the test runs on with an all-zero descriptor.
  ADD_FAILURE() << "no descriptor " << tag << "/" << ref;
  return {};
}

void ShuffleDescriptors(Bytes &b, uint32_t seed) {
  const std::vector<Descriptor> all = Descriptors(b);
  std::vector<Bytes> entries;
  for (const Descriptor &d : all) {
    const auto at = b.begin() + static_cast<long>(d.at);
    entries.emplace_back(at, at + 12);
  }
  // The entries were copied out first, so writing one slot cannot spoil another; block headers
  // stay put.
  std::shuffle(entries.begin(), entries.end(), std::mt19937(seed));
  for (std::size_t i = 0; i < all.size(); ++i)
    std::copy(entries[i].begin(), entries[i].end(), b.begin() + static_cast<long>(all[i].at));
}

DatasetRefs RefsOf(const std::string &path, const Bytes &b, const char *name) {
  const int32 sd_id = SDstart(path.c_str(), DFACC_READ);
  const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, name));
  const auto group = static_cast<uint16>(SDidtoref(sds));
  SDendaccess(sds);
  SDend(sd_id);
  DatasetRefs refs;
  const Descriptor ndg = Find(b, DFTAG_NDG, group);
  // The group's data is a run of 4-byte pairs, tag then reference.
  for (uint32_t i = 0; i < ndg.length; i += 4) {
    const uint16_t tag = Get16(b, ndg.offset + i);
    const uint16_t ref = Get16(b, ndg.offset + i + 2);
    if (tag == DFTAG_NT) refs.number_type = ref;
    if (tag == DFTAG_SD) refs.data = ref;
  }
  return refs;
}

Descriptor VariableVgroup(const Bytes &b, const std::string &name) {
  for (const Descriptor &d : Descriptors(b)) {
    if (d.tag != DFTAG_VG) continue;
    const std::size_t members = Get16(b, d.offset);
    // After the member count come 2 bytes of tag and 2 of reference per member, then the name's
    // length: with 3 members it lies at offset + 14 and the name at offset + 16.
    const std::size_t at = d.offset + 2 + 4 * members;
    const std::string found(b.begin() + static_cast<long>(at + 2),
                            b.begin() + static_cast<long>(at + 2 + Get16(b, at)));
    // The class name's six characters end nine bytes before the element's end.
    const std::string tail(b.begin() + static_cast<long>(d.offset + d.length - 15),
                           b.begin() + static_cast<long>(d.offset + d.length - 9));
    if (found == name && tail == "Var0.0") return d;
  }
  ADD_FAILURE() << "no variable " << name;
  return {};
}

}  // namespace hdf_bytes
