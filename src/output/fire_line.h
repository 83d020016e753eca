// The text of one output line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emberly::output {

// Room enough for the longest line, whatever the values (a float of 3.4e38
// printed with three decimals is 44 characters), with the scratch bytes the
// number conversions may write past their text.
constexpr std::size_t kMaxFireLine = 256;

// Writes "lat,lon,T21,scan,track,confidence,power\n" into `out` (at least
// kMaxFireLine bytes): three decimals for the coordinates, one for the other
// real fields, the two pixel sizes of `sample` as PixelSize gives them, all
// exactly as printf's "%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n" writes them.
// Returns the line's length.
std::size_t FormatFireLine(char *out, float latitude, float longitude, float t21, int16_t sample,
                           uint8_t confidence, float power);

}  // namespace emberly::output
