// The ordered output: the lines of the file whose turn it is, moved from its
// worker's lines pipe to standard output a whole piece at a time, so that a
// worker that dies halfway through a piece leaves no part of a line behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "worker/frames.h"

namespace emberly::worker {

struct TurnWriter {
  char header[kFrameHeaderSize];
  std::size_t header_held = 0;
  uint64_t left = 0;  // bytes of the open piece still to write
  // What of the open piece was taken out of the pipe before all of it had
  // arrived, so that the wait for the rest sleeps until it comes.
  std::unique_ptr<char[]> held;
  std::size_t held_room = 0;
  std::size_t held_used = 0;
  bool splice_works = true;  // standard output takes splice()
};

enum class TurnWrite {
  kWritten,       // a whole piece went out; more may follow
  kNothingWhole,  // no piece has arrived whole yet
  kDone,          // the file's lines are all written
  kCut,           // the pipe ended, or failed, before the file's last piece
  kGarbled,       // the pipe held another file's lines
  kOutputFailed,  // standard output refused a write
};

// Writes the next piece of file `file`'s lines, if all of it has arrived in
// `lines_fd` (non-blocking); blocks only on standard output.
TurnWrite WriteTurnPiece(TurnWriter *writer, int lines_fd, int32_t file);

// Forgets the piece in hand, for the next file's turn.
void ResetTurnWriter(TurnWriter *writer);

}  // namespace emberly::worker
