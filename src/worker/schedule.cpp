// The tool's plan of a listing.
#include "worker/schedule.h"

#include <algorithm>

namespace emberly::worker {

namespace {

// The longest run of files, all turned away, that one worker is given at once.
constexpr int32_t kLongestRange = 64;
// A file this large is given to a worker of its own before its turn, so
// that its reading does not come last, after every file before it.
constexpr int64_t kLargeFile = 4 << 20;
// How far beyond the next file the plan looks for one, in files a worker:
// far enough that the large granule at the end of a day of granules is found
// before most workers start, when its reading is what the call waits for.
constexpr int32_t kLargeLookAheadPerWorker = 64;
// The most files to be read that one worker is given at once, and how many
// files must lie ahead for each worker to be given more than one.
constexpr int32_t kMostReadFiles = 4;
constexpr int32_t kFilesAheadPerWorker = 4;
// Attempts in a row at starting a worker while none runs, and the pause
// before the second, doubled after each: six attempts, 310 ms in all.
constexpr int kStartAttempts = 6;
constexpr long kFirstStartPauseMs = 10;

// What ChooseWorker and WorkerForLarge return when the runner must answer
// first.
constexpr int kAsking = -2;

Action Do(Action::What what, int worker = -1, int32_t file = -1) {
  Action a;
  a.what = what;
  a.worker = worker;
  a.file = file;
  return a;
}

// An action whose answer the runner owes before the next.
Action Ask(Schedule *s, Action a) {
  s->awaiting = a.what;
  return a;
}

Action Finish(Ending ending, int32_t file = -1, int number = 0) {
  Action a = Do(Action::What::kFinish, -1, file);
  a.ending = ending;
  a.number = number;
  return a;
}

void FinishWith(Schedule *s, Ending ending) {
  if (s->finishing) return;
  s->finishing = true;
  s->ending = ending;
}

// Gives the files of `range` from `from` on back to the pool.
void GiveBack(Schedule *s, Assignment range, int32_t from) {
  const int32_t first = std::max(from, range.first);
  if (first < range.end) s->returned[first] = range.end;
}

// What `w` was given and never accounted for goes back to the pool, from
// `from_in_hand` on in its first range.
void GiveBackAll(Schedule *s, const ScheduledWorker &w, int32_t from_in_hand) {
  for (int r = 0; r < w.view.ranges; ++r)
    GiveBack(s, w.view.given[r], r == 0 ? from_in_hand : w.view.given[r].first);
}

// Whether worker `w` can take a range from `first` on now.
bool CanTake(const ScheduledWorker &w, int32_t first, bool needs_fresh) {
  if (!w.live || w.evicted || w.garbled || !w.assignments_open) return false;
  if (w.view.stage == Stage::kFailed || w.view.stage == Stage::kNoLibrary ||
      w.view.stage == Stage::kRetired || w.view.ranges == WorkerView::kMostRanges)
    return false;
  if (w.view.ranges > 0 && w.view.given[w.view.ranges - 1].end > first) return false;
  // The lines of an earlier file would queue behind later ones, which wait
  // for it: with its pipe full, the worker and the tool would wait on each other.
  if (w.lines_waiting > 0 && w.last_sent > first) return false;
  return !needs_fresh || w.view.fresh;
}

// Asks for a worker in a free slot: one whose worker has ended and whose
// lines pipe is closed.
Action StartWorker(Schedule *s) {
  int slot = 0;
  const int slots = static_cast<int>(s->workers.size());
  while (slot < slots && (s->workers[slot].live || s->workers[slot].lines_open)) ++slot;
  if (slot == slots) s->workers.emplace_back();
  return Ask(s, Do(Action::What::kStartWorker, slot));
}

// Whether more workers may start now, beside `live` running.
bool MayStart(const Schedule &s) { return !s.no_more_workers && !s.start_refused; }

// A worker to give a range from `first` on: an idle one, else a new one
// while more may start, else the one with the least in hand; -1 when none
// can take it now, kAsking with `*asked` when the runner must answer first.
int ChooseWorker(Schedule *s, int32_t first, bool needs_fresh, bool given_back, Action *asked) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(s->workers.size()); ++i) {
    const ScheduledWorker &w = s->workers[i];
    if (!CanTake(w, first, needs_fresh)) continue;
    if (best < 0 || w.view.ranges < s->workers[best].view.ranges) best = i;
  }
  if (best >= 0 && s->workers[best].view.ranges == 0) return best;
  if (s->most_workers == 0) {
    // A call of one file needs no count.
    if (s->count - s->head > 1) {
      *asked = Ask(s, Do(Action::What::kCountCpus));
      return kAsking;
    }
    s->most_workers = 1;
  }
  // A file given back must find a worker even when every running one holds
  // later files, whose lines may wait on it.
  if (!MayStart(*s) || (s->live >= s->most_workers && (!given_back || best >= 0))) return best;
  *asked = StartWorker(s);
  return kAsking;
}

// Whether files after the head may be given out. The lines pipes of workers
// that ended stay open while their lines wait for their turn; while the head
// is slow, workers that fail after reading others would leave one behind for
// every few files. At most as many as there are workers are kept: then only
// the head is given out until those lines are written.
bool MayReadAhead(const Schedule &s) {
  int held = 0;
  for (const ScheduledWorker &w : s.workers)
    if (!w.live && w.lines_open) ++held;
  return held < std::max(1, s.most_workers);
}

// How many files worker `slot` is given at once from `first` on. Each
// range costs a round of wake-ups between the tool and the worker, which
// on a long list of small granules is what the tool spends most on; with
// many files still ahead each worker takes a few at a time, near the end
// one at a time, so that no worker is left holding the last ones alone.
int32_t RangeSize(const Schedule &s, int slot, int32_t first, int32_t end) {
  if (s.most_workers == 1) return end - first;  // as one would without the others
  const int32_t share = (s.count - first) / (kFilesAheadPerWorker * s.most_workers);
  return std::max(s.workers[slot].range_size, std::clamp(share, 1, kMostReadFiles));
}

// A worker that holds nothing, or a new one while more may start, for a
// large file `file` given before its turn; -1 when there is none, kAsking
// with `*asked` when the runner must answer first.
int WorkerForLarge(Schedule *s, int32_t file, Action *asked) {
  for (int i = 0; i < static_cast<int>(s->workers.size()); ++i) {
    const ScheduledWorker &w = s->workers[i];
    if (w.view.ranges == 0 && CanTake(w, file, false)) return i;
  }
  if (!MayStart(*s) || s->live >= s->most_workers) return -1;
  *asked = StartWorker(s);
  return kAsking;
}

// How many workers hold a large file given before its turn.
int WorkersOnLargeAhead(const Schedule &s) {
  int n = 0;
  for (const ScheduledWorker &w : s.workers)
    if (w.live && w.view.ranges > 0 && s.files[w.view.given[0].first].ahead) ++n;
  return n;
}

// Gives `range` to worker `slot`; where it cannot take it, the files go back
// to the pool.
Action GiveRange(Schedule *s, int slot, Assignment range) {
  if (!Give(&s->workers[slot].view, range)) {
    GiveBack(s, range, range.first);
    return Do(Action::What::kNone);
  }
  Action a = Do(Action::What::kGive, slot);
  a.range = range;
  return a;
}

// Looks at the files a little beyond the next one and gives a large one
// among them to a worker of its own, which reads it while the others read
// the files before it. Its lines wait in that worker's pipe for their turn
// like any other file's. At most half the workers are so taken: a worker
// that holds a later file takes no earlier one, and many large files would
// leave the files before them to one worker alone. kNone once it has done
// what it can for now; `looked` keeps its place for the next time.
Action GiveLargeAhead(Schedule *s) {
  if (s->most_workers < 2) return Do(Action::What::kNone);
  const int32_t until = static_cast<int32_t>(std::min<int64_t>(
      s->count, int64_t{s->next} + int64_t{kLargeLookAheadPerWorker} * s->most_workers));
  s->looked = std::max(s->looked, s->next + 1);
  // `looked` moves on only over files decided: one still being looked at
  // is come back to when its answer is told.
  bool settled = true;
  for (int32_t i = s->looked; i < until; ++i) {
    ScheduledFile &f = s->files[i];
    if (!f.looked_at) {
      if (f.looking) {
        settled = false;
        continue;
      }
      // Looks are asked together, never one after another's answer: on
      // network storage each waits a round trip.
      f.looking = true;
      return Do(Action::What::kLookAt, -1, i);
    }
    if (f.regular && f.large && !f.ahead) {
      if (WorkersOnLargeAhead(*s) >= s->most_workers / 2) break;  // looked at again later
      Action asked;
      const int slot = WorkerForLarge(s, i, &asked);
      if (slot == kAsking) return asked;
      if (slot < 0) break;  // looked at again when a worker is free
      f.ahead = true;
      if (settled) s->looked = i + 1;
      const Action given = GiveRange(s, slot, {i, i + 1});
      if (given.what != Action::What::kNone) return given;
      continue;
    }
    if (settled) s->looked = i + 1;
  }
  return Do(Action::What::kNone);
}

// Gives out what can be given now, one range at a time: the files given back
// first, then the ones never given, each to a worker that may read it.
Action GiveOut(Schedule *s) {
  for (;;) {
    if (s->looking_ahead) {
      const Action a = GiveLargeAhead(s);
      if (a.what != Action::What::kNone) return a;
      s->looking_ahead = false;
    }
    const bool ahead = MayReadAhead(*s);
    // A large file given back before its turn waits for it.
    if (!s->returned.empty() && s->returned.begin()->first < s->next) {
      const auto [first, end] = *s->returned.begin();
      if (first != s->head && !ahead) return Do(Action::What::kNone);
      const bool needs_fresh = s->files[first].needs_fresh;
      Action asked;
      const int slot = ChooseWorker(s, first, needs_fresh, true, &asked);
      if (slot == kAsking) return asked;
      if (slot < 0) return Do(Action::What::kNone);
      const Assignment range = {first,
                                first + std::min(end - first, RangeSize(*s, slot, first, end))};
      s->returned.erase(s->returned.begin());
      if (range.end < end) s->returned[range.end] = end;
      s->files[first].needs_fresh = false;
      const Action given = GiveRange(s, slot, range);
      if (given.what != Action::What::kNone) return given;
      continue;
    }
    if (s->next >= s->count || (s->next != s->head && !ahead)) return Do(Action::What::kNone);
    const int32_t first = s->next;
    ScheduledFile &f = s->files[first];
    if (f.ahead) {
      // Given before its turn, or waiting among the files given back.
      ++s->next;
      continue;
    }
    // A file not looked at yet goes to a worker all the same, which turns it
    // away if it is no regular file: its look would hold up the start.
    if (f.looked_at && !f.regular) {
      f.status = FileStatus::kUnreadable;
      ++s->next;
      continue;
    }
    Action asked;
    const int slot = ChooseWorker(s, first, false, false, &asked);
    if (slot == kAsking) return asked;
    if (slot < 0) return Do(Action::What::kNone);
    // A range ends before a large file given out ahead of it.
    int32_t end = first + std::min(s->count - first, RangeSize(*s, slot, first, s->count));
    for (int32_t i = first + 1; i < end; ++i)
      if (s->files[i].ahead) end = i;
    s->next = end;
    s->looking_ahead = ahead;
    const Action given = GiveRange(s, slot, {first, end});
    if (given.what != Action::What::kNone) return given;
  }
}

// Whether file `i` is in the pool, given to no worker.
bool InPool(const Schedule &s, int32_t i) {
  if (i >= s.next && !s.files[i].ahead) return true;
  auto after = s.returned.upper_bound(i);
  if (after == s.returned.begin()) return false;
  --after;
  return i < after->second;
}

// Closes the lines pipe of `slot` at once.
void CloseLines(Schedule *s, int slot) {
  s->workers[slot].lines_open = false;
  s->queued.push_back(Do(Action::What::kCloseLines, slot));
}

// The files from the head on whose lines wait in worker `owner`'s pipe go
// back to the pool. Its pipe is closed by the caller.
void ReadAgainLinesOf(Schedule *s, int owner) {
  ScheduledWorker &w = s->workers[owner];
  for (int32_t i = s->head; i < s->count && w.lines_waiting > 0; ++i) {
    ScheduledFile &f = s->files[i];
    if (f.worker != owner || f.status != FileStatus::kLines) continue;
    ScheduledFile again;
    again.ahead = f.ahead;
    again.killed_on = f.killed_on;
    f = again;
    s->returned[i] = i + 1;
    --w.lines_waiting;
  }
  w.lines_open = false;
}

// The head file's lines are written.
void NextTurn(Schedule *s) {
  ++s->head;
  s->some_written = false;
  s->turn_waiting = false;
}

// The lines of the head file ended before their last piece, or its worker's
// pipe held what does not belong there.
void LinesCut(Schedule *s) {
  // A signal that came meanwhile decides: the output ends at a line end.
  if (s->interrupted != 0) return;
  const int owner = s->files[s->head].worker;
  if (DecideCutLines(s->some_written) == NextStep::kLinesLost) {
    FinishWith(s, Ending::kLinesLost);
    return;
  }
  const bool open = s->workers[owner].lines_open;
  ReadAgainLinesOf(s, owner);
  if (open) s->queued.push_back(Do(Action::What::kCloseLines, owner));
  s->some_written = false;
  s->turn_waiting = false;
}

// The worker has ended: decides what becomes of its files.
void Ended(Schedule *s, int slot, WorkerEnd end) {
  ScheduledWorker &w = s->workers[slot];
  if (!w.live) return;
  w.live = false;
  w.assignments_open = false;
  --s->live;
  // A worker gone wrong, which the tool killed, is taken for one that the
  // file in hand made crash.
  if (w.garbled) end = WorkerEnd::kDied;
  if (s->interrupted != 0) end = WorkerEnd::kInterrupted;
  const int32_t in_hand = w.view.in_hand;
  if (w.evicted) {
    for (int r = 0; r < w.view.ranges; ++r)
      GiveBack(s, w.view.given[r], r == 0 && in_hand >= 0 ? in_hand : 0);
  } else {
    switch (Decide(end, w.view)) {
      case NextStep::kNothingLost:
      case NextStep::kEndLikeWorker:
      case NextStep::kLinesLost:
        break;
      case NextStep::kNoLibrary:
        s->files[in_hand].status = FileStatus::kNoLibrary;
        GiveBackAll(s, w, in_hand + 1);
        break;
      case NextStep::kReportAndGoOn:
        s->files[in_hand].status = FileStatus::kUnreadable;
        GiveBackAll(s, w, in_hand + 1);
        break;
      case NextStep::kKilledReading:
        // Killed once, the file is read again; killed again on it, the file
        // is what cannot be read here (the OOM killer's choice, say).
        if (s->files[in_hand].killed_on++ > 0) {
          s->files[in_hand].status = FileStatus::kUnreadable;
          GiveBackAll(s, w, in_hand + 1);
          break;
        }
        [[fallthrough]];
      case NextStep::kReadAgain:
        GiveBackAll(s, w, in_hand);
        s->files[in_hand].needs_fresh = true;
        break;
      case NextStep::kGiveBack:
        GiveBackAll(s, w, in_hand);
        break;
      case NextStep::kStartAgain:
        for (int r = 0; r < w.view.ranges; ++r) GiveBack(s, w.view.given[r], 0);
        // With others running, as many as the system gives. With none, the
        // next is started only after a pause, and counted: one that cannot be
        // set up would otherwise be started again and again at once.
        s->no_more_workers = true;
        break;
    }
  }
  // Its lines pipe stays open while lines of its files wait there.
  if (w.lines_waiting == 0 && w.lines_open) CloseLines(s, slot);
}

// Acts on one message of worker `slot`.
void Said(Schedule *s, int slot, const Message &message) {
  ScheduledWorker &w = s->workers[slot];
  // What an evicted worker says after its lines pipe was closed would mark
  // files read whose lines are gone: its files are given back as they stood.
  if (!w.live || w.garbled || w.evicted) return;
  const int ranges_before = w.view.ranges;
  if (!Follow(message, &w.view)) {
    w.garbled = true;
    s->queued.push_back(Do(Action::What::kKill, slot));
    return;
  }
  switch (static_cast<Event>(message.event)) {
    case Event::kStarted:
      s->failed_starts = 0;  // a worker did start
      s->start_pause_ms = kFirstStartPauseMs;
      break;
    case Event::kRejected:
      s->files[message.file].status = FileStatus::kUnreadable;
      break;
    case Event::kRead:
      s->files[message.file].status = FileStatus::kLines;
      s->files[message.file].worker = slot;
      ++w.lines_waiting;
      w.last_sent = message.file;
      w.read_in_range = true;
      break;
    case Event::kNoLines:
      s->files[message.file].status = FileStatus::kNoLines;
      w.read_in_range = true;
      break;
    case Event::kFailed:
    case Event::kNoLibrary:
    case Event::kRetiring:
      w.read_in_range = true;
      break;
  }
  if (w.view.ranges < ranges_before) {
    // A run of files all turned away costs the next run little: it grows.
    w.range_size = w.read_in_range ? 1 : std::min(kLongestRange, 2 * w.range_size);
    w.read_in_range = false;
  }
}

// One file whose lines waited in `slot`'s pipe is done with them.
void LinesTaken(Schedule *s, int slot) {
  ScheduledWorker &w = s->workers[slot];
  if (--w.lines_waiting == 0 && !w.live && w.lines_open) CloseLines(s, slot);
}

// Writes every error line and every file's lines whose turn has come; kNone
// while the turn waits.
Action Turn(Schedule *s) {
  while (s->head < s->count) {
    const int32_t head = s->head;
    const ScheduledFile &f = s->files[head];
    switch (f.status) {
      case FileStatus::kUnreadable:
        NextTurn(s);
        return Do(Action::What::kWriteError, -1, head);
      case FileStatus::kNoLines:
        NextTurn(s);
        continue;
      case FileStatus::kNoLibrary:
        return Finish(Ending::kNoLibrary, head);
      case FileStatus::kLines:
        if (!s->workers[f.worker].lines_open) {
          LinesCut(s);
          if (s->finishing || s->interrupted != 0) return Do(Action::What::kNone);
          continue;
        }
        if (s->turn_waiting) return Do(Action::What::kNone);
        return Ask(s, Do(Action::What::kWriteLines, f.worker, head));
      case FileStatus::kWaiting:
        return Do(Action::What::kNone);
    }
  }
  return Finish(Ending::kDone);
}

// The head waits for a worker, and none could take it. With none running,
// starting one is tried again after a pause, and the rest is left to this
// process when that fails; with workers running, each of which holds only
// later files whose lines may wait on this one, one of them makes room.
Action MakeRoom(Schedule *s) {
  if (s->live == 0) {
    if (s->start_refused || ++s->failed_starts == kStartAttempts)
      return Finish(Ending::kWithoutWorker, s->head);
    Action pause = Do(Action::What::kPause);
    pause.number = static_cast<int>(s->start_pause_ms);
    s->start_pause_ms *= 2;
    s->no_more_workers = false;
    return pause;
  }
  for (const ScheduledWorker &w : s->workers)
    if (w.live && w.evicted) return Do(Action::What::kNone);  // room is being made
  for (int slot = 0; slot < static_cast<int>(s->workers.size()); ++slot) {
    ScheduledWorker &w = s->workers[slot];
    if (!w.live) continue;
    w.evicted = true;
    // The lines in its pipe are of files after the head, none of them
    // written yet, the last perhaps only in part.
    ReadAgainLinesOf(s, slot);
    s->no_more_workers = false;
    return Do(Action::What::kEvict, slot);
  }
  return Do(Action::What::kNone);
}

}  // namespace

Schedule StartSchedule(int32_t count) {
  Schedule s;
  s.count = count;
  s.files.resize(static_cast<std::size_t>(count));
  s.start_pause_ms = kFirstStartPauseMs;
  return s;
}

void Tell(Schedule *s, const Happening &h) {
  using What = Happening::What;
  switch (h.what) {
    case What::kCpus:
      s->most_workers = std::max(1, h.number);
      break;
    case What::kLaunched: {
      ScheduledWorker &w = s->workers[h.worker];
      w = ScheduledWorker();
      w.live = true;
      w.assignments_open = true;
      w.lines_open = true;
      ++s->live;
      break;
    }
    case What::kStartFailedNow:
      // As many as the system gives; with none running, tried again after a pause.
      s->no_more_workers = true;
      break;
    case What::kStartRefused:
      s->start_refused = true;
      break;
    case What::kLooked: {
      ScheduledFile &f = s->files[h.file];
      f.looked_at = true;
      f.looking = false;
      f.regular = h.regular;
      f.large = h.regular && h.size >= kLargeFile;
      s->looking_ahead = true;  // a large one among them is given out now
      break;
    }
    case What::kSaid:
      Said(s, h.worker, h.message);
      break;
    case What::kEnded:
      Ended(s, h.worker, h.end);
      break;
    case What::kLinesWritten:
      s->some_written = true;
      break;
    case What::kLinesWaiting:
      s->turn_waiting = true;
      break;
    case What::kLinesReadable:
      s->turn_waiting = false;
      break;
    case What::kLinesDone:
      LinesTaken(s, s->files[s->head].worker);
      NextTurn(s);
      break;
    case What::kLinesGarbled: {
      const int owner = s->files[s->head].worker;
      ScheduledWorker &w = s->workers[owner];
      if (!w.garbled && w.live) s->queued.push_back(Do(Action::What::kKill, owner));
      w.garbled = true;
      LinesCut(s);
      break;
    }
    case What::kLinesCut:
      LinesCut(s);
      break;
    case What::kOutputFailed:
      FinishWith(s, Ending::kWriteFailed);
      break;
    case What::kSignal:
      if (s->interrupted == 0) s->interrupted = h.number;
      break;
  }
  // A look comes when it comes, answering no question in particular.
  if (h.what != What::kLooked) s->awaiting = Action::What::kNone;
}

Action NextAction(Schedule *s) {
  if (!s->queued.empty()) {
    const Action a = s->queued.front();
    s->queued.erase(s->queued.begin());
    return a;
  }
  // Between two pieces of lines: the output ends with a whole line.
  if (s->interrupted != 0) return Finish(Ending::kSignal, -1, s->interrupted);
  if (s->finishing) return Finish(s->ending, s->head);
  Action a = Turn(s);
  if (a.what != Action::What::kNone) return a;
  if (!s->queued.empty() || s->finishing || s->interrupted != 0) return NextAction(s);
  a = GiveOut(s);
  if (a.what != Action::What::kNone) return a;
  // Files turned away just now may be the head's.
  a = Turn(s);
  if (a.what != Action::What::kNone) return a;
  // With nothing left to give, a worker that holds nothing ends.
  if (s->returned.empty() && s->next >= s->count) {
    for (int slot = 0; slot < static_cast<int>(s->workers.size()); ++slot) {
      ScheduledWorker &w = s->workers[slot];
      if (w.view.ranges > 0 || !w.assignments_open) continue;
      w.assignments_open = false;
      return Do(Action::What::kEndAssignments, slot);
    }
  }
  if (s->files[s->head].status == FileStatus::kWaiting && InPool(*s, s->head)) {
    a = MakeRoom(s);
    if (a.what != Action::What::kNone) return a;
  }
  return Do(Action::What::kWait);
}

int TurnWorker(const Schedule &s) {
  if (s.head >= s.count || s.files[s.head].status != FileStatus::kLines || !s.turn_waiting)
    return -1;
  const int owner = s.files[s.head].worker;
  return s.workers[owner].lines_open ? owner : -1;
}

}  // namespace emberly::worker
