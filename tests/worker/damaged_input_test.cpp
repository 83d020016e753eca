// Damaged granules: each gives either its whole listing or exactly its error
// line, and never costs another file on the same command line its lines, even
// when it crashes the HDF4 library itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "granule.h"
#include "run.h"
#include "test_files.h"

namespace emberly::worker {

namespace {

using testfiles::Bytes;
using testfiles::ErrorLines;
using testfiles::kFiveFires;
using testfiles::kFiveFiresLines;
using testfiles::ReadFile;
using testfiles::ReportInProjectCode;
using testfiles::Sanitized;
using testfiles::ToolErrors;
using testfiles::WriteFile;

// One-byte changes of five-fires.hdf, found by seeded mutation, that crash
// the HDF4 library while it opens or reads the file.
struct Patch {
  const char *what;
  std::size_t offset;
  unsigned char value;
};
const Patch kLibraryCrashes[] = {
    {"stack smashing", 19, 1},
    {"segmentation fault", 54, 128},
    {"failed assertion", 1894, 71},
};
// One more, in the header of a global attribute, which only the SD interface
// reads: the own reader of the file's structure lists the file.
const Patch kCrashInAnAttribute = {"corrupted heap", 21866, 64};

bool SdPathForced() {
#ifdef EMBERLY_FORCE_SD_PATH
  return true;
#else
  return false;
#endif
}

// How the damaged file in the middle may come out.
enum class Expect { kErrorLine, kListing, kListingOrErrorLine, kWellFormedOrErrorLine };

struct Damaged {
  std::string path;
  Expect expect;
};

bool WellFormed(const std::string &lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = lines.substr(start, end - start);
    if (std::count(line.begin(), line.end(), ',') != 6) return false;
    start = end + 1;
  }
  return true;
}

class DamagedInput : public ::testing::Test {
 protected:
  void SetUp() override { base_ = ReadFile(kFiveFires); }

  std::string Add(const std::string &name, const Bytes &bytes, Expect expect) {
    const std::string path = dir_.File(name);
    WriteFile(path, bytes);
    damaged_.push_back({path, expect});
    return path;
  }

  // Lists every damaged file between two good ones and checks the result.
  void CheckEach(int timeout_seconds = 30, const std::string &binary = run::EmberlyPath()) {
    for (const Damaged &d : damaged_) {
      const run::Result r = run::Run(binary, {kFiveFires, d.path, kFiveFires},
                                     run::Stdout::kCapture, timeout_seconds);
      ASSERT_EQ(r.signal, 0) << d.path;
      EXPECT_EQ(r.exit_status, 0) << d.path;
      const std::string error_line = "Error reading file \"" + d.path + "\".\n";
      EXPECT_FALSE(Sanitized() && ReportInProjectCode(r.err)) << d.path << ":\n" << r.err;
      const std::string err = ToolErrors(r.err);
      ASSERT_GE(r.out.size(), 2 * kFiveFiresLines.size()) << d.path;
      ASSERT_EQ(r.out.substr(0, kFiveFiresLines.size()), kFiveFiresLines) << d.path;
      ASSERT_EQ(r.out.substr(r.out.size() - kFiveFiresLines.size()), kFiveFiresLines) << d.path;
      const std::string middle =
          r.out.substr(kFiveFiresLines.size(), r.out.size() - 2 * kFiveFiresLines.size());
      if (err == error_line) {
        EXPECT_EQ(middle, "") << d.path;
        EXPECT_NE(d.expect, Expect::kListing) << d.path << " was expected to be listed";
        continue;
      }
      EXPECT_EQ(err, "") << d.path;
      switch (d.expect) {
        case Expect::kErrorLine:
          ADD_FAILURE() << d.path << " was expected to fail";
          break;
        case Expect::kListing:
        case Expect::kListingOrErrorLine:
          EXPECT_EQ(middle, kFiveFiresLines) << d.path;
          break;
        case Expect::kWellFormedOrErrorLine:
          EXPECT_TRUE(WellFormed(middle)) << d.path << ":\n" << middle;
          break;
      }
    }
  }

  granule::TempDir dir_;
  Bytes base_;
  std::vector<Damaged> damaged_;
};

TEST_F(DamagedInput, FilesCutShortAnywhere) {
  for (int k = 1; k < 40; ++k) {
    const std::size_t size = base_.size() * static_cast<std::size_t>(k) / 40;
    Add("cut" + std::to_string(size), Bytes(base_.begin(), base_.begin() + static_cast<long>(size)),
        Expect::kListingOrErrorLine);
  }
  CheckEach();
}

TEST_F(DamagedInput, BytesFlippedOrZeroedInTheHeaderAndDescriptors) {
  // The descriptor block starts after the 4-byte signature: 6 bytes of block
  // header, then 12 bytes per data descriptor.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> in_header(0, 2400);
  for (int i = 0; i < 30; ++i) {
    Bytes bytes = base_;
    const std::size_t at = in_header(rng);
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (i % 8)));
    Add("flip" + std::to_string(at), bytes, Expect::kWellFormedOrErrorLine);
  }
  for (std::size_t at = 0; at < 2400; at += 240) {
    Bytes bytes = base_;
    std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 24, 0);
    Add("zero" + std::to_string(at), bytes, Expect::kWellFormedOrErrorLine);
  }
  CheckEach();
}

TEST_F(DamagedInput, WhatIsNoFireProductAtAll) {
  Add("empty.hdf", {}, Expect::kErrorLine);
  const std::string text = "GROUP = INVENTORYMETADATA\nEND\n";
  Add("text.hdf", Bytes(text.begin(), text.end()), Expect::kErrorLine);
  granule::Granule other;  // another product: swath arrays, no fire columns
  other.datasets.push_back(granule::Array("Optical_Depth_Land_And_Ocean", DFNT_INT16, {20, 13}));
  other.attributes.push_back(granule::TextAttribute("CoreMetadata.0", "END\n"));
  ASSERT_TRUE(granule::Write(dir_.File("other.hdf"), other));
  damaged_.push_back({dir_.File("other.hdf"), Expect::kErrorLine});
  CheckEach();
}

// What is no regular file gets its error line at once: a FIFO nobody writes
// would block the library's open forever, a device would be read for ever.
TEST_F(DamagedInput, WhatIsNoRegularFile) {
  mkdir(dir_.File("folder.hdf").c_str(), 0700);
  damaged_.push_back({dir_.File("folder.hdf"), Expect::kErrorLine});
  ASSERT_EQ(mkfifo(dir_.File("fifo.hdf").c_str(), 0600), 0);
  damaged_.push_back({dir_.File("fifo.hdf"), Expect::kErrorLine});
  ASSERT_EQ(symlink(dir_.File("fifo.hdf").c_str(), dir_.File("link-to-fifo.hdf").c_str()), 0);
  damaged_.push_back({dir_.File("link-to-fifo.hdf"), Expect::kErrorLine});
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.File("socket.hdf");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  damaged_.push_back({socket_path, Expect::kErrorLine});
  damaged_.push_back({"/dev/zero", Expect::kErrorLine});
  CheckEach();
  close(listening);
}

TEST_F(DamagedInput, AFileThatCrashesTheLibraryCostsOnlyItsOwnLines) {
  for (const Patch &p : kLibraryCrashes) {
    Bytes bytes = base_;
    bytes[p.offset] = static_cast<char>(p.value);
    Add(std::string("crash-") + std::to_string(p.offset) + ".hdf", bytes, Expect::kErrorLine);
  }
  CheckEach();

  // All of them on one command line: a new worker after each crash, and every
  // line in argument order.
  std::vector<std::string> args = {kFiveFires};
  std::string expected_out = kFiveFiresLines;
  std::string expected_err;
  for (const Damaged &d : damaged_) {
    args.push_back(d.path);
    args.push_back(kFiveFires);
    expected_out += kFiveFiresLines;
    expected_err += "Error reading file \"" + d.path + "\".\n";
  }
  const run::Result r = run::Run(run::EmberlyPath(), args, run::Stdout::kCapture, 60);
  EXPECT_EQ(r.out, expected_out);
  EXPECT_FALSE(Sanitized() && ReportInProjectCode(r.err)) << r.err;
  EXPECT_EQ(ToolErrors(r.err), expected_err);
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(DamagedInput, ACrashInWhatTheListingNeverReadsCostsTheFileNothing) {
  Bytes bytes = base_;
  bytes[kCrashInAnAttribute.offset] = static_cast<char>(kCrashInAnAttribute.value);
  Add("attribute.hdf", bytes, SdPathForced() ? Expect::kErrorLine : Expect::kListing);
  CheckEach();
}

// Two fuzzed granules (43 KB) on which the library fails without crashing but
// is left broken: after the first it fails the next, good file; after the
// second it crashes while it shuts down at the worker's exit. Both must cost
// only their own lines.
TEST_F(DamagedInput, AFileThatBreaksTheLibraryForWhatFollowsCostsOnlyItsOwnLines) {
  for (const char *name : {"spoils-the-next-file.hdf", "crashes-the-library-at-exit.hdf"}) {
    const std::string path = dir_.File(name);
    WriteFile(path, ReadFile(std::string(EMBERLY_TEST_DATA) + "/" + name));
    damaged_.push_back({path, Expect::kErrorLine});
  }
  CheckEach();
}

// A fuzzed granule (five-fires.hdf with two bytes of its top vgroup zeroed)
// on which the library loops at full speed for as long as one waits. It costs
// only itself: the worker is ended once the file has used its CPU time, here
// lowered by a copy of the tool built for this test, and the next file is
// listed. Coming after
// another file it is read once more by a fresh worker, so it costs its time
// twice.
TEST_F(DamagedInput, AFileThatHangsTheLibraryCostsOnlyItsOwnLines) {
  const std::string path = dir_.File("loops-the-library.hdf");
  WriteFile(path, ReadFile(testfiles::DataFile("loops-the-library.hdf")));
  damaged_.push_back({path, Expect::kErrorLine});
  CheckEach(2 * (EMBERLY_QUICK_FILE_CPU_SECONDS + 1) + 60, EMBERLY_QUICK_CPU_BINARY);
}

// Left ignored or blocked by the process that started the tool, SIGXCPU
// would never end the worker, and the looping file would stop the run.
TEST_F(DamagedInput, AFileThatHangsTheLibraryIsEndedWhateverSigxcpuWasLeftAs) {
  const std::string path = dir_.File("loops-the-library.hdf");
  WriteFile(path, ReadFile(testfiles::DataFile("loops-the-library.hdf")));
  for (const char *left_as : {"ignored", "blocked"}) {
    run::Options options;
    options.timeout_seconds = EMBERLY_QUICK_FILE_CPU_SECONDS + 60;
    (left_as[0] == 'i' ? options.ignored_signals : options.blocked_signals) = {SIGXCPU};
    const run::Result r = run::Run(EMBERLY_QUICK_CPU_BINARY, {path, kFiveFires}, options);
    EXPECT_EQ(r.out, kFiveFiresLines) << left_as;
    EXPECT_EQ(ToolErrors(r.err), "Error reading file \"" + path + "\".\n") << left_as;
    EXPECT_EQ(r.exit_status, 0) << left_as;
  }
}

}  // namespace

}  // namespace emberly::worker
