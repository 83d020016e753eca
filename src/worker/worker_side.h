// The worker's side: a forked process that reads the files it is given, one
// after another, tells the tool what became of each (protocol.h), and
// writes their lines when their turn has come.
#pragma once

#include <sys/types.h>

// The worker's ends of its two pipes.
struct WorkerPipes {
  int messages = -1;   // where it tells the tool about its files
  int go_aheads = -1;  // where the tool's go-aheads to write arrive
};

// Becomes a worker reading paths[first..count-1], started by `parent`, and
// ends the process when done. A damaged file can leave the library in a
// state in which it then fails, or crashes, on a good file, so a worker
// reads no file after one that failed.
[[noreturn]] void BeWorker(char **paths, int first, int count, pid_t parent, WorkerPipes pipes);
