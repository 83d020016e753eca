// The own reader of the file structure on damage it must decline: each case
// changes a few bytes of a granule it reads, and the own reader must then
// leave the file to the SD interface, with no more work than the file's
// structure bounds and without allocating what the file claims.
#include "product/own_reader/own_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "hdf_bytes.h"
#include "test_name.h"

namespace emberly::product::own_reader {

namespace {

using hdf_bytes::Bytes;
using hdf_bytes::Descriptors;
using hdf_bytes::Find;
using hdf_bytes::Get16;
using hdf_bytes::Put16;
using hdf_bytes::Put32;
using Dd = hdf_bytes::Descriptor;

// The fixture and, found through the library, the references the cases
// change: FP_power's number type and data, the number type of a dataset the
// listing does not read, the CDF0.0 vgroup.
struct Fixture {
  Bytes bytes;
  uint16_t power_type = 0;
  uint16_t power_data = 0;
  uint16_t other_type = 0;
  uint16_t cdf = 0;
};

Fixture Build() {
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  std::vector<granule::Fire> fires(3);
  EXPECT_TRUE(granule::Write(path, granule::FireGranule(fires)));
  Fixture f;
  f.bytes = hdf_bytes::Read(path);
  const hdf_bytes::DatasetRefs power = hdf_bytes::RefsOf(path, f.bytes, "FP_power");
  f.power_type = power.number_type;
  f.power_data = power.data;
  f.other_type = hdf_bytes::RefsOf(path, f.bytes, "FP_R2").number_type;
  const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
  Vstart(file);
  f.cdf = static_cast<uint16_t>(Vfindclass(file, "CDF0.0"));
  Vend(file);
  Hclose(file);
  return f;
}

struct Damage {
  const char *what;
  std::function<void(const Fixture &, Bytes &)> apply;
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.what; }

// The first table of FP_power's linked blocks.
Dd PowerTable(const Fixture &f, const Bytes &b) {
  const Dd header = Find(b, DFTAG_SD, f.power_data);
  return Find(b, DFTAG_LINKED, Get16(b, header.offset + 14));
}

const Damage kDamage[] = {
    {"descriptor blocks that return to the first",
     [](const Fixture &, Bytes &b) { Put32(b, 6, 4); }},
    {"a descriptor block overlapping the signature",
     [](const Fixture &, Bytes &b) { Put32(b, 6, 2); }},
    {"a descriptor block reaching past the end",
     [](const Fixture &, Bytes &b) { Put16(b, 4, 32767); }},
    {"a descriptor block of no descriptors", [](const Fixture &, Bytes &b) { Put16(b, 4, 0); }},
    {"an attribute's text reaching past the end",
     [](const Fixture &, Bytes &b) {
       Dd longest{};
       for (const Dd &d : Descriptors(b))
         if (d.tag == DFTAG_VS && d.length != 0xffffffff && d.length > longest.length) longest = d;
       Put32(b, longest.at + 8, static_cast<uint32_t>(b.size()));
     }},
    {"two descriptors of one element",
     [](const Fixture &f, Bytes &b) {
       const Dd type = Find(b, DFTAG_NT, f.power_type);
       for (const Dd &d : Descriptors(b))
         if (d.tag == DFTAG_NULL) {
           std::copy(b.begin() + static_cast<long>(type.at),
                     b.begin() + static_cast<long>(type.at + 12),
                     b.begin() + static_cast<long>(d.at));
           return;
         }
       ADD_FAILURE() << "no empty descriptor";
     }},
    {"block tables that return to the first",
     [](const Fixture &f, Bytes &b) {
       const Dd table = PowerTable(f, b);
       Put16(b, table.offset, table.ref);
     }},
    {"a billion blocks to a table",
     [](const Fixture &f, Bytes &b) {
       Put32(b, Find(b, DFTAG_SD, f.power_data).offset + 10, 1000000000);
     }},
    {"blocks of no bytes",
     [](const Fixture &f, Bytes &b) { Put32(b, Find(b, DFTAG_SD, f.power_data).offset + 6, 0); }},
    {"a block never written",
     [](const Fixture &f, Bytes &b) { Put16(b, PowerTable(f, b).offset + 2, 0); }},
    {"the count's data claiming two gigabytes",
     [](const Fixture &, Bytes &b) {
       // FP_line is the first linked element the granule writes after the
       // compressed swath arrays: the header at the lowest offset.
       Dd line{0, 0, 0xffffffff, 0, 0};
       for (const Dd &d : Descriptors(b))
         if (d.tag == (DFTAG_SD | 0x4000) && Get16(b, d.offset) == SPECIAL_LINKED &&
             d.offset < line.offset)
           line = d;
       Put32(b, line.offset + 2, 0x7fffffff);
     }},
    {"a vgroup whose version the library looks for elsewhere",
     [](const Fixture &f, Bytes &b) {
       const Dd cdf = Find(b, DFTAG_VG, f.cdf);
       Put16(b, cdf.offset + cdf.length - 5, 7);
     }},
    {"no CDF0.0 vgroup",
     [](const Fixture &f, Bytes &b) {
       const Dd cdf = Find(b, DFTAG_VG, f.cdf);
       b[cdf.offset + cdf.length - 10] = '1';  // the class's last character, before 9 bytes
     }},
    {"power's number type in the little-endian class",
     [](const Fixture &f, Bytes &b) { b[Find(b, DFTAG_NT, f.power_type).offset + 3] = 4; }},
    {"power's number type of another version",
     [](const Fixture &f, Bytes &b) { b[Find(b, DFTAG_NT, f.power_type).offset] = 2; }},
    {"another dataset's number type of no type the SD interface knows",
     [](const Fixture &f, Bytes &b) { b[Find(b, DFTAG_NT, f.other_type).offset + 1] = 99; }},
    {"another dataset's number type missing",
     [](const Fixture &f, Bytes &b) { Put16(b, Find(b, DFTAG_NT, f.other_type).at + 2, 0xfff0); }},
    // The library unpacks every vdata header when it opens a file, even one
    // the listing never reads: here the core metadata's, the longest text.
    {"a global attribute's vdata header too short to unpack",
     [](const Fixture &, Bytes &b) {
       Dd longest{};
       for (const Dd &d : Descriptors(b))
         if (d.tag == DFTAG_VS && d.length != 0xffffffff && d.length > longest.length) longest = d;
       Put32(b, Find(b, DFTAG_VH, longest.ref).at + 8, 8);
     }},
    // The library attaches the vdata of every variable, and with it the
    // element of its records, which is there even when nothing was written.
    {"power's vdata without the element of its records",
     [](const Fixture &, Bytes &b) {
       const Dd power = hdf_bytes::VariableVgroup(b, "FP_power");
       const uint16_t members = Get16(b, power.offset);
       for (uint16_t i = 0; i < members; ++i)
         if (Get16(b, power.offset + 2 + 2u * i) == DFTAG_VH) {
           const uint16_t ref = Get16(b, power.offset + 2 + 2u * members + 2u * i);
           Put16(b, Find(b, DFTAG_VS, ref).at, DFTAG_NULL);
           return;
         }
       ADD_FAILURE() << "FP_power has no vdata";
     }},
};

struct OwnRead {
  Verdict verdict;
  OwnReadStats stats;
  uint64_t size;
};

// More than the windows keep of their headers at once.
constexpr int32 kSmallObjects = 30000;

// `whole`: read as where the storage asks for whole files.
OwnRead RunOwn(const Bytes &bytes, bool whole = false) {
  granule::TempDir dir;
  const std::string path = dir.File("d.hdf");
  hdf_bytes::Write(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  FireColumns columns;
  OwnRead r{{}, {}, bytes.size()};
  OwnSource source;
  source.fd = fd;
  source.size = bytes.size();
  source.read_whole = whole;
  r.verdict = ReadFireColumnsOwn(source, &columns, &r.stats);
  close(fd);
  return r;
}

class OwnReaderDamage : public ::testing::TestWithParam<Damage> {};

// What bounds the own reader's work on a file: one call at most for each
// descriptor block it walks and each object it reads (vgroup, vdata header,
// number type, dimension record, element header, block table, block), each
// read once while the file fits its windows. The damage changes a few bytes
// of a small fixture, so its structure bounds the damaged file's work.
struct Structure {
  uint64_t descriptor_blocks = 0;
  uint64_t descriptors = 0;  // in use
};

Structure StructureOf(const Bytes &b) {
  Structure s;
  for (std::size_t block = 4; block != 0; block = hdf_bytes::Get32(b, block + 2))
    ++s.descriptor_blocks;
  for (const Dd &d : Descriptors(b)) s.descriptors += d.tag != DFTAG_NULL;
  return s;
}

TEST_P(OwnReaderDamage, IsDeclinedWithWorkTheStructureBounds) {
  static const Fixture fixture = Build();
  const OwnRead undamaged = RunOwn(fixture.bytes);
  ASSERT_FALSE(undamaged.verdict.declined())
      << "the undamaged fixture must be read: " << undamaged.verdict.rule;
  Bytes damaged = fixture.bytes;
  GetParam().apply(fixture, damaged);
  ASSERT_NE(damaged, fixture.bytes);
  const Structure structure = StructureOf(fixture.bytes);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "held whole" : "a window at a time");
    const OwnRead r = RunOwn(damaged, whole);
    EXPECT_TRUE(r.verdict.declined());
    EXPECT_LE(r.stats.reads,
              whole ? uint64_t{1} : structure.descriptor_blocks + structure.descriptors);
    EXPECT_LE(r.stats.bytes_read, r.size);
    // A chain that returns into itself ends at the block where it returns.
    EXPECT_LE(r.stats.descriptor_blocks, structure.descriptor_blocks + 1);
  }
}

std::string DamageName(const ::testing::TestParamInfo<Damage> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Granule, OwnReaderDamage, ::testing::ValuesIn(kDamage), DamageName);

// Many small vgroups and vdatas beside the datasets, as some writers keep
// them: their headers, more than the windows keep at once, cost a few reads
// for each stretch of the file whatever the order in which the descriptors
// list them, and the file is listed.
TEST(OwnReaderSmallObjects, AreReadInFewCallsInAnyOrder) {
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  granule::Granule g = granule::FireGranule(std::vector<granule::Fire>(3));
  g.small_objects = kSmallObjects;
  ASSERT_TRUE(granule::Write(path, g));
  const Bytes written = hdf_bytes::Read(path);
  Bytes shuffled = written;
  hdf_bytes::ShuffleDescriptors(shuffled, 7);
  for (const Bytes *b : {&written, static_cast<const Bytes *>(&shuffled)}) {
    SCOPED_TRACE(b == &written ? "as written" : "shuffled");
    const OwnRead r = RunOwn(*b);
    EXPECT_FALSE(r.verdict.declined()) << r.verdict.rule;
    // A read for each descriptor block, then one for every 8 KiB of the
    // file at most; a read for each header would be 60,000.
    EXPECT_LE(r.stats.reads, StructureOf(*b).descriptor_blocks + r.size / (8 << 10));
  }
}

}  // namespace

}  // namespace emberly::product::own_reader
