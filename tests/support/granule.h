// Writes small product granules through the HDF4 write API, for tests,
// benchmarks and the sample files of the quick start.
//
// A granule is built as plain data (datasets and global attributes), changed
// as a test needs, then written. The default builder gives the structure of a
// real MODIS Level-2 fire granule: two compressed swath arrays, the "FP_*"
// columns on one shared unlimited dimension, numeric global attributes and the
// two ECS metadata texts.
#pragma once

#include <mfhdf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fire.h"

namespace granule {

struct Attribute {
  std::string name;
  int32 type = DFNT_CHAR8;
  int32 count = 0;
  std::vector<uint8_t> bytes;
};

struct Dataset {
  std::string name;
  int32 type = DFNT_FLOAT32;
  std::vector<int32> dims;             // dims[0] is the record count of an unlimited dataset
  bool scalar = false;                 // rank 0: no dims, and bytes holds its one value
  std::vector<uint8_t> bytes;          // the values in native layout; empty: nothing is written
  bool written = true;                 // false: created only, without a data element
  std::vector<std::string> dim_names;  // library defaults where empty
  bool unlimited = false;              // first dimension is the shared fire-pixel dimension
  bool compressed = false;             // deflate, as the swath arrays of real granules
  int32 block_size = 0;              // bytes per linked block of an unlimited dataset; 0: library's
  std::vector<int32> chunk_lengths;  // chunked storage of these chunk lengths when non-empty
  std::string external_file;         // the data kept in this file beside the granule when non-empty
  int32 first_record = 0;  // an unlimited dataset written from this record on, those before filled
  // A one-dimensional unlimited dataset written this many records at a time,
  // after every dataset is created, its pieces and those of the others so
  // written in one shuffled order (Granule::piece_seed): as a writer that
  // fills its columns out of order scatters their linked blocks through the
  // file. 0: in one write.
  int32 piece_records = 0;
  std::vector<Attribute> attributes;  // the dataset's own
};

struct Granule {
  std::vector<Dataset> datasets;
  std::vector<Attribute> attributes;
  // Data descriptors per block of the new file, each block appended where
  // the file ends once the one before is full; 0: what SDstart makes
  // (blocks of 200 in HDF4 4.2).
  int16 descriptors_per_block = 0;
  // False: the library writes no fill values (SDsetfillmode with SD_NOFILL).
  bool fill = true;
  uint32_t piece_seed = 0;  // the order of the pieces of Dataset::piece_records
  // Empty vgroups and vdatas of one int32 record, this many of each, added
  // through the V interface once the datasets are written: the many small
  // objects some writers keep beside the datasets.
  int32 small_objects = 0;

  // Null when there is no such dataset.
  Dataset *Find(const std::string &name);
  // Removes the dataset or attribute of that name, if there is one.
  void Remove(const std::string &name);
  void RemoveAttribute(const std::string &name);
  // Puts `dataset` in place of the one of the same name, or adds it.
  void Put(Dataset dataset);
};

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T> &values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A one-dimensional dataset; on the shared unlimited dimension by default.
template <typename T>
Dataset Column(const std::string &name, int32 type, const std::vector<T> &values,
               bool unlimited = true) {
  Dataset d;
  d.name = name;
  d.type = type;
  d.dims = {static_cast<int32>(values.size())};
  d.bytes = Bytes(values);
  d.unlimited = unlimited;
  return d;
}

// A dataset of rank 0 holding one value.
template <typename T>
Dataset Scalar(const std::string &name, int32 type, T value) {
  Dataset d;
  d.name = name;
  d.type = type;
  d.scalar = true;
  d.bytes = Bytes(std::vector<T>{value});
  return d;
}

// A fixed-size dataset of any shape, filled with `fill` bytes.
Dataset Array(const std::string &name, int32 type, std::vector<int32> dims, uint8_t fill = 0);

// An attribute of one number.
template <typename T>
Attribute NumberAttribute(const std::string &name, int32 type, T value) {
  Attribute a;
  a.name = name;
  a.type = type;
  a.count = 1;
  a.bytes = Bytes(std::vector<T>{value});
  return a;
}

// A character attribute holding `text` without a terminating NUL, as real
// granules store their metadata.
Attribute TextAttribute(const std::string &name, const std::string &text);

// An ODL-style metadata block of exactly `size` bytes.
std::string MetadataText(const std::string &group, std::size_t size);

enum class Names {
  kCurrent,  // "FP_latitude", "FP_longitude", "FP_T21", "FP_line"
  kPlain,    // the older "latitude", "longitude", "T21", "line"
};

struct Shape {
  int32 swath_lines = 4;  // lines of the two swath arrays
  int32 swath_samples = 1354;
  std::size_t core_metadata = 16 * 1024;
  std::size_t archive_metadata = 3 * 1024;
};

// A complete granule holding `fires`, in this order.
Granule FireGranule(const std::vector<Fire> &fires, Names names = Names::kCurrent,
                    const Shape &shape = Shape());

// Writes the granule as a new HDF4 file. Returns false, with a reason in
// `error` when given, if the library refused any step.
bool Write(const std::string &path, const Granule &granule, std::string *error = nullptr);

// Writes the granule's datasets as a classic netCDF file, which the SD
// interface reads too: each dataset on dimensions of its own, of the
// nearest netCDF type (unsigned bytes become netCDF's signed ones), without
// attributes. Returns false when it could not write the file.
bool WriteNetCdf(const std::string &path, const Granule &granule);

// Who may enter a TempDir.
enum class Reach {
  kOwner,  // under TMPDIR, else /tmp, and its owner's alone, as mkdtemp makes it
  // Under /tmp whatever TMPDIR says, and open to every user to enter: for
  // what a process of another user must reach, which a private TMPDIR, like
  // any folder that only its owner may enter, would hide.
  kEveryone,
};

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  explicit TempDir(Reach reach = Reach::kOwner);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace granule
