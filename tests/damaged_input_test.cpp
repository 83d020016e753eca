// Damaged granules: each gives either its whole listing or exactly its error
// line, and never costs another file on the same command line its lines, even
// when it crashes the HDF4 library itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "granule.h"
#include "run.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// A small real granule with five fires; committed, since the library does not
// write byte-identical files twice and the crashing patches below are offsets
// into exactly these bytes.
const std::string kFiveFires = std::string(EMBERLY_TEST_DATA) + "/five-fires.hdf";
const char kFiveFiresLines[] =
    "-10.500,20.250,310.5,4.8,2.0,50,0.0\n"
    "-9.500,19.250,311.5,2.7,1.6,51,1.5\n"
    "-8.500,18.250,312.5,1.9,1.3,52,3.0\n"
    "-7.500,17.250,313.5,1.5,1.2,53,4.5\n"
    "-6.500,16.250,314.5,1.3,1.1,54,6.0\n";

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

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(EMBERLY_SANITIZED)
  return true;
#else
  return false;
#endif
}

// A sanitizer report about the project's own code, as opposed to the reports
// of a crash inside the (uninstrumented) library, which sanitizer builds let
// through with the library's other dying words.
bool ReportInProjectCode(const std::string &err) {
  if (err.find("runtime error:") != std::string::npos) return true;  // only ours is instrumented
  if (err.find("ERROR: LeakSanitizer") != std::string::npos) return true;  // library's suppressed
  for (std::size_t at = err.find("    #0 "); at != std::string::npos;
       at = err.find("    #0 ", at + 1)) {
    const std::string frame = err.substr(at, err.find('\n', at) - at);
    if (frame.find(EMBERLY_SOURCE_DIR "/src/") != std::string::npos) return true;
  }
  return false;
}

// Only the tool's own error lines.
std::string ErrorLines(const std::string &err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size() - 1;
    const std::string line = err.substr(start, end + 1 - start);
    if (line.rfind("Error ", 0) == 0) kept += line;
    start = end + 1;
  }
  return kept;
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
  void CheckEach() {
    for (const Damaged &d : damaged_) {
      const run::Result r =
          run::Run(run::EmberlyPath(), {kFiveFires, d.path, kFiveFires}, run::Stdout::kCapture, 30);
      ASSERT_EQ(r.signal, 0) << d.path;
      EXPECT_EQ(r.exit_status, 0) << d.path;
      const std::string error_line = "Error reading file \"" + d.path + "\".\n";
      EXPECT_FALSE(Sanitized() && ReportInProjectCode(r.err)) << d.path << ":\n" << r.err;
      const std::string err = Sanitized() ? ErrorLines(r.err) : r.err;
      ASSERT_GE(r.out.size(), 2 * sizeof kFiveFiresLines - 2) << d.path;
      ASSERT_EQ(r.out.substr(0, sizeof kFiveFiresLines - 1), kFiveFiresLines) << d.path;
      ASSERT_EQ(r.out.substr(r.out.size() - (sizeof kFiveFiresLines - 1)), kFiveFiresLines)
          << d.path;
      const std::string middle =
          r.out.substr(sizeof kFiveFiresLines - 1, r.out.size() - 2 * (sizeof kFiveFiresLines - 1));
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
  mkdir(dir_.File("folder.hdf").c_str(), 0700);
  damaged_.push_back({dir_.File("folder.hdf"), Expect::kErrorLine});
  CheckEach();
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
  EXPECT_EQ(Sanitized() ? ErrorLines(r.err) : r.err, expected_err);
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

}  // namespace
