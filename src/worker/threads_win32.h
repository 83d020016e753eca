// The workers of a listing on Windows: threads of the tool's own process,
// driven by the same plan (schedule.h) as the worker processes elsewhere.
// This build reads with the own reader alone, which checks every read
// against the file and never loops, and loads no library that a damaged
// file could crash or leave broken: a thread costs a file nothing that a
// process would save it, and starts in a fraction of a process's time.
//
// A worker thread and the tool meet in a WorkerThread: the ranges the tool
// gives, what the worker says (protocol.h), and the lines of the files it
// read, waiting for their turn in pieces of whole lines, at most
// kLinesRoom bytes of them, as in a worker's lines pipe elsewhere.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "worker/protocol.h"

namespace emberly::worker {

// What a worker holds of lines ahead of their turn.
constexpr std::size_t kLinesRoom = 1 << 20;

// Whole lines of one file, their ends already CR LF.
struct LinesPiece {
  int32_t file = -1;
  std::string text;
  bool last = false;  // the file's last piece
};

struct WorkerThread {
  std::mutex mutex;
  std::condition_variable changed;  // the worker waits on it for ranges and for room
  HANDLE wake = nullptr;            // the tool's event, set on whatever the worker does
  // From the tool.
  std::deque<Assignment> ranges;
  bool no_more_ranges = false;
  bool stop = false;          // end now: the tool takes the worker for ended
  bool lines_closed = false;  // the tool wants none of its lines any more
  // From the worker.
  std::vector<Message> said;
  std::deque<LinesPiece> lines;
  std::size_t lines_bytes = 0;
  bool ended = false;  // it says nothing more, and sends no more lines
};

// The worker's side: reads the ranges of `paths` that `self` is given, in
// order, says what became of each file and puts the lines of those it read
// in `self`, until the tool gives no more or stops it.
void RunWorkerThread(char **paths, WorkerThread *self);

}  // namespace emberly::worker
