// The lookup of an element by tag and reference: every descriptor of a file
// found, under its plain and its special tag, none that is not there, and two
// of one element refused, whether the keys spread over the index as the
// library's do or crowd one part of it, as in a file made so that each
// lookup would pass every key before it.
#include "product/own_reader/hdf_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "granule.h"
#include "hdf_bytes.h"
#include "test_name.h"

namespace emberly::product::own_reader {

namespace {

using hdf_bytes::Bytes;
using hdf_bytes::Put16;
using hdf_bytes::Put32;
using Key = std::pair<uint16_t, uint16_t>;  // tag, ref

constexpr std::size_t kKeys = 3000;
constexpr std::size_t kSlots = 8192;  // of the index of kKeys keys, at most two thirds full
constexpr uint16_t kPerBlock = 1000;

// Signature and descriptor blocks one after another, one descriptor for
// each key, of elements of no bytes.
Bytes DescriptorsFile(const std::vector<Key> &keys) {
  Bytes b = {0x0e, 0x03, 0x13, 0x01};
  for (std::size_t first = 0; first < keys.size(); first += kPerBlock) {
    const std::size_t count = std::min<std::size_t>(kPerBlock, keys.size() - first);
    const std::size_t block = b.size();
    b.resize(block + 6 + 12 * count);
    Put16(b, block, static_cast<uint16_t>(count));
    Put32(b, block + 2, first + count < keys.size() ? static_cast<uint32_t>(b.size()) : 0);
    for (std::size_t i = 0; i < count; ++i) {
      Put16(b, block + 6 + 12 * i, keys[first + i].first);
      Put16(b, block + 8 + 12 * i, keys[first + i].second);
    }
  }
  return b;
}

// Tags of plain elements, none the descriptors single out.
bool Plain(uint16_t tag) {
  return tag > DFTAG_NULL && (tag & 0xc000) == 0 && tag != DFTAG_VERSION && tag != DFTAG_VG &&
         tag != DFTAG_VH && tag != DFTAG_NT && tag != DFTAG_LINKED;
}

// As the library numbers them: a few tags, references counted up.
std::vector<Key> Spread(std::size_t n) {
  const uint16_t tags[] = {DFTAG_SD, DFTAG_VS, DFTAG_SDD, 1000, 1001};
  std::vector<Key> keys;
  for (uint16_t ref = 1; keys.size() < n; ++ref)
    for (uint16_t tag : tags)
      if (keys.size() < n) keys.push_back({tag, ref});
  return keys;
}

// Keys whose slots all fall among the index's first eight, in no order.
std::vector<Key> Crowded(std::size_t n) {
  std::vector<Key> keys;
  for (uint32_t tag = 2; keys.size() < n; ++tag)
    for (uint32_t ref = 1; ref <= 0xffff && keys.size() < n; ++ref)
      if (Plain(static_cast<uint16_t>(tag)) &&
          DescriptorSlot(static_cast<uint16_t>(tag), static_cast<uint16_t>(ref), kSlots) < 8)
        keys.push_back({static_cast<uint16_t>(tag), static_cast<uint16_t>(ref)});
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  return keys;
}

struct KeySet {
  const char *what;
  std::vector<Key> (*make)(std::size_t);
};

void PrintTo(const KeySet &k, std::ostream *os) { *os << k.what; }

struct Loaded {
  Verdict verdict;
  Descriptors descriptors;
  uint64_t bytes_read = 0;  // by the walk of the chain
  uint64_t reads = 0;
};

Loaded Load(const Bytes &bytes) {
  granule::TempDir dir;
  const std::string path = dir.File("descriptors.hdf");
  EXPECT_TRUE(hdf_bytes::Write(path, bytes));
  const int fd = open(path.c_str(), O_RDONLY);
  FileBytes file(fd, bytes.size());
  Loaded l;
  l.verdict = LoadDescriptors(file, &l.descriptors);
  l.bytes_read = file.bytes_read();
  l.reads = file.reads();
  close(fd);
  return l;
}

class DescriptorLookup : public ::testing::TestWithParam<KeySet> {};

TEST_P(DescriptorLookup, FindsEveryDescriptorAndNoOther) {
  // Keys of the same kind beyond those in the file: absent, and where they
  // crowd, looked for among the present ones.
  const std::vector<Key> all = GetParam().make(kKeys + 200);
  const std::vector<Key> keys(all.begin(), all.begin() + kKeys);
  const Loaded l = Load(DescriptorsFile(keys));
  ASSERT_FALSE(l.verdict.declined()) << l.verdict.rule;
  ASSERT_EQ(l.descriptors.list.size(), kKeys);
  std::size_t wrong = 0;
  for (const auto &[tag, ref] : keys)
    for (uint16_t as : {tag, static_cast<uint16_t>(tag | 0x4000)}) {
      const Descriptor *d = FindDescriptor(l.descriptors, as, ref);
      wrong += d == nullptr || d->tag != tag || d->ref != ref;
    }
  EXPECT_EQ(wrong, 0u);
  for (std::size_t i = kKeys; i < all.size(); ++i)
    EXPECT_EQ(FindDescriptor(l.descriptors, all[i].first, all[i].second), nullptr)
        << all[i].first << "/" << all[i].second;
}

TEST_P(DescriptorLookup, RefusesTwoDescriptorsOfOneElement) {
  std::vector<Key> keys = GetParam().make(kKeys);
  keys.back() = keys[kKeys / 2];
  const Loaded l = Load(DescriptorsFile(keys));
  ASSERT_TRUE(l.verdict.declined());
  EXPECT_STREQ(l.verdict.rule, "two descriptors of one element");
}

const KeySet kKeySets[] = {
    {"spread as the library numbers them", Spread},
    {"crowding one part of the index", Crowded},
};

std::string KeySetName(const ::testing::TestParamInfo<KeySet> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Keys, DescriptorLookup, ::testing::ValuesIn(kKeySets), KeySetName);

// Only a file made to crowd the index leaves it for the sorted keys: the
// keys of a granule spread as the library numbers them.
TEST(DescriptorIndex, IsSortedOnlyWhereKeysCrowd) {
  EXPECT_FALSE(Load(DescriptorsFile(Spread(kKeys))).descriptors.sorted);
  EXPECT_TRUE(Load(DescriptorsFile(Crowded(kKeys))).descriptors.sorted);
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  ASSERT_TRUE(granule::Write(path, granule::FireGranule(std::vector<granule::Fire>(1000))));
  EXPECT_FALSE(Load(hdf_bytes::Read(path)).descriptors.sorted);
}

// Descriptor blocks of one descriptor each, every `spacing` bytes through a
// file larger than the windows hold, the chain passing through the file once
// for each of `passes` and each pass 18 bytes after the one before: blocks
// close together, whose windows are let go before the next pass.
struct Chain {
  Bytes bytes;
  std::size_t blocks;
};

Chain WovenChain(int passes, std::size_t size, std::size_t spacing) {
  Bytes b(size, 0);
  const uint8_t signature[] = {0x0e, 0x03, 0x13, 0x01};
  std::copy(signature, signature + 4, b.begin());
  std::vector<std::size_t> blocks = {4};
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t at = 64 + 18 * static_cast<std::size_t>(pass); at + 18 <= size; at += spacing)
      blocks.push_back(at);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Put16(b, blocks[i], 1);
    Put32(b, blocks[i] + 2, i + 1 < blocks.size() ? static_cast<uint32_t>(blocks[i + 1]) : 0);
    Put16(b, blocks[i] + 6, 1000);
    Put16(b, blocks[i] + 8, static_cast<uint16_t>(i + 1));
  }
  return {b, blocks.size()};
}

// The walk reads what lies between close blocks for the reads after it, but
// a chain that returns among its blocks again and again does not make it
// read the file again each time: blocks as close as a granule's own, and as
// far apart as those of columns appended in many linked blocks.
TEST(DescriptorChain, WovenThroughItselfIsReadNoMoreThanTwice) {
  for (const std::size_t spacing : {2048, 4096, 16384}) {
    SCOPED_TRACE(spacing);
    const Chain chain = WovenChain(10, 3 << 20, spacing);
    const Loaded l = Load(chain.bytes);
    ASSERT_FALSE(l.verdict.declined()) << l.verdict.rule;
    EXPECT_EQ(l.descriptors.list.size(), chain.blocks);
    EXPECT_LE(l.bytes_read, 2 * chain.bytes.size());
  }
}

// A long chain of blocks a few KiB apart, as the library leaves when columns
// are appended in many linked blocks, costs no round trip to the file for
// each block.
TEST(DescriptorChain, LongAndSpreadIsReadInWindows) {
  const Chain chain = WovenChain(1, 3 << 20, 4096);
  const Loaded l = Load(chain.bytes);
  ASSERT_FALSE(l.verdict.declined()) << l.verdict.rule;
  EXPECT_EQ(l.descriptors.list.size(), chain.blocks);
  EXPECT_LE(l.reads, chain.blocks / 4);
  EXPECT_LE(l.bytes_read, chain.bytes.size() + (64 << 10));
}

// The blocks of a granule written in blocks of 16 descriptors, as the
// library appends them through the file, relinked so that the chain, after
// its first block, takes the others in `order` and then returns to the one
// `order[back_to]` names.
Bytes Relinked(const std::vector<std::size_t> &order, std::size_t back_to) {
  granule::TempDir dir;
  const std::string path = dir.File("g.hdf");
  granule::Granule g = granule::FireGranule(std::vector<granule::Fire>(3));
  g.descriptors_per_block = 16;
  EXPECT_TRUE(granule::Write(path, g));
  Bytes b = hdf_bytes::Read(path);
  std::vector<std::size_t> blocks;
  for (std::size_t at = hdf_bytes::Get32(b, 4 + 2); at != 0; at = hdf_bytes::Get32(b, at + 2))
    blocks.push_back(at);
  std::size_t at = 4;
  for (std::size_t i : order) {
    Put32(b, at + 2, static_cast<uint32_t>(blocks.at(i)));
    at = blocks.at(i);
  }
  Put32(b, at + 2, static_cast<uint32_t>(blocks.at(order.at(back_to))));
  return b;
}

// A chain that returns into itself is refused at its first return, whatever
// the order of its blocks in the file: the walk visits each block once, and
// one more, however many times the rest of the file would hold its blocks.
TEST(DescriptorChain, ReturningIntoItselfIsRefusedAtTheFirstReturn) {
  constexpr std::size_t kBlocks = 16;  // of the granule's 19 after the first
  std::vector<std::size_t> backwards;  // from the last through the file to the first
  for (std::size_t i = kBlocks; i-- > 0;) backwards.push_back(i);
  std::vector<std::size_t> forwards = {kBlocks};  // the farthest, then on from the first
  for (std::size_t i = 0; i < kBlocks; ++i) forwards.push_back(i);
  for (const auto &order : {backwards, forwards}) {
    SCOPED_TRACE(order.front() == kBlocks ? "forwards" : "backwards");
    const Loaded l = Load(Relinked(order, order.size() / 2));
    ASSERT_TRUE(l.verdict.declined());
    EXPECT_STREQ(l.verdict.rule, "descriptor blocks overlap or return into themselves");
    EXPECT_EQ(l.descriptors.blocks, 1 + order.size() + 1);
  }
}

// One-descriptor blocks every `spacing` bytes through the file, the walk
// then going back through the gaps between them and taking in each a block
// of `long_count` slots, one of them used, and a block of one descriptor
// after it: each short block read as long as the long one before it would
// read that one's length again.
Chain LongAndShortAmongSpread(std::size_t size, std::size_t spacing, uint16_t long_count) {
  Bytes b(size, 0);
  const uint8_t signature[] = {0x0e, 0x03, 0x13, 0x01};
  std::copy(signature, signature + 4, b.begin());
  const std::size_t long_length = 6 + 12 * std::size_t{long_count};
  std::vector<std::pair<std::size_t, uint16_t>> blocks = {{4, 1}};
  std::vector<std::size_t> gaps;
  for (std::size_t at = 64; at + 18 <= size; at += spacing) {
    blocks.push_back({at, 1});
    if (at + 18 + long_length + 18 <= std::min(size, at + spacing)) gaps.push_back(at + 18);
  }
  for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
    blocks.push_back({*gap, long_count});
    blocks.push_back({*gap + long_length, 1});
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t at = blocks[i].first;
    Put16(b, at, blocks[i].second);
    Put32(b, at + 2, i + 1 < blocks.size() ? static_cast<uint32_t>(blocks[i + 1].first) : 0);
    Put16(b, at + 6, 1000);
    Put16(b, at + 8, static_cast<uint16_t>(i + 1));
    for (uint16_t slot = 1; slot < blocks[i].second; ++slot)
      Put16(b, at + 6 + 12 * slot, DFTAG_NULL);
  }
  return {b, blocks.size()};
}

// Nor does a chain that, once its windows have read the file, goes on
// through long blocks each followed by a short one.
TEST(DescriptorChain, ShortBlocksAfterLongOnesAreReadNoMoreThanTwice) {
  for (const std::size_t spacing : {2048, 4096, 16384}) {
    SCOPED_TRACE(spacing);
    const auto long_count = static_cast<uint16_t>((spacing - 64) / 12);
    const Chain chain = LongAndShortAmongSpread(3 << 20, spacing, long_count);
    const Loaded l = Load(chain.bytes);
    ASSERT_FALSE(l.verdict.declined()) << l.verdict.rule;
    EXPECT_EQ(l.descriptors.list.size(), chain.blocks);
    EXPECT_LE(l.bytes_read, 2 * chain.bytes.size() + (64 << 10));
  }
}

}  // namespace

}  // namespace emberly::product::own_reader
