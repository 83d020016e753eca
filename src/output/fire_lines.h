// The output: a granule's fire pixels as CSV lines.
//
// The folder holds the text of one line (fire_line.h), the exact decimals it
// is made of (fixed_decimal.h), and this: a file's lines made in chunks of
// whole lines, and written so to a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "product/fire_columns.h"

// Writes the lines of pixels *next, *next + 1, ... into `out`, as many whole
// lines as `capacity` bytes (at least kMaxFireLine) take, and moves *next on
// past them. Returns the bytes written.
std::size_t FormatFireLines(const FireColumns &columns, int32_t *next, char *out,
                            std::size_t capacity);

// Room for a chunk of lines: large enough that a chunk costs little, small
// enough to bound the memory whatever the number of fires.
constexpr std::size_t kLinesChunk = 64 * 1024;

enum class LinesWritten {
  kAll,
  kRefused,  // the descriptor refused a write; nothing more is to be written
};

// Writes one CSV line per fire pixel to `out_fd`, in chunks of whole lines
// that a kill does not cut.
[[nodiscard]] LinesWritten WriteFireLines(const FireColumns &columns, int out_fd);
