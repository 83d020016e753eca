// What the Windows build needs of the system: text streams' line ends, the
// UTF-8 of paths and the UTF-16 of the file API, positional reads, and the
// probe's look at what a path names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "product/file_probe.h"
#include "system/file_looks.h"
#include "system/posix_io.h"
#include "system/pread_together.h"
#include "system/text_stream_win32.h"
#include "system/whole_io.h"
#include "system/wide_text_win32.h"

namespace emberly {

namespace {

// "fire é.hdf" in UTF-8 and in UTF-16.
const char kUtf8Name[] = "fire \xc3\xa9.hdf";
const wchar_t kWideName[] = L"fire \u00e9.hdf";

// A folder of its own for each test, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"emberly-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::wstring &f : made_) DeleteFileW(f.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  // Writes `bytes` to the file `name` in it; returns its path.
  std::wstring Write(const std::wstring &name, const std::string &bytes) {
    const std::wstring path = path_ + L"\\" + name;
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    made_.push_back(path);
    return path;
  }
  const std::wstring &path() const { return path_; }

 private:
  std::wstring path_;
  std::vector<std::wstring> made_;
};

TEST(AppendCrLf, EndsEveryLineWithCrLfAndLeavesTheRest) {
  const char *const cases[][2] = {
      {"", ""},
      {"1.000,2.000\n", "1.000,2.000\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no end", "no end"},
  };
  for (const auto &c : cases) {
    std::string out = "kept:";
    system::AppendCrLf(c[0], std::strlen(c[0]), &out);
    EXPECT_EQ(out, std::string("kept:") + c[1]) << c[0];
  }
}

TEST(WideText, PathsGoBetweenUtf8AndUtf16Unchanged) {
  EXPECT_EQ(system::Utf8Of(kWideName), kUtf8Name);
  EXPECT_EQ(system::WideOf(kUtf8Name), kWideName);
  EXPECT_EQ(system::WideOf("C:\\data\\\xe7\x81\xab.hdf"), L"C:\\data\\\u706b.hdf");
  // What is not UTF-8 names no file.
  EXPECT_EQ(system::WideOf("bad \xff.hdf"), L"");
}

TEST(Pread, ReadsAtAnOffsetAndGivesZeroAtTheEnd) {
  TempFolder folder;
  const std::wstring path = folder.Write(L"bytes", "0123456789");
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  char out[16] = {};
  EXPECT_EQ(pread(fd, out, 3, 4), 3);
  EXPECT_EQ(std::string(out, 3), "456");
  EXPECT_EQ(pread(fd, out, 8, 7), 3);  // short at the end
  EXPECT_EQ(pread(fd, out, 4, 10), 0);
  char a[2], b[5];
  iovec parts[] = {{a, sizeof a}, {b, sizeof b}};
  EXPECT_EQ(preadv(fd, parts, 2, 1), 7);
  EXPECT_EQ(std::string(a, 2) + std::string(b, 5), "1234567");
  EXPECT_EQ(preadv(fd, parts, 2, 8), 2);  // the first buffer filled, then the end
  _close(fd);
  EXPECT_EQ(pread(-1, out, 1, 0), -1);
}

// Several threads read one file at once through one descriptor: each read
// at its own offset, none moved by another's.
TEST(Pread, ReadsOfOneFileFromSeveralThreadsEachGetTheirOwnBytes) {
  TempFolder folder;
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::wstring path = folder.Write(L"stretch", content);
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  for (const uint64_t piece : {uint64_t{4096}, uint64_t{65536} + 3}) {
    std::string out(content.size() - 100, '#');
    uint64_t reads = 0;
    ASSERT_TRUE(system::PreadTogether(fd, reinterpret_cast<uint8_t *>(out.data()), 100, out.size(),
                                      piece, &reads));
    EXPECT_TRUE(out == content.substr(100)) << piece;
    EXPECT_EQ(reads, (out.size() + piece - 1) / piece) << piece;
  }
  _close(fd);
}

TEST(WriteAll, WritesOtherDescriptorsByteForByte) {
  TempFolder folder;
  const std::wstring path = folder.Write(L"out", "");
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(system::WriteAll(fd, "a\nb\n", 4));
  _close(fd);
  const int in = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  char out[16];
  EXPECT_EQ(pread(in, out, sizeof out, 0), 4);
  EXPECT_EQ(std::string(out, 4), "a\nb\n");
  _close(in);
}

TEST(ProbeProductFile, OpensOnlyFilesThatBeginAsProductFiles) {
  TempFolder folder;
  const std::string hdf("\x0e\x03\x13\x01 and the rest", 16);
  folder.Write(kWideName, hdf);
  folder.Write(L"granule.hdf.xml", "<?xml version=\"1.0\"?>");
  folder.Write(L"short", "\x0e\x03");
  const std::string root = system::Utf8Of(folder.path().c_str());
  struct Case {
    std::string path;
    product::Probe probe;
  };
  const Case cases[] = {
      {root + "\\" + kUtf8Name, product::Probe::kProductFile},
      {root + "/" + kUtf8Name, product::Probe::kProductFile},  // either slash
      {root + "\\granule.hdf.xml", product::Probe::kNoSignature},
      {root + "\\short", product::Probe::kNoSignature},
      {root, product::Probe::kNotRegular},
      {root + "\\missing.hdf", product::Probe::kOpenFailed},
      {"", product::Probe::kOpenFailed},
  };
  for (const Case &c : cases) {
    product::ProbedFile probed;
    EXPECT_EQ(ProbeProductFile(c.path.c_str(), &probed), c.probe) << c.path;
    EXPECT_EQ(static_cast<bool>(probed.fd), c.probe == product::Probe::kProductFile) << c.path;
    if (c.probe == product::Probe::kProductFile) {
      // A small file on a local disk: its head is all of it.
      EXPECT_EQ(probed.size, 16) << c.path;
      EXPECT_FALSE(probed.remote) << c.path;
      ASSERT_EQ(probed.head_length, 16u) << c.path;
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(probed.head.get()), 16), hdf);
    }
  }
  // The look before any open: a file and its size, a folder, a missing path.
  const std::string file = root + "\\" + kUtf8Name;
  const std::string missing = root + "\\missing.hdf";
  system::FileLooks looks;
  system::AskFileLook(&looks, file.c_str(), 0);
  system::AskFileLook(&looks, root.c_str(), 1);
  system::AskFileLook(&looks, missing.c_str(), 2);
  EXPECT_EQ(system::SendFileLooks(&looks), -1);  // each answered at once
  std::vector<system::FileLook> looked;
  system::TakeFileLooks(&looks, &looked);
  ASSERT_EQ(looked.size(), 3u);
  EXPECT_TRUE(looked[0].regular);
  EXPECT_EQ(looked[0].size, 16);
  EXPECT_FALSE(looked[1].regular);
  EXPECT_FALSE(looked[2].regular);
  // A device is no file, whatever its name looks like.
  product::ProbedFile probed;
  EXPECT_NE(ProbeProductFile("NUL", &probed), product::Probe::kProductFile);
}

}  // namespace

}  // namespace emberly
