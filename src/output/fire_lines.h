// The output: a granule's fire pixels as CSV lines on a descriptor.
//
// The folder holds the text of one line (fire_line.h), the exact decimals it
// is made of (fixed_decimal.h), and this, which writes a file's lines in
// chunks of whole lines.
#pragma once

#include "product/fire_columns.h"

enum class LinesWritten {
  kAll,
  kRefused,  // the descriptor refused a write; nothing more is to be written
};

// Writes one CSV line per fire pixel to `out_fd`, in bounded chunks of whole
// lines that a kill does not cut.
[[nodiscard]] LinesWritten WriteFireLines(const FireColumns &columns, int out_fd);
