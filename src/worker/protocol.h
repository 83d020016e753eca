// What the tool and its workers say to each other, and what the tool does
// when a worker ends, given where the worker's file in hand stood.
//
// The tool gives a worker ranges of files to read (Assignment). The worker
// reads them in order and says what became of each on its message pipe
// (Message); the lines of a file it read go on its lines pipe, in pieces of
// whole lines, each led by a FrameHeader, the last an empty one. The tool
// writes every line and every error line itself, in the order of the
// arguments: a file's lines wait in its worker's pipe until every file
// before it is done.
#pragma once

#include <cstdint>

namespace emberly::worker {

// Files the tool gives a worker: from `first` up to `end`, read in order.
struct Assignment {
  int32_t first = 0;
  int32_t end = 0;
};

// What a worker says about the file it has in hand.
enum class Event : int32_t {
  kStarted = 1,    // set up; sent once, before anything else
  kRejected = 2,   // no product file, never shown to the library: its error line is due
  kFailed = 3,     // the library failed on it; the worker stops
  kRead = 4,       // read whole and closed; the first piece of its lines is on the lines
                   // pipe, the rest follow
  kNoLines = 5,    // read whole and closed; it holds no fire pixel
  kNoLibrary = 6,  // the HDF4 library, which it needs, cannot be loaded; the worker stops
  // It reads no more, this file and those after it untouched: it has used
  // half the CPU time the tool was started with, and a fresh worker reads on
  // with the whole of it. The worker ends.
  kRetiring = 7,
};

// One message, written whole by a single write() on a pipe.
struct Message {
  int32_t file;  // index on the command line
  int32_t event;
};

// Ahead of each piece of a file's lines: `length` bytes of whole lines
// follow. A header of length 0 ends the file's lines.
struct FrameHeader {
  int32_t file;
  uint32_t length;
};

// Where a worker stands, as its messages tell it.
enum class Stage {
  kStarting,   // it has not said it is set up
  kReading,    // it has a file in hand
  kFailed,     // the library failed on its file in hand
  kNoLibrary,  // it needed the library for its file in hand, and could not load it
  kRetired,    // it reads nothing more: what it holds from its file in hand on is untouched
  kIdle,       // every file it was given is accounted for
};

// What the tool knows of one worker.
struct WorkerView {
  static constexpr int kMostRanges = 2;
  Assignment given[kMostRanges];  // the ranges not yet accounted for, in order
  int ranges = 0;
  int32_t in_hand = -1;  // the first file not accounted for; -1 while idle or starting
  Stage stage = Stage::kStarting;
  // No file has been through the library in this worker yet, so a failure
  // is the file's own and not the aftermath of another file.
  bool fresh = true;
};

// Gives the worker the files of `range`. False, leaving it as it was, when
// it holds kMostRanges already, the range is empty, or it does not lie past
// every file the worker holds (a worker reads its files in order).
[[nodiscard]] bool Give(WorkerView *worker, Assignment range);

// Moves the worker on by one message. False, leaving it as it was, for a
// message that is not the next one it can send.
[[nodiscard]] bool Follow(const Message &message, WorkerView *worker);

// How a worker ended.
enum class WorkerEnd {
  kStopped,  // exited with status 0, by its own choice
  // Of a crash or an end that a file in the library may cause (a fault, an
  // abort, the CPU time of one file used up, another exit status), or an end
  // that could not be known.
  kDied,
  // Of a signal that no file causes, so sent from outside: SIGKILL (the OOM
  // killer, kill -9) and any other that is no crash.
  kKilled,
  kInterrupted,  // the tool was asked to stop (SIGINT, SIGTERM, SIGHUP)
};

// What the tool does next.
enum class NextStep {
  kNothingLost,    // every file it was given is accounted for
  kReportAndGoOn,  // the file in hand gets its error line; the rest are given anew
  kReadAgain,      // the file in hand, and the rest, are given anew (after a failure,
                   // the file to a fresh worker)
  kStartAgain,     // it never started: its files are given anew, as when fork fails
  kGiveBack,       // it retired: its files from the one in hand on are given anew, to any worker
  // Killed from outside with a file in hand: the file is read again by a
  // fresh worker, or given its error line when a worker was killed on it before.
  kKilledReading,
  kEndLikeWorker,  // end by the signal that stopped the tool
  kLinesLost,      // some of a file's lines were written and the rest are lost: exit status 1
  kNoLibrary,      // the run ends, at the file's turn, with "Error loading the HDF4 library."
};

// What follows the end of `worker`.
[[nodiscard]] NextStep Decide(WorkerEnd end, const WorkerView &worker);

// What follows when the lines of a file ended before their last piece (its
// worker died while sending them): a file none of whose lines were written
// yet is read again; one whose lines were partly written cannot be mended.
// Pieces are written only once they have arrived whole, so the output then
// ends with a whole line.
[[nodiscard]] NextStep DecideCutLines(bool some_written);

}  // namespace emberly::worker
