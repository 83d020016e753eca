// Reading a stretch of a file in pieces requested together: every byte where
// it belongs whatever the pieces' size, one read call a piece, and a failure
// where the file ends before the stretch does.
#include "system/pread_together.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "granule.h"

namespace emberly::system {

namespace {

class PreadTogetherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream(path_, std::ios::binary)
        .write(content_.data(), static_cast<long>(content_.size()));
    fd_ = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  granule::TempDir dir_;
  std::string path_ = dir_.File("bytes");
  std::vector<char> content_ = std::vector<char>((11 << 20) / 2 + 17);
  int fd_ = -1;
};

TEST_F(PreadTogetherTest, ReadsEveryPieceIntoItsPlace) {
  struct Stretch {
    uint64_t offset, length, piece, reads;
  };
  const uint64_t size = content_.size();
  // One piece; a few; more than are in flight at once; pieces of one byte;
  // a stretch that ends where the file does.
  const Stretch stretches[] = {{0, 4096, 1 << 20, 1},
                               {1000, 3 << 20, 1 << 20, 3},
                               {0, size, 256 << 10, (size + (256 << 10) - 1) / (256 << 10)},
                               {12345, 77, 1, 77},
                               {size - 5000, 5000, 1 << 20, 1}};
  for (const Stretch &s : stretches) {
    SCOPED_TRACE(s.offset);
    std::vector<uint8_t> out(s.length, 0xee);
    uint64_t reads = 0;
    ASSERT_TRUE(PreadTogether(fd_, out.data(), s.offset, s.length, s.piece, &reads));
    EXPECT_TRUE(std::equal(out.begin(), out.end(),
                           reinterpret_cast<const uint8_t *>(content_.data()) + s.offset));
    EXPECT_EQ(reads, s.reads);
  }
}

TEST_F(PreadTogetherTest, FailsWhereTheFileEndsFirst) {
  std::vector<uint8_t> out(3 << 20);
  EXPECT_FALSE(PreadTogether(fd_, out.data(), content_.size() - 100, 200, 64));
  EXPECT_FALSE(PreadTogether(fd_, out.data(), content_.size() + 1, 10, 1 << 20));
  EXPECT_FALSE(PreadTogether(-1, out.data(), 0, 3 << 20, 1 << 20));
  EXPECT_TRUE(PreadTogether(fd_, out.data(), content_.size(), 0, 1 << 20));
}

}  // namespace

}  // namespace emberly::system
