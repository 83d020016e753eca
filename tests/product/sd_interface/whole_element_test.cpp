// The whole-element read behind ReadSDS: where it reads, the values are
// exactly SDreaddata's; every storage it does not fully understand it leaves
// to SDreaddata.
#include "product/sd_interface/whole_element.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "hdf_bytes.h"
#include "product/sd_interface/guards.h"
#include "test_name.h"

namespace emberly::product::sd_interface {

namespace {

using granule::Column;
using granule::Dataset;

struct WholeCase {
  const char *what;
  Dataset power;
  bool whole;  // read as one element, not left to SDreaddata
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const WholeCase &c, std::ostream *os) { *os << c.what; }

// Values climb in steps of 1.25 from -7 (-7, -5.75, -4.5), so no two are equal and a shifted or
// swapped block changes the result. Each is exact in a float32, which allows comparison with ==.
std::vector<float32> Values(int n) {
  std::vector<float32> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<float32>(i) * 1.25f - 7.0f);
  return v;
}

// `change` runs on the finished column, so it can override what the column set, such as the
// dimensions when fewer values are written than the dataset holds.
Dataset Power(int n, bool unlimited, void (*change)(Dataset &) = nullptr) {
  Dataset d = Column<float32>("FP_power", DFNT_FLOAT32, Values(n), unlimited);
  if (change) change(d);
  return d;
}

// The test reads 100 values of each, so the 3000-value case also covers reading only the start of
// a longer element. With blocks of 10 bytes the 400 bytes take 40 blocks and some values straddle
// two: the third value lies in bytes 8 to 11, across the first and second block.
const WholeCase kWholeCases[] = {
    {"stored whole", Power(100, false), true},
    {"in the library's linked blocks", Power(3000, true), true},
    {"in linked blocks of 10 bytes", Power(100, true, [](Dataset &d) { d.block_size = 10; }), true},
    {"written from its fifth record on",
     Power(96, true,
           [](Dataset &d) {
             // 96 values starting at record 4 fill records 4 to 99 of the 100. The first four were
             // never given a value, and what the whole read returns for them must still match
             // SDreaddata.
             d.dims = {100};
             d.first_record = 4;
           }),
     true},
    {"compressed", Power(100, false, [](Dataset &d) { d.compressed = true; }), false},
    {"chunked", Power(100, false, [](Dataset &d) { d.chunk_lengths = {7}; }), false},
    {"in an external file", Power(100, false, [](Dataset &d) { d.external_file = "power.raw"; }),
     false},
    {"never written, all fill values", Power(0, false, [](Dataset &d) { d.dims = {100}; }), false},
};

class WholeElement : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeElement, ReadsExactlyWhatSdreaddataReadsOrLeavesItToIt) {
  const WholeCase &c = GetParam();
  granule::TempDir dir;
  granule::Granule g;
  g.datasets.push_back(c.power);
  ASSERT_TRUE(granule::Write(dir.File("g.hdf"), g));

  SdFileGuard file(SDstart(dir.File("g.hdf").c_str(), DFACC_READ));
  ASSERT_NE(file.get(), FAIL);
  const int32 sds = SDselect(file.get(), SDnametoindex(file.get(), "FP_power"));
  ASSERT_NE(sds, FAIL);
  const int32 n = 100;
  // Filled with different numbers, so that two reads which left the same place untouched could not
  // compare equal.
  std::vector<float32> whole(n, -1.0f), single(n, -2.0f);
  const WholeRead result = ReadWholeElement(file.get(), sds, n, DFNT_FLOAT32, whole.data());
  int32 start = 0, edge = n;
  ASSERT_NE(SDreaddata(sds, &start, nullptr, &edge, single.data()), FAIL);
  // The dataset is released before the guard closes the file at the end of the test.
  SDendaccess(sds);

  EXPECT_EQ(result, c.whole ? WholeRead::kRead : WholeRead::kDeclined);
  // After a decline the contents of `whole` are not compared; only the result counts.
  if (result == WholeRead::kRead) {
    EXPECT_EQ(whole, single);
  }
}

std::string CaseName(const ::testing::TestParamInfo<WholeCase> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Storage, WholeElement, ::testing::ValuesIn(kWholeCases), CaseName);

// Damage under which SDreaddata reads otherwise than one whole Hread of the
// element would: a data length that claims blocks never written (which Hread
// reads as zeros and counts as read, where SDreaddata fails), and a dataset
// without a number type of its own (which the library describes by the one
// read before it and SDreaddata then reads with other sizes).
struct Damage {
  const char *what;
  // `path` still holds the undamaged file while this runs; the changed bytes are written back only
  // afterwards.
  void (*apply)(const std::string &path, hdf_bytes::Bytes &b);
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.what; }

const Damage kDamage[] = {
    {"a length claiming blocks never written",
     [](const std::string &path, hdf_bytes::Bytes &b) {
       const hdf_bytes::DatasetRefs power = hdf_bytes::RefsOf(path, b, "FP_power");
       // Two bytes into the linked-block header is the element's length. The three values take 12
       // bytes and fit one block of 16, while 64 bytes would need four.
       hdf_bytes::Put32(b, hdf_bytes::Find(b, DFTAG_SD, power.data).offset + 2, 64);
     }},
    {"no number type of its own",
     [](const std::string &, hdf_bytes::Bytes &b) {
       // A vgroup starts with its member count, then a 16-bit tag for each member. Changing the
       // number type's tag there hides it from the dataset, although its own descriptor stays in
       // the file.
       const hdf_bytes::Descriptor power = hdf_bytes::VariableVgroup(b, "FP_power");
       for (std::size_t i = 0; i < hdf_bytes::Get16(b, power.offset); ++i)
         if (hdf_bytes::Get16(b, power.offset + 2 + 2 * i) == DFTAG_NT)
           hdf_bytes::Put16(b, power.offset + 2 + 2 * i, DFTAG_NT + 16);
     }},
};

class WholeElementDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(WholeElementDamage, IsLeftToSdreaddata) {
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  granule::Granule g;
  // Written first and of the same type, so that the type the library carries over to FP_power is
  // still FLOAT32 and passes the check below.
  g.datasets.push_back(Column<float32>("FP_R2", DFNT_FLOAT32, Values(3)));
  g.datasets.push_back(Power(3, true, [](Dataset &d) { d.block_size = 16; }));
  ASSERT_TRUE(granule::Write(path, g));
  hdf_bytes::Bytes bytes = hdf_bytes::Read(path);
  GetParam().apply(path, bytes);
  ASSERT_TRUE(hdf_bytes::Write(path, bytes));

  SdFileGuard file(SDstart(path.c_str(), DFACC_READ));
  ASSERT_NE(file.get(), FAIL);
  const int32 sds = SDselect(file.get(), SDnametoindex(file.get(), "FP_power"));
  char name[H4_MAX_NC_NAME];
  int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, attributes = 0;
  ASSERT_NE(SDgetinfo(sds, name, &rank, dims, &type, &attributes), FAIL);
  ASSERT_EQ(type, DFNT_FLOAT32);  // what ReadSDS would check for
  // Sized by the dimension the library reports for the damaged file, not by the three values
  // written.
  std::vector<float32> values(static_cast<std::size_t>(dims[0]));
  EXPECT_EQ(ReadWholeElement(file.get(), sds, dims[0], type, values.data()), WholeRead::kDeclined);
  SDendaccess(sds);
}

// GoogleTest needs names that are unique within the suite, so no two `what` texts may turn into
// the same name.
std::string DamageName(const ::testing::TestParamInfo<Damage> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Data, WholeElementDamage, ::testing::ValuesIn(kDamage), DamageName);

// The SD interface opens netCDF files as well. The column is a plain fixed-size one, like the case
// that is read whole from an HDF file, so it is the file format that must make the read decline.
TEST(WholeElementOfNetCdf, IsLeftToSdreaddata) {
  granule::TempDir dir;
  granule::Granule g;
  g.datasets.push_back(Power(10, false));
  ASSERT_TRUE(granule::WriteNetCdf(dir.File("g.nc"), g));
  SdFileGuard file(SDstart(dir.File("g.nc").c_str(), DFACC_READ));
  ASSERT_NE(file.get(), FAIL);
  const int32 sds = SDselect(file.get(), SDnametoindex(file.get(), "FP_power"));
  std::vector<float32> values(10);
  EXPECT_EQ(ReadWholeElement(file.get(), sds, 10, DFNT_FLOAT32, values.data()),
            WholeRead::kDeclined);
  SDendaccess(sds);
}

}  // namespace

}  // namespace emberly::product::sd_interface
