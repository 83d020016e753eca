// Writes small product granules through the HDF4 write API.
#include "granule.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace granule {

// The scan stops at the first match. The pointer leads into `datasets`, so adding or removing a
// dataset can leave it dangling; use it before the vector changes.
Dataset *Granule::Find(const std::string &name) {
  for (Dataset &d : datasets)
    if (d.name == name) return &d;
  return nullptr;
}

// Erases whatever datasets carry the name and leaves the rest in their order; an unknown name
// changes nothing. Pointers obtained from Find before the call may no longer be valid.
void Granule::Remove(const std::string &name) {
  datasets.erase(std::remove_if(datasets.begin(), datasets.end(),
                                [&](const Dataset &d) { return d.name == name; }),
                 datasets.end());
}

void Granule::RemoveAttribute(const std::string &name) {
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const Attribute &a) { return a.name == name; }),
                   attributes.end());
}

// A replacement takes over the old dataset's position, so the order in which Write creates the
// datasets stays the same; a new name goes to the end.
void Granule::Put(Dataset dataset) {
  if (Dataset *old = Find(dataset.name))
    *old = std::move(dataset);
  else
    datasets.push_back(std::move(dataset));
}

// `fill` is a byte, not a value: 5 gives elements of 5 in a DFNT_UINT8 array but 0x05050505 in a
// DFNT_UINT32 one. A dimension of 0 leaves `bytes` empty, and WriteDataset then creates the
// dataset without writing data.
Dataset Array(const std::string &name, int32 type, std::vector<int32> dims, uint8_t fill) {
  Dataset d;
  d.name = name;
  d.type = type;
  std::size_t elements = 1;
  for (int32 n : dims) elements *= static_cast<std::size_t>(n);
  d.bytes.assign(elements * static_cast<std::size_t>(DFKNTsize(type)), fill);
  d.dims = std::move(dims);
  return d;
}

Attribute TextAttribute(const std::string &name, const std::string &text) {
  Attribute a;
  a.name = name;
  a.type = DFNT_CHAR8;
  a.count = static_cast<int32>(text.size());
  a.bytes.assign(text.begin(), text.end());
  return a;
}

std::string MetadataText(const std::string &group, std::size_t size) {
  std::string text =
      "\nGROUP                  = " + group + "\n\n  GROUPTYPE            = MASTERGROUP\n";
  // Adds numbered objects until the text reaches `size`; the resize at the end then sets the exact
  // length, whatever the last object overshot.
  for (int i = 0; text.size() < size; ++i) {
    text += "\n  OBJECT                 = PARAMETER" + std::to_string(i) +
            "\n    NUM_VAL              = 1\n    VALUE                = \"" +
            std::to_string(i * 7919 % 100000) + "\"\n  END_OBJECT             = PARAMETER" +
            std::to_string(i) + "\n";
  }
  text += "\nEND_GROUP              = " + group + "\n\nEND\n";
  text.resize(size, ' ');
  return text;
}

namespace {

// Calls `value` with each fire and its index and packs the results as a column. `T` must have the
// width of `type`, because Column copies the values as raw bytes.
template <typename T, typename F>
Dataset FireColumn(const std::string &name, int32 type, const std::vector<Fire> &fires, F value) {
  std::vector<T> values;
  values.reserve(fires.size());
  for (std::size_t i = 0; i < fires.size(); ++i) values.push_back(value(fires[i], i));
  return Column(name, type, values);
}

}  // namespace

// The order built here matters to callers that insert by position: the two swath arrays come
// first, then the columns, and the sixteen integer counts open the attributes. kPlain renames just
// the line, latitude, longitude and T21 columns; the others keep their "FP_" names.
Granule FireGranule(const std::vector<Fire> &fires, Names names, const Shape &shape) {
  const bool plain = names == Names::kPlain;
  Granule g;

  Dataset mask = Array("fire mask", DFNT_UINT8, {shape.swath_lines, shape.swath_samples}, 5);
  mask.compressed = true;
  mask.dim_names = {"number of scan lines", "pixels per scan line"};
  Dataset qa = Array("algorithm QA", DFNT_UINT32, {shape.swath_lines, shape.swath_samples});
  qa.compressed = true;
  qa.dim_names = mask.dim_names;
  g.datasets.push_back(std::move(mask));
  g.datasets.push_back(std::move(qa));

  const auto lines = std::max<int32>(shape.swath_lines, 1);
  g.datasets.push_back(FireColumn<int16>(
      plain ? "line" : "FP_line", DFNT_INT16, fires,
      [&](const Fire &, std::size_t i) { return static_cast<int16>(i % lines); }));
  g.datasets.push_back(FireColumn<int16>("FP_sample", DFNT_INT16, fires,
                                         [](const Fire &f, std::size_t) { return f.sample; }));
  g.datasets.push_back(FireColumn<float32>(plain ? "latitude" : "FP_latitude", DFNT_FLOAT32, fires,
                                           [](const Fire &f, std::size_t) { return f.latitude; }));
  g.datasets.push_back(FireColumn<float32>(plain ? "longitude" : "FP_longitude", DFNT_FLOAT32,
                                           fires,
                                           [](const Fire &f, std::size_t) { return f.longitude; }));
  g.datasets.push_back(FireColumn<float32>("FP_R2", DFNT_FLOAT32, fires,
                                           [](const Fire &, std::size_t) { return 0.25f; }));
  g.datasets.push_back(FireColumn<float32>(plain ? "T21" : "FP_T21", DFNT_FLOAT32, fires,
                                           [](const Fire &f, std::size_t) { return f.t21; }));
  // These columns need plausible floats, not physical ones: each holds the fire's t21 less 20, so
  // 320 gives 300 in all of them.
  for (const char *name :
       {"FP_T31", "FP_MeanT21", "FP_MeanT31", "FP_MeanDT", "FP_MAD_T21", "FP_MAD_T31", "FP_MAD_DT",
        "FP_MeanR2", "FP_MeanR7", "FP_SolZenAng", "FP_ViewZenAng", "FP_RelAzAng"})
    g.datasets.push_back(FireColumn<float32>(
        name, DFNT_FLOAT32, fires, [](const Fire &f, std::size_t) { return f.t21 - 20.0f; }));
  g.datasets.push_back(FireColumn<float32>("FP_power", DFNT_FLOAT32, fires,
                                           [](const Fire &f, std::size_t) { return f.power; }));
  for (const char *name : {"FP_AdjCloud", "FP_AdjWater", "FP_WinSize", "FP_NumValid"})
    g.datasets.push_back(FireColumn<uint8>(name, DFNT_UINT8, fires,
                                           [](const Fire &, std::size_t) { return uint8(3); }));
  g.datasets.push_back(FireColumn<uint8>("FP_confidence", DFNT_UINT8, fires,
                                         [](const Fire &f, std::size_t) { return f.confidence; }));
  // The index is narrowed to 16 bits, so these values tell fires apart by position only up to
  // index 32767.
  for (const char *name : {"FP_CMG_row", "FP_CMG_col"})
    g.datasets.push_back(FireColumn<int16>(name, DFNT_INT16, fires,
                                           [](const Fire &, std::size_t i) { return int16(i); }));

  // The one count that follows `fires`; the counts after it are a constant 1000.
  g.attributes.push_back(
      NumberAttribute<int32>("FirePix", DFNT_INT32, static_cast<int32>(fires.size())));
  for (const char *name :
       {"MissingPix", "LandPix", "WaterPix", "WaterAdjacentFirePix", "CloudAdjacentFirePix",
        "UnknownPix", "LandCloudPix", "WaterCloudPix", "GlintPix", "GlintRejectedPix", "CoastPix",
        "CoastRejectedPix", "SunGlintPix", "DesertBoundaryPix", "ClearLandPix"})
    g.attributes.push_back(NumberAttribute<int32>(name, DFNT_INT32, 1000));
  for (const char *name : {"Cloud Fraction", "Water Fraction", "Night Fraction", "Scan Angle",
                           "Solar Zenith Mean", "Pixel Resolution"})
    g.attributes.push_back(NumberAttribute<float32>(name, DFNT_FLOAT32, 0.5f));
  g.attributes.push_back(TextAttribute("Satellite", "Terra"));
  g.attributes.push_back(TextAttribute("Processing Collection", "061"));
  g.attributes.push_back(TextAttribute("Algorithm Version", "6.1.0"));
  g.attributes.push_back(
      TextAttribute("CoreMetadata.0", MetadataText("INVENTORYMETADATA", shape.core_metadata)));
  g.attributes.push_back(
      TextAttribute("ArchiveMetadata.0", MetadataText("ARCHIVEDMETADATA", shape.archive_metadata)));
  g.attributes.push_back(TextAttribute("StructMetadata.0", "END\n"));
  return g;
}

namespace {

// Returns false so that a caller can record the reason and give up in one expression; a null
// `error` drops the reason.
bool Fail(std::string *error, const std::string &what) {
  if (error) *error = what;
  return false;
}

// `id` may be the file's SD identifier or a dataset's: Write uses it for global attributes,
// WriteDataset for a dataset's own.
bool SetAttribute(int32 id, const Attribute &a) {
  return SDsetattr(id, a.name.c_str(), a.type, a.count, a.bytes.data()) != FAIL;
}

// Must run before the dataset's first write, since it decides how the data element is stored.
// Chunked storage returns early: its compression is part of the chunk definition rather than a
// separate SDsetcompress call, and `external_file` is not looked at.
bool SetStorage(int32 sds, const Dataset &d, const std::string &folder) {
  if (!d.chunk_lengths.empty()) {
    HDF_CHUNK_DEF chunks;
    std::memset(&chunks, 0, sizeof chunks);
    // HDF_CHUNK_DEF is a union whose members all start with the chunk lengths, so filling them
    // through `comp` serves uncompressed chunks too. The bound is the size of the library's array.
    for (std::size_t i = 0; i < d.chunk_lengths.size() && i < H4_MAX_VAR_DIMS; ++i)
      chunks.comp.chunk_lengths[i] = d.chunk_lengths[i];
    int32 flags = HDF_CHUNK;
    if (d.compressed) {
      chunks.comp.comp_type = COMP_CODE_DEFLATE;
      chunks.comp.cinfo.deflate.level = 6;
      flags |= HDF_COMP;
    }
    return SDsetchunk(sds, chunks, flags) != FAIL;
  }
  if (d.compressed) {
    comp_info info;
    info.deflate.level = 6;
    if (SDsetcompress(sds, COMP_CODE_DEFLATE, &info) == FAIL) return false;
  }
  if (!d.external_file.empty()) {
    const std::string path = folder + "/" + d.external_file;
    if (SDsetexternalfile(sds, path.c_str(), 0) == FAIL) return false;
  }
  return true;
}

// A dataset written in pieces once every dataset is created, its access
// kept open until then.
struct InPieces {
  int32 sds = FAIL;
  // Borrowed from the granule passed to Write, whose datasets must stay in place until the pieces
  // are written.
  const Dataset *dataset = nullptr;
  int32 first = 0;
};

// Writes the pieces of every dataset in `datasets`, all in one shuffled order.
bool WritePieces(const std::vector<InPieces> &datasets, uint32_t seed) {
  // Each piece is named by its dataset's index and its first record. A dataset of 10 records with
  // piece_records 4 gives pieces at 0, 4 and 8, the last of 2 records.
  std::vector<std::pair<std::size_t, int32>> pieces;  // dataset, first record
  for (std::size_t i = 0; i < datasets.size(); ++i)
    for (int32 s = datasets[i].first; s < datasets[i].dataset->dims[0];
         s += datasets[i].dataset->piece_records)
      pieces.push_back({i, s});
  // The same seed repeats the order from run to run with one standard library; std::shuffle's use
  // of the generator may differ in another.
  std::mt19937 rng(seed);
  std::shuffle(pieces.begin(), pieces.end(), rng);
  for (const auto &[i, first] : pieces) {
    const Dataset &d = *datasets[i].dataset;
    // Bytes per record. dims[0] cannot be 0 here, since a dataset without records contributes no
    // pieces.
    const std::size_t value = d.bytes.size() / static_cast<std::size_t>(d.dims[0]);
    int32 start = first;
    int32 edge = std::min(d.piece_records, d.dims[0] - first);
    // `bytes` is indexed from record 0, so the piece's own record number gives its offset. The
    // cast is needed because SDwritedata takes a non-const pointer, though it only reads from it.
    uint8_t *values =
        const_cast<uint8_t *>(d.bytes.data()) + static_cast<std::size_t>(first) * value;
    if (SDwritedata(datasets[i].sds, &start, nullptr, &edge, values) == FAIL) return false;
  }
  return true;
}

bool WriteDataset(int32 sd_id, const Dataset &d, const std::string &folder, std::string *error,
                  std::vector<InPieces> *in_pieces) {
  // A copy, because dims[0] may become SD_UNLIMITED for SDcreate while `d.dims` keeps the real
  // record count for the write.
  std::vector<int32> dims = d.dims;
  if (d.scalar && (!dims.empty() || d.unlimited))
    return Fail(error, d.name + ": a scalar has no dimensions");
  // Along with the check on scalars above, this guarantees that an unlimited dataset has a dims[0]
  // to replace.
  if (!d.scalar && dims.empty()) return Fail(error, d.name + ": no dimensions");
  if (!d.chunk_lengths.empty() && d.chunk_lengths.size() != dims.size())
    return Fail(error, d.name + ": one chunk length per dimension");
  if (d.unlimited) dims[0] = SD_UNLIMITED;
  // A scalar's empty vector may have a null data(), so SDcreate gets the address of this dummy
  // instead; with rank 0 it has no lengths to read.
  int32 no_dimension = 0;
  const int32 sds = SDcreate(sd_id, d.name.c_str(), d.type, static_cast<int32>(dims.size()),
                             dims.empty() ? &no_dimension : dims.data());
  if (sds == FAIL) return Fail(error, d.name + ": SDcreate failed");

  bool ok = true;
  std::vector<std::string> names = d.dim_names;
  // The SD interface treats dimensions of the same name as one, so this common default puts the
  // unlimited columns that name none on a single shared dimension.
  if (d.unlimited && names.empty()) names = {"number of fire pixels"};
  for (std::size_t i = 0; ok && i < names.size(); ++i)
    ok = SDsetdimname(SDgetdimid(sds, static_cast<intn>(i)), names[i].c_str()) != FAIL;
  // Block size and storage come before the write below, because they shape the data element that
  // the first write creates.
  if (ok && d.block_size > 0) ok = SDsetblocksize(sds, d.block_size) != FAIL;
  if (ok) ok = SetStorage(sds, d, folder);
  for (const Attribute &a : d.attributes) ok = ok && SetAttribute(sds, a);
  // A dataset without bytes, such as a column of a granule with no fires, still exists with its
  // type, dimensions and attributes, but gets no data element.
  if (ok && d.written && !d.bytes.empty()) {
    // The library writes a scalar's value through a window of one element.
    std::vector<int32> start(d.scalar ? 1 : dims.size(), 0);
    // Taken from `d.dims`, not `dims`, whose first entry may now be SD_UNLIMITED. With 10 records
    // and a first_record of 3, start is 3 and the edge 7, which covers records 3 to 9.
    std::vector<int32> edges = d.scalar ? std::vector<int32>{1} : d.dims;
    if (d.unlimited) {
      start[0] = d.first_record;
      edges[0] -= d.first_record;
    }
    if (d.unlimited && d.piece_records > 0 && d.dims.size() == 1) {
      // Hands the open identifier over to the list and returns without SDendaccess; Write ends the
      // access after WritePieces has used it.
      in_pieces->push_back({sds, &d, start[0]});
      return true;
    }
    ok = SDwritedata(sds, start.data(), nullptr, edges.data(),
                     const_cast<uint8_t *>(d.bytes.data())) != FAIL;
  }
  // Reached after a failed step too, so the identifier is released either way.
  SDendaccess(sds);
  return ok || Fail(error, d.name + ": writing failed");
}

// Adds `count` empty vgroups and `count` vdatas of one int32 record.
bool AddSmallObjects(const std::string &path, int32 count) {
  const int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
  if (file == FAIL) return false;
  bool ok = Vstart(file) != FAIL;
  // An attach with reference -1 creates a new object. In the detach lines the call stands before
  // `&& ok`, so whatever was attached is detached even when naming or writing it failed, and the
  // earlier failure is still kept.
  for (int32 i = 0; ok && i < count; ++i) {
    const std::string name = "small" + std::to_string(i);
    const int32 vgroup = Vattach(file, -1, "w");
    ok = vgroup != FAIL && Vsetname(vgroup, name.c_str()) != FAIL;
    if (vgroup != FAIL) ok = Vdetach(vgroup) != FAIL && ok;
    const int32 vdata = ok ? VSattach(file, -1, "w") : FAIL;
    // VSwrite returns the number of records written, hence the comparison with 1 instead of FAIL.
    // The fields must be defined and selected before the write.
    ok = vdata != FAIL && VSsetname(vdata, name.c_str()) != FAIL &&
         VSfdefine(vdata, "x", DFNT_INT32, 1) != FAIL && VSsetfields(vdata, "x") != FAIL &&
         VSwrite(vdata, reinterpret_cast<const uint8 *>(&i), 1, FULL_INTERLACE) == 1;
    if (vdata != FAIL) ok = VSdetach(vdata) != FAIL && ok;
  }
  // Vend and Hclose both run after a failure in the loop, so the file does not stay open.
  ok = Vend(file) != FAIL && ok;
  return Hclose(file) != FAIL && ok;
}

// Creates the file through the H interface, which takes the length of its
// descriptor blocks, and opens it for the SD interface to write into.
int32 StartWithDescriptorBlocks(const std::string &path, int16 descriptors_per_block) {
  // The file is closed again before SDstart opens it with DFACC_RDWR; DFACC_CREATE there would
  // start a new file and lose the descriptor block length chosen here.
  const int32 file = Hopen(path.c_str(), DFACC_CREATE, descriptors_per_block);
  if (file == FAIL || Hclose(file) == FAIL) return FAIL;
  return SDstart(path.c_str(), DFACC_RDWR);
}

}  // namespace

// Runs in a fixed order: open, fill mode, datasets, pieces, global attributes, SDend, small
// objects. The first failure sets the reason in `error`, and later steps are skipped except the
// ones that release identifiers. A failed call can leave a partial file at `path`.
bool Write(const std::string &path, const Granule &granule, std::string *error) {
  const int32 sd_id = granule.descriptors_per_block > 0
                          ? StartWithDescriptorBlocks(path, granule.descriptors_per_block)
                          : SDstart(path.c_str(), DFACC_CREATE);
  if (sd_id == FAIL) return Fail(error, path + ": SDstart failed");
  // Set before the datasets are written, because the mode governs what the library puts in records
  // that a write leaves out.
  if (!granule.fill && SDsetfillmode(sd_id, SD_NOFILL) == FAIL) {
    SDend(sd_id);
    return Fail(error, path + ": SDsetfillmode failed");
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  bool ok = true;
  std::vector<InPieces> in_pieces;
  for (const Dataset &d : granule.datasets)
    ok = ok && WriteDataset(sd_id, d, folder, error, &in_pieces);
  // Waits until every dataset exists, so that the pieces of different datasets can interleave in
  // the file.
  if (ok && !WritePieces(in_pieces, granule.piece_seed)) ok = Fail(error, "writing pieces failed");
  // Runs after a failure too, and before SDend, since these datasets were left open by
  // WriteDataset.
  for (const InPieces &p : in_pieces) SDendaccess(p.sds);
  for (const Attribute &a : granule.attributes) {
    if (!ok) break;
    ok = SetAttribute(sd_id, a) || Fail(error, a.name + ": SDsetattr failed");
  }
  // SDend is called whatever `ok` says, but its failure is reported only when nothing failed
  // earlier, so the first reason survives.
  if (SDend(sd_id) == FAIL && ok) return Fail(error, path + ": SDend failed");
  // Comes after SDend because AddSmallObjects opens the same file again through the H interface.
  if (ok && granule.small_objects > 0 && !AddSmallObjects(path, granule.small_objects))
    return Fail(error, path + ": adding small objects failed");
  return ok;
}

namespace {

// The parts of a classic netCDF file, all big-endian.
void PutInt(std::string *out, uint32_t v) {
  // Highest byte first: 258 goes out as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// The stored length leaves out the padding. A name of 5 characters gets 3 zero bytes; one of 8
// gets none, thanks to the outer modulo.
void PutName(std::string *out, const std::string &name) {
  PutInt(out, static_cast<uint32_t>(name.size()));
  *out += name;
  out->append((4 - name.size() % 4) % 4, '\0');
}

// Unsigned types share the code of the signed type of the same width, so their bits are kept but
// read back as signed: a byte of 200 becomes -56.
uint32_t NetCdfType(int32 type) {
  switch (type) {
    case DFNT_INT8:
    case DFNT_UINT8:
      return 1;  // NC_BYTE
    case DFNT_CHAR8:
    case DFNT_UCHAR8:
      return 2;  // NC_CHAR
    case DFNT_INT16:
    case DFNT_UINT16:
      return 3;  // NC_SHORT
    case DFNT_FLOAT64:
      return 6;  // NC_DOUBLE
    case DFNT_FLOAT32:
      return 5;  // NC_FLOAT
    default:
      // Fits the four-byte integer types; the values themselves are written at the width DFKNTsize
      // gives.
      return 4;  // NC_INT
  }
}

}  // namespace

// Builds the header in memory first, because each variable's entry holds the absolute offset of
// its values, known only once the length of the whole header is. The file is then the dimension
// list, the empty attribute list, the variable list and the values, in that order.
bool WriteNetCdf(const std::string &path, const Granule &granule) {
  constexpr uint32_t kDimensionList = 0x0A, kVariableList = 0x0B;
  std::string header = "CDF";
  header.push_back('\1');
  PutInt(&header, 0);  // records
  std::size_t dimensions = 0;
  for (const Dataset &d : granule.datasets) dimensions += d.dims.size();
  // The format marks an absent list by a zero tag followed by a zero count, so the tag is dropped
  // when there are no dimensions.
  PutInt(&header, dimensions == 0 ? 0 : kDimensionList);
  PutInt(&header, static_cast<uint32_t>(dimensions));
  for (const Dataset &d : granule.datasets)
    for (std::size_t i = 0; i < d.dims.size(); ++i) {
      // Built from the dataset's name, so the dimension names differ as long as the dataset names
      // do.
      PutName(&header, d.name + "_dim" + std::to_string(i));
      PutInt(&header, static_cast<uint32_t>(d.dims[i]));
    }
  PutInt(&header, 0);  // no global attributes
  PutInt(&header, 0);

  // Each variable's values, big-endian and padded to four bytes.
  std::vector<std::string> values;
  for (const Dataset &d : granule.datasets) {
    std::string v;
    const auto size = static_cast<std::size_t>(DFKNTsize(d.type));
    // Reverses the bytes of each value, which turns a little-endian host's layout into big-endian:
    // a 16-bit 0x0102 held as 02 01 goes out as 01 02. An incomplete value at the end is left out.
    for (std::size_t i = 0; i + size <= d.bytes.size(); i += size)
      for (std::size_t b = size; b > 0; --b) v.push_back(static_cast<char>(d.bytes[i + b - 1]));
    v.append((4 - v.size() % 4) % 4, '\0');
    values.push_back(std::move(v));
  }
  std::string variables;
  PutInt(&variables, granule.datasets.empty() ? 0 : kVariableList);
  PutInt(&variables, static_cast<uint32_t>(granule.datasets.size()));
  // Counts on across datasets in the order of the dimension list above, so the numbers match its
  // entries: two datasets of rank 2 get 0, 1 and 2, 3.
  std::size_t dimension = 0;
  std::vector<std::size_t> begin_at;
  for (std::size_t k = 0; k < granule.datasets.size(); ++k) {
    const Dataset &d = granule.datasets[k];
    PutName(&variables, d.name);
    PutInt(&variables, static_cast<uint32_t>(d.dims.size()));
    for (std::size_t i = 0; i < d.dims.size(); ++i)
      PutInt(&variables, static_cast<uint32_t>(dimension++));
    PutInt(&variables, 0);  // no attributes
    PutInt(&variables, 0);
    PutInt(&variables, NetCdfType(d.type));
    // The size includes the padding, so it agrees with the step between the offsets below.
    PutInt(&variables, static_cast<uint32_t>(values[k].size()));
    begin_at.push_back(variables.size());
    // The placeholder already has its final four bytes, so filling it in does not move anything
    // after it.
    PutInt(&variables, 0);  // where its values begin, filled in below
  }
  // Values start right after the header. With 160 header bytes and a first variable of 8, the
  // offsets are 160 and 168.
  std::size_t offset = header.size() + variables.size();
  for (std::size_t k = 0; k < values.size(); ++k) {
    for (int b = 0; b < 4; ++b)
      variables[begin_at[k] + static_cast<std::size_t>(b)] =
          static_cast<char>(offset >> (24 - 8 * b));
    offset += values[k].size();
  }
  std::ofstream out(path, std::ios::binary);
  out << header << variables;
  for (const std::string &v : values) out << v;
  // A failed open or write leaves the stream in a failed state, so one check here covers the steps
  // above.
  return static_cast<bool>(out);
}

TempDir::TempDir(Reach reach) {
  // TMPDIR is consulted for kOwner only; unset or empty, it gives way to /tmp.
  const char *base = reach == Reach::kOwner ? std::getenv("TMPDIR") : nullptr;
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/emberly-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path afterwards.
  // Failure aborts, so no object exists without its folder.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  // mkdtemp makes the folder with mode 0700; 0755 lets other users enter and list it, while only
  // the owner can add or remove files.
  if (reach == Reach::kEveryone && chmod(path_.c_str(), 0755) != 0) std::abort();
}

TempDir::~TempDir() {
  // The overload taking an error code reports a failed removal there instead of throwing out of
  // the destructor; what could not be removed stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace granule
