// The worker's side: a forked process that reads the files the tool gives
// it, one after another, says what became of each (protocol.h), and sends
// the lines of each file it read to the tool, which writes them in turn.
#pragma once

#include <sys/types.h>

namespace emberly::worker {

// The worker's ends of its three pipes.
struct WorkerPipes {
  int messages = -1;     // what became of its files
  int lines = -1;        // the lines of the files it read
  int assignments = -1;  // the ranges of files the tool gives it
};

// Becomes a worker started by `parent` and reads the ranges of `paths` the
// tool gives it until the tool has no more, then ends the process. A damaged
// file can leave the library in a state in which it then fails, or crashes,
// on a good file, so a worker reads no file after one that failed.
[[noreturn]] void BeWorker(char **paths, pid_t parent, WorkerPipes pipes);

}  // namespace emberly::worker
