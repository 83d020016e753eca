// What the tool and its workers say to each other, and what the tool does
// when a worker ends.
#include "worker/protocol.h"

namespace emberly::worker {

namespace {

// The first file of the next range, or idle when there is none.
void NextRange(WorkerView *worker) {
  for (int i = 1; i < worker->ranges; ++i) worker->given[i - 1] = worker->given[i];
  --worker->ranges;
  worker->in_hand = worker->ranges > 0 ? worker->given[0].first : -1;
  worker->stage = worker->ranges > 0 ? Stage::kReading : Stage::kIdle;
}

}  // namespace

bool Give(WorkerView *worker, Assignment range) {
  if (worker->ranges == WorkerView::kMostRanges || range.first < 0 || range.end <= range.first)
    return false;
  if (worker->ranges > 0 && range.first < worker->given[worker->ranges - 1].end) return false;
  if (worker->stage == Stage::kFailed || worker->stage == Stage::kNoLibrary ||
      worker->stage == Stage::kRetired)
    return false;
  worker->given[worker->ranges++] = range;
  if (worker->stage == Stage::kIdle) {
    worker->stage = Stage::kReading;
    worker->in_hand = range.first;
  }
  return true;
}

bool Follow(const Message &message, WorkerView *worker) {
  const auto event = static_cast<Event>(message.event);
  if (event == Event::kStarted) {
    if (worker->stage != Stage::kStarting) return false;
    worker->stage = worker->ranges > 0 ? Stage::kReading : Stage::kIdle;
    worker->in_hand = worker->ranges > 0 ? worker->given[0].first : -1;
    return true;
  }
  if (worker->stage != Stage::kReading || message.file != worker->in_hand) return false;
  switch (event) {
    case Event::kFailed:
      worker->stage = Stage::kFailed;
      return true;
    case Event::kNoLibrary:
      worker->stage = Stage::kNoLibrary;
      return true;
    case Event::kRetiring:
      worker->stage = Stage::kRetired;
      return true;
    case Event::kRead:
    case Event::kNoLines:
      worker->fresh = false;
      [[fallthrough]];
    case Event::kRejected:
      if (++worker->in_hand == worker->given[0].end) NextRange(worker);
      return true;
    case Event::kStarted:
      break;
  }
  return false;
}

NextStep Decide(WorkerEnd end, const WorkerView &worker) {
  if (end == WorkerEnd::kInterrupted) return NextStep::kEndLikeWorker;
  switch (worker.stage) {
    case Stage::kStarting:
      // It could not be set up (a sandbox refusing what it asks of the
      // system), or was killed before: no file has had its turn.
      return NextStep::kStartAgain;
    case Stage::kIdle:
      // A worker that dies after its last file, at exit, has cost nothing.
      return NextStep::kNothingLost;
    case Stage::kNoLibrary:
      return NextStep::kNoLibrary;
    case Stage::kRetired:
      return NextStep::kGiveBack;
    case Stage::kReading:  // died reading it; a worker never stops there
      // Nothing a file does sends SIGKILL: the kill is no file's failure.
      if (end == WorkerEnd::kKilled) return NextStep::kKilledReading;
      [[fallthrough]];
    case Stage::kFailed:
      // Only a fresh worker's failure is the file's own.
      return worker.fresh ? NextStep::kReportAndGoOn : NextStep::kReadAgain;
  }
  return NextStep::kReadAgain;
}

NextStep DecideCutLines(bool some_written) {
  // Killed from outside while its lines were on their way: none written, the
  // file is read again; some written, the rest of the file is lost.
  return some_written ? NextStep::kLinesLost : NextStep::kReadAgain;
}

}  // namespace emberly::worker
