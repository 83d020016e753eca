// The own reader of the file structure on damage it must decline: each case
// changes a few bytes of a granule it reads, and the own reader must then
// leave the file to the SD interface, in bounded time and without reading
// more than its budget or allocating what the file claims.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "listing.h"
#include "test_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Values in the file are big-endian, so the bytes 00 00 01 02 read as 258. Each byte is widened
// before its shift because a plain byte would promote to int, where a shift by 24 can reach the
// sign bit. The caller must keep at + 3 inside the bytes, since the index is not checked.
uint32_t Get32(const Bytes &b, std::size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
uint16_t Get16(const Bytes &b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
void Put32(Bytes &b, std::size_t at, uint32_t v) {
  // The shift runs 24, 16, 8, 0, so the most significant byte comes first, as Get32 expects it.
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = uint8_t(v >> (24 - 8 * i));
}
void Put16(Bytes &b, std::size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// Where one descriptor of the fixture lies, found by walking its blocks.
struct Dd {
  // The tag is kept as stored, including the 0x4000 bit that marks a special element; Find masks
  // that bit, while the search for FP_line compares it.
  uint16_t tag, ref;
  uint32_t offset, length;
  // Cases that change a descriptor write relative to this, while cases that change an element's
  // contents write relative to `offset`.
  std::size_t at;  // the descriptor's own position in the file
};

// The first block follows the 4-byte signature. A block holds a 2-byte count, the 4-byte offset of
// the next block and then 12-byte descriptors, so the first block's count is at 4, its link at 6
// and its first descriptor at 10. A link of 0 ends the walk. The chain must be intact, so the
// cases look up what they need before they write.
std::vector<Dd> Descriptors(const Bytes &b) {
  std::vector<Dd> all;
  for (std::size_t block = 4; block != 0; block = Get32(b, block + 2)) {
    const uint16_t count = Get16(b, block);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = block + 6 + 12 * i;
      all.push_back({Get16(b, at), Get16(b, at + 2), Get32(b, at + 4), Get32(b, at + 8), at});
    }
  }
  return all;
}

// Masking 0x4000 lets a plain tag such as DFTAG_SD also match an element stored in linked blocks.
// The first match is returned. With no match the test is marked failed but goes on, with a
// descriptor of zeros.
Dd Find(const Bytes &b, uint16_t tag, uint16_t ref) {
  for (const Dd &d : Descriptors(b))
    if ((d.tag & ~0x4000) == tag && d.ref == ref) return d;
  ADD_FAILURE() << "no descriptor " << tag << "/" << ref;
  return {};
}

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

// The references in a dataset's numeric data group.
void GroupMembers(const Bytes &b, const std::string &path, const char *name, uint16_t *type,
                  uint16_t *data);

void GroupMembers(const Bytes &b, const std::string &path, const char *name, uint16_t *type,
                  uint16_t *data) {
  const int32 sd_id = SDstart(path.c_str(), DFACC_READ);
  const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, name));
  // The reference must be taken while the dataset is still open; it is the reference of the
  // numeric data group looked up below.
  const auto group = static_cast<uint16>(SDidtoref(sds));
  SDendaccess(sds);
  SDend(sd_id);
  const Dd ndg = Find(b, DFTAG_NDG, group);
  // The group's data is a list of 4-byte members, a tag and then a reference. An output keeps its
  // earlier value if the group has no member of its tag.
  for (uint32_t i = 0; i < ndg.length; i += 4) {
    const uint16_t tag = Get16(b, ndg.offset + i);
    const uint16_t ref = Get16(b, ndg.offset + i + 2);
    if (tag == DFTAG_NT) *type = ref;
    if (tag == DFTAG_SD) *data = ref;
  }
}

// The granule is written once and held in memory, so that each case can change a copy and RunOwn
// can write that copy to a file of its own.
Fixture Build() {
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  std::vector<granule::Fire> fires(3);
  EXPECT_TRUE(granule::Write(path, granule::FireGranule(fires)));
  Fixture f;
  std::ifstream in(path, std::ios::binary);
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  uint16_t unused = 0;
  GroupMembers(f.bytes, path, "FP_power", &f.power_type, &f.power_data);
  GroupMembers(f.bytes, path, "FP_R2", &f.other_type, &unused);
  const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
  // Vfindclass needs the vgroup interface started on the open file, and Vend must come before
  // Hclose.
  Vstart(file);
  f.cdf = static_cast<uint16_t>(Vfindclass(file, "CDF0.0"));
  Vend(file);
  Hclose(file);
  return f;
}

struct Damage {
  const char *what;
  // Takes the references from the fixture and changes the bytes in place, without altering their
  // number.
  std::function<void(const Fixture &, Bytes &)> apply;
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.what; }

// The first table of FP_power's linked blocks.
Dd PowerTable(const Fixture &f, const Bytes &b) {
  // A linked element's descriptor points to a 16-byte header: the special code at 0, the element's
  // length at 2, the block length at 6, the blocks per table at 10 and the first table's reference
  // at 14. The cases below write to these same positions.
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
       // A length of 0xffffffff marks an element without data and is skipped, or it would win as
       // the longest.
       Dd longest{};
       for (const Dd &d : Descriptors(b))
         if (d.tag == DFTAG_VS && d.length != 0xffffffff && d.length > longest.length) longest = d;
       // A length equal to the whole file's runs past the end from any offset above 0.
       Put32(b, longest.at + 8, static_cast<uint32_t>(b.size()));
     }},
    {"two descriptors of one element",
     [](const Fixture &f, Bytes &b) {
       const Dd type = Find(b, DFTAG_NT, f.power_type);
       for (const Dd &d : Descriptors(b))
         if (d.tag == DFTAG_NULL) {
           // Copying all 12 bytes over an unused slot duplicates tag and reference while the
           // block's count and link stay as they were.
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
       // A table opens with the reference of the next one, so its own reference here closes a loop
       // of one table. The block references follow from byte 2.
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
       // `line` starts at the highest possible offset, so the first linked header found replaces
       // it and later ones do so if they lie lower.
       for (const Dd &d : Descriptors(b))
         if (d.tag == (DFTAG_SD | 0x4000) && Get16(b, d.offset) == SPECIAL_LINKED &&
             d.offset < line.offset)
           line = d;
       Put32(b, line.offset + 2, 0x7fffffff);
     }},
    {"a vgroup whose version the library looks for elsewhere",
     [](const Fixture &f, Bytes &b) {
       const Dd cdf = Find(b, DFTAG_VG, f.cdf);
       // Counted back from the end because the members, name and class before the version vary in
       // length.
       Put16(b, cdf.offset + cdf.length - 5, 7);
     }},
    {"no CDF0.0 vgroup",
     [](const Fixture &f, Bytes &b) {
       const Dd cdf = Find(b, DFTAG_VG, f.cdf);
       // The class becomes CDF0.1, of the same length, so the rest of the vgroup still unpacks as
       // before.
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
};

struct OwnRead {
  bool listed;
  OwnReadStats stats;
  uint64_t size;
};

OwnRead RunOwn(const Bytes &bytes) {
  granule::TempDir dir;
  const std::string path = dir.File("d.hdf");
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before open reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
  const int fd = open(path.c_str(), O_RDONLY);
  FireColumns columns;
  OwnRead r{false, {}, bytes.size()};
  r.listed = ReadFireColumnsOwn(fd, bytes.size(), &columns, &r.stats);
  close(fd);
  return r;
}

class OwnReaderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(OwnReaderDamage, IsDeclinedWithinBudget) {
  // Static, so the granule is built once for all cases run in this process; each case must
  // therefore change a copy.
  static const Fixture fixture = Build();
  // Without this check a reader that declined the fixture itself would pass each case.
  ASSERT_TRUE(RunOwn(fixture.bytes).listed) << "the undamaged fixture must be read";
  Bytes damaged = fixture.bytes;
  GetParam().apply(fixture, damaged);
  // Catches a case that wrote the values already there and so damaged nothing.
  ASSERT_NE(damaged, fixture.bytes);
  const OwnRead r = RunOwn(damaged);
  EXPECT_FALSE(r.listed);
  // Three times the file plus 1 MiB: a file of 100000 bytes allows 1348576 bytes read.
  EXPECT_LE(r.stats.bytes_read, 3 * r.size + (1u << 20));
}

// GoogleTest wants names that are unique and made of letters, digits and underscores, so two
// descriptions must not reduce to the same name.
std::string DamageName(const ::testing::TestParamInfo<Damage> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Granule, OwnReaderDamage, ::testing::ValuesIn(kDamage), DamageName);

}  // namespace
