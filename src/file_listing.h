// Lists the files of a command line in order, each read by a worker process
// so that a crash inside the HDF4 library costs only the file it was reading.
#pragma once

// Lists paths[0..count-1] on standard output, error lines on standard error,
// in argument order. Returns the exit status: 0, or 1 when standard output
// could not be written. A reader of the output that went away ends the
// process with SIGPIPE, as it ends any filter.
int ListFiles(char **paths, int count);

// The worker's own loop, in this process: lists paths[0..count-1], writing
// error lines to `report_fd` and, when `progress_fd` is not negative, one byte
// there after the reading of each file (kReadDone) and one after its lines
// are written (kFileDone).
int ListFilesHere(char **paths, int count, int progress_fd, int report_fd);

constexpr char kReadDone = 'r';
constexpr char kFileDone = 'w';
