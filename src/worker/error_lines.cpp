// The lines the tool writes on standard error.
#include "worker/error_lines.h"

#include <unistd.h>

#include "system/whole_io.h"

namespace emberly::worker {

// Makes the tool's error lines and writes them straight to the standard error descriptor, with no
// stdio buffer that an abrupt exit could lose. UnreadableLine only builds its text, so a caller
// can prepare it before a crash; the Report functions write at once.
const char kNoWorkerLine[] = "Error starting a worker process.\n";

std::string UnreadableLine(const char *path) {
  return std::string("Error reading file \"") + path + "\".\n";
}

void ReportUnreadable(const char *path) {
  const std::string line = UnreadableLine(path);
  system::WriteAll(STDERR_FILENO, line.data(), line.size());
}

void ReportNoLibrary() {
  static const char kLine[] = "Error loading the HDF4 library.\n";
  // Leaves out the terminating zero that sizeof counts.
  system::WriteAll(STDERR_FILENO, kLine, sizeof kLine - 1);
}

void ReportWriteFailure() {
  static const char kLine[] = "Error writing standard output.\n";
  system::WriteAll(STDERR_FILENO, kLine, sizeof kLine - 1);
}

void ReportLinesLost() {
  static const char kLine[] =
      "Error listing files: a worker process was killed; the output is incomplete.\n";
  system::WriteAll(STDERR_FILENO, kLine, sizeof kLine - 1);
}

}  // namespace emberly::worker
