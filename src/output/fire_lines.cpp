// A granule's fire pixels as CSV lines.
#include "output/fire_lines.h"

#include "output/fire_line.h"
#include "system/whole_io.h"

namespace emberly::output {

std::size_t FormatFireLines(const product::FireColumns &columns, int32_t *next, char *out,
                            std::size_t capacity) {
  std::size_t used = 0;
  int32_t i = *next;
  // FormatFireLine takes no capacity, so room for the longest line is required before each one:
  // with 65536 bytes, a line starts only while `used` is at most 65280.
  for (; i < columns.count && capacity - used >= kMaxFireLine; ++i)
    used += FormatFireLine(out + used, columns.latitude[i], columns.longitude[i], columns.t21[i],
                           columns.sample[i], columns.confidence[i], columns.power[i]);
  *next = i;
  return used;
}

LinesWritten WriteFireLines(const product::FireColumns &columns, int out_fd) {
  char buffer[kLinesChunk];
  // An empty buffer has room for at least one line, so each pass advances `next` and the loop
  // ends.
  for (int32_t next = 0; next < columns.count;) {
    const std::size_t used = FormatFireLines(columns, &next, buffer, sizeof buffer);
    if (!system::WriteChunk(out_fd, buffer, used)) return LinesWritten::kRefused;
  }
  return LinesWritten::kAll;
}

}  // namespace emberly::output
