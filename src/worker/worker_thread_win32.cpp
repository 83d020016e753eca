// The worker's side on Windows: a thread that reads the files the tool gives
// it and tells the tool about each.
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "output/fire_lines.h"
#include "product/read_granule.h"
#include "system/text_stream_win32.h"
#include "worker/probe_ahead.h"
#include "worker/threads_win32.h"
#include "worker/worker_count.h"

namespace emberly::worker {

namespace {

// A file with at least this many fires has its lines made by several threads.
constexpr int32_t kThreadedLines = 16 * 1024;
// Messages about files turned away are handed over together, as elsewhere.
constexpr std::size_t kMostPending = 128;

struct Side {
  char **paths = nullptr;
  WorkerThread *self = nullptr;
  std::vector<Message> pending;
  int cpus = 0;  // this process may use, 0 until a file needs to know
  // The next files opened and read while the one in hand is, since a file
  // turned out to lie on a network share (probe_ahead.h).
  bool probing_ahead = false;
  ProbeAhead ahead;
};

void Flush(Side *side) {
  if (side->pending.empty()) return;
  {
    std::lock_guard<std::mutex> lock(side->self->mutex);
    side->self->said.insert(side->self->said.end(), side->pending.begin(), side->pending.end());
  }
  side->pending.clear();
  SetEvent(side->self->wake);
}

void Tell(Side *side, int32_t file, Event event) {
  side->pending.push_back({file, static_cast<int32_t>(event)});
  if (event != Event::kRejected || side->pending.size() == kMostPending) Flush(side);
}

bool Stopped(WorkerThread *self) {
  std::lock_guard<std::mutex> lock(self->mutex);
  return self->stop;
}

// Puts a piece of lines where the tool takes them, once there is room;
// false when the tool wants no more.
bool Put(WorkerThread *self, LinesPiece piece) {
  {
    std::unique_lock<std::mutex> lock(self->mutex);
    self->changed.wait(lock, [&] {
      return self->stop || self->lines_closed || self->lines_bytes == 0 ||
             self->lines_bytes + piece.text.size() <= kLinesRoom;
    });
    if (self->stop || self->lines_closed) return false;
    self->lines_bytes += piece.text.size();
    self->lines.push_back(std::move(piece));
  }
  SetEvent(self->wake);
  return true;
}

// Puts the lines of file `file` in pieces of whole lines; the file is said to
// be read once its first piece is there. False when the tool wants no more.
bool SendLines(const product::FireColumns &columns, int32_t file, Side *side) {
  bool told = false;
  const auto take = [&](const char *lines, std::size_t size, bool last) {
    LinesPiece piece;
    piece.file = file;
    piece.last = last;
    piece.text.reserve(size + size / 16);
    system::AppendCrLf(lines, size, &piece.text);
    // What the tool was told so far comes before the lines it waits behind.
    Flush(side);
    if (!Put(side->self, std::move(piece))) return false;
    if (!told) Tell(side, file, Event::kRead);
    told = true;
    return true;
  };
  if (columns.count >= kThreadedLines) {
    if (side->cpus == 0) side->cpus = WorkerCount();
    if (side->cpus > 1)
      return output::FormatFireLinesThreaded(columns, side->cpus, output::kLinesChunk, take);
  }
  const std::unique_ptr<char[]> chunk(new char[output::kLinesChunk]);
  for (int32_t next = 0; next < columns.count;) {
    const std::size_t used =
        output::FormatFireLines(columns, &next, chunk.get(), output::kLinesChunk);
    if (!take(chunk.get(), used, next == columns.count)) return false;
  }
  return true;
}

// The next range of files the tool gives; false once it has no more, or
// stops the worker.
bool NextAssignment(WorkerThread *self, Assignment *range) {
  std::unique_lock<std::mutex> lock(self->mutex);
  self->changed.wait(lock,
                     [&] { return self->stop || self->no_more_ranges || !self->ranges.empty(); });
  if (self->stop || self->ranges.empty()) return false;
  *range = self->ranges.front();
  self->ranges.pop_front();
  return true;
}

// Asks for the files after `file` in this range and in the ranges given
// after it to be probed ahead, as far as the bounds allow.
void ProbeNextFilesAhead(Side *side, int32_t file, Assignment range) {
  for (int32_t j = file + 1; j < range.end; ++j)
    if (!ProbeFileAhead(&side->ahead, j)) return;
  std::deque<Assignment> later;
  {
    std::lock_guard<std::mutex> lock(side->self->mutex);
    later = side->self->ranges;
  }
  for (const Assignment &given : later)
    for (int32_t j = given.first; j < given.end; ++j)
      if (!ProbeFileAhead(&side->ahead, j)) return;
}

// Reads paths[range.first..range.end-1]; false when the tool stopped it.
bool ReadRange(Assignment range, Side *side) {
  for (int32_t i = range.first; i < range.end; ++i) {
    if (Stopped(side->self)) return false;
    if (side->probing_ahead) ProbeNextFilesAhead(side, i, range);
    product::ProbedFile probed;
    const bool product_file =
        TakeProbe(&side->ahead, side->paths, i, &probed) == product::Probe::kProductFile;
    if (product_file && !side->probing_ahead && WorthProbingAhead(probed)) {
      side->probing_ahead = true;
      ProbeNextFilesAhead(side, i, range);
    }
    product::FireColumns columns;
    // No library sees a file here: one the own reader declines is no product
    // file for this build, and costs the worker nothing.
    if (!product_file || ReadGranule(side->paths[i], probed, &columns) != product::kListed) {
      Tell(side, i, Event::kRejected);
      continue;
    }
    probed = product::ProbedFile();  // closed before its lines are sent
    if (columns.count == 0) {
      Tell(side, i, Event::kNoLines);
      continue;
    }
    if (!SendLines(columns, i, side)) return false;
  }
  Flush(side);
  return true;
}

}  // namespace

void RunWorkerThread(char **paths, WorkerThread *self) {
  Side side;
  side.paths = paths;
  side.self = self;
  side.ahead.paths = paths;
  try {
    Tell(&side, -1, Event::kStarted);
    Assignment range;
    while (NextAssignment(self, &range) && ReadRange(range, &side)) {
    }
  } catch (const std::exception &) {
    // Out of memory: the worker ends where it stands, as a worker process
    // that died there, and the tool decides what becomes of its files.
  }
  StopProbingAhead(&side.ahead);
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    try {
      self->said.insert(self->said.end(), side.pending.begin(), side.pending.end());
    } catch (const std::exception &) {
      // What it had not handed over is lost with it, as with a process.
    }
    self->ended = true;
  }
  SetEvent(self->wake);
}

}  // namespace emberly::worker
