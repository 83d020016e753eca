// Fixed-point decimal text of a double, exactly as printf writes it.
//
// A finite double is m * 2^-k with an integer m below 2^53. Its text with d
// decimals is the integer round(m * 10^d / 2^k), rounded half to even on the
// exact value, with a full stop put d digits from the right. For d <= 3,
// m * 10^d stays below 2^63, so a shift and a comparison of the remainder
// with half decide the rounding exactly, in 64-bit integer arithmetic.
#include "output/fixed_decimal.h"

#include <cstdio>
#include <cstring>

namespace emberly::output {

namespace {

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Biased exponent from which the fast path gives way to snprintf: 2^50 and
// above, finite.
constexpr int kFirstSlowExponent = 1023 + 50;

// Number of decimal digits of `v`, at least one.
int DigitCount(uint64_t v) {
  int n = 1;
  for (; v >= 10000; v /= 10000) n += 4;
  if (v >= 1000) return n + 3;
  if (v >= 100) return n + 2;
  if (v >= 10) return n + 1;
  return n;
}

// Writes the digits of `v`, as many as it has, ending just before `end`.
void DigitsBackward(char *end, uint64_t v) {
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, kTwoDigits + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10)
    std::memcpy(end - 2, kTwoDigits + v * 2, 2);
  else
    end[-1] = static_cast<char>('0' + v);
}

template <int kDecimals>
char *AppendFinite(char *out, uint64_t bits) {
  constexpr uint64_t kScale = kDecimals == 1 ? 10 : 1000;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = m * 2^-k; k >= 3 below the slow exponent.
  const uint64_t m = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int k = biased == 0 ? 1074 : 1075 - biased;
  const uint64_t scaled = m * kScale;  // below 2^63
  uint64_t units = 0;                  // the value in units of 10^-decimals, rounded
  if (k < 64) {
    units = scaled >> k;
    const uint64_t rest = scaled & ((uint64_t{1} << k) - 1);
    const uint64_t half = uint64_t{1} << (k - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }
  // With k >= 64 the scaled value is below half a unit: it rounds to zero.

  if (bits >> 63) *out++ = '-';  // also for -0.0 and what rounds to zero, as printf
  const uint64_t whole = units / kScale;
  const auto part = static_cast<unsigned>(units % kScale);
  const int digits = DigitCount(whole);
  DigitsBackward(out + digits, whole);
  out += digits;
  *out++ = '.';
  if (kDecimals == 1) {
    *out++ = static_cast<char>('0' + part);
  } else {
    *out++ = static_cast<char>('0' + part / 100);
    std::memcpy(out, kTwoDigits + (part % 100) * 2, 2);
    out += 2;
  }
  return out;
}

}  // namespace

char *AppendUnsigned(char *out, uint32_t value) {
  const int digits = DigitCount(value);
  DigitsBackward(out + digits, value);
  return out + digits;
}

char *AppendFixed(char *out, double value, int decimals) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) {
    // NaN and the infinities as glibc writes them, sign included, whatever
    // another C library would write (Windows' drops a NaN's sign).
    const bool nan = (bits & ((uint64_t{1} << 52) - 1)) != 0;
    if (bits >> 63) *out++ = '-';
    std::memcpy(out, nan ? "nan" : "inf", 3);
    return out + 3;
  }
  if (biased >= kFirstSlowExponent) {
    const int n = std::snprintf(out, kMaxFixedText, "%.*f", decimals, value);
    return out + (n < 0 ? 0 : n < kMaxFixedText ? n : kMaxFixedText - 1);
  }
  return decimals == 1 ? AppendFinite<1>(out, bits) : AppendFinite<3>(out, bits);
}

}  // namespace emberly::output
