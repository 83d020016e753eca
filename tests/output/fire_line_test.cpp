// The text of one output line against printf's own conversions of the same
// values, in every field position.
#include "output/fire_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "fire.h"
#include "geometry/pixel_size.h"
#include "printf_line.h"

namespace emberly::output {

namespace {

using granule::Fire;

std::string Line(const Fire &v) {
  char line[kMaxFireLine];
  return std::string(
      line, FormatFireLine(line, v.latitude, v.longitude, v.t21, v.sample, v.confidence, v.power));
}

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The value alone in the two fields of three decimals, then in the two of
// one: a line takes a slower path as a whole when any field needs it, so
// each precision is tried with small company.
void ExpectPrintfInEveryField(float f) {
  Fire three;
  three.latitude = three.longitude = f;
  EXPECT_EQ(Line(three), PrintfLine(three)) << std::hexfloat << f;
  Fire one;
  one.t21 = one.power = f;
  EXPECT_EQ(Line(one), PrintfLine(one)) << std::hexfloat << f;
}

TEST(FormatFireLine, MatchesPrintfOnAStridedSampleOfEveryFloat) {
  for (uint64_t bits = 0; bits <= 0xffffffffu && !HasFailure(); bits += 16411)
    ExpectPrintfInEveryField(FloatFromBits(static_cast<uint32_t>(bits)));
}

TEST(FormatFireLine, MatchesPrintfOnTheEdgesOfTheFloats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float values[] = {
      0.0f, -0.0f, tiny, -tiny, std::numeric_limits<float>::min(),
      std::nextafter(std::numeric_limits<float>::min(), 0.0f),  // the largest subnormal
      nan, -nan, inf, -inf, max, -max,
      // Exact halves of the last printed digit, and what lies either side.
      330.25f, 330.75f, -0.25f, 0.0625f, 0.1875f, -0.0625f, std::nextafter(0.25f, 1.0f),
      std::nextafter(0.0625f, 0.0f), -0.0004f, 0.0005f, 0.05f, 999.95f, 9.9995f,
      // Around the largest magnitudes converted in the vector registers.
      99999.99f, 100000.0f, -99999.99f, 9999999.0f, 10000000.0f, -9999999.0f, 16777216.0f, 1e9f};
  for (float f : values) ExpectPrintfInEveryField(f);
}

TEST(FormatFireLine, WritesTheFieldsAsTheListingShowsThem) {
  struct Case {
    Fire fire;
    const char *line;
  };
  const Case cases[] = {
      {{-33.25f, 151.5f, 330.25f, 677, 200, 12.75f}, "-33.250,151.500,330.2,1.0,1.0,200,12.8\n"},
      {{-0.0f, 0.0f, -0.04f, 0, 7, 0.0f}, "-0.000,0.000,-0.0,4.8,2.0,7,0.0\n"},
      {{0.001f, -179.999f, 400.125f, 1353, 255, 1234.5f},
       "0.001,-179.999,400.1,4.8,2.0,255,1234.5\n"},
      {{89.9995f, 1e5f, 3e7f, -100, 10, -0.05f}, "89.999,100000.000,30000000.0,9.4,2.6,10,-0.1\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Line(c.fire), c.line);
    EXPECT_EQ(Line(c.fire), PrintfLine(c.fire));
  }
}

TEST(FormatFireLine, MatchesPrintfOnThePixelSizesOfEverySampleAndEveryConfidence) {
  for (int sample = -32768; sample <= 32767; ++sample) {
    Fire v;
    v.sample = static_cast<int16_t>(sample);
    v.confidence = static_cast<uint8_t>(sample);
    ASSERT_EQ(Line(v), PrintfLine(v)) << sample;
  }
}

TEST(FormatFireLine, TheLongestLineFitsItsBufferWithTheScratchBytes) {
  const float max = std::numeric_limits<float>::max();
  char buffer[kMaxFireLine + 16];
  std::memset(buffer, '#', sizeof buffer);
  const std::size_t length = FormatFireLine(buffer, -max, -max, -max, -32768, 255, -max);
  EXPECT_LT(length, kMaxFireLine);
  EXPECT_EQ(std::string(buffer + kMaxFireLine, 16), std::string(16, '#'));
  const Fire longest{-max, -max, -max, -32768, 255, -max};
  EXPECT_EQ(std::string(buffer, length), PrintfLine(longest));
}

}  // namespace

}  // namespace emberly::output
