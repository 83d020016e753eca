// The text of one output line.
#pragma once

#include <cstddef>
#include <cstdint>

// Room enough for the longest line, whatever the values (a float of 3.4e38
// printed with three decimals is 44 characters).
constexpr std::size_t kMaxFireLine = 256;

// Writes "lat,lon,T21,scan,track,confidence,power\n" with three decimals for
// the coordinates, one for the other real fields, into `out` (at least
// kMaxFireLine bytes). Returns the line's length.
std::size_t FormatFireLine(char *out, float latitude, float longitude, float t21, double along_scan,
                           double along_track, uint8_t confidence, float power);
