// The plan of a listing driven event by event as the runner drives it, over
// simulated workers, pipes, a termination signal and standard output: rows
// of small worlds with the actions they must draw, and random worlds held to
// what one worker at a time would give.
#include "worker/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_name.h"

namespace emberly::worker {

namespace {

// Units of a lines pipe's room a piece of lines takes: a piece is at most
// half of what the pipe holds, as a worker cuts them.
constexpr int kPieceUnits = 2;
constexpr int kSignalNumber = 15;
// More than any world here needs; a plan that is still going has lost its way.
constexpr int kMostActions = 100000;
constexpr int kMostTicks = 1000000;
// Added to a file's index in the frame a worker gone wrong sends.
constexpr int32_t kElsewhere = 1000;

// One file of a world, from its word: its kind ('g' a small regular file,
// 'L' one of 8 MiB, '-' no regular file); for a regular file what a fresh
// worker makes of it ('0'..'9' pieces of lines, 0 for none, 'r' no product
// file, 'f' the library fails, 'c' it crashes, 'm' it leaves the worker
// saying what no worker says, 'N' it cannot be loaded);
// then any of '*' the library fails on the worker's next file, 'k' a worker
// is killed from outside before its lines, 'P' amid its first piece, 'K'
// after its first piece, with the second in the pipe in part, 'R' its worker
// retires before it, 'G' its worker sends another file's frame ahead of its
// lines, '~' the library takes 20 ticks more over it, '+' one more. k, P,
// K, R and G hold once for each letter.
struct SimFile {
  char kind = 'g';
  char outcome = 'l';  // 'l' lines (or none), 'r', 'f', 'c', 'm', 'N'
  int pieces = 0;
  bool spoils = false;
  int kills = 0;
  int kills_first = 0;
  int kills_mid = 0;
  int retires = 0;
  int garbles = 0;
  int ticks = 1;
};

// The files, and what the runner meets besides.
struct World {
  std::vector<SimFile> files;
  int cpus = 2;
  // How the worker starts asked are answered in turn: 'y' started, 'n' no
  // process to spare now, 'x' refused, 'u' started but never set up; 'y'
  // after the last.
  std::string starts;
  int pipe_units = 2 * kPieceUnits;  // a lines pipe's room
  int signal_tick = -1;              // when a termination signal comes; -1: never
  bool signal_with_kill = false;     // it comes with the first 'K' kill
  int output_room = -1;              // pieces standard output takes before it refuses; -1: all
  int burst = 0;       // ticks more, once something is there to read, before the runner reads it
  int oom = 0;         // drawn steps: one in `oom` kills a drawn worker from outside; 0: none
  int kill_steps = 0;  // steps a worker the tool kills takes before it dies
  bool signal_at_cut = false;  // a signal comes as the runner finds the turn's lines cut
  // Ticks after it is sent before the answer of a look at a file comes (in
  // random runs, up to that); -1: each is answered at once, as stat does.
  int look_ticks = -1;
  // Above 0: the interleaving drawn from this seed, as in the random worlds;
  // 0: lockstep ticks.
  uint32_t seed = 0;
};

// A world from its description: the files' words (N:word for N files
// alike), and among them cpus=N, pipe=N (units), starts=..., signal=TICK,
// signal=kill or signal=cut, out=N, burst=N, killdelay=N, looks=N, seed=N.
World ParseWorld(const std::string &text) {
  World world;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      const std::string key = word.substr(0, eq);
      const std::string value = word.substr(eq + 1);
      if (key == "cpus") world.cpus = std::stoi(value);
      if (key == "pipe") world.pipe_units = std::stoi(value);
      if (key == "starts") world.starts = value;
      if (key == "out") world.output_room = std::stoi(value);
      if (key == "burst") world.burst = std::stoi(value);
      if (key == "killdelay") world.kill_steps = std::stoi(value);
      if (key == "looks") world.look_ticks = std::stoi(value);
      if (key == "seed") world.seed = static_cast<uint32_t>(std::stoul(value));
      if (key == "signal" && value == "kill") world.signal_with_kill = true;
      if (key == "signal" && value == "cut") world.signal_at_cut = true;
      if (key == "signal" && value != "kill" && value != "cut")
        world.signal_tick = std::stoi(value);
      continue;
    }
    int alike = 1;
    const std::size_t colon = word.find(':');
    if (colon != std::string::npos) {
      alike = std::stoi(word.substr(0, colon));
      word = word.substr(colon + 1);
    }
    SimFile f;
    f.kind = word[0];
    for (std::size_t i = 1; i < word.size(); ++i) {
      const char c = word[i];
      if (c >= '0' && c <= '9') f.pieces = c - '0';
      if (c == 'r' || c == 'f' || c == 'c' || c == 'm' || c == 'N') f.outcome = c;
      f.spoils |= c == '*';
      f.kills += c == 'k';
      f.kills_first += c == 'P';
      f.kills_mid += c == 'K';
      f.retires += c == 'R';
      f.garbles += c == 'G';
      f.ticks += c == '~' ? 20 : c == '+' ? 1 : 0;
    }
    world.files.insert(world.files.end(), static_cast<std::size_t>(alike), f);
  }
  return world;
}

// What one worker at a time makes of each file: its pieces ("2.0 2.1") or
// its error line ("E2"). A file on which a worker is killed twice is
// taken for one that cannot be read here.
std::vector<std::vector<std::string>> OneAtATime(const World &world) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < world.files.size(); ++i) {
    const SimFile &f = world.files[i];
    const std::string name = std::to_string(i);
    std::vector<std::string> lines;
    if (f.kind == '-' || f.outcome == 'r' || f.outcome == 'f' || f.outcome == 'c' ||
        f.outcome == 'm' || (f.kills + f.kills_first >= 2 && f.outcome != 'r')) {
      lines.push_back("E" + name);
    } else if (f.outcome == 'l') {
      for (int p = 0; p < f.pieces; ++p) lines.push_back(name + "." + std::to_string(p));
    }
    out.push_back(lines);
  }
  return out;
}

bool NeedsLibrary(const SimFile &f) { return f.kind != '-' && f.outcome == 'N'; }

// The first file whose library cannot be loaded, where one worker at a time
// ends; the count of files when none.
int32_t NoLibraryAt(const World &world) {
  for (std::size_t i = 0; i < world.files.size(); ++i) {
    const SimFile &f = world.files[i];
    if (NeedsLibrary(f) && f.kills + f.kills_first < 2) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(world.files.size());
}

std::vector<std::string> Flat(const std::vector<std::vector<std::string>> &files, int32_t end) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < end && i < static_cast<int32_t>(files.size()); ++i)
    out.insert(out.end(), files[i].begin(), files[i].end());
  return out;
}

std::string Joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A frame in a lines pipe: a piece of a file's lines, or their end.
struct Frame {
  int32_t file = 0;
  int piece = 0;  // -1: the end of the file's lines
  int size = 0;   // units
  int arrived = 0;
  int taken = 0;  // units the turn writer has taken out of the pipe
  bool header_taken = false;
};

enum class Phase { kStarting, kIdle, kAtFile, kLibrary, kLines, kGone };

// A worker process with its ends of the pipes.
struct SimWorker {
  Phase phase = Phase::kStarting;
  bool never_set_up = false;
  WorkerEnd end = WorkerEnd::kStopped;
  std::deque<Assignment> ranges;  // given and not yet begun
  bool ranges_closed = false;
  int32_t file = -1;  // in hand
  int32_t range_end = -1;
  int ticks = 0;  // of the library still to go over it
  int piece = 0;  // of its lines being sent
  bool frame_open = false;
  bool tell_due = false;  // its first piece is in the pipe: the file is to be said read
  bool garble = false;
  bool fresh = true;
  bool spoiled = false;
  std::deque<Message> said;  // in the message pipe, unread
  std::deque<Frame> pipe;
  bool lines_closed = false;  // the tool's end of the lines pipe
  bool reaped = false;
  int doomed = -1;  // killed, and takes this many steps more before it dies; -1: not killed
};

// A look at a file asked for, and when its answer comes.
struct Look {
  int32_t file = -1;
  int due = -1;  // the tick its answer comes at; -1: not sent yet
};

struct Sim {
  World world;
  std::vector<SimFile> left;  // the kills, retirements and garbles still to come
  Schedule plan;
  std::vector<SimWorker> workers;  // by slot; a slot started again is a new worker
  std::vector<bool> launched;
  std::size_t starts_used = 0;
  std::vector<Look> looks;  // asked, their answers not yet told
  // Null: each tick every worker that can takes one step, in slot order.
  // Else one worker drawn from it takes a step at a time, and the runner's
  // waits gather a drawn number of steps.
  std::mt19937 *random = nullptr;
  int tick = 0;
  bool signal_sent = false;
  bool signal_read = false;
  bool signal_with_kill = false;  // it came with a kill amid a file's lines
  int writer_slot = -1;           // whose piece the turn writer holds the header of
  int pieces_out = 0;
  bool piece_waiting = false;  // the last answer was kLinesWaiting
  int most_held = 0;           // lines pipes of ended workers held open at once
  // Where the kills from outside came: on each file in hand before it was
  // said read, and whether one came amid a file's lines.
  std::vector<int> killed_reading;
  bool killed_amid = false;
  bool finished = false;
  Action end;
  std::vector<std::string> trace, output, faults;
};

void Fault(Sim *s, const std::string &what) { s->faults.push_back(what); }

int Room(const Sim &s, const SimWorker &w) {
  int used = 0;
  for (const Frame &f : w.pipe) used += f.arrived - f.taken;
  return s.world.pipe_units - used;
}

// The lines pipe holds something to read, or has ended.
bool LinesReady(const SimWorker &w) {
  if (w.phase == Phase::kGone) return true;
  for (const Frame &f : w.pipe)
    if (!f.header_taken || f.arrived > f.taken) return true;
  return false;
}

bool SaidReady(const Sim &s, int slot) {
  const SimWorker &w = s.workers[slot];
  return s.launched[slot] && !w.reaped && (!w.said.empty() || w.phase == Phase::kGone);
}

void Say(SimWorker *w, int32_t file, Event event) {
  w->said.push_back({file, static_cast<int32_t>(event)});
}

void NextFile(SimWorker *w) {
  if (++w->file < w->range_end) {
    w->phase = Phase::kAtFile;
    return;
  }
  w->file = -1;
  w->phase = Phase::kIdle;
}

void Exit(SimWorker *w, WorkerEnd end) {
  w->phase = Phase::kGone;
  w->end = end;
}

// Whether the worker has something to do, killed or not.
bool CanStepUndoomed(const Sim &s, const SimWorker &w) {
  switch (w.phase) {
    case Phase::kGone:
      return false;
    case Phase::kIdle:
      return !w.ranges.empty() || w.ranges_closed;
    case Phase::kLines:
      return w.tell_due || w.lines_closed || Room(s, w) > 0;
    default:
      return true;
  }
}

bool CanStep(const Sim &s, int slot) {
  if (!s.launched[slot]) return false;
  const SimWorker &w = s.workers[slot];
  return CanStepUndoomed(s, w) || (w.doomed >= 0 && w.phase != Phase::kGone);
}

// One step of the worker's lines: a piece, or what the pipe has room for,
// or the message that its file is read.
void SendLines(Sim *s, SimWorker *w) {
  const SimFile &f = s->world.files[w->file];
  if (w->tell_due) {
    Say(w, w->file, Event::kRead);
    w->tell_due = false;
    if (w->piece == f.pieces) NextFile(w);
    return;
  }
  if (w->lines_closed) {
    Exit(w, WorkerEnd::kDied);  // the write fails: the worker exits with status 1
    return;
  }
  if (w->garble) {
    Frame other;
    other.file = w->file + kElsewhere;
    other.size = other.arrived = 1;
    w->pipe.push_back(other);
    w->garble = false;
    return;
  }
  if (!w->frame_open) {
    Frame frame;
    frame.file = w->file;
    frame.piece = w->piece;
    frame.size = kPieceUnits;
    w->pipe.push_back(frame);
    w->frame_open = true;
  }
  Frame &frame = w->pipe.back();
  int n = std::min(Room(*s, *w), frame.size - frame.arrived);
  SimFile &left = s->left[w->file];
  const bool killed =
      (w->piece == 0 && left.kills_first > 0) || (w->piece == 1 && left.kills_mid > 0);
  if (killed) n = std::min(n, frame.size - 1);
  frame.arrived += n;
  if (killed && w->piece == 0) {
    --left.kills_first;
    ++s->killed_reading[w->file];
    Exit(w, WorkerEnd::kKilled);
    return;
  }
  if (killed) {
    --left.kills_mid;
    s->killed_amid = true;
    Exit(w, WorkerEnd::kKilled);
    if (s->world.signal_with_kill) s->signal_sent = s->signal_with_kill = true;
    return;
  }
  if (frame.arrived < frame.size) return;  // the pipe is full
  w->frame_open = false;
  if (++w->piece == f.pieces) {
    Frame last;
    last.file = w->file;
    last.piece = -1;
    w->pipe.push_back(last);
  }
  if (w->piece == 1) {
    w->tell_due = true;
  } else if (w->piece == f.pieces) {
    NextFile(w);
  }
}

void Step(Sim *s, int slot) {
  SimWorker &w = s->workers[slot];
  if (w.doomed == 0 || (w.doomed > 0 && !CanStepUndoomed(*s, w))) {
    Exit(&w, WorkerEnd::kKilled);
    return;
  }
  if (w.doomed > 0) --w.doomed;
  switch (w.phase) {
    case Phase::kGone:
      return;
    case Phase::kStarting:
      if (w.never_set_up) {
        Exit(&w, WorkerEnd::kDied);
        return;
      }
      Say(&w, -1, Event::kStarted);
      w.phase = Phase::kIdle;
      return;
    case Phase::kIdle:
      if (w.ranges.empty()) {
        Exit(&w, WorkerEnd::kStopped);
        return;
      }
      w.file = w.ranges.front().first;
      w.range_end = w.ranges.front().end;
      w.ranges.pop_front();
      w.phase = Phase::kAtFile;
      return;
    case Phase::kAtFile: {
      const SimFile &f = s->world.files[w.file];
      SimFile &left = s->left[w.file];
      if (!w.fresh && left.retires > 0) {
        --left.retires;
        Say(&w, w.file, Event::kRetiring);
        Exit(&w, WorkerEnd::kStopped);
        return;
      }
      if (f.kind == '-' || f.outcome == 'r') {
        Say(&w, w.file, Event::kRejected);
        NextFile(&w);
        return;
      }
      if (left.kills > 0) {
        --left.kills;
        ++s->killed_reading[w.file];
        Exit(&w, WorkerEnd::kKilled);
        return;
      }
      w.phase = Phase::kLibrary;
      w.ticks = f.ticks;
      return;
    }
    case Phase::kLibrary: {
      if (--w.ticks > 0) return;
      const SimFile &f = s->world.files[w.file];
      const char outcome = w.spoiled ? 'f' : f.outcome;
      w.fresh = false;
      w.spoiled = f.spoils;
      if (outcome == 'f' || outcome == 'N') {
        Say(&w, w.file, outcome == 'f' ? Event::kFailed : Event::kNoLibrary);
        Exit(&w, WorkerEnd::kStopped);
        return;
      }
      if (outcome == 'c') {
        Exit(&w, WorkerEnd::kDied);
        return;
      }
      if (outcome == 'm') {
        Say(&w, w.file + kElsewhere, Event::kRead);
        NextFile(&w);
        return;
      }
      if (f.pieces == 0) {
        Say(&w, w.file, Event::kNoLines);
        NextFile(&w);
        return;
      }
      w.phase = Phase::kLines;
      w.piece = 0;
      w.garble = s->left[w.file].garbles > 0;
      if (w.garble) --s->left[w.file].garbles;
      return;
    }
    case Phase::kLines:
      SendLines(s, &w);
      return;
  }
}

// A kill from outside, as the OOM killer's, wherever the worker stands. A
// file is in its hands from the moment it is given, as far as anyone can
// know: the worker says nothing before it reads the file.
void KillFromOutside(Sim *s, SimWorker *w) {
  const bool said_read = w->phase == Phase::kLines && w->piece > 0 && !w->tell_due;
  if (said_read) s->killed_amid = true;
  if (w->file >= 0 && !said_read) ++s->killed_reading[w->file];
  if (w->phase == Phase::kIdle && !w->ranges.empty()) ++s->killed_reading[w->ranges.front().first];
  Exit(w, WorkerEnd::kKilled);
}

bool LookAnswered(const Sim &s) {
  for (const Look &look : s.looks)
    if (look.due >= 0 && look.due <= s.tick) return true;
  return false;
}

bool LookSent(const Sim &s) {
  for (const Look &look : s.looks)
    if (look.due >= 0) return true;
  return false;
}

// The world moves on while the runner waits: false when nothing in it can.
bool Advance(Sim *s) {
  std::vector<int> can;
  for (int slot = 0; slot < static_cast<int>(s->workers.size()); ++slot)
    if (CanStep(*s, slot)) can.push_back(slot);
  if (s->random != nullptr && s->world.oom > 0 && !can.empty() &&
      (*s->random)() % static_cast<unsigned>(s->world.oom) == 0) {
    KillFromOutside(s, &s->workers[can[(*s->random)() % can.size()]]);
    return true;
  }
  if (can.empty() && (s->signal_sent || s->tick >= s->world.signal_tick) && !LookSent(*s))
    return false;
  if (++s->tick == s->world.signal_tick) s->signal_sent = true;
  if (can.empty()) return true;
  if (s->random != nullptr) {
    Step(s, can[std::uniform_int_distribution<std::size_t>(0, can.size() - 1)(*s->random)]);
  } else {
    for (int slot : can) Step(s, slot);
  }
  return true;
}

int Held(const Schedule &plan) {
  int held = 0;
  for (const ScheduledWorker &w : plan.workers) held += !w.live && w.lines_open;
  return held;
}

void Tell(Sim *s, const Happening &h) {
  Tell(&s->plan, h);
  s->most_held = std::max(s->most_held, Held(s->plan));
}

void Tell(Sim *s, Happening::What what, int worker = -1) {
  Happening h;
  h.what = what;
  h.worker = worker;
  Tell(s, h);
}

// Tells the plan of the looks answered so far; whether there were any.
bool TellLooks(Sim *s) {
  bool told = false;
  for (std::size_t i = 0; i < s->looks.size();) {
    const Look look = s->looks[i];
    if (look.due < 0 || look.due > s->tick) {
      ++i;
      continue;
    }
    s->looks.erase(s->looks.begin() + static_cast<std::ptrdiff_t>(i));
    const SimFile &f = s->world.files[look.file];
    Happening h;
    h.what = Happening::What::kLooked;
    h.file = look.file;
    h.regular = f.kind != '-';
    h.size = f.kind == 'L' ? 8 << 20 : 1000;
    Tell(s, h);
    told = true;
  }
  return told;
}

// Sends the looks asked for, together.
void SendLooks(Sim *s) {
  for (Look &look : s->looks) {
    if (look.due >= 0) continue;
    int ticks = s->world.look_ticks;
    if (s->random != nullptr) ticks = std::uniform_int_distribution<int>(0, ticks)(*s->random);
    look.due = s->tick + ticks;
  }
}

void NoticeSignal(Sim *s) {
  if (!s->signal_sent || s->signal_read) return;
  s->signal_read = true;
  Happening h;
  h.what = Happening::What::kSignal;
  h.number = kSignalNumber;
  Tell(s, h);
}

// Reads what the worker said, or, once it has said all and gone, its end.
void Drain(Sim *s, int slot) {
  SimWorker &w = s->workers[slot];
  if (!w.said.empty()) {
    while (!w.said.empty()) {
      Happening h;
      h.what = Happening::What::kSaid;
      h.worker = slot;
      h.message = w.said.front();
      w.said.pop_front();
      Tell(s, h);
    }
    return;  // a read that took all there was: the end is seen at the next poll
  }
  w.reaped = true;
  NoticeSignal(s);
  Happening h;
  h.what = Happening::What::kEnded;
  h.worker = slot;
  h.end = w.end;
  Tell(s, h);
}

void Wait(Sim *s) {
  const int turn = TurnWorker(s->plan);
  if (turn >= 0 && s->workers[turn].lines_closed) Fault(s, "waits on a closed lines pipe");
  // As the runner does: the looks asked go out, and those answered already
  // are told instead of a poll.
  SendLooks(s);
  if (TellLooks(s)) return;
  const int slots = static_cast<int>(s->workers.size());
  auto any_ready = [&] {
    if (s->signal_sent && !s->signal_read) return true;
    if (LookAnswered(*s)) return true;
    if (turn >= 0 && LinesReady(s->workers[turn])) return true;
    for (int slot = 0; slot < slots; ++slot)
      if (SaidReady(*s, slot)) return true;
    return false;
  };
  while (!any_ready()) {
    if (!Advance(s)) {
      Fault(s, "deadlock: the plan waits for what cannot come");
      s->finished = true;
      return;
    }
    if (s->tick > kMostTicks) {
      Fault(s, "the workers run on and on, and nothing comes");
      s->finished = true;
      return;
    }
  }
  int more = s->world.burst;
  if (s->random != nullptr) more = std::uniform_int_distribution<int>(0, 4)(*s->random);
  for (; more > 0; --more)
    if (!Advance(s)) break;
  std::vector<bool> said(slots);
  for (int slot = 0; slot < slots; ++slot) said[slot] = SaidReady(*s, slot);
  const bool lines = turn >= 0 && LinesReady(s->workers[turn]);
  const bool looked = LookAnswered(*s);
  // As the runner does: the signal first, then the workers by slot, the
  // turn's lines, the looks.
  if (s->signal_sent && !s->signal_read) NoticeSignal(s);
  for (int slot = 0; slot < slots; ++slot)
    if (said[slot]) Drain(s, slot);
  if (lines) Tell(s, Happening::What::kLinesReadable);
  if (looked) TellLooks(s);
}

void ForgetPiece(Sim *s, int slot) {
  if (s->writer_slot != slot) return;
  Fault(s, "the lines pipe of worker " + std::to_string(slot) +
               " is closed while the turn writer holds part of a piece from it");
  s->writer_slot = -1;
}

void CloseLines(Sim *s, int slot) {
  SimWorker &w = s->workers[slot];
  w.lines_closed = true;
  w.pipe.clear();
  ForgetPiece(s, slot);
}

// WriteTurnPiece over the simulated pipe.
Happening::What WriteLines(Sim *s, int slot, int32_t file) {
  using What = Happening::What;
  SimWorker &w = s->workers[slot];
  if (w.lines_closed) {
    Fault(s, "lines asked of the closed pipe of worker " + std::to_string(slot));
    return What::kLinesCut;
  }
  if (s->writer_slot >= 0 && s->writer_slot != slot)
    Fault(s, "the turn writer carries part of a piece over to another pipe");
  const bool hung_up = w.phase == Phase::kGone;
  if (w.pipe.empty()) return hung_up ? What::kLinesCut : What::kLinesWaiting;
  Frame &f = w.pipe.front();
  if (!f.header_taken) {
    f.header_taken = true;
    if (f.file != file) {
      w.pipe.pop_front();
      return What::kLinesGarbled;
    }
    if (f.piece < 0) {
      w.pipe.pop_front();
      return What::kLinesDone;
    }
    s->writer_slot = slot;
  }
  if (f.arrived == f.size) {
    if (s->pieces_out == s->world.output_room) return What::kOutputFailed;
    s->output.push_back(std::to_string(f.file) + "." + std::to_string(f.piece));
    ++s->pieces_out;
    w.pipe.pop_front();
    s->writer_slot = -1;
    return What::kLinesWritten;
  }
  f.taken = f.arrived;  // taken out, so that the wait for the rest sleeps
  return hung_up ? What::kLinesCut : What::kLinesWaiting;
}

const char *Answer(Happening::What what) {
  switch (what) {
    case Happening::What::kLinesDone:
      return "=";
    case Happening::What::kLinesWaiting:
      return "~";
    case Happening::What::kLinesCut:
      return "/";
    case Happening::What::kLinesGarbled:
      return "!";
    case Happening::What::kOutputFailed:
      return "x";
    default:
      return "";
  }
}

std::string EndingWord(const Action &a) {
  switch (a.ending) {
    case Ending::kDone:
      return "done";
    case Ending::kWriteFailed:
      return "writefailed";
    case Ending::kNoLibrary:
      return "nolibrary" + std::to_string(a.file);
    case Ending::kLinesLost:
      return "lost";
    case Ending::kWithoutWorker:
      return "without" + std::to_string(a.file);
    case Ending::kSignal:
      return "signal" + std::to_string(a.number);
  }
  return "?";
}

// Whether the lines pipe of worker `slot` holds lines of a file after `first`.
int32_t LaterLinesIn(const Sim &s, int slot, int32_t first) {
  for (const Frame &f : s.workers[slot].pipe)
    if (f.file > first && f.file < static_cast<int32_t>(s.world.files.size())) return f.file;
  return -1;
}

void Start(Sim *s, int slot) {
  const char answer =
      s->starts_used < s->world.starts.size() ? s->world.starts[s->starts_used] : 'y';
  ++s->starts_used;
  std::string word = "start" + std::to_string(slot);
  if (answer == 'n' || answer == 'x') {
    s->trace.push_back(word + (answer == 'n' ? "-" : "x"));
    Tell(s, answer == 'n' ? Happening::What::kStartFailedNow : Happening::What::kStartRefused);
    return;
  }
  s->trace.push_back(word);
  if (static_cast<int>(s->workers.size()) <= slot) {
    s->workers.resize(slot + 1);
    s->launched.resize(slot + 1);
  }
  if (s->launched[slot] && (!s->workers[slot].reaped || !s->workers[slot].lines_closed))
    Fault(s, "slot " + std::to_string(slot) + " started again while its worker is held");
  s->workers[slot] = SimWorker();
  s->workers[slot].never_set_up = answer == 'u';
  s->launched[slot] = true;
  Tell(s, Happening::What::kLaunched, slot);
}

// Does what the plan asks, as the runner does.
void Carry(Sim *s, const Action &a) {
  using What = Action::What;
  const std::string w = std::to_string(a.worker);
  switch (a.what) {
    case What::kNone:
    case What::kWait:
      s->trace.push_back("wait");
      Wait(s);
      return;
    case What::kCountCpus: {
      s->trace.push_back("cpus");
      Happening h;
      h.what = Happening::What::kCpus;
      h.number = s->world.cpus;
      Tell(s, h);
      return;
    }
    case What::kStartWorker:
      Start(s, a.worker);
      return;
    case What::kLookAt: {
      s->trace.push_back("look" + std::to_string(a.file));
      Look look;
      look.file = a.file;
      if (s->world.look_ticks < 0) look.due = s->tick;  // answered as it is asked
      s->looks.push_back(look);
      TellLooks(s);
      return;
    }
    case What::kGive: {
      s->trace.push_back("give" + w + ":" + std::to_string(a.range.first) + "-" +
                         std::to_string(a.range.end));
      // The lines of ended workers wait in pipes held open: once there are as
      // many as workers, only the head is given out until they are written.
      if (Held(s->plan) >= std::max(1, s->plan.most_workers) && a.range.first != s->plan.head)
        Fault(s, "file " + std::to_string(a.range.first) + " read ahead with " +
                     std::to_string(Held(s->plan)) + " ended workers' lines held");
      SimWorker &worker = s->workers[a.worker];
      if (worker.ranges_closed) Fault(s, "a range given after the last");
      if (worker.phase == Phase::kGone) return;  // given back once its end is learnt
      const int32_t later = LaterLinesIn(*s, a.worker, a.range.first);
      if (later >= 0)
        Fault(s, "file " + std::to_string(a.range.first) + " given to worker " + w +
                     " behind the lines of file " + std::to_string(later));
      worker.ranges.push_back(a.range);
      return;
    }
    case What::kEndAssignments:
      s->trace.push_back("end" + w);
      s->workers[a.worker].ranges_closed = true;
      return;
    case What::kKill:
    case What::kEvict: {
      s->trace.push_back((a.what == What::kKill ? "kill" : "evict") + w);
      SimWorker &worker = s->workers[a.worker];
      // SIGKILL lands a moment later: the worker may take a few more steps.
      if (worker.phase != Phase::kGone && worker.doomed < 0)
        worker.doomed = s->random != nullptr ? std::uniform_int_distribution<int>(0, 2)(*s->random)
                                             : s->world.kill_steps;
      if (worker.phase != Phase::kGone && worker.doomed == 0) Exit(&worker, WorkerEnd::kKilled);
      if (a.what == What::kEvict) CloseLines(s, a.worker);
      return;
    }
    case What::kCloseLines:
      s->trace.push_back("close" + w);
      CloseLines(s, a.worker);
      return;
    case What::kWriteError:
      s->trace.push_back("err" + std::to_string(a.file));
      s->output.push_back("E" + std::to_string(a.file));
      return;
    case What::kWriteLines: {
      if (s->random != nullptr && (*s->random)() % 4 == 0) Advance(s);
      const Happening::What answer = WriteLines(s, a.worker, a.file);
      if (answer == Happening::What::kLinesCut && s->world.signal_at_cut) s->signal_sent = true;
      s->trace.push_back("lines" + std::to_string(a.file) + "@" + w + Answer(answer));
      if (answer != Happening::What::kLinesWritten && answer != Happening::What::kLinesWaiting)
        s->writer_slot = -1;
      if (answer == Happening::What::kLinesWritten || answer == Happening::What::kLinesCut)
        NoticeSignal(s);
      s->piece_waiting = answer == Happening::What::kLinesWaiting;
      Tell(s, answer);
      return;
    }
    case What::kPause:
      s->trace.push_back("pause" + std::to_string(a.number));
      return;
    case What::kFinish:
      s->trace.push_back(EndingWord(a));
      s->end = a;
      s->finished = true;
      return;
  }
}

// Runs the plan of `world` to its end. `random` null: lockstep ticks.
Sim Simulate(const World &world, std::mt19937 *random) {
  Sim s;
  s.world = world;
  s.left = world.files;
  s.killed_reading.resize(world.files.size());
  s.random = random;
  s.plan = StartSchedule(static_cast<int32_t>(world.files.size()));
  for (int n = 0; n < kMostActions && !s.finished; ++n) {
    const Action a = NextAction(&s.plan);
    const bool waiting = s.piece_waiting;
    s.piece_waiting = false;
    if (waiting && a.what == Action::What::kWriteLines)
      Fault(&s, "asks again at once for a piece that has not come whole");
    Carry(&s, a);
  }
  if (!s.finished) Fault(&s, "no end after many actions");
  return s;
}

// A world, the actions its plan draws, and what comes out. The actions'
// words: cpus; startW (and startW- for no process to spare, startWx for a
// refusal); lookF; giveW:F-E, files F up to E; endW (no more ranges); killW;
// evictW; closeW (its lines pipe); errF; linesF@W, a piece of F's lines
// from W's pipe, with = for their end, ~ for a piece not whole yet, / for a
// cut, ! for another file's frame, x for an output that refused; wait, a
// poll; pauseMS; and the ending: done, writefailed, lost, nolibraryF,
// withoutF (the rest listed in the tool's own process), signalN. The
// output's words: F.P for piece P of F's lines, EF for F's error line.
struct Row {
  const char *name;  // also the test's name
  const char *world;
  const char *trace;
  const char *output;  // null: what one worker at a time gives
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

// clang-format off
const Row kRows[] = {
    // Error lines and lines in argument order, each file's lines when the files
    // before it are done; a piece not yet whole is waited for (~).
    {"TheTurnPassesFromFileToFile", "cpus=2 g1 g2 - g0 gr g1",
     "cpus start0 give0:0-1 look2 look3 look4 look5 start1 give1:1-2 give0:3-4 "
     "give1:4-5 wait wait lines0@0 lines0@0= lines1@1 lines1@1~ give0:5-6 wait "
     "lines1@1 lines1@1= err2 wait err4 end1 wait close1 wait lines5@0 lines5@0= "
     "done",
     nullptr},
    // Files 2 to 6 are looked at as soon as file 0 is given: file 6 goes to a
    // worker of its own before files 1 to 5.
    {"ALargeFileIsReadAheadByAWorkerOfItsOwn", "cpus=4 g1 g1 g1 g1 g1 g1 L1 g1",
     "cpus start0 give0:0-1 look2 look3 look4 look5 look6 start1 give1:6-7 look7 "
     "start2 give2:1-2 start3 give3:2-3 give0:3-4 give2:4-5 give3:5-6 give1:7-8 wait "
     "wait lines0@0 lines0@0= lines1@2 lines1@2= lines2@3 lines2@3= wait lines3@0 "
     "lines3@0= lines4@2 lines4@2= lines5@3 lines5@3= lines6@1 lines6@1= lines7@1 "
     "lines7@1= done",
     nullptr},
    // Looks hold up no start: file 1, no regular file, goes to worker 1
    // before its look has come, and its error line comes in its turn.
    {"AFileNotYetLookedAtGoesToAWorker", "cpus=2 looks=8 g1 - g1 g1",
     "cpus start0 give0:0-1 look2 look3 start1 give1:1-2 give0:2-3 give1:3-4 wait "
     "wait wait lines0@0 lines0@0= err1 wait end1 wait wait lines2@0 lines2@0= "
     "lines3@1 lines3@1= close1 done",
     nullptr},
    // The looks go out together and their answers come once every worker
    // has started and holds a range: the large file 14 goes to one after the
    // range it reads, before files 8 to 13 are given.
    {"ALargeFileWhoseLookComesLateIsStillReadAhead", "cpus=4 looks=3 14:g1 L1 2:g1",
     "cpus start0 give0:0-1 look2 look3 look4 look5 look6 look7 look8 look9 look10 "
     "look11 look12 look13 look14 look15 look16 start1 give1:1-2 start2 give2:2-3 "
     "start3 give3:3-4 give0:4-5 give1:5-6 give2:6-7 give3:7-8 wait wait wait "
     "lines0@0 lines0@0= lines1@1 lines1@1= lines2@2 lines2@2= lines3@3 lines3@3= "
     "give0:8-9 give1:14-15 give2:9-10 give3:10-11 wait lines4@0 lines4@0= lines5@1 "
     "lines5@1= lines6@2 lines6@2= lines7@3 lines7@3= give0:11-12 give2:12-13 "
     "give3:13-14 give1:15-16 wait lines8@0 lines8@0= lines9@2 lines9@2= lines10@3 "
     "lines10@3= give0:16-17 wait lines11@0 lines11@0= lines12@2 lines12@2= "
     "lines13@3 lines13@3= lines14@1 lines14@1= lines15@1 lines15@1= end1 end2 end3 "
     "wait close1 close2 close3 wait lines16@0 lines16@0= done",
     nullptr},
    // The same with three large files: 14 and 15 go to two workers after the
    // range each reads, and 16 waits for its turn, so that files 8 to 13
    // still have two workers.
    {"HalfTheWorkersAtMostTakeLargeFilesFoundLate", "cpus=4 looks=3 14:g1 L1 L1 L1 2:g1",
     "cpus start0 give0:0-1 look2 look3 look4 look5 look6 look7 look8 look9 look10 "
     "look11 look12 look13 look14 look15 look16 look17 look18 start1 give1:1-2 "
     "start2 give2:2-3 start3 give3:3-4 give0:4-5 give1:5-6 give2:6-7 give3:7-8 wait "
     "wait wait lines0@0 lines0@0= lines1@1 lines1@1= lines2@2 lines2@2= lines3@3 "
     "lines3@3= give0:8-9 give1:14-15 give2:15-16 give3:9-10 wait lines4@0 lines4@0= "
     "lines5@1 lines5@1= lines6@2 lines6@2= lines7@3 lines7@3= give0:10-11 "
     "give3:11-12 wait lines8@0 lines8@0= lines9@3 lines9@3= give0:12-13 give1:16-17 "
     "give3:13-14 give2:17-18 give1:18-19 wait lines10@0 lines10@0= lines11@3 "
     "lines11@3= end2 wait wait lines12@0 lines12@0= lines13@3 lines13@3= lines14@1 "
     "lines14@1= lines15@2 lines15@2= lines16@1 lines16@1= lines17@2 lines17@2= "
     "close2 end0 end3 wait close0 close3 wait lines18@1 lines18@1= done",
     nullptr},
    // Worker 1 reads the large files 7 and 9 ahead and crashes on 10, worker
    // 2 reads 11 and fails on 12: their pipes, held for lines that wait for
    // file 8, are as many as the workers, and only the head goes out. File 6
    // does, its range ending before 7; once 6 and 7 are written the head is
    // 8, past the large file the next one to give still was, and 8 goes out.
    {"AHeadPastAFileReadAheadIsGivenOut",
     "cpus=2 pipe=8 seed=18 g1 g1 gfk g1 g1 g1 g1 L1 g1 L1 Lc L2* L1",
     "cpus start0 give0:0-1 look2 look3 look4 look5 look6 look7 start1 give1:7-8 "
     "look8 look9 give0:1-2 wait wait wait lines0@0 lines0@0= give0:2-3 give1:9-10 "
     "look10 wait lines1@0 lines1@0= give0:3-4 give1:10-11 look11 wait close0 start0 "
     "give0:2-3 start2 give2:3-4 give0:4-5 give2:11-12 look12 wait wait wait close0 "
     "err2 lines3@2 lines3@2= start0 give0:4-5 give0:5-6 give2:12-13 wait wait wait "
     "lines4@0 lines4@0= wait lines5@0 lines5@0= give0:6-7 wait lines6@0 lines6@0= "
     "lines7@1 lines7@1= give0:8-9 wait lines8@0 lines8@0= lines9@1 lines9@1= close1 "
     "start1 give1:10-11 give1:12-13 end0 wait close0 wait close1 err10 lines11@2 "
     "lines11@2 lines11@2= close2 start0 give0:12-13 wait wait lines12@0 lines12@0= "
     "done",
     nullptr},
    // Files 2 and 3 take two of the four workers; file 4 waits for its turn,
    // and file 1 has the last worker.
    {"HalfTheWorkersAtMostReadLargeFilesAhead", "cpus=4 g1 g1 L1 L1 L1 g1 g1",
     "cpus start0 give0:0-1 look2 start1 give1:2-3 look3 start2 give2:3-4 look4 "
     "start3 give3:1-2 give0:4-5 look6 give1:5-6 give2:6-7 wait wait lines0@0 "
     "lines0@0= lines1@3 lines1@3= lines2@1 lines2@1= lines3@2 lines3@2= end3 wait "
     "close3 wait lines4@0 lines4@0= lines5@1 lines5@1= lines6@2 lines6@2= done",
     nullptr},
    // Worker 0 retires before file 2; its end comes in the poll that brings
    // worker 1's word that the large file 6 is read, its lines filling the
    // pipe. Files 2 and 3 go to a new worker: worker 1 could not read them
    // before the tool takes file 6's lines, which wait for them.
    {"AFileGivenBackSkipsAWorkerWithLaterLines", "cpus=2 burst=1 g1 g1 g1R g1 g1 g1 L3+++++++++",
     "cpus start0 give0:0-1 look2 look3 look4 look5 look6 start1 give1:6-7 give0:1-2 "
     "wait wait lines0@0 lines0@0= give0:2-3 wait lines1@0 lines1@0= give0:3-4 wait "
     "wait close0 start0 give0:2-3 give0:3-4 wait wait lines2@0 lines2@0= give0:4-5 "
     "wait lines3@0 lines3@0= give0:5-6 end1 wait lines4@0 lines4@0= wait lines5@0 "
     "lines5@0= lines6@1 lines6@1 lines6@1~ end0 wait close0 lines6@1 lines6@1= "
     "close1 done",
     nullptr},
    // The head's worker is killed and no other may start: worker 1, whose pipe
    // is full of file 1's lines, is killed, and both files are read again.
    {"RoomIsMadeByEvictingAWorkerWithLaterLines", "cpus=2 starts=yyn g1k g3",
     "cpus start0 give0:0-1 start1 give1:1-2 wait wait close0 start0- evict1 start0 "
     "give0:0-1 wait start1 give1:1-2 wait wait lines0@0 lines0@0= lines1@1 "
     "lines1@1~ end0 end1 wait close0 lines1@1 lines1@1~ wait lines1@1 lines1@1= "
     "done",
     nullptr},
    // The same, and the start after the eviction fails too: once no worker runs,
    // it is tried again after a pause.
    {"WithNoWorkerLeftTheStartPauses", "cpus=2 starts=yynn g1k g3",
     "cpus start0 give0:0-1 start1 give1:1-2 wait wait close0 start0- evict1 start0- "
     "wait pause10 start0 give0:0-1 start1 give1:1-2 wait wait lines0@0 lines0@0= "
     "lines1@1 lines1@1~ end0 end1 wait close0 lines1@1 lines1@1~ wait lines1@1 "
     "lines1@1= done",
     nullptr},
    {"AStartRefusedListsTheRestHere", "cpus=1 starts=x g1 g1",
     "cpus start0x without0",
     ""},
    // Six attempts, 310 ms of pauses in all.
    {"StartsThatFailPauseDoublingThenListTheRestHere", "cpus=1 starts=nnnnnn g1 g1",
     "cpus start0- pause10 start0- pause20 start0- pause40 start0- pause80 start0- "
     "pause160 start0- without0",
     ""},
    {"AStartAfterFailuresGoesOn", "cpus=1 starts=nnnnny g1 g1",
     "cpus start0- pause10 start0- pause20 start0- pause40 start0- pause80 start0- "
     "pause160 start0 give0:0-2 wait wait lines0@0 lines0@0= wait lines1@0 lines1@0= "
     "done",
     nullptr},
    // File 0 crashes the worker that at last started; the next start pauses
    // from 10 ms again, and is tried six times again.
    {"AWorkerThatStartedCountsTheFailuresAnew", "cpus=1 starts=nnnnnynnnnny gc g1",
     "cpus start0- pause10 start0- pause20 start0- pause40 start0- pause80 start0- "
     "pause160 start0 give0:0-2 wait wait close0 err0 start0- pause10 start0- "
     "pause20 start0- pause40 start0- pause80 start0- pause160 start0 give0:1-2 wait "
     "wait lines1@0 lines1@0= done",
     nullptr},
    // The worker is killed amid file 0's second piece as a signal comes: the
    // output ends after the first piece, with the signal, not "lost".
    {"ASignalWithADeathMidPieceEndsTheCall", "cpus=1 signal=kill g3K g1",
     "cpus start0 give0:0-2 wait wait lines0@0 lines0@0~ wait signal15",
     "0.0"},
    // The signal comes between the poll and the read that finds the piece cut.
    {"ASignalFoundWithTheCutEndsTheCall", "cpus=1 signal=cut g3K g1",
     "cpus start0 give0:0-2 wait wait lines0@0 lines0@0~ wait lines0@0/ signal15",
     "0.0"},
    {"AFileInHandWhenItsWorkerIsKilledIsReadAgain", "cpus=1 g1k g1",
     "cpus start0 give0:0-2 wait wait close0 start0 give0:0-2 wait wait lines0@0 "
     "lines0@0= wait lines1@0 lines1@0= done",
     nullptr},
    {"AFileKilledOnTwiceHasItsErrorLine", "cpus=1 g1kk g1",
     "cpus start0 give0:0-2 wait wait close0 start0 give0:0-2 wait wait close0 err0 "
     "start0 give0:1-2 wait wait lines1@0 lines1@0= done",
     nullptr},
    {"AFileKilledAmidItsFirstPieceIsReadAgain", "cpus=1 g2P g1",
     "cpus start0 give0:0-2 wait wait close0 start0 give0:0-2 wait wait lines0@0 "
     "lines0@0~ wait lines0@0 lines0@0= wait lines1@0 lines1@0= done",
     nullptr},
    {"AFileKilledAfterSomeOfItsLinesEndsTheCall", "cpus=1 g3K g1",
     "cpus start0 give0:0-2 wait wait lines0@0 lines0@0~ wait lines0@0/ lost",
     "0.0"},
    // No error line: worker 0 retired before file 1, which a new worker reads.
    {"ARetiredWorkersFilesGoToAnother", "cpus=1 g1 g1R g1",
     "cpus start0 give0:0-3 wait wait lines0@0 lines0@0= wait wait close0 start0 "
     "give0:1-3 wait wait lines1@0 lines1@0= wait lines2@0 lines2@0= done",
     nullptr},
    // Worker 1 is evicted with file 1's first piece sent and lives a step
    // more, to say it read file 1, whose lines went with its pipe.
    {"AnEvictedWorkersLaterWordsAreIgnored", "cpus=2 starts=yyn killdelay=1 g1P g2",
     "cpus start0 give0:0-1 start1 give1:1-2 wait wait close0 start0- evict1 start0 "
     "give0:0-1 wait wait start1 give1:1-2 wait wait lines0@0 lines0@0= end0 wait "
     "close0 wait lines1@1 lines1@1~ end1 wait lines1@1 lines1@1= done",
     nullptr},
    // The rest of file 0's last piece comes with the worker's end (a crash on
    // file 1): the piece is written whole.
    {"AWorkerEndingJustAfterItsLastPieceCutsNothing", "cpus=1 pipe=5 burst=3 g3 gc",
     "cpus start0 give0:0-2 wait wait lines0@0 lines0@0 lines0@0~ wait lines0@0 "
     "lines0@0= close0 start0 give0:1-2 wait wait close0 err1 done",
     nullptr},
    // Nothing of file 1 was written: it is read again.
    {"AnotherFilesFrameInThePipeKillsItsWorker", "cpus=1 g1 g2G g1",
     "cpus start0 give0:0-3 wait wait lines0@0 lines0@0= wait lines1@0! kill0 close0 "
     "start1 give1:1-2 wait give1:2-3 wait wait lines1@1 lines1@1~ wait lines1@1 "
     "lines1@1= wait lines2@1 lines2@1= done",
     nullptr},
    // After file 0 it is read again by a fresh worker, which goes wrong on it
    // too: its error line.
    {"AWordOutOfTurnKillsTheWorker", "cpus=1 g1 gm g1",
     "cpus start0 give0:0-3 wait wait lines0@0 lines0@0= wait kill0 wait close0 "
     "start0 give0:1-3 wait wait kill0 wait close0 err1 start0 give0:2-3 wait wait "
     "lines2@0 lines2@0= done",
     nullptr},
    // Each time a piece is not whole (~) the plan waits for the pipe.
    {"APiecePartlyThereIsWaitedForWithoutSpinning", "pipe=5 g3",
     "start0 give0:0-1 wait wait lines0@0 lines0@0~ end0 wait lines0@0 lines0@0~ "
     "wait lines0@0 lines0@0= done",
     nullptr},
    {"AFailureAfterOtherFilesIsReadAgainFresh", "cpus=1 g1 g1* g1",
     "cpus start0 give0:0-3 wait wait lines0@0 lines0@0= wait lines1@0 lines1@0= "
     "wait wait close0 start0 give0:2-3 wait wait lines2@0 lines2@0= done",
     nullptr},
    // File 3 is not given to worker 0, which read files before it; with no
    // other start allowed, worker 0 makes room once file 2 is done.
    {"AFileForAFreshWorkerWaitsForOne", "cpus=2 starts=yyn g1 g1 g1~ g1k",
     "cpus start0 give0:0-1 look2 look3 start1 give1:1-2 give0:2-3 give1:3-4 wait "
     "wait lines0@0 lines0@0= lines1@1 lines1@1= wait close1 start1- wait lines2@0 "
     "lines2@0= evict0 start1 give1:3-4 end0 wait wait wait lines3@1 lines3@1= done",
     nullptr},
    {"AFileWithoutItsLibraryEndsTheCallInItsTurn", "cpus=1 g1 gN g1",
     "cpus start0 give0:0-3 wait wait lines0@0 lines0@0= wait wait close0 nolibrary1",
     nullptr},
    {"AnOutputThatRefusesEndsTheCall", "cpus=1 out=1 g2",
     "start0 give0:0-1 wait wait lines0@0 lines0@0~ end0 wait lines0@0x writefailed",
     "0.0"},
};
// clang-format on

class PlanOfAListing : public ::testing::TestWithParam<Row> {};

TEST_P(PlanOfAListing, DrawsItsActions) {
  const Row &row = GetParam();
  const World world = ParseWorld(row.world);
  std::mt19937 random(world.seed);
  const Sim s = Simulate(world, world.seed > 0 ? &random : nullptr);
  EXPECT_EQ(Joined(s.faults), "");
  EXPECT_EQ(Joined(s.trace), row.trace);
  EXPECT_EQ(Joined(s.output), row.output != nullptr
                                  ? row.output
                                  : Joined(Flat(OneAtATime(world), NoLibraryAt(world))));
}

INSTANTIATE_TEST_SUITE_P(Worlds, PlanOfAListing, ::testing::ValuesIn(kRows), ByName());

// A slow head, and workers that fail on a file after reading another, each
// leaving its pipe held with the lines it read: once as many are held as
// there are workers, only the head is given out (the simulator holds every
// range given to that), and every file still has its lines.
TEST(PlanOfAListing, ReadsAheadOnlyWhileFewerPipesAreHeldThanWorkers) {
  const World world = ParseWorld("cpus=2 g1~~~~~ g1* g1 g1* g1 g1* g1 g1* g1 g1* g1 g1* g1");
  const Sim s = Simulate(world, nullptr);
  EXPECT_EQ(Joined(s.faults), "");
  EXPECT_EQ(s.most_held, 2);
  EXPECT_EQ(Joined(s.output), Joined(Flat(OneAtATime(world), NoLibraryAt(world))));
}

// A world drawn from `random`: up to 30 files, now and then 100, of every
// kind and fate, 1 to 8 CPUs, pipes of two to four pieces, looks answered at
// once or later, and now and then starts that fail, kills from outside at
// any step, a termination signal, a standard output that refuses.
World RandomWorld(std::mt19937 *random) {
  auto draw = [random](int n) { return static_cast<int>((*random)() % static_cast<unsigned>(n)); };
  World world;
  const int count = draw(5) == 0 ? 1 + draw(100) : 1 + draw(30);
  // Now and then most files are no product file: the ranges grow.
  const int rejected = draw(5) == 0 ? 70 : 10;
  // A kill amid a file's lines counts against the file after it, the one in
  // hand as far as the worker's words tell; it shows only where a garbled
  // frame ahead of those lines spares them, and worlds with garbled frames
  // have no such kills. A file is killed on once at most: a second kill can
  // land as the tool kills the worker itself, and count for nothing.
  const bool garbles = draw(2) == 0;
  for (int i = 0; i < count; ++i) {
    SimFile f;
    const int kind = draw(10);
    f.kind = kind == 0 ? '-' : kind == 1 ? 'L' : 'g';
    const int fate = draw(100);
    f.outcome = fate < rejected        ? 'r'
                : fate < rejected + 8  ? 'f'
                : fate < rejected + 15 ? 'c'
                : fate < rejected + 17 ? 'm'
                : fate < rejected + 18 ? 'N'
                                       : 'l';
    f.pieces = draw(4);
    f.spoils = draw(10) == 0;
    f.kills = draw(12) == 0;
    f.kills_first = !f.kills && f.pieces >= 1 && draw(20) == 0;
    f.kills_mid = !garbles && f.pieces >= 2 && draw(15) == 0;
    f.retires = draw(10) == 0;
    f.garbles = garbles && draw(20) == 0;
    f.ticks = draw(8) == 0 ? 1 + draw(30) : 1 + draw(3);
    world.files.push_back(f);
  }
  world.cpus = 1 + draw(8);
  world.pipe_units = 2 * kPieceUnits + draw(5);
  if (draw(4) == 0)
    for (int n = 1 + draw(8); n > 0; --n) world.starts += "yynnxu"[draw(6)];
  if (draw(10) == 0) world.signal_tick = draw(300);
  world.signal_with_kill = draw(3) == 0;  // where a worker is killed amid its lines
  if (!garbles && draw(4) == 0) world.oom = 50 + draw(500);
  if (draw(15) == 0) world.output_room = draw(10);
  if (draw(2) == 0) world.look_ticks = draw(12);
  return world;
}

// Whether `output` is, file by file from the first, what one worker at a
// time gives for files up to `end` (all of them, or a part that stops at a
// whole piece where `part`), a file killed twice while in hand having its
// error line instead.
bool Matches(const std::vector<std::string> &output, const World &world, const Sim &s, int32_t end,
             bool part) {
  const std::vector<std::vector<std::string>> files = OneAtATime(world);
  std::size_t at = 0;
  for (int32_t i = 0; i < end && i < static_cast<int32_t>(files.size()); ++i) {
    // The error line first: a file of no lines matches nothing at all.
    std::vector<std::vector<std::string>> ways;
    if (s.killed_reading[i] >= 2) ways.push_back({"E" + std::to_string(i)});
    if (!NeedsLibrary(world.files[i])) ways.push_back(files[i]);
    bool matched = false;
    for (const std::vector<std::string> &way : ways) {
      std::size_t n = 0;
      while (n < way.size() && at + n < output.size() && output[at + n] == way[n]) ++n;
      if (n == way.size() || (part && n > 0 && at + n == output.size())) {
        at += n;
        matched = true;
        break;
      }
    }
    if (!matched) return part && at == output.size();
    if (at == output.size() && part) return true;
  }
  return at == output.size();
}

// What went wrong with the listing of `world`, as simulated in `s`; empty
// when nothing did.
std::string Broken(const World &world, const Sim &s) {
  if (!s.faults.empty()) return Joined(s.faults);
  const int32_t count = static_cast<int32_t>(world.files.size());
  // Where the listing ends for want of the library: a file that needs it
  // and was not killed twice in hand.
  int32_t no_library = 0;
  while (no_library < count &&
         !(NeedsLibrary(world.files[no_library]) && s.killed_reading[no_library] < 2))
    ++no_library;
  const std::string out = "output " + Joined(s.output);
  switch (s.end.ending) {
    case Ending::kDone:
      if (no_library < count) return "done past a file that needs the library";
      return Matches(s.output, world, s, count, false) ? "" : out;
    case Ending::kNoLibrary:
      if (s.end.file > no_library || !NeedsLibrary(world.files[s.end.file]))
        return "no library at the wrong file";
      return Matches(s.output, world, s, s.end.file, false) ? "" : out;
    case Ending::kWithoutWorker:
      if (world.starts.find_first_of("nxu") == std::string::npos) return "no worker";
      return Matches(s.output, world, s, s.end.file, false) ? "" : out;
    case Ending::kSignal:
      if (!s.signal_sent) return "a signal that never came";
      return Matches(s.output, world, s, no_library, true) ? "" : out;
    case Ending::kWriteFailed:
      if (world.output_room < 0) return "a write that never failed";
      return Matches(s.output, world, s, no_library, true) ? "" : out;
    case Ending::kLinesLost:
      if (!s.killed_amid) return "lines lost with no worker killed amid them";
      if (s.signal_with_kill) return "lines lost, and the signal that came with the kill unheeded";
      return Matches(s.output, world, s, no_library, true) ? "" : out;
  }
  return "";
}

std::string Described(const World &world) {
  std::string text =
      "cpus=" + std::to_string(world.cpus) + " pipe=" + std::to_string(world.pipe_units);
  if (!world.starts.empty()) text += " starts=" + world.starts;
  if (world.oom > 0) text += " oom=" + std::to_string(world.oom);
  if (world.signal_tick >= 0) text += " signal=" + std::to_string(world.signal_tick);
  if (world.signal_with_kill) text += " signal=kill";
  if (world.output_room >= 0) text += " out=" + std::to_string(world.output_room);
  if (world.look_ticks >= 0) text += " looks=" + std::to_string(world.look_ticks);
  for (const SimFile &f : world.files) {
    text += std::string(" ") + f.kind;
    if (f.kind == '-') continue;
    text += f.outcome == 'l' ? std::to_string(f.pieces) : std::string(1, f.outcome);
    if (f.spoils) text += "*";
    text += std::string(f.kills, 'k') + std::string(f.kills_first, 'P') +
            std::string(f.kills_mid, 'K') + std::string(f.retires, 'R') +
            std::string(f.garbles, 'G');
    text += std::string((f.ticks - 1) / 20, '~') + std::string((f.ticks - 1) % 20, '+');
  }
  return text;
}

// Random worlds, each run with a random interleaving of what its workers do:
// the output is in argument order and what one worker at a time gives, the
// plan always ends, and no worker is given a file behind a later file's
// lines (the simulator's faults).
TEST(PlanOfAListing, HoldsInRandomWorlds) {
  for (uint32_t seed = 1; seed <= 4000; ++seed) {
    std::mt19937 random(seed);
    const World world = RandomWorld(&random);
    const Sim s = Simulate(world, &random);
    EXPECT_EQ(Broken(world, s), "") << "seed " << seed << ": " << Described(world) << "\n"
                                    << Joined(s.trace);
  }
}

}  // namespace

}  // namespace emberly::worker
