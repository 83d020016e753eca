// The output: a granule's fire pixels as CSV lines.
//
// The folder holds the text of one line (fire_line.h), the exact decimals it
// is made of (fixed_decimal.h), and this: a file's lines made in chunks of
// whole lines, and written so to a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "product/fire_columns.h"

namespace emberly::output {

// Writes the lines of pixels *next, *next + 1, ... into `out`, as many whole
// lines as `capacity` bytes (at least kMaxFireLine) take, and moves *next on
// past them. Returns the bytes written.
std::size_t FormatFireLines(const product::FireColumns &columns, int32_t *next, char *out,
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
[[nodiscard]] LinesWritten WriteFireLines(const product::FireColumns &columns, int out_fd);

// Hands over a file's lines, in order, in chunks of whole lines.
// `lines` stays valid until the call returns; `last` marks the final chunk.
// False stops the making of lines.
using TakeLines = std::function<bool(const char *lines, std::size_t size, bool last)>;

// The lines of every pixel, made by up to `threads` threads at once and
// handed to `take` in order, in chunks of at most `capacity` bytes (at least
// kMaxFireLine): a file of many fires takes long enough to make its lines on
// one core that threads shorten its call. The threads run ahead of `take` by a few thousand
// lines each, no more. Where no thread can be started the calling thread
// makes them all. Returns false as soon as `take` does; true, without a
// call, for no pixels.
bool FormatFireLinesThreaded(const product::FireColumns &columns, int threads, std::size_t capacity,
                             const TakeLines &take);

}  // namespace emberly::output
