// What a worker tells the tool about the files it lists, and what the tool
// does when a worker ends.
#include "worker/protocol.h"

bool Follow(const Message &message, int count, FileInHand *file) {
  if (message.file != file->index || file->index >= count) return false;
  switch (static_cast<Event>(message.event)) {
    case Event::kStarted:
      if (file->stage != Stage::kStarting) return false;
      file->stage = Stage::kReading;
      return true;
    case Event::kAsksToWrite:
      if (file->stage != Stage::kReading) return false;
      file->stage = Stage::kWaiting;
      return true;
    case Event::kRead:
      if (file->stage != Stage::kReading && file->stage != Stage::kWaiting) return false;
      file->stage = Stage::kWriting;
      return true;
    case Event::kWritten:
      if (file->stage != Stage::kWriting) return false;
      *file = {file->index + 1, Stage::kReading, false};
      return true;
    case Event::kRejected:
      if (file->stage != Stage::kReading) return false;
      *file = {file->index + 1, Stage::kReading, file->fresh};
      return true;
    case Event::kFailed:
      if (file->stage != Stage::kReading) return false;
      file->stage = Stage::kFailed;
      return true;
    case Event::kOutputRefused:
      if (file->stage != Stage::kWriting) return false;
      file->stage = Stage::kOutputRefused;
      return true;
  }
  return false;
}

NextStep Decide(WorkerEnd end, const FileInHand &file, int count) {
  if (end == WorkerEnd::kInterrupted || end == WorkerEnd::kOutputGone)
    return NextStep::kEndLikeWorker;
  // A worker that dies after its last file, at exit, has cost nothing.
  if (file.index >= count) return NextStep::kFinish;
  switch (file.stage) {
    case Stage::kStarting:
      // It could not be set up (a sandbox refusing what it asks of the
      // system), or was killed before: no file has had its turn.
      return NextStep::kStartAgain;
    case Stage::kReading:  // died reading it; a worker never stops there
    case Stage::kFailed:
      // Only a fresh worker's failure is the file's own.
      return file.fresh ? NextStep::kReportAndGoOn : NextStep::kReadAgain;
    case Stage::kWaiting:
      // Killed from outside: the library had read the file whole, and none
      // of its lines was written. A new worker, which has rejected nothing
      // before it, writes them without waiting.
      return NextStep::kReadAgain;
    case Stage::kWriting:  // died writing: its lines may be cut short
    case Stage::kOutputRefused:
      return NextStep::kWriteError;
  }
  return NextStep::kWriteError;
}
