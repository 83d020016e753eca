// The own reader of the file structure against the SD interface, on every
// kind of granule the tests write: where the own reader lists a file, the SD
// interface lists it too with the same columns, byte for byte; the listing
// that chooses between them gives the SD interface's result and columns on
// every file; and the own reader declines none of the files it is built to
// read, and reads none of those it must leave to the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "day.h"
#include "dump_fire_info.h"
#include "granule.h"
#include "hdf_bytes.h"
#include "product/own_reader/own_reader.h"
#include "product/sd_interface/sd_columns.h"
#include "test_name.h"

namespace emberly::product {

namespace {

using granule::Column;
using granule::Fire;
using granule::Granule;

enum class Own {
  kReads,     // the own reader must list it
  kDeclines,  // the own reader must leave it to the SD interface
  kEither,    // whichever it does, the results agree
};

struct Case {
  const char *what;
  // Writes the file to test at `path`; false when it could not.
  std::function<bool(const std::string &path)> write;
  Own own;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

std::vector<Fire> Fires(int n) {
  std::vector<Fire> fires;
  for (int i = 0; i < n; ++i)
    fires.push_back({-60.0f + i * 0.004f, 100.0f - i * 0.007f, 300.0f + (i % 997) * 0.1f,
                     static_cast<int16_t>(i % 1354), static_cast<uint8_t>(i % 256),
                     (i % 501) * 0.37f});
  return fires;
}

const std::vector<Fire> kThree = Fires(3);

// A granule of `fires`, changed by `change`, written as HDF4.
std::function<bool(const std::string &)> Hdf(const std::vector<Fire> &fires,
                                             std::function<void(Granule &)> change = nullptr,
                                             granule::Names names = granule::Names::kCurrent) {
  return [=](const std::string &path) {
    Granule g = granule::FireGranule(fires, names);
    if (change) change(g);
    return granule::Write(path, g);
  };
}

std::function<bool(const std::string &)> NetCdf(const std::vector<Fire> &fires) {
  return [=](const std::string &path) {
    return granule::WriteNetCdf(path, granule::FireGranule(fires));
  };
}

std::function<bool(const std::string &)> Bytes(const std::string &bytes) {
  return [=](const std::string &path) {
    return static_cast<bool>(std::ofstream(path, std::ios::binary) << bytes);
  };
}

// A granule written, then cut to `keep` of its bytes.
std::function<bool(const std::string &)> CutShort(double keep) {
  return [=](const std::string &path) {
    if (!granule::Write(path, granule::FireGranule(kThree))) return false;
    struct stat info;
    return stat(path.c_str(), &info) == 0 &&
           truncate(path.c_str(), static_cast<off_t>(static_cast<double>(info.st_size) * keep)) ==
               0;
  };
}

// A file of the SD interface's predecessor, whose datasets live in no vgroup.
bool WriteOlderInterface(const std::string &path) {
  std::vector<float32> values = {1, 2, 3};
  int32 dims[1] = {3};
  return DFSDsetNT(DFNT_FLOAT32) != FAIL && DFSDsetdims(1, dims) != FAIL &&
         DFSDadddata(path.c_str(), 1, dims, values.data()) != FAIL;
}

// Appends `more` records to the count and the six columns of a written
// granule, so that their data grows in a second write.
bool AppendRecords(const std::string &path, int more) {
  const int32 sd_id = SDstart(path.c_str(), DFACC_WRITE);
  if (sd_id == FAIL) return false;
  bool ok = true;
  for (const char *name : {"FP_line", "FP_latitude", "FP_longitude", "FP_T21", "FP_sample",
                           "FP_confidence", "FP_power"}) {
    const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, name));
    char sds_name[H4_MAX_NC_NAME];
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, attributes = 0;
    ok = ok && sds != FAIL && SDgetinfo(sds, sds_name, &rank, dims, &type, &attributes) != FAIL;
    std::vector<uint8_t> values(static_cast<std::size_t>(more) * 8, 0x41);
    int32 start = dims[0], edge = more;
    ok = ok && SDwritedata(sds, &start, nullptr, &edge, values.data()) != FAIL;
    SDendaccess(sds);
  }
  return SDend(sd_id) != FAIL && ok;
}

// A granule of three fires written, then changed byte by byte.
std::function<bool(const std::string &)> Damaged(
    std::function<void(const std::string &path, hdf_bytes::Bytes &)> change) {
  return [=](const std::string &path) {
    if (!granule::Write(path, granule::FireGranule(kThree))) return false;
    hdf_bytes::Bytes bytes = hdf_bytes::Read(path);
    change(path, bytes);
    return hdf_bytes::Write(path, bytes);
  };
}

// The descriptor of the vdata header the named dataset's vgroup holds, which
// marks it as a dataset.
hdf_bytes::Descriptor DatasetVdata(const hdf_bytes::Bytes &b, const std::string &name) {
  const hdf_bytes::Descriptor group = hdf_bytes::VariableVgroup(b, name);
  const std::size_t members = hdf_bytes::Get16(b, group.offset);
  for (std::size_t i = 0; i < members; ++i)
    if (hdf_bytes::Get16(b, group.offset + 2 + 2 * i) == DFTAG_VH)
      return hdf_bytes::Find(b, DFTAG_VH,
                             hdf_bytes::Get16(b, group.offset + 2 + 2 * (members + i)));
  ADD_FAILURE() << "no vdata in the vgroup of " << name;
  return {};
}

// The descriptor of the vdata header of the global attribute `name`.
hdf_bytes::Descriptor AttributeVdata(const std::string &path, const hdf_bytes::Bytes &b,
                                     const char *name) {
  const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
  Vstart(file);
  const int32 ref = VSfind(file, name);
  Vend(file);
  Hclose(file);
  return hdf_bytes::Find(b, DFTAG_VH, static_cast<uint16_t>(ref));
}

// A granule of `fires` whose columns named in `columns` (every one when
// empty) are written in linked blocks of `block` bytes, `records` at a time
// in a shuffled order, without fill values.
std::function<bool(const std::string &)> Scattered(int fires, int32 block, int32 records,
                                                   std::vector<std::string> columns) {
  return Hdf(Fires(fires), [=](Granule &g) {
    g.fill = false;
    g.piece_seed = static_cast<uint32_t>(fires + block);
    for (granule::Dataset &d : g.datasets)
      if (d.unlimited &&
          (columns.empty() || std::find(columns.begin(), columns.end(), d.name) != columns.end())) {
        d.block_size = block;
        d.piece_records = records;
      }
  });
}

// Granule `index` of the benchmark's day, in either structure.
std::function<bool(const std::string &)> Day(int index, day::Structure structure) {
  return [=](const std::string &path) {
    return granule::Write(path, day::DayGranule(index, structure));
  };
}

granule::Attribute Text(const std::string &name, const std::string &text) {
  return granule::TextAttribute(name, text);
}

const Case kCases[] = {
    // Files the own reader is built for.
    {"current names", Hdf(kThree), Own::kReads},
    {"older plain names", Hdf(kThree, nullptr, granule::Names::kPlain), Own::kReads},
    {"no fires", Hdf({}), Own::kReads},
    {"no fires and no columns",
     Hdf({},
         [](Granule &g) {
           for (const char *name :
                {"FP_latitude", "FP_longitude", "FP_T21", "FP_sample", "FP_confidence", "FP_power"})
             g.Remove(name);
         }),
     Own::kReads},
    {"100000 fires in the library's linked blocks", Hdf(Fires(100000)), Own::kReads},
    // The benchmark's granules: the product's structure without fires (no
    // data element behind the columns), with thousands, and with 100,000 in
    // the library's default linked blocks; the compact structure with some.
    {"day granule without fires", Day(5, day::Structure::kProduct), Own::kReads},
    {"day granule of 5791 fires", Day(3, day::Structure::kProduct), Own::kReads},
    {"day granule of 100000 fires", Day(day::kDayGranules, day::Structure::kProduct), Own::kReads},
    {"compact day granule", Day(3, day::Structure::kCompact), Own::kReads},
    {"100000 fires in one block each",
     Hdf(Fires(100000),
         [](Granule &g) {
           for (granule::Dataset &d : g.datasets)
             if (d.unlimited) d.block_size = static_cast<int32>(d.bytes.size());
         }),
     Own::kReads},
    {"blocks of 10 bytes that split values",
     Hdf(Fires(40),
         [](Granule &g) {
           for (granule::Dataset &d : g.datasets)
             if (d.unlimited) d.block_size = 10;
         }),
     Own::kReads},
    {"columns of fixed size, stored whole",
     Hdf(kThree,
         [](Granule &g) {
           for (granule::Dataset &d : g.datasets) d.unlimited = false;
         }),
     Own::kReads},
    {"power written from its second record on, the first filled",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset power = Column<float32>("FP_power", DFNT_FLOAT32, {2.5f, 3.5f});
           power.dims = {3};
           power.first_record = 1;
           g.Put(power);
         }),
     Own::kReads},
    {"columns grown by a second write",
     [](const std::string &path) {
       return granule::Write(path, granule::FireGranule(kThree)) && AppendRecords(path, 2);
     },
     Own::kReads},
    {"swath-shaped latitude beside FP_latitude",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(granule::Array("latitude", DFNT_FLOAT32, {3, 1354}));
         }),
     Own::kReads},
    {"latitude of the wrong type beside FP_latitude",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<double>("latitude", DFNT_FLOAT64, {1, 2, 3}));
         }),
     Own::kReads},
    {"latitude of the wrong length beside FP_latitude",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<float32>("latitude", DFNT_FLOAT32, {1, 2}));
         }),
     Own::kReads},
    {"both FP_line and line",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<int16>("line", DFNT_INT16, {1, 2, 3, 4, 5}, false));
         }),
     Own::kReads},
    {"count from a two-dimensional FP_line",
     Hdf(Fires(7),
         [](Granule &g) {
           g.Put(granule::Array("FP_line", DFNT_FLOAT64, {7, 2}));
         }),
     Own::kReads},
    // Columns written a few records at a time in a random order, without
    // fill values: their thousands of small blocks lie scattered through
    // the file, one descriptor each, and are read in the tables' order.
    {"listed columns in 5-byte blocks written a record at a time, shuffled",
     Scattered(5000, 5, 1,
               {"FP_line", "FP_latitude", "FP_longitude", "FP_T21", "FP_sample", "FP_confidence",
                "FP_power"}),
     Own::kReads},
    {"every column in 16-byte blocks written 2 records at a time, shuffled",
     Scattered(10000, 16, 2, {}), Own::kReads},
    {"the product's chunked arrays and attributes",
     Hdf(Fires(50),
         [](Granule &g) {
           for (granule::Dataset &d : g.datasets) {
             if (d.dims.size() == 2) d.chunk_lengths = {2, 677};
             if (d.unlimited)
               d.attributes = {Text("long_name", d.name + " of the fire pixel"),
                               Text("units", "1")};
           }
         }),
     Own::kReads},

    // Files that fail: the error line must come from the SD interface.
    {"no count", Hdf(kThree, [](Granule &g) { g.Remove("FP_line"); }), Own::kDeclines},
    {"no FP_power", Hdf(kThree, [](Granule &g) { g.Remove("FP_power"); }), Own::kDeclines},
    {"latitude under neither name", Hdf(kThree, [](Granule &g) { g.Remove("FP_latitude"); }),
     Own::kDeclines},
    {"T21 of the wrong type",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<double>("FP_T21", DFNT_FLOAT64, {1, 2, 3}));
         }),
     Own::kDeclines},
    {"confidence as signed bytes",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<int8>("FP_confidence", DFNT_INT8, {1, 2, 3}));
         }),
     Own::kDeclines},
    {"sample shorter than the count",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<int16>("FP_sample", DFNT_INT16, {1, 2}));
         }),
     Own::kDeclines},
    {"power with no records on the unlimited dimension",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<float32>("FP_power", DFNT_FLOAT32, std::vector<float>{}));
         }),
     Own::kDeclines},
    {"two-dimensional longitude",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(granule::Array("FP_longitude", DFNT_FLOAT32, {3, 2}));
         }),
     Own::kDeclines},
    {"little-endian power",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<float32>("FP_power", DFNT_LFLOAT32, {1, 2, 3}));
         }),
     Own::kDeclines},
    // A dataset of rank 0, beside columns of one value each.
    {"scalar FP_line",
     Hdf(Fires(1), [](Granule &g) { g.Put(granule::Scalar<int16>("FP_line", DFNT_INT16, 0)); }),
     Own::kDeclines},
    {"scalar line",
     Hdf(
         Fires(1), [](Granule &g) { g.Put(granule::Scalar<int16>("line", DFNT_INT16, 0)); },
         granule::Names::kPlain),
     Own::kDeclines},
    {"scalar FP_power",
     Hdf(Fires(1),
         [](Granule &g) { g.Put(granule::Scalar<float32>("FP_power", DFNT_FLOAT32, 2.5f)); }),
     Own::kDeclines},
    {"not an HDF file", Bytes("GROUP = INVENTORYMETADATA\nEND\n"), Own::kDeclines},
    {"an empty file", Bytes(""), Own::kDeclines},

    // Files the SD interface lists but the own reader leaves to it.
    {"power of fill values, never written",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset power = Column<float32>("FP_power", DFNT_FLOAT32, {}, false);
           power.dims = {3};
           g.Put(power);
         }),
     Own::kDeclines},
    {"compressed power",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset power = Column<float32>("FP_power", DFNT_FLOAT32, {1, 2, 3}, false);
           power.compressed = true;
           g.Put(power);
         }),
     Own::kDeclines},
    {"chunked power",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset power = Column<float32>("FP_power", DFNT_FLOAT32, {1, 2, 3}, false);
           power.chunk_lengths = {2};
           g.Put(power);
         }),
     Own::kDeclines},
    {"power kept in an external file",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset power = Column<float32>("FP_power", DFNT_FLOAT32, {1, 2, 3}, false);
           power.external_file = "power.raw";
           g.Put(power);
         }),
     Own::kDeclines},
    {"little-endian latitude beside FP_latitude",
     Hdf(kThree,
         [](Granule &g) {
           g.Put(Column<float32>("latitude", DFNT_LFLOAT32, {1, 2, 3}));
         }),
     Own::kDeclines},
    {"scalar latitude beside FP_latitude",
     Hdf(Fires(1),
         [](Granule &g) { g.Put(granule::Scalar<float32>("latitude", DFNT_FLOAT32, 1.5f)); }),
     Own::kDeclines},
    {"a second dataset named FP_power",
     Hdf(kThree,
         [](Granule &g) {
           g.datasets.push_back(Column<float32>("FP_power", DFNT_FLOAT32, {7, 8, 9}));
         }),
     Own::kDeclines},
    {"a dimension named FP_power",
     Hdf(kThree,
         [](Granule &g) {
           granule::Dataset extra = Column<float32>("extra", DFNT_FLOAT32, {1, 2}, false);
           extra.dim_names = {"FP_power"};
           g.Put(extra);
         }),
     Own::kDeclines},
    {"netCDF with fires", NetCdf(kThree), Own::kDeclines},
    {"netCDF without fires", NetCdf({}), Own::kDeclines},
    {"datasets of the older interface, in no vgroup", WriteOlderInterface, Own::kDeclines},

    // Damaged files: either way, the same result.
    // Damage to what SDstart reads although the listing needs none of it:
    // the header of every vdata in the file, and the data descriptor of every
    // vdata a dataset's vgroup holds.
    {"a global attribute's vdata header of no bytes",
     Damaged([](const std::string &path, hdf_bytes::Bytes &b) {
       hdf_bytes::Put32(b, AttributeVdata(path, b, "Satellite").at + 8, 0);
     }),
     Own::kDeclines},
    {"a vdata header of another dataset claiming 3000 fields",
     Damaged([](const std::string &, hdf_bytes::Bytes &b) {
       hdf_bytes::Put16(b, DatasetVdata(b, "FP_R2").offset + 8, 3000);
     }),
     Own::kDeclines},
    {"another dataset's vdata without a data descriptor",
     Damaged([](const std::string &, hdf_bytes::Bytes &b) {
       const hdf_bytes::Descriptor header = DatasetVdata(b, "FP_R2");
       hdf_bytes::Put16(b, hdf_bytes::Find(b, DFTAG_VS, header.ref).at, DFTAG_NULL);
     }),
     Own::kDeclines},
    {"cut to 99%", CutShort(0.99), Own::kDeclines},
    {"cut to 60%", CutShort(0.6), Own::kDeclines},
    {"cut to 10%", CutShort(0.1), Own::kDeclines},
};

// The listing's result and columns, compared byte for byte.
struct Listed {
  int code = -1;
  FireColumns columns;
};

bool SameColumns(const FireColumns &a, const FireColumns &b) {
  if (a.count != b.count) return false;
  if (a.count == 0) return true;
  const auto n = static_cast<std::size_t>(a.count);
  return std::memcmp(a.latitude.get(), b.latitude.get(), n * 4) == 0 &&
         std::memcmp(a.longitude.get(), b.longitude.get(), n * 4) == 0 &&
         std::memcmp(a.t21.get(), b.t21.get(), n * 4) == 0 &&
         std::memcmp(a.sample.get(), b.sample.get(), n * 2) == 0 &&
         std::memcmp(a.confidence.get(), b.confidence.get(), n) == 0 &&
         std::memcmp(a.power.get(), b.power.get(), n * 4) == 0;
}

// How the own reader reads the file: a window at a time, as on a local
// disk, or held whole, as where the storage asks for that.
enum class Held { kWindows, kWhole };

// The own reader on `path`.
own_reader::Verdict ReadOwn(const std::string &path, FireColumns *columns,
                            Held held = Held::kWindows) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return own_reader::Decline("cannot be opened");
  struct stat info;
  own_reader::Verdict verdict = own_reader::Decline("cannot be described");
  if (fstat(fd, &info) == 0) {
    own_reader::OwnSource source;
    source.fd = fd;
    source.size = static_cast<uint64_t>(info.st_size);
    source.read_whole = held == Held::kWhole;
    verdict = ReadFireColumnsOwn(source, columns);
  }
  close(fd);
  return verdict;
}

class Differential : public ::testing::TestWithParam<Case> {};

TEST_P(Differential, OwnReaderAgreesWithTheSdInterface) {
  const Case &c = GetParam();
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  ASSERT_TRUE(c.write(path));

  Listed sd;
  sd.code = sd_interface::ReadFireColumnsSd(path.c_str(), &sd.columns);
  Listed chosen;
  chosen.code = ReadFireColumns(path.c_str(), &chosen.columns);
  FireColumns own;
  const own_reader::Verdict verdict = ReadOwn(path, &own);
  const bool listed = !verdict.declined();

  EXPECT_EQ(chosen.code, sd.code);
  EXPECT_TRUE(SameColumns(chosen.columns, sd.columns));
  if (listed) {
    EXPECT_EQ(sd.code, kListed) << "the own reader listed a file the SD interface refuses";
    EXPECT_TRUE(SameColumns(own, sd.columns));
  } else {
    EXPECT_EQ(own.count, 0);
  }
  if (c.own != Own::kEither) {
    EXPECT_EQ(listed, c.own == Own::kReads) << (listed ? std::string("listed by the own reader")
                                                       : std::string("declined: ") + verdict.rule);
  }
  // Held whole, the file is read alike.
  FireColumns whole;
  const own_reader::Verdict whole_verdict = ReadOwn(path, &whole, Held::kWhole);
  EXPECT_EQ(whole_verdict.declined(), verdict.declined())
      << (whole_verdict.declined() ? whole_verdict.rule : "listed held whole");
  EXPECT_TRUE(SameColumns(whole, own));
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Granules, Differential, ::testing::ValuesIn(kCases), CaseName);

}  // namespace

}  // namespace emberly::product
