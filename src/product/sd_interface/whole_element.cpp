// A dataset's values read as one whole data element.
#define DATAINFO_MASTER  // declares the data-location functions
#include "product/sd_interface/whole_element.h"

#include <mfhdf.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "product/sd_interface/guards.h"

namespace emberly::product::sd_interface {

namespace {

// A numeric data group is a list of (tag, ref) pairs; no dataset's has many.
constexpr int32 kLongestGroup = 4096;

// The reference of the one scientific data element in the dataset's numeric
// data group; 0 when there is none, or more than one.
uint16 DataRef(int32 file_id, int32 sds_id) {
  const int32 group_ref = SDidtoref(sds_id);
  if (group_ref == FAIL || group_ref <= 0 || group_ref > 0xffff) return 0;
  const auto ref = static_cast<uint16>(group_ref);
  const int32 length = Hlength(file_id, DFTAG_NDG, ref);
  if (length <= 0 || length > kLongestGroup || length % 4 != 0) return 0;
  std::vector<uint8> group(static_cast<std::size_t>(length));
  if (Hgetelement(file_id, DFTAG_NDG, ref, group.data()) != length) return 0;
  uint16 data = 0;
  for (std::size_t i = 0; i < group.size(); i += 4) {
    if (((group[i] << 8) | group[i + 1]) != DFTAG_SD) continue;
    if (data != 0) return 0;
    data = static_cast<uint16>((group[i + 2] << 8) | group[i + 3]);
  }
  return data;
}

// True when the element (DFTAG_SD, data_ref) lies in exactly the blocks the
// SD interface locates for the dataset.
bool SameBlocks(int32 file_id, int32 sds_id, uint16 data_ref) {
  const intn count = SDgetdatainfo(sds_id, nullptr, 0, 0, nullptr, nullptr);
  if (count <= 0 ||
      HDgetdatainfo(file_id, DFTAG_SD, data_ref, nullptr, 0, 0, nullptr, nullptr) != count)
    return false;
  const auto n = static_cast<std::size_t>(count);
  std::vector<int32> offsets(n), lengths(n), element_offsets(n), element_lengths(n);
  return SDgetdatainfo(sds_id, nullptr, 0, static_cast<uintn>(count), offsets.data(),
                       lengths.data()) == count &&
         HDgetdatainfo(file_id, DFTAG_SD, data_ref, nullptr, 0, static_cast<uintn>(count),
                       element_offsets.data(), element_lengths.data()) == count &&
         offsets == element_offsets && lengths == element_lengths;
}

// Reads `length` bytes from the start of the open element: a plain element
// in one Hread, linked blocks one block to an Hread, so that a block never
// written or shorter than its share, which the library reads as zeros and
// miscounts, shows as a short read.
bool ReadPieces(int32 access, int16 special, int32 length, uint8 *out) {
  if (special == 0) return Hread(access, length, out) == length;
  int32 total = 0, first = 0, block = 0, per_table = 0;
  if (HDinqblockinfo(access, &total, &first, &block, &per_table) == FAIL || first <= 0 ||
      block <= 0)
    return false;
  for (int32 done = 0, piece = first; done < length; done += piece, piece = block) {
    piece = std::min(piece, length - done);
    if (Hread(access, piece, out + done) != piece) return false;
  }
  return true;
}

// Whether SDreaddata reads the first and the last value alike: a dataset
// whose description the library took from another (a variable without a
// number type of its own) reads otherwise through it.
bool SameAsSingleReads(int32 sds_id, int32 count, int32 value_size, const uint8 *values) {
  std::vector<uint8> value(static_cast<std::size_t>(value_size));
  for (int32 at : {int32{0}, count - 1}) {
    int32 start = at, edge = 1;
    if (SDreaddata(sds_id, &start, nullptr, &edge, value.data()) == FAIL ||
        !std::equal(value.begin(), value.end(),
                    values + static_cast<std::size_t>(at) * value.size()))
      return false;
  }
  return true;
}

}  // namespace

WholeRead ReadWholeElement(int32 sd_id, int32 sds_id, int32 count, int32 type, void *destination) {
  const int32 value_size = DFKNTsize(type);
  if (count <= 0 || value_size <= 0) return WholeRead::kDeclined;
  const int64_t needed = static_cast<int64_t>(count) * value_size;
  if (needed > INT32_MAX) return WholeRead::kDeclined;

  uint16 name_length = 0;
  if (SDgetnamelen(sd_id, &name_length) == FAIL) return WholeRead::kDeclined;
  std::string path(static_cast<std::size_t>(name_length) + 1, '\0');
  if (SDgetfilename(sd_id, &path[0]) != name_length) return WholeRead::kDeclined;
  path.resize(name_length);

  // The library hands back the file it already has open under this name.
  HFileGuard file(Hopen(path.c_str(), DFACC_READ, 0));
  if (file.get() == FAIL) return WholeRead::kDeclined;
  const uint16 data_ref = DataRef(file.get(), sds_id);
  if (data_ref == 0) return WholeRead::kDeclined;

  HAccessGuard access(Hstartread(file.get(), DFTAG_SD, data_ref));
  if (access.get() == FAIL) return WholeRead::kDeclined;
  int32 length = 0;
  int16 special = 0;
  if (Hinquire(access.get(), nullptr, nullptr, nullptr, &length, nullptr, nullptr, nullptr,
               &special) == FAIL)
    return WholeRead::kDeclined;
  if ((special != 0 && special != SPECIAL_LINKED) || length < needed) return WholeRead::kDeclined;
  if (!SameBlocks(file.get(), sds_id, data_ref)) return WholeRead::kDeclined;

  // The values are read into the destination, which ReadSDS's checks have
  // cleared for writing, and converted there: in the file and in memory they
  // have the same size.
  auto *values = static_cast<uint8 *>(destination);
  if (!ReadPieces(access.get(), special, static_cast<int32>(needed), values) ||
      DFKconvert(values, values, type, count, DFACC_READ, 0, 0) == FAIL ||
      !SameAsSingleReads(sds_id, count, value_size, values))
    return WholeRead::kDeclined;
  return WholeRead::kRead;
}

}  // namespace emberly::product::sd_interface
