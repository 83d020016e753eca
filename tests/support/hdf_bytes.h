// The raw bytes of a written HDF4 file, for tests that damage a fixture at a
// chosen object: its descriptors found by walking the descriptor blocks, and
// the references of a dataset's parts found through the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hdf_bytes {

using Bytes = std::vector<uint8_t>;

Bytes Read(const std::string &path);
bool Write(const std::string &path, const Bytes &bytes);

uint16_t Get16(const Bytes &b, std::size_t at);
uint32_t Get32(const Bytes &b, std::size_t at);
void Put16(Bytes &b, std::size_t at, uint16_t v);
void Put32(Bytes &b, std::size_t at, uint32_t v);

// One data descriptor and where it lies itself.
struct Descriptor {
  uint16_t tag = 0, ref = 0;
  uint32_t offset = 0, length = 0;
  std::size_t at = 0;
};

std::vector<Descriptor> Descriptors(const Bytes &b);
// The descriptor of (tag, ref), plain or special; fails the test when there
// is none.
Descriptor Find(const Bytes &b, uint16_t tag, uint16_t ref);

// Puts the descriptors in another order among their slots, which the library
// reads alike: as a writer that reuses free slots lists elements out of
// file order.
void ShuffleDescriptors(Bytes &b, uint32_t seed);

// The references in the numeric data group of the dataset `name` of the file
// at `path`: its number type and its data.
struct DatasetRefs {
  uint16_t number_type = 0;
  uint16_t data = 0;
};
DatasetRefs RefsOf(const std::string &path, const Bytes &b, const char *name);

// The "Var0.0" vgroup of the dataset `name`.
Descriptor VariableVgroup(const Bytes &b, const std::string &name);

}  // namespace hdf_bytes
