// Listing one file: which files are listed, which are refused, and the exact
// text of the lines.
#include "dump_fire_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "geometry/pixel_size.h"
#include "granule.h"
#include "printf_line.h"

namespace emberly {

namespace {

using granule::Column;
using granule::Fire;
using granule::Granule;
using granule::Names;

// Samples 677, 0 and 1353 are the centre and the two ends of a 1354-sample scan line. Confidences
// 200 and 255 would print as negative numbers if the column were read as signed bytes.
const std::vector<Fire> kFires = {
    {-33.25f, 151.5f, 330.25f, 677, 200, 12.75f},
    {12.5f, -0.125f, 301.0f, 0, 7, 0.0f},
    {0.001f, 179.999f, 400.125f, 1353, 255, 1234.5f},
};

// Runs DumpFireInfo on `g` and returns its result code and output.
struct Listing {
  int code;
  std::string out;
};

// The listing goes to a file in `dir`, truncated on each call so that one test can list several
// paths in turn without keeping earlier output. The descriptor is closed before the text is read
// back.
Listing ListPath(const std::string &path, const granule::TempDir &dir) {
  const std::string out_path = dir.File("out.csv");
  const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int code = DumpFireInfo(path.c_str(), fd);
  close(fd);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  return {code, text.str()};
}

// Each call writes the granule into its own temporary folder. The check is an EXPECT because
// GoogleTest's ASSERT macros cannot be used in a function that returns a value.
Listing List(const Granule &g) {
  granule::TempDir dir;
  std::string error;
  EXPECT_TRUE(granule::Write(dir.File("g.hdf"), g, &error)) << error;
  return ListPath(dir.File("g.hdf"), dir);
}

// The lines as printf's own conversions write them.
std::string ReferenceLines(const std::vector<Fire> &fires) {
  std::string lines;
  for (const Fire &f : fires) lines += PrintfLine(f);
  return lines;
}

// Both 330.25 and 12.75 are exact in binary, so one decimal is a true tie and goes to the even
// digit: 330.2 but 12.8. The pixel sizes come from the sample alone, so samples 0 and 1353 both
// print 4.8,2.0.
const char kThreeLines[] =
    "-33.250,151.500,330.2,1.0,1.0,200,12.8\n"
    "12.500,-0.125,301.0,4.8,2.0,7,0.0\n"
    "0.001,179.999,400.1,4.8,2.0,255,1234.5\n";

TEST(Listing, ListsBothNameGenerationsAlike) {
  EXPECT_EQ(List(granule::FireGranule(kFires, Names::kCurrent)).out, kThreeLines);
  EXPECT_EQ(List(granule::FireGranule(kFires, Names::kPlain)).out, kThreeLines);
}

TEST(Listing, FallsBackToTheFpNameWhenThePlainOneIsRefused) {
  // A swath-shaped "latitude" beside the one-dimensional "FP_latitude".
  Granule g = granule::FireGranule(kFires);
  // The first dimension equals the fire count, 3, so a check of that dimension alone would take
  // this array for the column.
  g.Put(granule::Array("latitude", DFNT_FLOAT32, {3, 1354}));
  EXPECT_EQ(List(g).code, product::kListed);
  EXPECT_EQ(List(g).out, kThreeLines);
}

// FP_line stays in the file with no records. That is a valid count of zero, unlike a missing
// FP_line, which is refused with kCountFailed.
TEST(Listing, AFileWithoutFiresListsNothingAndLooksAtNoColumn) {
  Granule g = granule::FireGranule({});
  for (const char *name :
       {"FP_latitude", "FP_longitude", "FP_T21", "FP_sample", "FP_confidence", "FP_power"})
    g.Remove(name);
  const Listing listing = List(g);
  EXPECT_EQ(listing.code, product::kListed);
  EXPECT_EQ(listing.out, "");
}

// One fault, applied by `change` to a fresh copy of a granule that lists correctly, so the result
// code can only come from that fault.
struct Refusal {
  const char *what;
  std::function<void(Granule &)> change;
  int code;
};

TEST(Listing, RefusesTheWholeFileWhenAnyColumnFails) {
  const Refusal cases[] = {
      {"no count", [](Granule &g) { g.Remove("FP_line"); }, product::kCountFailed},
      {"no FP_power", [](Granule &g) { g.Remove("FP_power"); }, product::kColumnFailed},
      {"latitude under neither name", [](Granule &g) { g.Remove("FP_latitude"); },
       product::kColumnFailed},
      {"T21 of the wrong type",
       [](Granule &g) {
         // Three values match the three fires, so only the element type is wrong here, as in the
         // next case.
         g.Put(Column<double>("FP_T21", DFNT_FLOAT64, {1, 2, 3}));
       },
       product::kColumnFailed},
      {"confidence as signed bytes",
       [](Granule &g) {
         g.Put(Column<int8>("FP_confidence", DFNT_INT8, {1, 2, 3}));
       },
       product::kColumnFailed},
      {"sample shorter than the count",
       [](Granule &g) {
         g.Put(Column<int16>("FP_sample", DFNT_INT16, {1, 2}, false));
       },
       product::kColumnFailed},
      {"two-dimensional longitude",
       [](Granule &g) {
         // Here too the first dimension matches the count and only the rank is wrong.
         g.Put(granule::Array("FP_longitude", DFNT_FLOAT32, {3, 2}));
       },
       product::kColumnFailed},
      {"scalar count", [](Granule &g) { g.Put(granule::Scalar<int16>("FP_line", DFNT_INT16, 3)); },
       product::kCountFailed},
      {"scalar power",
       [](Granule &g) { g.Put(granule::Scalar<float32>("FP_power", DFNT_FLOAT32, 1)); },
       product::kColumnFailed},
  };
  for (const Refusal &c : cases) {
    Granule g = granule::FireGranule(kFires);
    c.change(g);
    const Listing listing = List(g);
    EXPECT_EQ(listing.code, c.code) << c.what;
    // No line may appear before the refusal, even when the other columns are good.
    EXPECT_EQ(listing.out, "") << c.what;
  }
}

TEST(Listing, RefusesWhatIsNoProductFile) {
  granule::TempDir dir;
  // The temporary streams are destroyed at the end of their statements, so both files are complete
  // on disk before they are listed.
  std::ofstream(dir.File("notes.txt")) << "not an HDF file\n";
  std::ofstream(dir.File("empty.hdf"));
  for (const std::string &path :
       {dir.File("missing.hdf"), dir.File("notes.txt"), dir.File("empty.hdf"), dir.path()})
    EXPECT_EQ(ListPath(path, dir).code, product::kOpenFailed) << path;
}

TEST(Listing, PrintsEveryValueAsTheStandardConversionsDo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // These cover negative zero, NaN of either sign, both infinities, subnormals, a value near the
  // float maximum that needs 39 digits, and samples outside the scan line.
  const std::vector<Fire> fires = {
      {-89.9995f, -179.9995f, 0.05f, -100, 128, -0.0f},
      {nan, -nan, inf, 2000, 0, -inf},
      {1e-40f, -1e-40f, 3.4e38f, 32767, 255, 1.5e9f},
  };
  const Listing listing = List(granule::FireGranule(fires));
  EXPECT_EQ(listing.out, ReferenceLines(fires));
  // A literal line, so that a mistake shared by the tool and the reference cannot pass. The float
  // nearest -89.9995 is slightly smaller in magnitude, hence -89.999 and not -90.000.
  EXPECT_EQ(listing.out.substr(0, listing.out.find('\n')), "-89.999,-179.999,0.1,9.4,2.6,128,-0.0");
}

TEST(Listing, ManyThousandsOfFiresAreListedWholeAndInOrder) {
  std::vector<Fire> fires;
  // The periods 1354, 256, 997 and 501 differ, so the columns drift against each other and a lost,
  // repeated or swapped line shows. Every sample of the scan line and every confidence byte
  // occurs.
  for (int i = 0; i < 30000; ++i)
    fires.push_back({-60.0f + i * 0.004f, 100.0f - i * 0.007f, 300.0f + (i % 997) * 0.1f,
                     static_cast<int16_t>(i % 1354), static_cast<uint8_t>(i % 256),
                     (i % 501) * 0.37f});
  const Listing listing = List(granule::FireGranule(fires));
  ASSERT_EQ(listing.code, product::kListed);
  const std::string expected = ReferenceLines(fires);
  EXPECT_EQ(listing.out.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
  EXPECT_TRUE(listing.out == expected);
}

}  // namespace

}  // namespace emberly
