// The SD interface's view of an HDF4 file, built from the file's vgroups.
#include "product/own_reader/sd_model.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "product/own_reader/big_endian.h"
#include "product/own_reader/hdf_constants.h"

namespace emberly::product::own_reader {

namespace {

const char kCdfClass[] = "CDF0.0";
const char kVariableClass[] = "Var0.0";
const char kDimensionClass[] = "Dim0.0";
const char kUnlimitedClass[] = "UDim0.0";
const char kDimensionValues[] = "DimVal0.0";    // one record per index
const char kDimensionValues01[] = "DimVal0.1";  // one record: the size

// The library copies names and classes into buffers of these sizes.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestClass = 127;
constexpr std::size_t kMostDimensions = 32;
// Larger vgroups or vdata headers than these are no product file's.
constexpr int32_t kLongestVgroup = 1 << 20;
constexpr int32_t kLongestVdataHeader = 1 << 16;
// The headers of this much of the file are read, then unpacked, together:
// half of what the own reader's windows keep, so that a stretch never lets
// go of itself.
constexpr uint64_t kStretch = 512 * 1024;

// The size of one value in the file for the number types the SD interface
// maps onto netCDF types; 0 for any other.
uint64_t ValueSize(int32_t number_type) {
  switch (number_type) {
    case DFNT_CHAR8:
    case DFNT_UCHAR8:
    case DFNT_INT8:
    case DFNT_UINT8:
      return 1;
    case DFNT_INT16:
    case DFNT_UINT16:
      return 2;
    case DFNT_INT32:
    case DFNT_UINT32:
    case DFNT_FLOAT32:
      return 4;
    case DFNT_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

// The vgroup or vdata header of reference `ref` in a list sorted by
// reference, or null.
template <typename T>
const T *FindByRef(const std::vector<T> &sorted, uint16_t ref) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), ref,
                             [](const T &v, uint16_t r) { return v.ref < r; });
  return it != sorted.end() && it->ref == ref ? &*it : nullptr;
}

const Vgroup *FindVgroup(const SdModel &model, uint16_t ref) {
  return FindByRef(model.vgroups, ref);
}

const VdataHeader *FindVdataHeader(const SdModel &model, uint16_t ref) {
  return FindByRef(model.vdata_headers, ref);
}

const Descriptor *PlainWithData(const SdModel &model, uint16_t tag, uint16_t ref) {
  return FindPlainData(model.descriptors, tag, ref);
}

// The four bytes of number type `ref` (version, type, width in bits, class);
// nullptr when its element is missing or not four bytes.
const uint8_t *NumberTypeInfo(FileBytes &file, const SdModel &model, uint16_t ref) {
  const Descriptor *nt = PlainWithData(model, DFTAG_NT, ref);
  return nt == nullptr || nt->length != 4 ? nullptr
                                          : file.View(static_cast<uint64_t>(nt->offset), 4);
}

bool IsDimensionClass(std::string_view c) { return c == kDimensionClass || c == kUnlimitedClass; }

// A vgroup's members, which lie together in SdModel::members.
struct Members {
  const Member *first;
  const Member *last;
  const Member *begin() const { return first; }
  const Member *end() const { return last; }
};

Members MembersOf(const SdModel &model, const Vgroup &v) {
  const Member *first = model.members.data() + v.first_member;
  return {first, first + v.members};
}

// The library finds members by reference alone.
bool DistinctRefs(const SdModel &model, const Vgroup &v) {
  const Member *m = MembersOf(model, v).begin();
  if (v.members <= 16) {
    for (uint32_t i = 1; i < v.members; ++i)
      for (uint32_t j = 0; j < i; ++j)
        if (m[i].ref == m[j].ref) return false;
    return true;
  }
  std::vector<uint16_t> refs;
  refs.reserve(v.members);
  for (uint32_t i = 0; i < v.members; ++i) refs.push_back(m[i].ref);
  std::sort(refs.begin(), refs.end());
  return std::adjacent_find(refs.begin(), refs.end()) == refs.end();
}

// The dimensions listed so far, by name: a hash table of positions in
// SdModel::dimensions plus one, 0 where empty, for at most half its size.
class DimensionIndex {
 public:
  explicit DimensionIndex(std::size_t most) {
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.assign(size, 0);
  }
  // The position of the dimension named `name`, or null when none is.
  uint32_t *Find(const SdModel &model, std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = std::hash<std::string_view>()(name) & mask;; s = (s + 1) & mask)
      if (slots_[s] == 0 || model.dimensions[slots_[s] - 1].name == name) return &slots_[s];
  }

 private:
  std::vector<uint32_t> slots_;
};

// Every vgroup and every vdata header of the file: the library reads them
// all when it opens it and fails on any it cannot unpack.
Verdict LoadVsets(FileBytes &file, SdModel *model) {
  const Descriptors &descriptors = model->descriptors;
  // The headers and the number types (which lie among the vgroups, and of
  // which every variable's is read) in file order.
  std::vector<uint32_t> order;
  order.reserve(descriptors.vsets.size() + descriptors.number_types.size());
  for (uint32_t position : descriptors.number_types)
    if (descriptors.list[position].length == 4) order.push_back(position);
  uint64_t room = 0;
  std::size_t vgroups = 0, vdatas = 0;
  for (uint32_t position : descriptors.vsets) {
    const Descriptor &d = descriptors.list[position];
    const uint16_t base = BaseTag(d.tag);
    const int32_t longest = base == DFTAG_VG ? kLongestVgroup : kLongestVdataHeader;
    if (IsSpecialTag(d.tag) || HasNoData(d)) return Decline("vgroup or vdata header not plain");
    if (d.length > longest) return Decline("vgroup or vdata header too long");
    ++(base == DFTAG_VG ? vgroups : vdatas);
    room += static_cast<uint64_t>(d.length);
    // The library writes no two elements over each other, so their headers
    // fit in the file; more would make as much work as they claim.
    if (room > file.size()) return Decline("vgroups and vdata headers longer than the file");
    order.push_back(position);
  }
  auto offset_of = [&](uint32_t position) {
    return static_cast<uint64_t>(descriptors.list[position].offset);
  };
  // Sorted only where they lie farther apart than one stretch: a granule's
  // all lie within one, read together in whatever order.
  uint64_t lowest = UINT64_MAX, highest = 0;
  for (uint32_t position : order) {
    lowest = std::min(lowest, offset_of(position));
    highest = std::max(highest, offset_of(position));
  }
  const bool one_stretch = order.empty() || highest - lowest < kStretch;
  if (!one_stretch)
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return offset_of(a) < offset_of(b); });
  // Their names and classes are no longer than the headers.
  model->texts = Texts(static_cast<std::size_t>(room));
  model->vgroups.reserve(vgroups);
  model->vdata_headers.reserve(vdatas);
  // A stretch of the file at a time, no longer than the windows keep: its
  // headers read together, in few calls, then unpacked, so that however
  // many small headers a file has, and in whatever order its descriptors
  // list them, each stretch costs a few reads.
  std::vector<ByteRange> ranges;
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    ranges.clear();
    for (; last < order.size() &&
           (one_stretch || offset_of(order[last]) - offset_of(order[first]) < kStretch);
         ++last) {
      const Descriptor &d = descriptors.list[order[last]];
      ranges.push_back({static_cast<uint64_t>(d.offset), static_cast<uint64_t>(d.length)});
    }
    file.Prefetch(ranges);
    for (; first < last; ++first) {
      const Descriptor &d = descriptors.list[order[first]];
      const uint16_t base = BaseTag(d.tag);
      if (base != DFTAG_VG && base != DFTAG_VH) continue;
      const auto length = static_cast<std::size_t>(d.length);
      const uint8_t *bytes = file.View(static_cast<uint64_t>(d.offset), length);
      if (bytes == nullptr) return Decline("vgroup or vdata header unreadable");
      if (base == DFTAG_VG) {
        Vgroup v;
        if (!ParseVgroup(bytes, length, &v, &model->members, &model->texts))
          return Decline("vgroup not as the library reads it");
        v.ref = d.ref;
        model->vgroups.push_back(v);
      } else {
        VdataHeader h;
        if (!ParseVdataHeader(bytes, length, &h, &model->fields, &model->texts))
          return Decline("vdata header not as the library reads it");
        h.ref = d.ref;
        model->vdata_headers.push_back(h);
      }
    }
  }
  auto by_ref = [](const auto &a, const auto &b) { return a.ref < b.ref; };
  if (!std::is_sorted(model->vgroups.begin(), model->vgroups.end(), by_ref))
    std::sort(model->vgroups.begin(), model->vgroups.end(), by_ref);
  if (!std::is_sorted(model->vdata_headers.begin(), model->vdata_headers.end(), by_ref))
    std::sort(model->vdata_headers.begin(), model->vdata_headers.end(), by_ref);
  return kGoOn;
}

// What a "DimVal" vdata says of its dimension: whether it has one record per
// index (class DimVal0.0), its number of records, and its first record read
// as one int32 where it has that form. Read once for each vdata, however many
// dimension vgroups hold it; `unusable` is the rule that declined it.
struct DimensionValues {
  bool read = false;
  Verdict unusable;
  bool record_per_index = false;
  int32_t records = 0;
  bool int32_first = false;
  int32_t first = 0;
};

Verdict ReadDimensionValues(FileBytes &file, const SdModel &model, const VdataHeader &values,
                            DimensionValues *out) {
  out->read = true;
  const uint16_t ref = values.ref;
  out->record_per_index = values.vclass == kDimensionValues;
  // Any other class would leave the library sizing it with a stale value.
  if (!out->record_per_index && values.vclass != kDimensionValues01)
    return Decline("dimension vdata of another class");
  if (values.records <= 0) return Decline("dimension vdata without records");
  out->records = values.records;
  const Descriptor *stored = PlainWithData(model, DFTAG_VS, ref);
  if (stored == nullptr || static_cast<uint64_t>(stored->length) <
                               static_cast<uint64_t>(values.records) * values.record_size)
    return Decline("dimension vdata records missing or cut short");
  const VdataField *field = model.fields.data() + values.first_field;
  out->int32_first = values.fields == 1 && field->type == DFNT_INT32 && field->order == 1 &&
                     values.record_size == 4;
  if (out->int32_first) {
    const uint8_t *first = file.View(static_cast<uint64_t>(stored->offset), 4);
    if (first == nullptr) return Decline("dimension vdata records unreadable");
    out->first = Be32Signed(first);
  }
  return kGoOn;
}

// The entries one dimension vgroup adds to the dimension list, as the library
// reads its "DimVal" vdatas: one entry per vdata, unless an entry of the same
// name and size is already listed.
// Two entries of one name, which the library would list, are declined here:
// a variable's dimension would then depend on which the library finds first.
Verdict AddDimension(FileBytes &file, const Vgroup &group, SdModel *model, DimensionIndex *index,
                     std::vector<DimensionValues> *seen) {
  const bool unlimited = group.vclass == kUnlimitedClass;
  if (group.name.size() > kLongestName) return Decline("dimension name too long");
  if (!DistinctRefs(*model, group)) return Decline("dimension vgroup of two members of one ref");
  for (const Member &m : MembersOf(*model, group)) {
    // The library walks these members by reference and stops at anything
    // but a vdata or vgroup.
    if (m.tag != DFTAG_VH) return Decline("dimension vgroup member not a vdata");
    const VdataHeader *header = FindVdataHeader(*model, m.ref);
    if (header == nullptr) return Decline("dimension without its vdata");
    DimensionValues &values =
        (*seen)[static_cast<std::size_t>(header - model->vdata_headers.data())];
    if (!values.read) values.unusable = ReadDimensionValues(file, *model, *header, &values);
    if (values.unusable.declined()) return values.unusable;

    int32_t size = 0;
    if (values.record_per_index && !unlimited) {
      size = values.records;
    } else {
      // Read as one int32 by the library.
      if (!values.int32_first) return Decline("dimension size not one int32");
      size = unlimited ? 0 : values.first;
    }
    if (!unlimited && size <= 0) return Decline("dimension of no size");

    uint32_t *listed = index->Find(*model, group.name);
    if (*listed == 0) {
      model->dimensions.push_back({group.name, size});
      *listed = static_cast<uint32_t>(model->dimensions.size());
    } else if (model->dimensions[*listed - 1].size != size) {
      return Decline("two dimensions of one name and different sizes");
    }
  }
  return kGoOn;
}

Verdict AddVariable(FileBytes &file, SdModel *model, DimensionIndex *index, std::size_t position,
                    SdVariable *out) {
  const Vgroup &group = model->vgroups[position];
  if (group.name.size() > kLongestName) return Decline("variable name too long");
  out->vgroup = position;
  out->first_dimension = static_cast<uint32_t>(model->variable_dimensions.size());
  for (const Member &m : MembersOf(*model, group)) {
    // The library attaches every vdata of every variable, which must be
    // there with the element of its records, written or not, and reads every
    // number type, which it fails on unless it is one the SD interface maps
    // (the variable's own attributes are not read).
    if (m.tag == DFTAG_VH) {
      const Descriptor *records = FindDescriptor(model->descriptors, DFTAG_VS, m.ref);
      if (FindVdataHeader(*model, m.ref) == nullptr || records == nullptr ||
          IsSpecialTag(records->tag))
        return Decline("variable's vdata or its records missing");
    }
    if (m.tag == DFTAG_NT) {
      const uint8_t *info = NumberTypeInfo(file, *model, m.ref);
      if (info == nullptr) return Decline("number type missing or unreadable");
      if (ValueSize(info[1]) == 0) return Decline("number type the SD interface does not map");
    }
    if (m.tag != DFTAG_VG) continue;
    const Vgroup *sub = FindVgroup(*model, m.ref);
    if (sub == nullptr) return Decline("variable's vgroup missing");
    if (sub->vclass.size() > kLongestClass) return Decline("vgroup class too long");
    if (!IsDimensionClass(sub->vclass)) continue;
    if (sub->name.size() > kLongestName) return Decline("dimension name too long");
    out->record |= sub->vclass == kUnlimitedClass;
    // The library finds a variable's dimension by name.
    const uint32_t listed = *index->Find(*model, sub->name);
    if (listed == 0) return Decline("variable's dimension not among the file's");
    model->variable_dimensions.push_back(listed - 1);
    ++out->dimensions;
  }
  if (out->dimensions > kMostDimensions) return Decline("variable of too many dimensions");
  // Only the first dimension may be unlimited.
  for (uint32_t i = 1; i < out->dimensions; ++i)
    if (model->dimensions[model->variable_dimensions[out->first_dimension + i]].size == 0)
      return Decline("unlimited dimension after the first");
  return kGoOn;
}

// Turns `length` bytes of big-endian values of `size` bytes each around.
void SwapBytes(uint8_t *bytes, uint64_t length, uint64_t size) {
  auto swap = [&](auto word, auto swap_word) {
    for (uint64_t i = 0; i + sizeof word <= length; i += sizeof word) {
      std::memcpy(&word, bytes + i, sizeof word);
      word = swap_word(word);
      std::memcpy(bytes + i, &word, sizeof word);
    }
  };
  if (size == 2) swap(uint16_t{}, [](uint16_t w) { return __builtin_bswap16(w); });
  if (size == 4) swap(uint32_t{}, [](uint32_t w) { return __builtin_bswap32(w); });
  if (size == 8) swap(uint64_t{}, [](uint64_t w) { return __builtin_bswap64(w); });
}

}  // namespace

Verdict LoadSdModel(FileBytes &file, SdModel *out) {
  *out = SdModel();
  if (const Verdict v = LoadDescriptors(file, &out->descriptors); v.declined()) return v;
  if (const Verdict v = LoadVsets(file, out); v.declined()) return v;

  // The library takes the first "CDF0.0" vgroup by reference; a file with
  // more than one is left to it.
  const Vgroup *cdf = nullptr;
  for (const Vgroup &v : out->vgroups) {
    if (v.vclass != kCdfClass) continue;
    if (cdf != nullptr) return Decline("two CDF0.0 vgroups");
    cdf = &v;
  }
  if (cdf == nullptr) return Decline("no CDF0.0 vgroup: no SD model of vgroups");

  // The library walks the dimensions by reference and stops at anything but
  // a vgroup or a vdata, and walks the variables by position.
  if (!DistinctRefs(*out, *cdf)) return Decline("CDF0.0 vgroup of two members of one ref");
  const Members members = MembersOf(*out, *cdf);
  for (const Member &m : members) {
    if (m.tag != DFTAG_VG && m.tag != DFTAG_VH)
      return Decline("CDF0.0 vgroup member neither vgroup nor vdata");
    // The global attributes, which the library attaches, must be there.
    if (m.tag == DFTAG_VH && PlainWithData(*out, DFTAG_VH, m.ref) == nullptr)
      return Decline("global attribute's vdata missing");
  }
  std::vector<ByteRange> dimension_vdatas;
  std::size_t dimension_members = 0;
  for (const Member &m : members) {
    if (m.tag != DFTAG_VG) continue;
    const Vgroup *group = FindVgroup(*out, m.ref);
    if (group == nullptr) return Decline("CDF0.0 vgroup member missing");
    if (group->vclass.size() > kLongestClass) return Decline("vgroup class too long");
    if (!IsDimensionClass(group->vclass)) continue;
    dimension_members += group->members;
    for (const Member &v : MembersOf(*out, *group)) {
      // The first record of its vdata, which alone is read.
      const Descriptor *d = PlainWithData(*out, DFTAG_VS, v.ref);
      if (d != nullptr) {
        ByteRange &r = dimension_vdatas.emplace_back();
        r.offset = static_cast<uint64_t>(d->offset);
        r.length = std::min<uint64_t>(4, static_cast<uint64_t>(d->length));
      }
    }
  }
  file.Prefetch(std::move(dimension_vdatas));
  DimensionIndex index(dimension_members);
  std::vector<DimensionValues> seen(out->vdata_headers.size());
  for (const Member &m : members) {
    if (m.tag != DFTAG_VG) continue;
    const Vgroup &group = *FindVgroup(*out, m.ref);
    if (!IsDimensionClass(group.vclass)) continue;
    if (const Verdict v = AddDimension(file, group, out, &index, &seen); v.declined()) return v;
  }

  for (const Member &m : members) {
    if (m.tag != DFTAG_VG) continue;
    const Vgroup *group = FindVgroup(*out, m.ref);
    if (group->vclass != kVariableClass) continue;
    SdVariable variable;
    const auto position = static_cast<std::size_t>(group - out->vgroups.data());
    if (const Verdict v = AddVariable(file, out, &index, position, &variable); v.declined())
      return v;
    out->variables.push_back(variable);
  }
  return kGoOn;
}

Verdict FindSdDataset(FileBytes &file, const SdModel &model, const char *name, bool *found_out,
                      SdDataset *out, int32_t values) {
  *out = SdDataset();
  *found_out = false;
  const std::string_view wanted(name);
  for (const SdDimension &d : model.dimensions)
    if (d.name == wanted) return Decline("a dimension named like the dataset");
  const SdVariable *found = nullptr;
  for (const SdVariable &v : model.variables) {
    if (model.vgroups[v.vgroup].name != wanted) continue;
    // The library would take the first.
    if (found != nullptr) return Decline("two datasets of one name");
    found = &v;
  }
  if (found == nullptr) return kGoOn;

  // The number type, and the data element, of which the library keeps the
  // last it sees; a variable without a number type would take the one of the
  // variable read before it.
  const Vgroup &group = model.vgroups[found->vgroup];
  const Member *number_type = nullptr;
  const Member *data = nullptr;
  for (const Member &m : MembersOf(model, group)) {
    if (m.tag == DFTAG_SDRAG) return Decline("dataset with a ragged array");
    const Member **slot = m.tag == DFTAG_NT ? &number_type : m.tag == DFTAG_SD ? &data : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return Decline("dataset of two number types or data elements");
    *slot = &m;
  }
  if (number_type == nullptr) return Decline("dataset without a number type of its own");
  // A variable of rank 0 has no first dimension to give a length, and
  // SDgetinfo writes no dimension size for it: left to the SD interface.
  if (found->dimensions == 0) return Decline("dataset of rank 0");

  // Version, type, width in bits, class: big-endian IEEE or integers only.
  const uint8_t *info = NumberTypeInfo(file, model, number_type->ref);
  if (info == nullptr) return Decline("number type missing or unreadable");
  if (info[0] != DFNT_VERSION || (info[3] != DFNTF_NONE && info[3] != DFNTF_IEEE))
    return Decline("number type not big-endian IEEE or integer");
  out->number_type = info[1];
  const uint64_t value_size = ValueSize(out->number_type);
  if (value_size == 0) return Decline("number type the SD interface does not map");

  out->rank = static_cast<int32_t>(found->dimensions);
  if (data != nullptr) {
    const uint64_t ahead = value_size * static_cast<uint64_t>(std::max(values, 0));
    if (const Verdict v =
            OpenElement(file, model.descriptors, DFTAG_SD, data->ref, &out->data, ahead);
        v.declined())
      return v;
    out->has_data = true;
  }
  const uint32_t *dimensions = model.variable_dimensions.data() + found->first_dimension;
  const int32_t first = model.dimensions[dimensions[0]].size;
  if (first != 0) {
    out->length = first;
  } else if (!out->has_data) {
    out->length = 0;
  } else if (!found->record) {
    out->length = 1;
  } else {
    // The records written: the data's length over the size of one record.
    uint64_t record = value_size;
    for (uint32_t i = 1; i < found->dimensions; ++i) {
      const auto size = static_cast<uint64_t>(model.dimensions[dimensions[i]].size);
      if (record > (1ull << 40) / size) return Decline("records larger than any file");
      record *= size;
    }
    out->length = static_cast<int32_t>(out->data.length / record);
  }
  *found_out = true;
  return kGoOn;
}

Verdict ReadSdValues(FileBytes &file, const SdModel &model, const SdDataset &dataset, int32_t count,
                     void *destination) {
  const uint64_t size = ValueSize(dataset.number_type);
  if (count < 0) return Decline("negative count");
  // The SD interface hands out fill values, which are left to it.
  if (!dataset.has_data) return Decline("dataset without data: fill values");
  const uint64_t length = size * static_cast<uint64_t>(count);
  if (length > file.size()) return Decline("values longer than the file");
  uint8_t *bytes = static_cast<uint8_t *>(destination);
  if (const Verdict v = ReadElement(file, model.descriptors, dataset.data, length, bytes);
      v.declined())
    return v;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  SwapBytes(bytes, length, size);
#endif
  return kGoOn;
}

}  // namespace emberly::product::own_reader
