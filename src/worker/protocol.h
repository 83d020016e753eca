// What a worker tells the tool about the files it lists, and what the tool
// does when a worker ends, given where the file in hand stood.
#pragma once

#include <cstdint>

// What a worker says, about the file it has in hand.
enum class Event : int32_t {
  kRead = 1,           // read whole and closed; its lines are being written
  kWritten = 2,        // all of its lines written; the worker goes on
  kRejected = 3,       // no product file, never shown to the library; the tool
                       // writes its error line; the worker goes on
  kFailed = 4,         // the library failed on it; the worker stops
  kOutputRefused = 5,  // standard output refused its lines; the worker stops
  kStarted = 6,        // the worker is set up; sent once, before any file
  kAsksToWrite = 7,    // read whole and closed, after files rejected since the
                       // tool's last go-ahead: the worker writes nothing until
                       // the tool has written their error lines and said so
};

// One message, written whole by a single write() on a pipe.
struct Message {
  int32_t file;  // index on the command line
  int32_t event;
};

// Where the file in hand stands, as the worker's messages tell it.
enum class Stage {
  kStarting,  // the worker has not said it is set up
  kReading,
  kWaiting,  // read whole, waiting for the go-ahead: none of its lines written
  kWriting,
  kFailed,
  kOutputRefused,
};

// The first file the worker has not finished with.
struct FileInHand {
  int index = 0;
  Stage stage = Stage::kStarting;
  // No earlier file of this worker has been through the library, so a
  // failure is the file's own and not the aftermath of another file.
  bool fresh = true;
};

// Moves `file` on by one message of a worker listing files up to `count`.
// Returns false, leaving `file` as it was, for a message that is not the next
// one the worker can send.
bool Follow(const Message &message, int count, FileInHand *file);

// How a worker ended.
enum class WorkerEnd {
  kStopped,      // exited with status 0, by its own choice
  kOutputGone,   // SIGPIPE: the reader of standard output went away
  kInterrupted,  // the tool was asked to stop (SIGINT, SIGTERM, SIGHUP)
  kDied,         // any other signal or status, or an end that could not be known
};

// What the tool does next.
enum class NextStep {
  kFinish,         // every file is done: exit status 0
  kReportAndGoOn,  // the file's error line; a new worker from the next file
  kReadAgain,      // a new worker reads the file again, first
  kStartAgain,     // no worker was started: try again as when fork fails
  kWriteError,     // "Error writing standard output.", exit status 1
  kEndLikeWorker,  // end by the signal that ended the worker, or the tool
};

NextStep Decide(WorkerEnd end, const FileInHand &file, int count);
