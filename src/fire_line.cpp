// The text of one output line.
#include "fire_line.h"

#include "fixed_decimal.h"

// Passes one cursor through the append calls in column order, each continuing where the last
// stopped; the floats widen to double exactly, so no digit changes.
std::size_t FormatFireLine(char *out, float latitude, float longitude, float t21, double along_scan,
                           double along_track, uint8_t confidence, float power) {
  char *p = out;
  p = AppendFixed(p, latitude, 3);
  *p++ = ',';
  p = AppendFixed(p, longitude, 3);
  *p++ = ',';
  p = AppendFixed(p, t21, 1);
  *p++ = ',';
  p = AppendFixed(p, along_scan, 1);
  *p++ = ',';
  p = AppendFixed(p, along_track, 1);
  *p++ = ',';
  p = AppendUnsigned(p, confidence);
  *p++ = ',';
  p = AppendFixed(p, power, 1);
  *p++ = '\n';
  // No NUL ends the text; the length includes the newline.
  return static_cast<std::size_t>(p - out);
}
