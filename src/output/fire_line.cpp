// The text of one output line.
//
// On x86-64, whose every processor has SSE2, the four real fields of a line are
// converted together: scaled, rounded and split into digits in two vector
// registers, two fields to a register, without a branch. The two pixel sizes
// depend on the sample alone, so for the samples of a scan line their text is
// made once, while compiling. Whatever falls outside (values of 10^5 and more
// with three decimals or 10^7 with one, NaN, the infinities, samples off the
// scan line) goes through AppendFixed one value at a time, as do all lines
// on other processors.
#include "output/fire_line.h"

#include <cstring>

#include "geometry/pixel_size.h"
#include "output/fixed_decimal.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace emberly::output {

namespace {

constexpr int kScanLineSamples = 1354;

// "%.1f" of a value from 0.95 to 9.95: three characters in memory order, or 0
// for a value outside that range. The exact value is m * 2^-k with m from
// 2^52 to 2^53; scaling by powers of two finds both without rounding, and the
// tenths are m * 10 / 2^k rounded half to even, as printf rounds.
constexpr uint32_t OneDecimal(double value) {
  double scale = 9007199254740992.0;  // 2^53
  unsigned k = 53;
  while (value * scale >= 9007199254740992.0) {
    scale /= 2;
    --k;
  }
  const auto m = static_cast<uint64_t>(value * scale);
  const uint64_t scaled = m * 10;
  const uint64_t rest = scaled & ((uint64_t{1} << k) - 1);
  const uint64_t half = uint64_t{1} << (k - 1);
  uint64_t tenths = scaled >> k;
  if (rest > half || (rest == half && tenths % 2 == 1)) ++tenths;
  if (tenths < 10 || tenths > 99) return 0;
  return (uint32_t{'0'} + static_cast<uint32_t>(tenths / 10)) | uint32_t{'.'} << 8 |
         (uint32_t{'0'} + static_cast<uint32_t>(tenths % 10)) << 16;
}

struct PixelSizeTexts {
  uint64_t text[kScanLineSamples];  // "s.s,t.t," of every sample, in memory order
};

constexpr PixelSizeTexts MakePixelSizeTexts() {
  PixelSizeTexts t{};
  for (int sample = 0; sample < kScanLineSamples; ++sample) {
    double scan = 0;
    double track = 0;
    geometry::PixelSizeOf(static_cast<int16_t>(sample), &scan, &track);
    t.text[sample] = uint64_t{OneDecimal(scan)} | uint64_t{','} << 24 |
                     uint64_t{OneDecimal(track)} << 32 | uint64_t{','} << 56;
  }
  return t;
}

constexpr PixelSizeTexts kPixelSizeTexts = MakePixelSizeTexts();

// Every size of the scan line prints as d.d, the eight bytes the table holds.
constexpr bool EveryTextIsWhole(const PixelSizeTexts &t) {
  for (uint64_t text : t.text)
    if ((text & 0xffffff) == 0 || (text >> 32 & 0xffffff) == 0) return false;
  return true;
}
static_assert(EveryTextIsWhole(kPixelSizeTexts), "a pixel size of the scan line is not d.d");

// "scan,track," for any sample.
char *AppendPixelSizes(char *out, int16_t sample) {
  if (static_cast<uint16_t>(sample) < kScanLineSamples) {
    std::memcpy(out, &kPixelSizeTexts.text[sample], 8);
    return out + 8;
  }
  double along_scan = 0;
  double along_track = 0;
  geometry::PixelSize(sample, &along_scan, &along_track);
  out = AppendFixed(out, along_scan, 1);
  *out++ = ',';
  out = AppendFixed(out, along_track, 1);
  *out++ = ',';
  return out;
}

// The line with every real value widened and converted by AppendFixed.
__attribute__((noinline)) std::size_t FormatOneByOne(char *out, float latitude, float longitude,
                                                     float t21, int16_t sample, uint8_t confidence,
                                                     float power) {
  char *p = out;
  p = AppendFixed(p, double{latitude}, 3);
  *p++ = ',';
  p = AppendFixed(p, double{longitude}, 3);
  *p++ = ',';
  p = AppendFixed(p, double{t21}, 1);
  *p++ = ',';
  p = AppendPixelSizes(p, sample);
  p = AppendUnsigned(p, confidence);
  *p++ = ',';
  p = AppendFixed(p, double{power}, 1);
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

#if defined(__x86_64__)

// The eight decimal digits of each of two values below 10^8, held in the low
// halves of the two 64-bit lanes, as digit values 0 to 9 (not yet characters),
// the most significant first in memory order. Each step splits every lane in
// two by a multiplication and a shift that divide exactly in the lane's range:
// by 10^4 in 64-bit lanes, by 100 in 32-bit lanes (below 10^4), by 10 in
// 16-bit lanes (below 100).
__m128i EightDigitsTwice(__m128i v) {
  // 0xd1b71759 / 2^45 is the reciprocal of 10^4, exact for any 32-bit value.
  const __m128i high =
      _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
  const __m128i low = _mm_sub_epi32(v, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  __m128i x = _mm_or_si128(high, _mm_slli_epi64(low, 32));
  // 5243 / 2^19 and 6554 / 2^16 are the reciprocals; the multiplier 5243 sits
  // in the low 16 bits of each 32-bit lane only, so the high halves stay zero.
  __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi32(5243)), 3);
  x = _mm_or_si128(q,
                   _mm_slli_epi32(_mm_sub_epi16(x, _mm_mullo_epi16(q, _mm_set1_epi16(100))), 16));
  q = _mm_mulhi_epu16(x, _mm_set1_epi16(6554));
  return _mm_or_si128(q,
                      _mm_slli_epi16(_mm_sub_epi16(x, _mm_mullo_epi16(q, _mm_set1_epi16(10))), 8));
}

// Writes one field from its eight digit characters (the value in units of
// 10^-kDecimals) and the mask of its zero digits: the sign, the whole part
// without leading zeros but at least one digit, the full stop and the
// decimals. Stores eight bytes and four, past the end.
template <int kDecimals>
char *AppendDigits(char *out, uint64_t text, unsigned zero_digits, unsigned negative) {
  constexpr int kWholeDigits = 8 - kDecimals;
  const int skip = __builtin_ctz(~zero_digits | 1u << (kWholeDigits - 1));
  *out = '-';  // also for -0.0 and what rounds to zero, as printf
  out += negative;
  const uint64_t whole = text >> (8 * skip);
  std::memcpy(out, &whole, 8);
  out += kWholeDigits - skip;
  const uint32_t fraction = '.' | static_cast<uint32_t>(text >> (8 * kWholeDigits)) << 8;
  std::memcpy(out, &fraction, 4);
  return out + 1 + kDecimals;
}

#endif

}  // namespace

std::size_t FormatFireLine(char *out, float latitude, float longitude, float t21, int16_t sample,
                           uint8_t confidence, float power) {
#if defined(__x86_64__)
  // A float's significand has 24 bits, so its magnitude times 1000 (or 10)
  // has at most 31 and the double product is exact. Converting that to an
  // integer rounds it by the rounding mode, which this program leaves at its
  // default: to nearest, halves to even, as printf rounds.
  const __m128 values = _mm_setr_ps(latitude, longitude, t21, power);
  const __m128 magnitudes = _mm_andnot_ps(_mm_set1_ps(-0.0f), values);
  const __m128d coordinates = _mm_mul_pd(_mm_cvtps_pd(magnitudes), _mm_set1_pd(1000));
  const __m128d others =
      _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitudes, magnitudes)), _mm_set1_pd(10));
  // Below the limit the rounded units have at most eight digits; NaN fails.
  const __m128d limit = _mm_set1_pd(99999999.5);
  const int small = _mm_movemask_pd(_mm_cmplt_pd(coordinates, limit)) &
                    _mm_movemask_pd(_mm_cmplt_pd(others, limit));
  if (__builtin_expect(small != 3, 0))
    return FormatOneByOne(out, latitude, longitude, t21, sample, confidence, power);

  const __m128i zero = _mm_setzero_si128();
  const __m128i coordinate_digits =
      EightDigitsTwice(_mm_unpacklo_epi32(_mm_cvtpd_epi32(coordinates), zero));
  const __m128i tenths_digits = EightDigitsTwice(_mm_unpacklo_epi32(_mm_cvtpd_epi32(others), zero));
  const auto coordinate_zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(coordinate_digits, zero)));
  const auto tenths_zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tenths_digits, zero)));
  const __m128i coordinate_text = _mm_or_si128(coordinate_digits, _mm_set1_epi8('0'));
  const __m128i tenths_text = _mm_or_si128(tenths_digits, _mm_set1_epi8('0'));
  const auto signs = static_cast<unsigned>(_mm_movemask_ps(values));

  char *p = out;
  p = AppendDigits<3>(p, static_cast<uint64_t>(_mm_cvtsi128_si64(coordinate_text)),
                      coordinate_zeros & 0xff, signs & 1);
  *p++ = ',';
  p = AppendDigits<3>(p,
                      static_cast<uint64_t>(
                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(coordinate_text, coordinate_text))),
                      coordinate_zeros >> 8, signs >> 1 & 1);
  *p++ = ',';
  p = AppendDigits<1>(p, static_cast<uint64_t>(_mm_cvtsi128_si64(tenths_text)), tenths_zeros & 0xff,
                      signs >> 2 & 1);
  *p++ = ',';
  p = AppendPixelSizes(p, sample);
  p = AppendUnsigned(p, confidence);
  *p++ = ',';
  p = AppendDigits<1>(
      p, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(tenths_text, tenths_text))),
      tenths_zeros >> 8, signs >> 3 & 1);
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
#else
  return FormatOneByOne(out, latitude, longitude, t21, sample, confidence, power);
#endif
}

}  // namespace emberly::output
