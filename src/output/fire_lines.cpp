// A granule's fire pixels as CSV lines on a descriptor.
#include "output/fire_lines.h"

#include <cstddef>

#include "output/fire_line.h"
#include "system/write_all.h"

namespace {

// Output is gathered in a buffer of this size and written whenever the next
// line might not fit, so memory stays bounded whatever the number of fires.
constexpr std::size_t kOutputChunk = 64 * 1024;

}  // namespace

LinesWritten WriteFireLines(const FireColumns &columns, int out_fd) {
  char buffer[kOutputChunk];
  std::size_t used = 0;
  for (int32_t i = 0; i < columns.count; ++i) {
    if (kOutputChunk - used < kMaxFireLine) {
      if (!WriteChunk(out_fd, buffer, used)) return LinesWritten::kRefused;
      used = 0;
    }
    used += FormatFireLine(buffer + used, columns.latitude[i], columns.longitude[i], columns.t21[i],
                           columns.sample[i], columns.confidence[i], columns.power[i]);
  }
  if (used > 0 && !WriteChunk(out_fd, buffer, used)) return LinesWritten::kRefused;
  return LinesWritten::kAll;
}
