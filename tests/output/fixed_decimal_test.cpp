// The fast fixed-point conversion against the C library's own "%.1f"/"%.3f".
#include "output/fixed_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "geometry/pixel_size.h"
#include "printf_line.h"

namespace emberly::output {

namespace {

std::string Fast(double v, int decimals) {
  char text[kMaxFixedText];
  // What AppendFixed returns bounds the string, so the buffer needs no terminating zero.
  return std::string(text, AppendFixed(text, v, decimals));
}

std::string Printf(double v, int decimals) { return PrintfFixed(v, decimals); }

float FloatFromBits(uint32_t bits) {
  float f;
  // Copying the bytes keeps the exact bit pattern, and avoids the undefined behaviour of reading
  // an integer through a float pointer.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(AppendFixed, MatchesPrintfOnAStridedSampleOfEveryFloat) {
  int mismatches = 0;
  // The counter has 64 bits because a 32-bit one would wrap and never pass 0xffffffff. The stride
  // gives about a million patterns of both signs, NaNs and infinities among them. The limit is
  // checked between patterns, so a value failing at both precisions can bring the failures to 11.
  for (uint64_t bits = 0; bits <= 0xffffffffu && mismatches < 10; bits += 4099) {
    const double v = FloatFromBits(static_cast<uint32_t>(bits));
    for (int decimals : {1, 3}) {
      if (Fast(v, decimals) != Printf(v, decimals)) {
        ++mismatches;
        ADD_FAILURE() << "bits 0x" << std::hex << bits << ": " << Fast(v, decimals) << " vs "
                      << Printf(v, decimals);
      }
    }
  }
}

TEST(AppendFixed, RoundsExactHalvesToEvenAndOtherwiseByTheExactValue) {
  struct Case {
    double value;
    int decimals;
    const char *text;
  };
  // At one decimal 330.25 lies halfway between 3302 and 3303 tenths and goes to the even 3302,
  // while 330.75 goes up to 3308. A decimal such as 1.0005 has no exact double: it is stored just
  // below the half and prints 1.000. 999.95 carries into a new digit, and -0.00049 keeps its sign
  // though all its digits are zero.
  const Case cases[] = {
      {330.25, 1, "330.2"},
      {330.75, 1, "330.8"},
      {0.25, 1, "0.2"},
      {0.35, 1, "0.3"},  // 0.35 is stored a little below the half
      {-2.5e-1, 1, "-0.2"},
      {1.0005, 3, "1.000"},
      {0.0625, 3, "0.062"},
      {0.1875, 3, "0.188"},
      {-0.0005, 3, "-0.001"},
      {0.00049, 3, "0.000"},
      {-0.00049, 3, "-0.000"},
      {999.95, 1, "1000.0"},
      {9.9996, 3, "10.000"},
      {static_cast<double>(330.25f), 1, "330.2"},
      {static_cast<double>(-179.9995f), 3, "-179.999"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Fast(c.value, c.decimals), c.text) << c.value;
    EXPECT_EQ(Fast(c.value, c.decimals), Printf(c.value, c.decimals)) << c.value;
  }
}

TEST(AppendFixed, SignedZeroSubnormalsAndNonFiniteValuesPrintAsPrintfPrintsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The smallest float subnormals become normal numbers once widened to double, so only the double
  // denorm_min tests a true subnormal.
  const double values[] = {
      0.0, -0.0, std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(), std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<float>::min(), nan, -nan, inf, -inf, std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      // Either side of the last value the integer path takes.
      std::nextafter(std::ldexp(1.0, 50), 0.0), std::ldexp(1.0, 50), -std::ldexp(1.0, 50) - 0.5};
  for (double v : values)
    for (int decimals : {1, 3}) EXPECT_EQ(Fast(v, decimals), Printf(v, decimals)) << v;
  // Literals pin the sign of zero, NaN and infinity. Comparing text also lets NaN be checked, as
  // it never equals itself as a number.
  EXPECT_EQ(Fast(-0.0, 3), "-0.000");
  EXPECT_EQ(Fast(-nan, 1), "-nan");
  EXPECT_EQ(Fast(nan, 3), "nan");
  EXPECT_EQ(Fast(-inf, 1), "-inf");
}

TEST(AppendFixed, MatchesPrintfOnThePixelSizeOfEverySample) {
  // An int counter, since an int16_t could never exceed 32767 and end the loop. ASSERT stops at
  // the first bad sample.
  for (int sample = -32768; sample <= 32767; ++sample) {
    double scan = 0, track = 0;
    geometry::PixelSize(static_cast<int16_t>(sample), &scan, &track);
    ASSERT_EQ(Fast(scan, 1), Printf(scan, 1)) << sample;
    ASSERT_EQ(Fast(track, 1), Printf(track, 1)) << sample;
  }
}

TEST(AppendUnsigned, WritesEveryByteAndLargeValues) {
  // Covers the steps from one digit to two and three, and the largest 32-bit value, whose ten
  // digits fit in the 16 bytes.
  for (uint32_t v : {0u, 7u, 10u, 99u, 100u, 200u, 255u, 4294967295u}) {
    char text[16];
    EXPECT_EQ(std::string(text, AppendUnsigned(text, v)), std::to_string(v));
  }
  for (int v = 0; v <= 255; ++v) {
    char text[16];
    EXPECT_EQ(std::string(text, AppendUnsigned(text, static_cast<uint8_t>(v))), std::to_string(v));
  }
}

}  // namespace

}  // namespace emberly::output
