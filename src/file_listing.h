// Lists the files of a command line in order, each read by a worker process
// so that a crash inside the HDF4 library costs only the file it was reading.
#pragma once

// Lists paths[0..count-1] on standard output, error lines on standard error,
// in argument order. Returns the exit status: 0, or 1 when standard output
// could not be written or no worker could be started to go on. A reader of
// the output that went away ends the process with SIGPIPE, as it ends any
// filter; SIGINT, SIGTERM and SIGHUP end it between two chunks of lines.
int ListFiles(char **paths, int count);

// The same listing in this process alone, as the tool does when it cannot
// start a worker: the first file that fails in the library, or crashes it,
// stops it with "Error starting a worker process." and status 1 (a failure
// of the first file read, when it is the last, ends with status 0 instead).
int ListFilesHere(char **paths, int count);
