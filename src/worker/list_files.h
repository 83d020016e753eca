// The files of a command line listed in order, each read by a worker
// process, so that a crash inside the HDF4 library costs only its file.
//
// The folder holds the plan of a listing (schedule.h: which worker reads
// which files, what follows a worker's end, the order of the output) and its
// runner on POSIX systems (processes_posix.cpp: the processes, their pipes,
// the wait), the ordered output (turn_writer.h), the worker's side
// (worker_side.h), what tool and workers say to each other and the one table
// of what follows each end (protocol.h) with its bytes (frames.h), the
// listing in the tool's own process when no worker can be started
// (in_process.cpp), the number of workers (worker_count.h), the error lines
// (error_lines.h) and what the tool says when the library crashes without a
// worker (crash_report.h).
#pragma once

namespace emberly::worker {

// Lists paths[0..count-1] on standard output, error lines on standard error,
// in argument order. Returns the exit status: 0, or 1 when standard output
// could not be written, a worker was killed with some of its file's lines
// written, or no worker could be started to go on. A reader of the output
// that went away ends the process with SIGPIPE, as it ends any filter;
// SIGINT, SIGTERM and SIGHUP end it at a line end.
int ListFiles(char **paths, int count);

// The same listing in this process alone, as the tool does when it cannot
// start a worker: the first file that fails in the library, or crashes it,
// stops it with "Error starting a worker process." and status 1 (a failure
// of the first file read, when it is the last, ends with status 0 instead).
int ListFilesHere(char **paths, int count);

// ListFilesHere from paths[first] on.
int ListFilesHereFrom(char **paths, int first, int count);

}  // namespace emberly::worker
