// The lines the tool writes on standard error.
#pragma once

#include <string>

namespace emberly::worker {

// "Error reading file "PATH".\n"
std::string UnreadableLine(const char *path);

// "Error starting a worker process.\n"
extern const char kNoWorkerLine[];

// Writes "Error loading the HDF4 library.\n".
void ReportNoLibrary();

// Writes the error line of `path`.
void ReportUnreadable(const char *path);

// Writes "Error writing standard output.\n".
void ReportWriteFailure();

// Writes "Error listing files: a worker process was killed; the output is incomplete.\n":
// a worker died with some of its file's lines written, and the rest of them
// cannot be had.
void ReportLinesLost();

}  // namespace emberly::worker
