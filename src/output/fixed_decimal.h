// Fixed-point decimal text of a double, exactly as printf's "%.1f" and "%.3f"
// write it, without printf's format parsing and general conversion, where the
// listing would otherwise spend most of its formatting.
#pragma once

#include <cstdint>
#include <cstring>

namespace emberly::output {

// Room that AppendFixed may use for any value below 1e40 in magnitude (every
// float, widened), NaN and the infinities.
constexpr int kMaxFixedText = 48;

// Writes `value` with `decimals` digits after the full stop (1 or 3; any other
// value is taken as 3) at `out`
// and returns the end of the text; no NUL is written. The digits are those of
// the exact binary value rounded half to even, as glibc's printf rounds them.
// Finite values of magnitude 2^50 or more are handed to snprintf itself; NaN
// and the infinities are written as glibc writes them ("-nan", "inf").
char *AppendFixed(char *out, double value, int decimals);

// Writes the decimal digits of `value` at `out`; returns the end of the text.
char *AppendUnsigned(char *out, uint32_t value);

// The same for a byte, from a table and without a branch; may overwrite the
// three bytes after the returned end.
inline char *AppendUnsigned(char *out, uint8_t value);

namespace fixed_decimal_internal {

struct ByteTexts {
  uint32_t text[256];  // the digits of every byte value, in memory order
};

constexpr ByteTexts MakeByteTexts() {
  ByteTexts t{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t text = 0;
    int shift = 0;
    if (v >= 100) {
      text |= (uint32_t{'0'} + v / 100) << shift;
      shift += 8;
    }
    if (v >= 10) {
      text |= (uint32_t{'0'} + v / 10 % 10) << shift;
      shift += 8;
    }
    t.text[v] = text | (uint32_t{'0'} + v % 10) << shift;
  }
  return t;
}

inline constexpr ByteTexts kByteTexts = MakeByteTexts();

}  // namespace fixed_decimal_internal

inline char *AppendUnsigned(char *out, uint8_t value) {
  std::memcpy(out, &fixed_decimal_internal::kByteTexts.text[value], 4);
  return out + 1 + (value >= 10) + (value >= 100);
}

}  // namespace emberly::output
