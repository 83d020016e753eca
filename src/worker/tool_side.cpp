// The tool's side of the listing: gives the files of the command line to
// workers, several at once, and writes what they read in argument order.
//
// Damaged granules can crash the HDF4 library itself while it opens them,
// leave it in a state in which it fails on the next, good file, or make it
// loop. The files are therefore read in forked workers, as many as this
// process may use CPUs, which say through a pipe what became of each file
// (protocol.h) and send the lines of the files they read through another.
// A worker stops after a file that fails in the library; what follows is
// decided from how it ended and where its file in hand stood: only a fresh
// worker's failure gives the file its error line, and a file that fails or
// kills the worker after others is read again by a new worker first. What is
// no product file at all never reaches the library, and a path that is no
// regular file costs no worker.
//
// This process writes every line and every error line, each file's in its
// turn: the lines of a file wait in its worker's pipe, which bounds what a
// worker holds ahead of its turn, until every file before it is done. It
// writes them in the pieces of whole lines the workers send, and acts on a
// termination signal only between two pieces.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

#include "system/owned_fd.h"
#include "system/pause.h"
#include "system/termination_signals.h"
#include "system/write_all.h"
#include "worker/error_lines.h"
#include "worker/list_files.h"
#include "worker/protocol.h"
#include "worker/start_attempts.h"
#include "worker/worker_count.h"
#include "worker/worker_side.h"

namespace {

// Where a worker's lines wait for their turn: room for many granules' lines,
// so that a worker seldom waits on the tool.
constexpr int kLinesPipeSize = 1 << 20;
// The longest run of files, all turned away, that one worker is given at once.
constexpr int32_t kLongestRange = 64;
// A file this large is given to a worker of its own before its turn, so
// that its reading does not come last, after every file before it.
constexpr off_t kLargeFile = 4 << 20;
// How far beyond the next file the tool looks for one, in files a worker:
// far enough that the large granule at the end of a day of 288 is found
// before most workers start, when its reading is what the call waits for.
constexpr int32_t kLargeLookAheadPerWorker = 64;
// The most files to be read that one worker is given at once, and how many
// files must lie ahead for each worker to be given more than one.
constexpr int32_t kMostReadFiles = 4;
constexpr int32_t kFilesAheadPerWorker = 4;

// Moves a descriptor to 3 or above, away from the standard streams.
OwnedFd AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return OwnedFd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return OwnedFd(moved);
}

// A pipe with both ends above the standard streams; false when it could not
// be made.
bool MakePipe(OwnedFd *read_end, OwnedFd *write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  *read_end = AboveStandard(ends[0]);
  *write_end = AboveStandard(ends[1]);
  return *read_end && *write_end;
}

// The termination signals this process heeds, held off and read from a
// descriptor instead: they are forwarded to the workers, and the tool ends by
// one only once the workers have ended.
struct SignalWatch {
  sigset_t signals;
  OwnedFd fd;  // not open when the signals could not be watched; they then act at once
};

void Watch(SignalWatch *watch) {
  watch->signals = HeededTerminationSignals();
  sigprocmask(SIG_BLOCK, &watch->signals, nullptr);
  watch->fd.reset(signalfd(-1, &watch->signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!watch->fd) sigprocmask(SIG_UNBLOCK, &watch->signals, nullptr);
}

void StopWatching(SignalWatch *watch) {
  watch->fd.reset();
  sigprocmask(SIG_UNBLOCK, &watch->signals, nullptr);  // one pending is delivered now
}

// The signal that arrived, or 0.
int Arrived(const SignalWatch &watch) {
  if (!watch.fd) return 0;
  signalfd_siginfo info{};
  if (read(watch.fd.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

// Where a file of the command line stands.
enum class Status : uint8_t {
  kWaiting,     // nothing known of it yet
  kUnreadable,  // its error line is due
  kNoLines,     // read; nothing to write
  kLines,       // read; its lines come through its worker's lines pipe
  kNoLibrary,   // it needs the HDF4 library, which cannot be loaded: the run ends there
};

struct File {
  Status status = Status::kWaiting;
  bool needs_fresh = false;  // to be read by a worker that has read nothing before it
  bool ahead = false;        // a large file given out before its turn: never given from `next`
  bool looked_at = false;    // its path has been looked at ahead of its turn
  bool regular = false;      // and it is a regular file
  int worker = -1;           // whose lines pipe holds its lines
};

struct Worker {
  pid_t pid = -1;
  OwnedFd messages;     // reading end of what it says
  OwnedFd lines;        // reading end of the lines it sends
  OwnedFd assignments;  // writing end of the ranges it is given
  // Their reading end, the worker's, held open here as well: a range given
  // to a worker that has just died must not end the tool with SIGPIPE.
  OwnedFd assignments_read;
  WorkerView view;
  bool live = false;     // started and not reaped
  bool evicted = false;  // killed by the tool to make room: its files are no one's fault
  bool garbled = false;  // it said what only a worker gone wrong says
  bool read_in_range = false;
  int32_t range_size = 1;
  int lines_waiting = 0;   // files whose lines wait in its pipe
  int32_t last_sent = -1;  // the latest of those files
  char received[512 * sizeof(Message)];
  std::size_t held = 0;  // bytes of a message not yet whole
};

// The piece of lines being written, of the file whose turn it is.
struct Piece {
  char header[sizeof(FrameHeader)];
  std::size_t header_held = 0;
  uint64_t left = 0;          // bytes of lines still to write
  bool whole = false;         // all of the piece has arrived
  bool some_written = false;  // of the file's lines
};

struct Listing {
  char **paths = nullptr;
  int32_t count = 0;
  std::vector<File> files;
  int32_t head = 0;                     // the first file not done: its lines or error line are next
  int32_t next = 0;                     // the first file never given to a worker nor turned away
  int32_t looked = 0;                   // files before it have been looked at for their size
  std::map<int32_t, int32_t> returned;  // ranges given back by workers that ended: first, end
  std::vector<Worker> workers;
  int live = 0;
  int most_workers = 0;  // 0 until the first worker starts
  StartAttempts attempts;
  bool no_more_workers = false;  // starting one failed while others were running
  bool start_refused = false;    // the system refused a worker outright
  Piece piece;
  bool splice_works = true;  // standard output takes splice()
  SignalWatch watch;
  int interrupted = 0;
};

enum class Outcome {
  kGoOn,
  kDone,           // every file done: exit status 0
  kWriteFailed,    // exit status 1 after "Error writing standard output."
  kWithoutWorker,  // no worker can be started: the rest is listed in this process
  kNoLibrary,      // exit status 1 after "Error loading the HDF4 library."
};

// A path that is no regular file, once links are followed, is turned away
// before any worker is needed for it; the worker's probe decides the rest.
// `*size` is its size when it is one.
bool MayBeProductFile(const char *path, off_t *size) {
  struct stat about;
  if (stat(path, &about) != 0 || !S_ISREG(about.st_mode)) return false;
  *size = about.st_size;
  return true;
}

// Gives the files of `range` from `from` on back to the pool.
void GiveBack(Listing *l, Assignment range, int32_t from) {
  const int32_t first = std::max(from, range.first);
  if (first < range.end) l->returned[first] = range.end;
}

// What `w` was given and never accounted for goes back to the pool, from
// `from_in_hand` on in its first range.
void GiveBackAll(Listing *l, const Worker &w, int32_t from_in_hand) {
  for (int r = 0; r < w.view.ranges; ++r)
    GiveBack(l, w.view.given[r], r == 0 ? from_in_hand : w.view.given[r].first);
}

enum class Forked {
  kYes,
  kNotNow,  // the system has no process to spare at the moment
  kNo,
};

// Starts a worker in a free slot; `*slot` is where.
Forked ForkWorker(Listing *l, int *slot) {
  OwnedFd messages_read, messages_write, lines_read, lines_write, assignments_read,
      assignments_write;
  if (!MakePipe(&messages_read, &messages_write) || !MakePipe(&lines_read, &lines_write) ||
      !MakePipe(&assignments_read, &assignments_write))
    // Out of descriptors with workers running: as many as this process may
    // open, not a system that refuses workers.
    return (errno == EMFILE || errno == ENFILE) && l->live > 0 ? Forked::kNotNow : Forked::kNo;
  fcntl(lines_write.get(), F_SETPIPE_SZ, kLinesPipeSize);  // the default will do otherwise
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Nothing of the other workers may stay open here: the tool learns that
    // a worker ended when its pipes close.
    for (Worker &other : l->workers) {
      other.messages.reset();
      other.lines.reset();
      other.assignments.reset();
      other.assignments_read.reset();
    }
    messages_read.reset();
    lines_read.reset();
    assignments_write.reset();
    l->watch.fd.reset();
    BeWorker(l->paths, parent, {messages_write.get(), lines_write.get(), assignments_read.get()});
  }
  if (pid < 0) return errno == EAGAIN || errno == ENOMEM ? Forked::kNotNow : Forked::kNo;
  int free_slot = 0;
  while (free_slot < static_cast<int>(l->workers.size()) &&
         (l->workers[free_slot].live || l->workers[free_slot].lines))
    ++free_slot;
  if (free_slot == static_cast<int>(l->workers.size())) l->workers.emplace_back();
  Worker &w = l->workers[free_slot];
  w = Worker();
  w.pid = pid;
  w.live = true;
  w.messages = std::move(messages_read);
  w.lines = std::move(lines_read);
  w.assignments = std::move(assignments_write);
  w.assignments_read = std::move(assignments_read);
  fcntl(w.messages.get(), F_SETFL, O_NONBLOCK);
  fcntl(w.lines.get(), F_SETFL, O_NONBLOCK);
  ++l->live;
  *slot = free_slot;
  return Forked::kYes;
}

// Gives `range` to worker `slot`. A worker gone already gives it back when
// its end is learnt.
void GiveRange(Listing *l, int slot, Assignment range) {
  Worker &w = l->workers[slot];
  if (!Give(&w.view, range)) return;
  WriteAll(w.assignments.get(), reinterpret_cast<const char *>(&range), sizeof range);
}

// Starts a worker; -1 when none starts, and whether more may start later is
// noted for every choice after.
int StartWorker(Listing *l) {
  int slot = -1;
  switch (ForkWorker(l, &slot)) {
    case Forked::kYes:
      return slot;
    case Forked::kNotNow:
      if (l->live > 0) l->no_more_workers = true;  // as many as the system gives
      return -1;
    case Forked::kNo:
      l->start_refused = true;
      return -1;
  }
  return -1;
}

// Whether worker `w` can take a range from `first` on now.
bool CanTake(const Worker &w, int32_t first, bool needs_fresh) {
  if (!w.live || w.evicted || w.garbled || !w.assignments) return false;
  if (w.view.stage == Stage::kFailed || w.view.stage == Stage::kNoLibrary ||
      w.view.ranges == WorkerView::kMostRanges)
    return false;
  if (w.view.ranges > 0 && w.view.given[w.view.ranges - 1].end > first) return false;
  // The lines of an earlier file would queue behind later ones, which wait
  // for it: with its pipe full, the worker and the tool would wait on each other.
  if (w.lines_waiting > 0 && w.last_sent > first) return false;
  return !needs_fresh || w.view.fresh;
}

// A worker to give a range from `first` on: an idle one, else a new one
// while more may start, else the one with the least in hand; -1 when none
// can take it now.
int ChooseWorker(Listing *l, int32_t first, bool needs_fresh, bool given_back) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(l->workers.size()); ++i) {
    const Worker &w = l->workers[i];
    if (!CanTake(w, first, needs_fresh)) continue;
    if (best < 0 || w.view.ranges < l->workers[best].view.ranges) best = i;
  }
  if (best >= 0 && l->workers[best].view.ranges == 0) return best;
  if (l->most_workers == 0) l->most_workers = l->count - l->head > 1 ? WorkerCount() : 1;
  // A file given back must find a worker even when every running one holds
  // later files, whose lines may wait on it.
  const bool may_start = !l->no_more_workers && !l->start_refused &&
                         (l->live < l->most_workers || (given_back && best < 0));
  if (!may_start) return best;
  const int slot = StartWorker(l);
  return slot >= 0 ? slot : best;
}

// Whether files after the head may be given out. The lines pipes of workers
// that ended stay open while their lines wait for their turn; while the head
// is slow, workers that fail after reading others would leave one behind for
// every few files. At most as many as there are workers are kept: then only
// the head is given out until those lines are written.
bool MayReadAhead(const Listing &l) {
  int held = 0;
  for (const Worker &w : l.workers)
    if (!w.live && w.lines) ++held;
  return held < std::max(1, l.most_workers);
}

// How many files worker `slot` is given at once from `first` on. Each
// range costs a round of wake-ups between the tool and the worker, which
// on a long list of small granules is what the tool spends most on; with
// many files still ahead each worker takes a few at a time, near the end
// one at a time, so that no worker is left holding the last ones alone.
int32_t RangeSize(const Listing &l, int slot, int32_t first, int32_t end) {
  if (l.most_workers == 1) return end - first;  // as one would without the others
  const int32_t share = (l.count - first) / (kFilesAheadPerWorker * l.most_workers);
  return std::max(l.workers[slot].range_size, std::clamp(share, 1, kMostReadFiles));
}

// A worker that holds nothing, or a new one while more may start, for a
// large file `file` given before its turn; -1 when there is none.
int WorkerForLarge(Listing *l, int32_t file) {
  for (int i = 0; i < static_cast<int>(l->workers.size()); ++i) {
    const Worker &w = l->workers[i];
    if (w.view.ranges == 0 && CanTake(w, file, false)) return i;
  }
  if (l->no_more_workers || l->start_refused || l->live >= l->most_workers) return -1;
  return StartWorker(l);
}

// How many workers hold a large file given before its turn.
int WorkersOnLargeAhead(const Listing &l) {
  int n = 0;
  for (const Worker &w : l.workers)
    if (w.live && w.view.ranges > 0 && l.files[w.view.given[0].first].ahead) ++n;
  return n;
}

// Looks at the sizes of the files a little beyond the next one and gives
// a large one among them to a worker of its own, which reads it while the
// others read the files before it. Its lines wait in that worker's pipe
// for their turn like any other file's. At most half the workers are so
// taken: a worker that holds a later file takes no earlier one, and many
// large files would leave the files before them to one worker alone.
void GiveLargeAhead(Listing *l) {
  if (l->most_workers < 2) return;
  const int32_t until = std::min<int64_t>(
      l->count, int64_t{l->next} + int64_t{kLargeLookAheadPerWorker} * l->most_workers);
  for (l->looked = std::max(l->looked, l->next + 1); l->looked < until; ++l->looked) {
    const int32_t i = l->looked;
    File &f = l->files[i];
    off_t size = 0;
    f.looked_at = true;
    f.regular = MayBeProductFile(l->paths[i], &size);
    if (!f.regular || size < kLargeFile) continue;
    if (WorkersOnLargeAhead(*l) >= l->most_workers / 2) return;  // looked at again later
    const int slot = WorkerForLarge(l, i);
    if (slot < 0) return;  // looked at again when a worker is free
    f.ahead = true;
    GiveRange(l, slot, {i, i + 1});
  }
}

// Gives out what can be given now: the files given back first, then the
// ones never given, each to a worker that may read it.
void GiveOut(Listing *l) {
  for (;;) {
    const bool ahead = MayReadAhead(*l);
    // A large file given back before its turn waits for it.
    if (!l->returned.empty() && l->returned.begin()->first < l->next) {
      const auto [first, end] = *l->returned.begin();
      if (first != l->head && !ahead) return;
      const bool needs_fresh = l->files[first].needs_fresh;
      const int slot = ChooseWorker(l, first, needs_fresh, true);
      if (slot < 0) return;
      const Assignment range = {first,
                                first + std::min(end - first, RangeSize(*l, slot, first, end))};
      l->returned.erase(l->returned.begin());
      if (range.end < end) l->returned[range.end] = end;
      l->files[first].needs_fresh = false;
      GiveRange(l, slot, range);
      continue;
    }
    if (l->next >= l->count || (l->next != l->head && !ahead)) return;
    const int32_t first = l->next;
    const File &f = l->files[first];
    off_t size = 0;
    if (f.ahead) {
      // Given before its turn, or waiting among the files given back.
      ++l->next;
      continue;
    }
    if (f.looked_at ? !f.regular : !MayBeProductFile(l->paths[first], &size)) {
      l->files[first].status = Status::kUnreadable;
      ++l->next;
      continue;
    }
    const int slot = ChooseWorker(l, first, false, false);
    if (slot < 0) return;
    // A range ends before a large file given out ahead of it.
    int32_t end = first + std::min(l->count - first, RangeSize(*l, slot, first, l->count));
    for (int32_t i = first + 1; i < end; ++i)
      if (l->files[i].ahead) end = i;
    const Assignment range = {first, end};
    l->next = range.end;
    GiveRange(l, slot, range);
    if (ahead) GiveLargeAhead(l);
  }
}

// Whether file `i` is in the pool, given to no worker.
bool InPool(const Listing &l, int32_t i) {
  if (i >= l.next && !l.files[i].ahead) return true;
  auto after = l.returned.upper_bound(i);
  if (after == l.returned.begin()) return false;
  --after;
  return i < after->second;
}

// The worker has ended: learns how, and decides what becomes of its files.
void Reap(Listing *l, int slot) {
  Worker &w = l->workers[slot];
  w.messages.reset();
  w.assignments.reset();
  w.assignments_read.reset();
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(w.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  w.live = false;
  --l->live;
  // An end that could not be learnt is never read as a status.
  WorkerEnd end = WorkerEnd::kDied;
  if (waited == w.pid && !w.garbled && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    end = WorkerEnd::kStopped;
  if (l->interrupted != 0) end = WorkerEnd::kInterrupted;
  if (w.evicted) {
    for (int r = 0; r < w.view.ranges; ++r)
      GiveBack(l, w.view.given[r], r == 0 && w.view.in_hand >= 0 ? w.view.in_hand : 0);
  } else {
    switch (Decide(end, w.view)) {
      case NextStep::kNothingLost:
      case NextStep::kEndLikeWorker:
      case NextStep::kWriteError:
        break;
      case NextStep::kNoLibrary:
        l->files[w.view.in_hand].status = Status::kNoLibrary;
        GiveBackAll(l, w, w.view.in_hand + 1);
        break;
      case NextStep::kReportAndGoOn:
        l->files[w.view.in_hand].status = Status::kUnreadable;
        GiveBackAll(l, w, w.view.in_hand + 1);
        break;
      case NextStep::kReadAgain:
        GiveBackAll(l, w, w.view.in_hand);
        l->files[w.view.in_hand].needs_fresh = true;
        break;
      case NextStep::kStartAgain:
        for (int r = 0; r < w.view.ranges; ++r) GiveBack(l, w.view.given[r], 0);
        // With others running, as many as the system gives. With none, the
        // next is started only after a pause, and counted: one that cannot be
        // set up would otherwise be started again and again at once.
        l->no_more_workers = true;
        break;
    }
  }
  // Its lines pipe stays open while lines of its files wait there.
  if (w.lines_waiting == 0) w.lines.reset();
}

// Acts on the whole messages worker `slot` has sent. What a worker gone wrong
// says can no longer be trusted: it is taken for dead.
void Handle(Listing *l, int slot) {
  Worker &w = l->workers[slot];
  std::size_t used = 0;
  for (; w.held - used >= sizeof(Message); used += sizeof(Message)) {
    Message message;
    std::memcpy(&message, w.received + used, sizeof message);
    // What an evicted worker says after its lines pipe was closed would mark
    // files read whose lines are gone: its files are given back as they stood.
    if (w.garbled || w.evicted) continue;
    const int ranges_before = w.view.ranges;
    if (!Follow(message, &w.view)) {
      w.garbled = true;
      kill(w.pid, SIGKILL);
      continue;
    }
    switch (static_cast<Event>(message.event)) {
      case Event::kStarted:
        l->attempts = StartAttempts();  // a worker did start
        break;
      case Event::kRejected:
        l->files[message.file].status = Status::kUnreadable;
        break;
      case Event::kRead:
        l->files[message.file].status = Status::kLines;
        l->files[message.file].worker = slot;
        ++w.lines_waiting;
        w.last_sent = message.file;
        w.read_in_range = true;
        break;
      case Event::kNoLines:
        l->files[message.file].status = Status::kNoLines;
        w.read_in_range = true;
        break;
      case Event::kFailed:
      case Event::kNoLibrary:
        w.read_in_range = true;
        break;
    }
    if (w.view.ranges < ranges_before) {
      // A run of files all turned away costs the next run little: it grows.
      w.range_size = w.read_in_range ? 1 : std::min(kLongestRange, 2 * w.range_size);
      w.read_in_range = false;
    }
  }
  w.held -= used;
  std::memmove(w.received, w.received + used, w.held);
}

// Reads what worker `slot` has said; reaps it once it has closed its end.
void Drain(Listing *l, int slot) {
  Worker &w = l->workers[slot];
  for (;;) {
    const ssize_t n = read(w.messages.get(), w.received + w.held, sizeof w.received - w.held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      Reap(l, slot);
      return;
    }
    const bool all_there = static_cast<std::size_t>(n) < sizeof w.received - w.held;
    w.held += static_cast<std::size_t>(n);
    Handle(l, slot);
    // A read that did not fill the room took all there was; poll tells of
    // more, and of the end.
    if (all_there) return;
  }
}

// Moves up to `length` bytes of lines, all of them waiting in `from`, to
// standard output; returns how many, or -1 when the output failed.
ssize_t MoveLines(int from, uint64_t length, bool *splice_works) {
  while (*splice_works) {
    const ssize_t n = splice(from, nullptr, STDOUT_FILENO, nullptr,
                             static_cast<std::size_t>(length), SPLICE_F_MOVE);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // A standard output its opener left non-blocking is full, not broken:
      // wait until it takes more.
      pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
      poll(&writable, 1, -1);
      continue;
    }
    // A terminal or a file opened to append refuses splice; whatever else
    // it refused (ENOMEM under memory pressure), write() says whether the
    // output itself failed.
    *splice_works = false;
  }
  char buffer[64 * 1024];
  const ssize_t n =
      read(from, buffer, static_cast<std::size_t>(std::min<uint64_t>(length, sizeof buffer)));
  if (n <= 0) return 0;
  return WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n)) ? n : -1;
}

enum class Lines {
  kMoved,     // some moved; there may be more
  kWaiting,   // nothing there yet
  kFileDone,  // all of the file's lines are written
  kCut,       // the lines ended before their last piece
  kOutputFailed,
};

// Writes what has arrived of the lines of the file whose turn it is.
Lines WriteTurn(Listing *l) {
  Worker &w = l->workers[l->files[l->head].worker];
  Piece &p = l->piece;
  if (!w.lines) return Lines::kCut;
  if (p.left == 0) {
    const ssize_t n =
        read(w.lines.get(), p.header + p.header_held, sizeof p.header - p.header_held);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Lines::kWaiting : Lines::kCut;
    if (n == 0) return Lines::kCut;
    p.header_held += static_cast<std::size_t>(n);
    if (p.header_held < sizeof p.header) return Lines::kMoved;
    FrameHeader header;
    std::memcpy(&header, p.header, sizeof header);
    p.header_held = 0;
    if (header.file != l->head) {
      // Only a worker gone wrong sends the lines of another file now.
      w.garbled = true;
      if (w.live) kill(w.pid, SIGKILL);
      return Lines::kCut;
    }
    if (header.length == 0) return Lines::kFileDone;
    p.left = header.length;
    p.whole = false;
  }
  int waiting = 0;
  if (ioctl(w.lines.get(), FIONREAD, &waiting) != 0) return Lines::kCut;
  if (!p.whole && static_cast<uint64_t>(waiting) < p.left) {
    // A piece goes out only once all of it has arrived: a worker killed
    // halfway through one leaves no part of a line in the output.
    pollfd readable = {w.lines.get(), POLLIN, 0};
    if (poll(&readable, 1, 0) != 1 || (readable.revents & POLLHUP) == 0) return Lines::kWaiting;
    // The worker may have sent the rest and ended since the count was taken:
    // once it is gone, what the pipe holds is all there will be.
    if (ioctl(w.lines.get(), FIONREAD, &waiting) != 0 || static_cast<uint64_t>(waiting) < p.left)
      return Lines::kCut;
  }
  p.whole = true;
  const ssize_t moved = MoveLines(
      w.lines.get(), std::min<uint64_t>(p.left, static_cast<uint64_t>(waiting)), &l->splice_works);
  if (moved < 0) return Lines::kOutputFailed;
  p.left -= static_cast<uint64_t>(moved);
  if (moved > 0) p.some_written = true;
  return Lines::kMoved;
}

// Whether a piece of lines is half written: the output must not end there.
bool InPiece(const Listing &l) { return l.piece.left > 0 || l.piece.header_held > 0; }

// One file whose lines waited in `w`'s pipe is done with them.
void LinesTaken(Worker *w) {
  if (--w->lines_waiting == 0 && !w->live) w->lines.reset();
}

// The files from the head on whose lines wait in worker `owner`'s pipe go
// back to the pool, and the pipe is closed.
void ReadAgainLinesOf(Listing *l, int owner) {
  Worker &w = l->workers[owner];
  for (int32_t i = l->head; i < l->count && w.lines_waiting > 0; ++i) {
    if (l->files[i].worker != owner || l->files[i].status != Status::kLines) continue;
    const bool ahead = l->files[i].ahead;
    l->files[i] = File();
    l->files[i].ahead = ahead;
    l->returned[i] = i + 1;
    --w.lines_waiting;
  }
  w.lines.reset();
}

// The lines in the pipe of the turn's worker ended early. None of the
// turn's lines written: it is read again, as are the later files whose lines
// waited in the same pipe.
Outcome LinesCut(Listing *l) {
  if (DecideCutLines(l->piece.some_written) == NextStep::kWriteError) return Outcome::kWriteFailed;
  ReadAgainLinesOf(l, l->files[l->head].worker);
  l->piece = Piece();
  return Outcome::kGoOn;
}

// Writes every error line and every file's lines whose turn has come.
Outcome Advance(Listing *l) {
  while (l->head < l->count) {
    File &f = l->files[l->head];
    switch (f.status) {
      case Status::kUnreadable:
        ReportUnreadable(l->paths[l->head]);
        break;
      case Status::kNoLines:
        break;
      case Status::kNoLibrary:
        return Outcome::kNoLibrary;
      case Status::kLines:
        switch (WriteTurn(l)) {
          case Lines::kMoved:
            // Between two pieces: where a termination signal takes effect.
            if (!InPiece(*l) && l->interrupted == 0) l->interrupted = Arrived(l->watch);
            if (l->interrupted != 0 && !InPiece(*l)) return Outcome::kGoOn;
            continue;
          case Lines::kWaiting:
            return Outcome::kGoOn;
          case Lines::kFileDone:
            LinesTaken(&l->workers[f.worker]);
            break;
          case Lines::kOutputFailed:
            return Outcome::kWriteFailed;
          case Lines::kCut:
            return LinesCut(l);
        }
        break;
      case Status::kWaiting:
        return Outcome::kGoOn;
    }
    l->piece = Piece();
    ++l->head;
  }
  return Outcome::kDone;
}

// Waits for every worker still running to end.
void WaitForWorkers(Listing *l) {
  for (Worker &w : l->workers) {
    if (!w.live) continue;
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    w.live = false;
    --l->live;
  }
}

// Ends every worker by `signal_number` and waits for it.
void StopWorkers(Listing *l, int signal_number) {
  for (Worker &w : l->workers)
    if (w.live) kill(w.pid, signal_number);
  WaitForWorkers(l);
}

// The file whose turn it is waits for a worker, and none could take it.
// With no worker running, starting one is tried again after a pause, and
// the rest is left to this process when that fails; with workers running,
// each of which holds only later files whose lines may wait on this one,
// one of them makes room.
Outcome MakeRoom(Listing *l) {
  if (l->live == 0) {
    if (l->start_refused || !TryAgain(&l->attempts)) return Outcome::kWithoutWorker;
    l->no_more_workers = false;
    return Outcome::kGoOn;
  }
  for (const Worker &w : l->workers)
    if (w.live && w.evicted) return Outcome::kGoOn;  // room is being made
  for (int slot = 0; slot < static_cast<int>(l->workers.size()); ++slot) {
    Worker &w = l->workers[slot];
    if (!w.live) continue;
    w.evicted = true;
    kill(w.pid, SIGKILL);
    // The lines in its pipe are of files after the head, none of them
    // written yet, the last perhaps only in part.
    ReadAgainLinesOf(l, slot);
    break;
  }
  l->no_more_workers = false;
  return Outcome::kGoOn;
}

// Waits for what the workers say or send, or a signal.
void Wait(Listing *l) {
  std::vector<pollfd> fds;
  std::vector<int> slots;
  if (l->watch.fd && !InPiece(*l)) {
    fds.push_back({l->watch.fd.get(), POLLIN, 0});
    slots.push_back(-1);
  }
  for (int i = 0; i < static_cast<int>(l->workers.size()); ++i)
    if (l->workers[i].live && l->workers[i].messages) {
      fds.push_back({l->workers[i].messages.get(), POLLIN, 0});
      slots.push_back(i);
    }
  if (l->head < l->count && l->files[l->head].status == Status::kLines &&
      l->workers[l->files[l->head].worker].lines) {
    fds.push_back({l->workers[l->files[l->head].worker].lines.get(), POLLIN, 0});
    slots.push_back(-2);
  }
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), -1) < 0) return;  // EINTR, or a transient lack of memory
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (slots[i] == -1) {
      if (const int s = Arrived(l->watch)) l->interrupted = s;
    } else if (slots[i] >= 0 && l->workers[slots[i]].live) {
      Drain(l, slots[i]);
    }
  }
}

int Finish(Listing *l, Outcome outcome) {
  switch (outcome) {
    case Outcome::kWriteFailed:
      StopWorkers(l, SIGKILL);
      ReportWriteFailure();
      return 1;
    case Outcome::kNoLibrary:
      StopWorkers(l, SIGKILL);
      ReportNoLibrary();
      return 1;
    case Outcome::kWithoutWorker:
      StopWorkers(l, SIGKILL);
      StopWatching(&l->watch);
      return ListFilesHereFrom(l->paths, l->head, l->count);
    case Outcome::kDone:
    case Outcome::kGoOn:
      break;
  }
  // No more files for anyone: each worker ends once it has none.
  for (Worker &w : l->workers) w.assignments.reset();
  WaitForWorkers(l);
  return 0;
}

}  // namespace

int ListFiles(char **paths, int count) {
  Listing l;
  l.paths = paths;
  l.count = count;
  l.files.resize(static_cast<std::size_t>(count));
  Watch(&l.watch);
  for (;;) {
    // Between two pieces of lines: the output ends with a whole line.
    if (l.interrupted != 0 && !InPiece(l)) {
      StopWorkers(&l, l.interrupted);
      DieOf(l.interrupted);
    }
    Outcome outcome = Advance(&l);
    if (outcome == Outcome::kGoOn && l.interrupted != 0 && !InPiece(l)) continue;
    if (outcome == Outcome::kGoOn) {
      GiveOut(&l);
      // With nothing left to give, a worker that holds nothing ends.
      if (l.returned.empty() && l.next >= l.count)
        for (Worker &w : l.workers)
          if (w.view.ranges == 0) w.assignments.reset();
      outcome = Advance(&l);
    }
    if (outcome == Outcome::kGoOn && l.files[l.head].status == Status::kWaiting &&
        InPool(l, l.head)) {
      outcome = MakeRoom(&l);
      if (outcome == Outcome::kGoOn && l.live == 0) continue;
    }
    if (outcome != Outcome::kGoOn) return Finish(&l, outcome);
    Wait(&l);
  }
}
