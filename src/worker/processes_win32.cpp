// The runner of a listing's plan (schedule.h) on Windows: worker threads
// (threads_win32.h), the wait for what they say or put, the turn's lines
// moved to standard output, Ctrl+C and the console's close noticed between
// two pieces of lines. It decides nothing: the plan says what to do, and is
// told what happened.
#include <windows.h>

#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "system/console_stop_win32.h"
#include "system/file_looks.h"
#include "system/pause.h"
#include "system/process_end_win32.h"
#include "system/text_stream_win32.h"
#include "worker/error_lines.h"
#include "worker/list_files.h"
#include "worker/schedule.h"
#include "worker/threads_win32.h"
#include "worker/worker_count.h"

namespace emberly::worker {

namespace {

// One worker thread and whether the plan has been told of its end.
struct Slot {
  std::unique_ptr<WorkerThread> worker;
  std::thread thread;
  bool ended_told = false;
};

struct Runner {
  char **paths = nullptr;
  Schedule plan;
  std::vector<Slot> slots;  // by the plan's slots
  HANDLE wake = nullptr;    // set by the workers and by a console stop
  HANDLE output = nullptr;
  bool stop_told = false;
  system::FileLooks looks;
  std::vector<system::FileLook> looked;  // room for the answers
};

void Tell(Runner *r, Happening::What what, int worker = -1) {
  Happening h;
  h.what = what;
  h.worker = worker;
  Tell(&r->plan, h);
}

// Tells the plan of a console stop that has come, once; true when it did now.
bool NoticeStop(Runner *r) {
  if (r->stop_told || !system::ConsoleStopArrived()) return false;
  r->stop_told = true;
  Happening h;
  h.what = Happening::What::kSignal;
  h.number = 1;
  Tell(&r->plan, h);
  return true;
}

void StartWorker(Runner *r, int slot) {
  if (static_cast<int>(r->slots.size()) <= slot) r->slots.resize(slot + 1);
  Slot &s = r->slots[slot];
  if (s.thread.joinable()) s.thread.join();  // ended before its slot is given again
  s = Slot();
  try {
    s.worker = std::make_unique<WorkerThread>();
    s.worker->wake = r->wake;
    s.thread = std::thread(RunWorkerThread, r->paths, s.worker.get());
  } catch (const std::exception &) {
    // No thread to spare, or no memory for one.
    s.worker.reset();
    Tell(r, r->plan.live > 0 ? Happening::What::kStartFailedNow : Happening::What::kStartRefused);
    return;
  }
  Tell(r, Happening::What::kLaunched, slot);
}

// Hands the plan what the workers said, and the end of those that ended;
// true when there was anything.
bool Collect(Runner *r) {
  bool told = false;
  for (int slot = 0; slot < static_cast<int>(r->slots.size()); ++slot) {
    Slot &s = r->slots[slot];
    if (!s.worker || s.ended_told) continue;
    std::vector<Message> said;
    bool ended = false;
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(s.worker->mutex);
      said.swap(s.worker->said);
      ended = s.worker->ended;
      stopped = s.worker->stop;
    }
    for (const Message &m : said) {
      Happening h;
      h.what = Happening::What::kSaid;
      h.worker = slot;
      h.message = m;
      Tell(&r->plan, h);
      told = true;
    }
    if (!ended) continue;
    s.thread.join();
    s.ended_told = true;
    NoticeStop(r);
    Happening h;
    h.what = Happening::What::kEnded;
    h.worker = slot;
    // A thread the tool stopped is one killed elsewhere; any other ended
    // when it was given no more.
    h.end = stopped ? WorkerEnd::kKilled : WorkerEnd::kStopped;
    Tell(&r->plan, h);
    told = true;
  }
  return told;
}

// Whether the lines of `slot` hold a piece, or have ended.
bool LinesReadable(Runner *r, int slot) {
  WorkerThread &w = *r->slots[slot].worker;
  std::lock_guard<std::mutex> lock(w.mutex);
  return !w.lines.empty() || w.ended;
}

// Waits for what the workers say or put, or a console stop.
void Wait(Runner *r) {
  if (NoticeStop(r) || Collect(r)) return;
  const int turn = TurnWorker(r->plan);
  if (turn >= 0 && LinesReadable(r, turn)) {
    Tell(r, Happening::What::kLinesReadable);
    return;
  }
  WaitForSingleObject(r->wake, INFINITE);
}

// Writes the next piece of file `file`'s lines from `slot`'s.
void WriteLines(Runner *r, int slot, int32_t file) {
  WorkerThread &w = *r->slots[slot].worker;
  LinesPiece piece;
  bool got = false;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.lines.empty()) {
      piece = std::move(w.lines.front());
      w.lines.pop_front();
      w.lines_bytes -= piece.text.size();
      got = true;
    }
    ended = w.ended;
  }
  using What = Happening::What;
  if (!got) {
    if (ended) NoticeStop(r);
    Tell(r, ended ? What::kLinesCut : What::kLinesWaiting);
    return;
  }
  w.changed.notify_all();  // room for the next piece
  if (piece.file != file) {
    Tell(r, What::kLinesGarbled);
    return;
  }
  if (!system::WriteBytes(r->output, piece.text.data(), piece.text.size())) {
    Tell(r, What::kOutputFailed);
    return;
  }
  // Between two pieces: where a console stop takes effect.
  NoticeStop(r);
  Tell(r, piece.last ? What::kLinesDone : What::kLinesWritten);
}

// Acts on the worker of `slot` under its lock, then wakes it.
template <typename Edit>
void Change(Runner *r, int slot, Edit change) {
  WorkerThread *w = r->slots[slot].worker.get();
  if (w == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    change(*w);
  }
  w->changed.notify_all();
}

void CloseLines(WorkerThread &w) {
  w.lines_closed = true;
  w.lines.clear();
  w.lines_bytes = 0;
}

// Stops every worker still running and waits for it: a thread reading a
// file ends once that file is read.
void StopWorkers(Runner *r) {
  for (int slot = 0; slot < static_cast<int>(r->slots.size()); ++slot)
    Change(r, slot, [](WorkerThread &w) {
      w.stop = true;
      CloseLines(w);
    });
  for (Slot &s : r->slots)
    if (s.thread.joinable()) s.thread.join();
}

// The runner whose workers are stopped before the process ends of itself.
Runner *running = nullptr;

void StopRunningWorkers() {
  if (running != nullptr) StopWorkers(running);
}

int Finish(Runner *r, const Action &a) {
  switch (a.ending) {
    case Ending::kWriteFailed:
      StopWorkers(r);
      ReportWriteFailure();
      return 1;
    case Ending::kNoLibrary:
      StopWorkers(r);
      ReportNoLibrary();
      return 1;
    case Ending::kLinesLost:
      StopWorkers(r);
      ReportLinesLost();
      return 1;
    case Ending::kWithoutWorker:
      StopWorkers(r);
      return ListFilesHereFrom(r->paths, a.file, r->plan.count);
    case Ending::kSignal:
      system::EndByConsoleStop();  // which stops the workers first
    case Ending::kDone:
      break;
  }
  for (int slot = 0; slot < static_cast<int>(r->slots.size()); ++slot)
    Change(r, slot, [](WorkerThread &w) { w.no_more_ranges = true; });
  for (Slot &s : r->slots)
    if (s.thread.joinable()) s.thread.join();
  return 0;
}

}  // namespace

int ListFiles(char **paths, int count) {
  Runner r;
  r.paths = paths;
  r.plan = StartSchedule(count);
  r.output = GetStdHandle(STD_OUTPUT_HANDLE);
  r.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (r.wake == nullptr) return ListFilesHere(paths, count);
  system::WakeOnConsoleStop(r.wake);
  running = &r;
  system::SetThreadStopper(StopRunningWorkers);
  for (;;) {
    const Action a = NextAction(&r.plan);
    switch (a.what) {
      case Action::What::kNone:
      case Action::What::kWait:
        Wait(&r);
        break;
      case Action::What::kCountCpus: {
        Happening h;
        h.what = Happening::What::kCpus;
        h.number = WorkerCount();
        Tell(&r.plan, h);
        break;
      }
      case Action::What::kStartWorker:
        StartWorker(&r, a.worker);
        break;
      case Action::What::kLookAt: {
        // Answered at once here.
        system::AskFileLook(&r.looks, paths[a.file], a.file);
        r.looked.clear();
        system::TakeFileLooks(&r.looks, &r.looked);
        for (const system::FileLook &look : r.looked) {
          Happening h;
          h.what = Happening::What::kLooked;
          h.file = look.file;
          h.regular = look.regular;
          h.size = look.size;
          Tell(&r.plan, h);
        }
        break;
      }
      case Action::What::kGive:
        Change(&r, a.worker, [&](WorkerThread &w) { w.ranges.push_back(a.range); });
        break;
      case Action::What::kEndAssignments:
        Change(&r, a.worker, [](WorkerThread &w) { w.no_more_ranges = true; });
        break;
      case Action::What::kKill:
        Change(&r, a.worker, [](WorkerThread &w) { w.stop = true; });
        break;
      case Action::What::kEvict:
        Change(&r, a.worker, [](WorkerThread &w) {
          w.stop = true;
          CloseLines(w);
        });
        break;
      case Action::What::kCloseLines:
        Change(&r, a.worker, CloseLines);
        break;
      case Action::What::kWriteError:
        ReportUnreadable(paths[a.file]);
        break;
      case Action::What::kWriteLines:
        WriteLines(&r, a.worker, a.file);
        break;
      case Action::What::kPause:
        system::PauseMs(a.number);
        break;
      case Action::What::kFinish: {
        const int status = Finish(&r, a);
        system::SetThreadStopper(nullptr);
        running = nullptr;
        return status;
      }
    }
  }
}

}  // namespace emberly::worker
