// The bounds-checked view of a file's bytes: it gives exactly the file's
// bytes wherever a read or a span falls among what it holds, refuses every
// range outside the file, fails cleanly on a file cut short under it, and
// reads spans that follow each other in few calls, no byte twice.
#include "product/own_reader/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "granule.h"
#include "test_name.h"

namespace emberly::product::own_reader {

namespace {

class FileBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>((i * 7919) ^ (i >> 11));
    std::ofstream(path_, std::ios::binary)
        .write(content_.data(), static_cast<long>(content_.size()));
    fd_ = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  void ExpectAnyMixGivesTheFilesBytes(FileBytes &file);

  granule::TempDir dir_;
  std::string path_ = dir_.File("bytes");
  std::vector<char> content_ = std::vector<char>(1 << 20);
  int fd_ = -1;
};

TEST_F(FileBytesTest, GivesTheFilesBytesInsideAndAcrossHeldRanges) {
  FileBytes file(fd_, content_.size());
  struct Range {
    uint64_t offset, length, window;
  };
  // Small reads inside a held window, across two, twice, after a prefetch,
  // windows that reach into others and past the end, and reads too large for
  // a window, up to the file's last byte.
  const Range reads[] = {{0, 4, 4096},          {4090, 12, 0},          {4090, 12, 0},
                         {100000, 3000, 0},     {8191, 1, 0},           {65536, 20000, 0},
                         {(1 << 20) - 5, 5, 0}, {(1 << 20) - 1, 1, 64}, {300000, 16, 0},
                         {2000, 100, 8192},     {1000, 2000, 9000},     {299990, 20, 20000},
                         {0, 1 << 20, 0}};
  file.Prefetch({{300000, 100}, {310000, 100}, {900000, 50}});
  for (const Range &r : reads) {
    std::vector<char> got(r.length);
    ASSERT_TRUE(file.Read(r.offset, r.length, got.data(), r.window)) << r.offset;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content_.begin() + static_cast<long>(r.offset)))
        << r.offset << "+" << r.length;
    const uint64_t shown = std::min<uint64_t>(r.length, 4096);
    for (bool once : {false, true}) {
      const uint8_t *view = once ? file.ViewOnce(r.offset + 1, shown - 1, r.window)
                                 : file.View(r.offset, shown, r.window);
      ASSERT_NE(view, nullptr) << r.offset;
      EXPECT_EQ(std::memcmp(view, content_.data() + r.offset + once, shown - once), 0) << r.offset;
    }
  }
}

// Windows cut back, let go and held again as reads of every kind fall
// across them, the arena filled past its limit, or the file held whole:
// every byte still the file's.
void FileBytesTest::ExpectAnyMixGivesTheFilesBytes(FileBytes &file) {
  std::mt19937 rng(17);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  std::vector<uint8_t> out(1 << 18);
  for (int i = 0; i < 20000; ++i) {
    // Mostly near the start, where windows pile up; now and then anywhere.
    const uint64_t offset = below(8) == 0 ? below(content_.size()) : below(64 * 1024);
    const uint64_t length =
        std::min<uint64_t>(1 + below(below(4) == 0 ? 40000 : 600), content_.size() - offset);
    const uint64_t window = below(3) == 0 ? 0 : below(100000);
    const uint8_t *expected = reinterpret_cast<const uint8_t *>(content_.data()) + offset;
    switch (below(5)) {
      case 0:
        ASSERT_TRUE(file.Read(offset, length, out.data(), window));
        ASSERT_EQ(std::memcmp(out.data(), expected, length), 0) << i;
        break;
      case 1: {
        const uint8_t *v = file.View(offset, length, window);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(std::memcmp(v, expected, length), 0) << i;
        break;
      }
      case 2: {
        const uint8_t *v = file.ViewOnce(offset, length, window);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(std::memcmp(v, expected, length), 0) << i;
        break;
      }
      case 3:
        file.Prefetch({{offset, length}, {offset + length + below(5000), below(3000)}});
        break;
      default: {
        // Spans of one element, each a few bytes, near each other or not.
        std::vector<Span> spans;
        uint64_t at = 0;
        for (int k = 0; k < 50; ++k) {
          const uint64_t o = std::min<uint64_t>(offset + below(20000), content_.size() - 64);
          const uint64_t n = 1 + below(64);
          spans.push_back({o, n, out.data() + at});
          at += n;
        }
        std::vector<Span> copy = spans;
        ASSERT_TRUE(file.ReadSpans(copy));
        for (const Span &p : spans)
          ASSERT_EQ(std::memcmp(p.out, content_.data() + p.offset, p.length), 0) << i;
      }
    }
  }
}

TEST_F(FileBytesTest, AnyMixOfReadsGivesTheFilesBytes) {
  FileBytes file(fd_, content_.size());
  ExpectAnyMixGivesTheFilesBytes(file);
}

// Where the storage asks for whole files, one round of reads brings in the
// file, and nothing is read after it.
TEST_F(FileBytesTest, HeldWholeReadsTheFileOnceInLargePieces) {
  const auto *head = reinterpret_cast<const uint8_t *>(content_.data());
  FileBytes file(fd_, content_.size(), head, 1000, true);
  file.ReadWholeIfWanted();
  ASSERT_TRUE(file.HeldWhole());
  EXPECT_EQ(file.bytes_read(), content_.size() - 1000);
  const uint64_t reads = file.reads();
  EXPECT_LE(reads, content_.size() / (1 << 20) + 1);
  ExpectAnyMixGivesTheFilesBytes(file);
  EXPECT_EQ(file.reads(), reads);
  // A head that is all of the file is held as it is.
  FileBytes given(fd_, content_.size(), head, content_.size());
  given.ReadWholeIfWanted();
  EXPECT_TRUE(given.HeldWhole());
  EXPECT_EQ(given.View(4090, 12), head + 4090);
  EXPECT_EQ(given.reads(), 0u);
}

// What the probe read first serves the reads it covers, a window at a time.
TEST_F(FileBytesTest, TakesTheHeadAsItsFirstWindow) {
  const auto *head = reinterpret_cast<const uint8_t *>(content_.data());
  FileBytes file(fd_, content_.size(), head, 4096);
  file.ReadWholeIfWanted();
  EXPECT_FALSE(file.HeldWhole());
  const uint8_t *view = file.View(100, 3000);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, head + 100, 3000), 0);
  EXPECT_EQ(file.reads(), 0u);
}

TEST_F(FileBytesTest, RefusesEveryRangeOutsideTheFile) {
  FileBytes file(fd_, content_.size());
  char byte = 0;
  std::vector<char> two(2);
  EXPECT_FALSE(file.Read(1 << 20, 1, &byte));
  EXPECT_FALSE(file.Read((1 << 20) - 1, 2, two.data()));
  EXPECT_FALSE(file.Read(UINT64_MAX, 1, &byte));
  EXPECT_FALSE(file.Read(1, UINT64_MAX, &byte));
  EXPECT_EQ(file.View((1 << 20) - 1, 2), nullptr);
  EXPECT_EQ(file.View(UINT64_MAX, 1), nullptr);
  std::vector<Span> spans = {{0, 1, reinterpret_cast<uint8_t *>(&byte)},
                             {(1 << 20) - 1, 2, reinterpret_cast<uint8_t *>(two.data())}};
  EXPECT_FALSE(file.ReadSpans(spans));
  EXPECT_TRUE(file.Read(1 << 20, 0, &byte));
  EXPECT_EQ(file.bytes_read(), 0u);
}

TEST_F(FileBytesTest, FailsWhenTheFileIsCutShortUnderIt) {
  FileBytes file(fd_, content_.size(), nullptr, 0, true);
  ASSERT_EQ(truncate(path_.c_str(), 1000), 0);
  // Not held whole: the reads below find what is missing.
  file.ReadWholeIfWanted();
  EXPECT_FALSE(file.HeldWhole());
  std::vector<char> got(20000);
  EXPECT_FALSE(file.Read(500000, 100, got.data()));    // through a window
  EXPECT_FALSE(file.Read(900, 200, got.data()));       // across the new end
  EXPECT_FALSE(file.Read(0, got.size(), got.data()));  // straight from the file
  EXPECT_EQ(file.View(990, 20), nullptr);
  // Spans in one call across the new end, and one after it.
  auto *out = reinterpret_cast<uint8_t *>(got.data());
  std::vector<Span> across = {{800, 100, out}, {950, 100, out + 100}, {1100, 10, out + 200}};
  EXPECT_FALSE(file.ReadSpans(across));
  std::vector<Span> after = {{5000, 10, out}};
  EXPECT_FALSE(file.ReadSpans(after));
}

// How a set of spans is laid out in the file.
struct SpansCase {
  const char *what;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // offset, length, in the element's order
  uint64_t most_calls;
  bool apart = true;  // no two spans share a byte
};

void PrintTo(const SpansCase &c, std::ostream *os) { *os << c.what; }

class ReadSpansTest : public FileBytesTest, public ::testing::WithParamInterface<SpansCase> {};

// Blocks of 256 bytes, `n` of them from `first`, each `stride` after the last.
std::vector<std::pair<uint64_t, uint64_t>> Blocks(uint64_t first, int n, uint64_t stride,
                                                  uint64_t length = 256) {
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back({first + static_cast<uint64_t>(i) * stride, length});
  return blocks;
}

TEST_P(ReadSpansTest, CopiesEverySpanInFewCallsReadingNoByteTwice) {
  const SpansCase &c = GetParam();
  FileBytes file(fd_, content_.size());
  uint64_t total = 0;
  for (const auto &[offset, length] : c.spans) total += length;
  std::vector<uint8_t> out(total, 0xee);
  std::vector<Span> spans;
  uint64_t at = 0;
  for (const auto &[offset, length] : c.spans) {
    spans.push_back({offset, length, out.data() + at});
    at += length;
  }
  ASSERT_TRUE(file.ReadSpans(spans));
  at = 0;
  for (const auto &[offset, length] : c.spans) {
    EXPECT_EQ(std::memcmp(out.data() + at, content_.data() + offset, length), 0) << offset;
    at += length;
  }
  EXPECT_LE(file.reads(), c.most_calls);
  // Spans apart from each other: each byte of the file at most once, gaps
  // of a few KiB included; else no more than the spans.
  uint64_t low = UINT64_MAX, high = 0;
  for (const auto &[offset, length] : c.spans) {
    low = std::min(low, offset);
    high = std::max(high, offset + length);
  }
  EXPECT_LE(file.bytes_read(), c.apart ? high - low : total);
}

std::vector<std::pair<uint64_t, uint64_t>> Shuffled(std::vector<std::pair<uint64_t, uint64_t>> v) {
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[(i * 2654435761u >> 7) % i]);
  return v;
}

const SpansCase kSpansCases[] = {
    {"one span", Blocks(1000, 1, 0, 5000), 1},
    {"blocks one after another", Blocks(4096, 300, 256), 1},
    // As the library writes a column's blocks between its descriptor blocks.
    {"blocks with small gaps between", Blocks(10000, 500, 300), 1},
    {"more blocks than one call takes", Blocks(0, 3000, 256), 3},
    {"blocks far apart", Blocks(0, 20, 40000), 20},
    {"tiny blocks in a shuffled order", Shuffled(Blocks(200000, 2000, 7, 5)), 4},
    {"a block read twice", {{5000, 100}, {5000, 100}, {5100, 50}}, 2, false},
    {"overlapping blocks", {{6000, 300}, {6100, 300}, {6400, 10}}, 2, false},
};

std::string SpansName(const ::testing::TestParamInfo<SpansCase> &info) {
  return TestName(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadSpansTest, ::testing::ValuesIn(kSpansCases), SpansName);

// Bytes wanted once stay in one buffer of their own: what it holds costs no
// call, and it is replaced by the next such read rather than kept.
TEST_F(FileBytesTest, KeepsOnlyTheLastWindowOfBytesWantedOnce) {
  FileBytes file(fd_, content_.size());
  ASSERT_NE(file.ViewOnce(50000, 6, 200), nullptr);
  ASSERT_NE(file.ViewOnce(50006, 192), nullptr);
  EXPECT_EQ(file.reads(), 1u);
  const uint8_t *second = file.ViewOnce(90000, 198);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::memcmp(second, content_.data() + 90000, 198), 0);
  const uint8_t *first = file.ViewOnce(50000, 198);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::memcmp(first, content_.data() + 50000, 198), 0);
  EXPECT_EQ(file.reads(), 3u);
}

TEST_F(FileBytesTest, TakesSpansFromHeldWindowsWithoutReadingThemAgain) {
  FileBytes file(fd_, content_.size());
  ASSERT_NE(file.View(10000, 16, 4096), nullptr);
  const uint64_t after_window = file.bytes_read();
  std::vector<uint8_t> out(6000);
  // One span inside the window, one that begins in it and goes on.
  std::vector<Span> spans = {{10100, 1000, out.data()}, {12000, 5000, out.data() + 1000}};
  ASSERT_TRUE(file.ReadSpans(spans));
  EXPECT_EQ(std::memcmp(out.data(), content_.data() + 10100, 1000), 0);
  EXPECT_EQ(std::memcmp(out.data() + 1000, content_.data() + 12000, 5000), 0);
  EXPECT_EQ(file.bytes_read() - after_window, 12000 + 5000 - (10000 + 4096));
}

}  // namespace

}  // namespace emberly::product::own_reader
