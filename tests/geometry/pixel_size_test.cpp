// The pixel size model, as the listing prints it.
#include "geometry/pixel_size.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace emberly::geometry {

namespace {

std::string OneDecimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The sizes are kept as text because the printed digit is what must not change.
struct Printed {
  int16_t sample;
  const char *along_scan;
  const char *along_track;
};

TEST(PixelSize, PrintsTheKnownSizesAcrossAndBeyondTheScanLine) {
  const Printed cases[] = {
      {0, "4.8", "2.0"},
      {100, "2.7", "1.6"},
      {338, "1.4", "1.1"},
      {677, "1.0", "1.0"},
      {1000, "1.4", "1.1"},
      {1353, "4.8", "2.0"},
      {-100, "9.4", "2.6"},
      {2000, "234.6", "11.2"},
      // Far outside the scan line, a fused multiply-add would print .4 here.
      {23513, "7191620636.3", "764690.2"},
  };
  // Samples 338 and 1000 lie on opposite sides of the centre at offsets -339 and +323, and still
  // print the same sizes.
  for (const Printed &c : cases) {
    double scan = 0, track = 0;
    PixelSize(c.sample, &scan, &track);
    EXPECT_EQ(OneDecimal(scan), c.along_scan) << "sample " << c.sample;
    EXPECT_EQ(OneDecimal(track), c.along_track) << "sample " << c.sample;
  }
}

// At sample 677 the offset from the centre is zero, so the higher terms vanish and exact
// comparison is sound.
TEST(PixelSize, CentreSampleGivesExactlyTheConstantTerms) {
  double scan = 0, track = 0;
  PixelSize(677, &scan, &track);
  EXPECT_EQ(scan, 0.979416);
  EXPECT_EQ(track, 0.998637);
}

// Samples 1 and 1353 both lie 676 from the centre. Sample 0 would not do, as its mirror image,
// 1354, is past the end of the line.
TEST(PixelSize, OddTermsMakeTheEdgesNearlyButNotExactlySymmetric) {
  double scan_left = 0, track_left = 0, scan_right = 0, track_right = 0;
  PixelSize(1, &scan_left, &track_left);
  PixelSize(1353, &scan_right, &track_right);
  EXPECT_NEAR(scan_left, scan_right, 1e-5);
  EXPECT_NEAR(track_left, track_right, 1e-5);
  EXPECT_NE(scan_left, scan_right);
  EXPECT_NE(track_left, track_right);
}

TEST(PixelSize, ExtremeSamplesAreSignExtendedNotMasked) {
  double scan_min = 0, track_min = 0, scan_max = 0, track_max = 0;
  PixelSize(-32768, &scan_min, &track_min);
  PixelSize(32767, &scan_max, &track_max);
  // Offsets -33445 and +32090: the negative end lies further from the centre.
  EXPECT_GT(scan_min, scan_max);
  EXPECT_GT(track_min, track_max);
  EXPECT_EQ(OneDecimal(scan_max), "55392144865.1");
  // Masked to 16 bits, -32768 would become 32768 at offset +32091, still just beyond +32090, so
  // the two comparisons alone could pass. The exact text settles that the offset is -33445.
  EXPECT_EQ(OneDecimal(track_min), "3517117.7");
}

}  // namespace

}  // namespace emberly::geometry
