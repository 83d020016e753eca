// A linked-block element read as the library hands it out, table after
// table, however long its tables: each block in its slot's order, and no
// table read again for every few thousand blocks, so that what a file makes
// the reader read stays within what the file holds.
#include "product/own_reader/hdf_elements.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "hdf_bytes.h"
#include "product/own_reader/hdf_descriptors.h"
#include "test_name.h"

namespace emberly::product::own_reader {

namespace {

using hdf_bytes::Bytes;
using hdf_bytes::Put16;
using hdf_bytes::Put32;

constexpr uint16_t kBlocks = 8;           // blocks of one byte, refs 2 to 9
constexpr uint16_t kFirstTableRef = 100;  // the tables' refs, in chain order

struct Layout {
  const char *what;
  uint16_t tables;
  uint32_t per_table;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.what; }

// The byte of the block in slot `i` of the element, counted over all tables.
uint8_t Value(uint64_t i) { return static_cast<uint8_t>('a' + i % kBlocks); }

// Signature, one descriptor block, the element's linked header (SD, ref 1),
// its blocks, then its tables, each slot naming a block in turn.
Bytes LinkedElementFile(const Layout &l) {
  const std::size_t descriptors = 1 + kBlocks + l.tables;
  const std::size_t header = 4 + 6 + 12 * descriptors;
  const std::size_t blocks = header + 16;
  const std::size_t tables = blocks + kBlocks;
  const std::size_t table_length = 2 + 2 * std::size_t{l.per_table};
  Bytes b(tables + l.tables * table_length);
  const uint8_t signature[] = {0x0e, 0x03, 0x13, 0x01};
  std::copy(signature, signature + 4, b.begin());
  Put16(b, 4, static_cast<uint16_t>(descriptors));
  Put32(b, 6, 0);
  std::size_t at = 10;
  auto describe = [&](uint16_t tag, uint16_t ref, std::size_t offset, std::size_t length) {
    Put16(b, at, tag);
    Put16(b, at + 2, ref);
    Put32(b, at + 4, static_cast<uint32_t>(offset));
    Put32(b, at + 8, static_cast<uint32_t>(length));
    at += 12;
  };
  describe(DFTAG_SD | 0x4000, 1, header, 16);
  Put16(b, header, SPECIAL_LINKED);
  Put32(b, header + 2, l.tables * l.per_table);  // the element's length
  Put32(b, header + 6, 1);                       // every block's length
  Put32(b, header + 10, l.per_table);
  Put16(b, header + 14, kFirstTableRef);
  for (uint16_t k = 0; k < kBlocks; ++k) {
    describe(DFTAG_LINKED, static_cast<uint16_t>(2 + k), blocks + k, 1);
    b[blocks + k] = Value(k);
  }
  for (uint16_t t = 0; t < l.tables; ++t) {
    const std::size_t table = tables + t * table_length;
    describe(DFTAG_LINKED, static_cast<uint16_t>(kFirstTableRef + t), table, table_length);
    Put16(b, table, t + 1 < l.tables ? static_cast<uint16_t>(kFirstTableRef + t + 1) : 0);
    for (uint32_t slot = 0; slot < l.per_table; ++slot)
      Put16(b, table + 2 + 2 * slot,
            static_cast<uint16_t>(2 + (uint64_t{t} * l.per_table + slot) % kBlocks));
  }
  return b;
}

class LinkedElement : public ::testing::TestWithParam<Layout> {};

TEST_P(LinkedElement, ReadsEveryBlockInOrderReadingNoMoreThanTheFile) {
  const Bytes bytes = LinkedElementFile(GetParam());
  granule::TempDir dir;
  const std::string path = dir.File("linked.hdf");
  ASSERT_TRUE(hdf_bytes::Write(path, bytes));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileBytes file(fd, bytes.size());
  Descriptors descriptors;
  Element element;
  const Verdict loaded = LoadDescriptors(file, &descriptors);
  ASSERT_FALSE(loaded.declined()) << loaded.rule;
  const Verdict opened = OpenElement(file, descriptors, DFTAG_SD, 1, &element);
  ASSERT_FALSE(opened.declined()) << opened.rule;
  std::vector<uint8_t> out(element.length);
  const Verdict read = ReadElement(file, descriptors, element, out.size(), out.data());
  close(fd);
  ASSERT_FALSE(read.declined()) << read.rule;
  uint64_t wrong = 0;
  for (uint64_t i = 0; i < out.size(); ++i) wrong += out[i] != Value(i);
  EXPECT_EQ(wrong, 0u);
  // A window may hold the start of a table that is then read whole, but no
  // table is read again for every few thousand of its blocks.
  EXPECT_LE(file.bytes_read(), 2 * bytes.size());
}

const Layout kLayouts[] = {
    {"one table as the library writes it", 1, 128},
    {"tables of more blocks than are read at a time", 3, 5000},
    {"a table longer than the windows hold", 1, 1200000},
};

std::string LayoutName(const ::testing::TestParamInfo<Layout> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Tables, LinkedElement, ::testing::ValuesIn(kLayouts), LayoutName);

}  // namespace

}  // namespace emberly::product::own_reader
