// The ordered output, through splice() where standard output takes it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/whole_io.h"
#include "worker/turn_writer.h"

namespace emberly::worker {

namespace {

// Moves `length` bytes of lines, all of them waiting in `from`, to standard
// output: kWritten, kOutputFailed, or kCut when they were not there after all.
TurnWrite MoveWholePiece(int from, uint64_t length, bool *splice_works) {
  while (length > 0 && *splice_works) {
    const ssize_t n = splice(from, nullptr, STDOUT_FILENO, nullptr,
                             static_cast<std::size_t>(length), SPLICE_F_MOVE);
    if (n > 0) {
      length -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return TurnWrite::kCut;
    if (errno == EINTR) continue;
    // A standard output its opener left non-blocking is full, not broken.
    if (errno == EAGAIN && system::WaitWritable(STDOUT_FILENO)) continue;
    // A terminal or a file opened to append refuses splice; whatever else
    // it refused (ENOMEM under memory pressure), write() says whether the
    // output itself failed.
    *splice_works = false;
  }
  char buffer[64 * 1024];
  while (length > 0) {
    const ssize_t n = system::ReadOnce(
        from, buffer, static_cast<std::size_t>(std::min<uint64_t>(length, sizeof buffer)));
    if (n <= 0) return TurnWrite::kCut;
    if (!system::WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n)))
      return TurnWrite::kOutputFailed;
    length -= static_cast<uint64_t>(n);
  }
  return TurnWrite::kWritten;
}

// Room for `size` bytes of a piece held in part.
void HoldRoom(TurnWriter *t, std::size_t size) {
  if (t->held_room >= size) return;
  t->held.reset(new char[size]);
  t->held_room = size;
}

}  // namespace

void ResetTurnWriter(TurnWriter *t) {
  t->header_held = 0;
  t->left = 0;
  t->held_used = 0;
}

TurnWrite WriteTurnPiece(TurnWriter *t, int lines_fd, int32_t file) {
  for (;;) {
    if (t->left == 0) {
      const ssize_t n =
          system::ReadOnce(lines_fd, t->header + t->header_held, sizeof t->header - t->header_held);
      if (n < 0) return errno == EAGAIN ? TurnWrite::kNothingWhole : TurnWrite::kCut;
      if (n == 0) return TurnWrite::kCut;
      t->header_held += static_cast<std::size_t>(n);
      if (t->header_held < sizeof t->header) continue;
      t->header_held = 0;
      const FrameHeader header = TakeFrameHeader(t->header);
      // Only a worker gone wrong sends the lines of another file now.
      if (header.file != file) return TurnWrite::kGarbled;
      if (header.length == 0) return TurnWrite::kDone;
      t->left = header.length;
      t->held_used = 0;
    }
    if (t->held_used == 0) {
      int waiting = 0;
      if (ioctl(lines_fd, FIONREAD, &waiting) != 0) return TurnWrite::kCut;
      if (static_cast<uint64_t>(waiting) >= t->left) {
        const uint64_t piece = t->left;
        t->left = 0;
        return MoveWholePiece(lines_fd, piece, &t->splice_works);
      }
    }
    // Not all of it is here: what is, is taken out of the pipe, and the piece
    // goes out once the rest has come. Left in the pipe, it would keep the
    // pipe readable, and waiting for the rest would spin.
    HoldRoom(t, static_cast<std::size_t>(t->left));
    const ssize_t n = system::ReadOnce(lines_fd, t->held.get() + t->held_used,
                                       static_cast<std::size_t>(t->left) - t->held_used);
    if (n < 0) return errno == EAGAIN ? TurnWrite::kNothingWhole : TurnWrite::kCut;
    if (n == 0) return TurnWrite::kCut;
    t->held_used += static_cast<std::size_t>(n);
    if (t->held_used < t->left) continue;
    const std::size_t piece = t->held_used;
    t->left = 0;
    t->held_used = 0;
    return system::WriteAll(STDOUT_FILENO, t->held.get(), piece) ? TurnWrite::kWritten
                                                                 : TurnWrite::kOutputFailed;
  }
}

}  // namespace emberly::worker
