// The SD interface's view of an HDF4 file, built from the file's vgroups as
// SDstart builds it: the "CDF0.0" vgroup with the lowest reference, its
// dimensions ("Dim0.0", "UDim0.0") and their sizes, and its variables
// ("Var0.0"); and, for a variable looked up by name, its number type, rank,
// first dimension size and data element, exactly as SDnametoindex and
// SDgetinfo report them.
//
// Only what describes and locates the variables is read: the descriptor
// blocks, the vgroups, every vdata header, the dimensions' vdatas, every
// variable's number type and the data of a variable looked up. The
// attributes' values and the chunk tables of compressed arrays are never
// read, so damage confined to them goes unseen here although SDstart would
// refuse the file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "product/own_reader/file_bytes.h"
#include "product/own_reader/hdf_descriptors.h"
#include "product/own_reader/hdf_elements.h"
#include "product/own_reader/hdf_vsets.h"
#include "product/own_reader/verdict.h"

namespace emberly::product::own_reader {

struct SdDimension {
  std::string_view name;
  int32_t size = 0;  // 0: the unlimited dimension
};

struct SdVariable {
  std::size_t vgroup = 0;        // position in SdModel::vgroups
  uint32_t first_dimension = 0;  // position in SdModel::variable_dimensions
  uint32_t dimensions = 0;
  bool record = false;  // one of its dimension vgroups is unlimited
};

struct SdModel {
  Descriptors descriptors;
  std::vector<Vgroup> vgroups;             // every vgroup of the file, by reference
  std::vector<VdataHeader> vdata_headers;  // every vdata header, by reference
  std::vector<Member> members;             // of the vgroups
  std::vector<VdataField> fields;          // of the vdata headers
  Texts texts;                             // names and classes of both
  std::vector<SdDimension> dimensions;
  std::vector<uint32_t> variable_dimensions;  // positions in `dimensions`
  std::vector<SdVariable> variables;
};

// Builds the model of the file.
Verdict LoadSdModel(FileBytes &file, SdModel *out);

struct SdDataset {
  int32_t number_type = 0;
  int32_t rank = 0;
  int32_t length = 0;  // the first dimension's size
  bool has_data = false;
  Element data;
};

// Looks `name` up as SDnametoindex, then SDgetinfo, would: `*found` is false
// where SDnametoindex would fail, and `out` describes the dataset otherwise.
// A variable of rank 0 is declined. `values`: how many of its values the
// caller will read next.
Verdict FindSdDataset(FileBytes &file, const SdModel &model, const char *name, bool *found,
                      SdDataset *out, int32_t values = 0);

// Reads the first `count` values of a dataset found into `destination`, in
// this machine's byte order.
Verdict ReadSdValues(FileBytes &file, const SdModel &model, const SdDataset &dataset, int32_t count,
                     void *destination);

}  // namespace emberly::product::own_reader
