// The text of one output line.
#include "fire_line.h"

#include <cstdio>

std::size_t FormatFireLine(char *out, float latitude, float longitude, float t21,
                           double along_scan, double along_track, uint8_t confidence, float power) {
  const int n = std::snprintf(out, kMaxFireLine, "%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n",
                              static_cast<double>(latitude), static_cast<double>(longitude),
                              static_cast<double>(t21), along_scan, along_track,
                              static_cast<int>(confidence), static_cast<double>(power));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}
