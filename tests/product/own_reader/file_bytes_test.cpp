// The bounds-checked view of a file's bytes: it gives exactly the file's
// bytes wherever a read falls among what it holds, refuses every range
// outside the file, fails cleanly on a file cut short under it, and stops at
// its budget.
#include "product/own_reader/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "granule.h"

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

  granule::TempDir dir_;
  std::string path_ = dir_.File("bytes");
  std::vector<char> content_ = std::vector<char>(1 << 20);
  int fd_ = -1;
};

TEST_F(FileBytesTest, GivesTheFilesBytesInsideAndAcrossHeldRanges) {
  FileBytes file(fd_, content_.size());
  struct Range {
    uint64_t offset, length;
  };
  // Small reads inside a held range, across two, twice, after a prefetch, and
  // reads too large for the cache, up to the file's last byte.
  const Range reads[] = {{0, 4},       {4090, 12},     {4090, 12},         {100000, 3000},
                         {8191, 1},    {65536, 20000}, {(1 << 20) - 5, 5}, {(1 << 20) - 1, 1},
                         {300000, 16}, {0, 1 << 20}};
  file.Prefetch({{300000, 100}, {310000, 100}, {900000, 50}});
  for (const Range &r : reads) {
    std::vector<char> got(r.length);
    ASSERT_TRUE(file.Read(r.offset, r.length, got.data())) << r.offset;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content_.begin() + static_cast<long>(r.offset)))
        << r.offset << "+" << r.length;
  }
}

TEST_F(FileBytesTest, RefusesEveryRangeOutsideTheFile) {
  FileBytes file(fd_, content_.size());
  char byte = 0;
  std::vector<char> two(2);
  EXPECT_FALSE(file.Read(1 << 20, 1, &byte));
  EXPECT_FALSE(file.Read((1 << 20) - 1, 2, two.data()));
  EXPECT_FALSE(file.Read(UINT64_MAX, 1, &byte));
  EXPECT_FALSE(file.Read(1, UINT64_MAX, &byte));
  EXPECT_TRUE(file.Read(1 << 20, 0, &byte));
  EXPECT_EQ(file.bytes_read(), 0u);
}

TEST_F(FileBytesTest, FailsWhenTheFileIsCutShortUnderIt) {
  FileBytes file(fd_, content_.size());
  ASSERT_EQ(truncate(path_.c_str(), 1000), 0);
  std::vector<char> got(20000);
  EXPECT_FALSE(file.Read(500000, 100, got.data()));    // through the cache
  EXPECT_FALSE(file.Read(900, 200, got.data()));       // across the new end
  EXPECT_FALSE(file.Read(0, got.size(), got.data()));  // straight from the file
}

TEST_F(FileBytesTest, StopsAtThreeTimesTheFileAndAMegabyte) {
  FileBytes file(fd_, content_.size());
  std::vector<char> got(1 << 16);
  int reads = 0;
  while (reads < 1000 && file.Read(0, got.size(), got.data())) ++reads;
  EXPECT_EQ(reads, 64);  // (3 MiB + 1 MiB) / 64 KiB, each read straight from the file
  EXPECT_EQ(file.bytes_read(), 64u << 16);
}

}  // namespace
