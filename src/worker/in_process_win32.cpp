// The listing in the tool's own thread on Windows, when no worker thread can
// be started. No library is loaded here that a file could crash or break,
// so every file is read, each failure costing only its error line.
#include <unistd.h>

#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/read_granule.h"
#include "system/console_stop_win32.h"
#include "worker/error_lines.h"
#include "worker/list_files.h"

namespace emberly::worker {

int ListFilesHere(char **paths, int count) { return ListFilesHereFrom(paths, 0, count); }

int ListFilesHereFrom(char **paths, int first, int count) {
  for (int i = first; i < count; ++i) {
    if (system::ConsoleStopArrived()) system::EndByConsoleStop();
    product::ProbedFile probed;
    product::FireColumns columns;
    if (ProbeProductFile(paths[i], &probed) != product::Probe::kProductFile ||
        ReadGranule(paths[i], probed, &columns) != product::kListed) {
      ReportUnreadable(paths[i]);
      continue;
    }
    probed = product::ProbedFile();
    if (output::WriteFireLines(columns, STDOUT_FILENO) != output::LinesWritten::kAll) {
      ReportWriteFailure();
      return 1;
    }
  }
  return 0;
}

}  // namespace emberly::worker
