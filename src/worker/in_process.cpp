// The listing in the tool's own process, when no worker can be started.
//
// It follows its own progress as the tool follows a worker's, through the
// protocol's view of a worker, and ends after a failure of the library as
// the protocol's table decides for a worker's end, with one difference:
// there is no fresh worker to read a file again, nor any for the files after
// it. So the file gets its error line only where a worker's end would give
// it one, and the tool stops with "Error starting a worker process." and
// status 1 whenever files are left unread.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/read_granule.h"
#include "system/cpu_limit.h"
#include "system/whole_io.h"
#include "worker/crash_report.h"
#include "worker/error_lines.h"
#include "worker/file_cpu_time.h"
#include "worker/list_files.h"
#include "worker/protocol.h"

namespace emberly::worker {

namespace {

// What the tool says, and the status it ends with, when the library fails or
// crashes on the file in hand of `self`, as a worker's end there would have it.
struct EndWithoutWorker {
  std::string text;
  int status;
};

EndWithoutWorker EndAfterFailure(char **paths, const WorkerView &self, int count) {
  WorkerView failed = self;
  failed.stage = Stage::kFailed;
  const bool reported = Decide(WorkerEnd::kStopped, failed) == NextStep::kReportAndGoOn;
  const bool left_unread = !reported || self.in_hand + 1 < count;
  return {(reported ? UnreadableLine(paths[self.in_hand]) : std::string()) +
              (left_unread ? kNoWorkerLine : ""),
          left_unread ? 1 : 0};
}

// Tells this process's own view one event of its own.
void TellSelf(WorkerView *self, Event event) {
  const bool followed = Follow({self->in_hand, static_cast<int32_t>(event)}, self);
  (void)followed;  // this process says only what it did
}

}  // namespace

int ListFilesHere(char **paths, int count) { return ListFilesHereFrom(paths, 0, count); }

int ListFilesHereFrom(char **paths, int first, int count) {
  if (first >= count) return 0;
  const system::CallerCpuLimit caller = system::CallerCpuLimitNow();
  WorkerView self;
  (void)Give(&self, {first, count});
  TellSelf(&self, Event::kStarted);
  while (self.stage == Stage::kReading) {
    const char *path = paths[self.in_hand];
    product::ProbedFile probed;
    if (ProbeProductFile(path, &probed) != product::Probe::kProductFile) {
      ReportUnreadable(path);
      TellSelf(&self, Event::kRejected);
      continue;
    }
    product::FireColumns columns;
    int read = product::kListed;
    const EndWithoutWorker end = EndAfterFailure(paths, self, count);
    {
      // Only while the library reads: a fault in the tool's own code after it
      // is no fault of the file. Nor is the CPU time the caller allows, used
      // up over many files.
      const bool callers_limit = LimitCpuForNextFile(caller, kFileCpuSeconds);
      const CrashReport crash_report(end.text, end.status, !callers_limit);
      read = ReadGranule(path, probed, &columns);
    }
    probed = product::ProbedFile();
    if (read == product::kLibraryUnavailable) {
      ReportNoLibrary();
      return 1;
    }
    if (read != product::kListed) {
      system::WriteAll(STDERR_FILENO, end.text.data(), end.text.size());
      // The library's state is not to be trusted now, not even to shut it
      // down at exit; everything written so far went out unbuffered.
      _exit(end.status);
    }
    if (output::WriteFireLines(columns, STDOUT_FILENO) != output::LinesWritten::kAll) {
      ReportWriteFailure();
      return 1;
    }
    TellSelf(&self, columns.count > 0 ? Event::kRead : Event::kNoLines);
  }
  return 0;
}

}  // namespace emberly::worker
