// Fixed-point decimal text of a double, exactly as printf's "%.1f" and "%.3f"
// write it, an order of magnitude faster.
#pragma once

#include <cstdint>

// Room that AppendFixed may use for any value below 1e40 in magnitude (every
// float, widened), NaN and the infinities.
constexpr int kMaxFixedText = 48;

// Writes `value` with `decimals` digits after the full stop (1 or 3; any other
// value is taken as 3) at `out`
// and returns the end of the text; no NUL is written. The digits are those of
// the exact binary value rounded half to even, as glibc's printf rounds them.
// Values of magnitude 2^50 or more, NaN and the infinities are handed to
// snprintf itself.
char *AppendFixed(char *out, double value, int decimals);

// Writes the decimal digits of `value` at `out`; returns the end of the text.
char *AppendUnsigned(char *out, uint32_t value);
