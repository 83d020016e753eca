// The runner of a listing's plan (schedule.h) on POSIX systems: worker
// processes started with fork, their pipes, the wait for what they say or
// send, the turn's lines moved to standard output, their ends learnt with
// waitpid, the termination signals read from a descriptor. It decides
// nothing: the plan says what to do, and is told what happened.
#include "worker/processes_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "system/child_posix.h"
#include "system/file_looks.h"
#include "system/owned_fd.h"
#include "system/pause.h"
#include "system/signal_watch.h"
#include "system/termination_signals.h"
#include "system/whole_io.h"
#include "worker/error_lines.h"
#include "worker/frames.h"
#include "worker/list_files.h"
#include "worker/schedule.h"
#include "worker/turn_writer.h"
#include "worker/worker_count.h"
#include "worker/worker_side.h"

namespace emberly::worker {

namespace {

// Where a worker's lines wait for their turn: room for many granules' lines,
// so that a worker seldom waits on the tool.
constexpr int kLinesPipeSize = 1 << 20;

// Moves a descriptor to 3 or above, away from the standard streams.
system::OwnedFd AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return system::OwnedFd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return system::OwnedFd(moved);
}

// A pipe with both ends above the standard streams; false when it could not
// be made.
bool MakePipe(system::OwnedFd *read_end, system::OwnedFd *write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  *read_end = AboveStandard(ends[0]);
  *write_end = AboveStandard(ends[1]);
  return *read_end && *write_end;
}

// One worker process and the tool's ends of its pipes.
struct Process {
  pid_t pid = -1;
  system::OwnedFd messages;     // reading end of what it says
  system::OwnedFd lines;        // reading end of the lines it sends
  system::OwnedFd assignments;  // writing end of the ranges it is given
  // Their reading end, the worker's, held open here as well: a range given
  // to a worker that has just died must not end the tool with SIGPIPE.
  system::OwnedFd assignments_read;
  char received[512 * kMessageSize];
  std::size_t held = 0;  // bytes of a message not yet whole
};

struct Runner {
  char **paths = nullptr;
  Schedule plan;
  std::vector<Process> processes;  // by the plan's slots
  TurnWriter turn;
  system::SignalWatch watch;
  system::FileLooks looks;
  std::vector<system::FileLook> looked;  // room for the answers
};

void Tell(Runner *r, Happening::What what, int worker = -1) {
  Happening h;
  h.what = what;
  h.worker = worker;
  Tell(&r->plan, h);
}

// Tells the plan of the looks at files answered so far; whether there were
// any.
bool TellLooks(Runner *r) {
  r->looked.clear();
  system::TakeFileLooks(&r->looks, &r->looked);
  for (const system::FileLook &look : r->looked) {
    Happening h;
    h.what = Happening::What::kLooked;
    h.file = look.file;
    h.regular = look.regular;
    h.size = look.size;
    Tell(&r->plan, h);
  }
  return !r->looked.empty();
}

// Tells the plan of a termination signal that has come, if one has: before
// the end of a worker or a cut in its lines is told, so that a signal that
// reached the worker too is what decides.
void NoticeSignal(Runner *r) {
  if (const int s = Arrived(r->watch)) {
    Happening h;
    h.what = Happening::What::kSignal;
    h.number = s;
    Tell(&r->plan, h);
  }
}

// Starts a worker in slot `slot`.
void StartWorker(Runner *r, int slot) {
  if (static_cast<int>(r->processes.size()) <= slot) r->processes.resize(slot + 1);
  system::OwnedFd messages_read, messages_write, lines_read, lines_write, assignments_read,
      assignments_write;
  if (!MakePipe(&messages_read, &messages_write) || !MakePipe(&lines_read, &lines_write) ||
      !MakePipe(&assignments_read, &assignments_write)) {
    // Out of descriptors with workers running: as many as this process may
    // open, not a system that refuses workers.
    Tell(r, (errno == EMFILE || errno == ENFILE) && r->plan.live > 0
                ? Happening::What::kStartFailedNow
                : Happening::What::kStartRefused);
    return;
  }
  fcntl(lines_write.get(), F_SETPIPE_SZ, kLinesPipeSize);  // the default will do otherwise
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Nothing of the other workers may stay open here: the tool learns that
    // a worker ended when its pipes close.
    for (Process &other : r->processes) {
      other.messages.reset();
      other.lines.reset();
      other.assignments.reset();
      other.assignments_read.reset();
    }
    messages_read.reset();
    lines_read.reset();
    assignments_write.reset();
    r->watch.fd.reset();
    system::DropFileLooksInChild(&r->looks);
    BeWorker(r->paths, parent, {messages_write.get(), lines_write.get(), assignments_read.get()});
  }
  if (pid < 0) {
    Tell(r, errno == EAGAIN || errno == ENOMEM ? Happening::What::kStartFailedNow
                                               : Happening::What::kStartRefused);
    return;
  }
  Process &p = r->processes[slot];
  p = Process();
  p.pid = pid;
  p.messages = std::move(messages_read);
  p.lines = std::move(lines_read);
  p.assignments = std::move(assignments_write);
  p.assignments_read = std::move(assignments_read);
  fcntl(p.messages.get(), F_SETFL, O_NONBLOCK);
  fcntl(p.lines.get(), F_SETFL, O_NONBLOCK);
  Tell(r, Happening::What::kLaunched, slot);
}

// The worker in `slot` has closed its end: learns how it ended.
void Reap(Runner *r, int slot) {
  Process &p = r->processes[slot];
  p.messages.reset();
  p.assignments.reset();
  p.assignments_read.reset();
  int status = 0;
  const bool waited = system::WaitForChild(p.pid, &status);
  p.pid = -1;
  NoticeSignal(r);
  Happening h;
  h.what = Happening::What::kEnded;
  h.worker = slot;
  h.end = EndOfWorker(waited, status);
  Tell(&r->plan, h);
}

// Reads what the worker in `slot` has said; reaps it once it has closed its
// end.
void Drain(Runner *r, int slot) {
  Process &p = r->processes[slot];
  for (;;) {
    const ssize_t n =
        system::ReadOnce(p.messages.get(), p.received + p.held, sizeof p.received - p.held);
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      Reap(r, slot);
      return;
    }
    const bool all_there = static_cast<std::size_t>(n) < sizeof p.received - p.held;
    p.held += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; p.held - used >= kMessageSize; used += kMessageSize) {
      Happening h;
      h.what = Happening::What::kSaid;
      h.worker = slot;
      h.message = TakeMessage(p.received + used);
      Tell(&r->plan, h);
    }
    p.held -= used;
    std::memmove(p.received, p.received + used, p.held);
    // A read that did not fill the room took all there was; poll tells of
    // more, and of the end.
    if (all_there) return;
  }
}

// Waits for what the workers say or send, or a signal.
void Wait(Runner *r) {
  std::vector<pollfd> fds;
  std::vector<int> slots;
  if (r->watch.fd) {
    fds.push_back({r->watch.fd.get(), POLLIN, 0});
    slots.push_back(-1);
  }
  for (int i = 0; i < static_cast<int>(r->processes.size()); ++i)
    if (r->processes[i].messages) {
      fds.push_back({r->processes[i].messages.get(), POLLIN, 0});
      slots.push_back(i);
    }
  const int turn = TurnWorker(r->plan);
  if (turn >= 0) {
    fds.push_back({r->processes[turn].lines.get(), POLLIN, 0});
    slots.push_back(-2);
  }
  // The looks asked for go out together; any answered already are told first.
  const int looks = system::SendFileLooks(&r->looks);
  if (TellLooks(r)) return;
  if (looks >= 0) {
    fds.push_back({looks, POLLIN, 0});
    slots.push_back(-3);
  }
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), -1) < 0) return;  // EINTR, or a transient lack of memory
  // A signal first: it decides over whatever else came with it.
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (slots[i] == -1 && fds[i].revents != 0) NoticeSignal(r);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (slots[i] == -3) {
      TellLooks(r);
    } else if (slots[i] == -2) {
      Tell(r, Happening::What::kLinesReadable);
    } else if (slots[i] >= 0 && r->processes[slots[i]].messages) {
      Drain(r, slots[i]);
    }
  }
}

// Writes what has arrived whole of file `file`'s lines in `slot`'s pipe.
void WriteLines(Runner *r, int slot, int32_t file) {
  const TurnWrite written =
      WriteTurnPiece(&r->turn, r->processes[slot].lines.get(), STDOUT_FILENO, file);
  using What = Happening::What;
  What what = What::kLinesWritten;
  switch (written) {
    case TurnWrite::kWritten:
      // Between two pieces: where a termination signal takes effect.
      NoticeSignal(r);
      what = What::kLinesWritten;
      break;
    case TurnWrite::kNothingWhole:
      what = What::kLinesWaiting;
      break;
    case TurnWrite::kDone:
      what = What::kLinesDone;
      break;
    case TurnWrite::kCut:
      NoticeSignal(r);
      what = What::kLinesCut;
      break;
    case TurnWrite::kGarbled:
      what = What::kLinesGarbled;
      break;
    case TurnWrite::kOutputFailed:
      // A terminal hung up refuses the write and sends SIGHUP: the signal
      // decides, as for any program it reaches.
      NoticeSignal(r);
      what = What::kOutputFailed;
      break;
  }
  if (written != TurnWrite::kWritten && written != TurnWrite::kNothingWhole)
    ResetTurnWriter(&r->turn);
  Tell(r, what);
}

void Kill(Runner *r, int slot) {
  if (r->processes[slot].pid > 0) kill(r->processes[slot].pid, SIGKILL);
}

// Ends every worker still running and waits for it.
void StopWorkers(Runner *r) {
  for (Process &p : r->processes)
    if (p.pid > 0) kill(p.pid, SIGKILL);
  for (Process &p : r->processes) {
    if (p.pid <= 0) continue;
    int status = 0;
    system::WaitForChild(p.pid, &status);
    p.pid = -1;
  }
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
      StopWatching(&r->watch);
      return ListFilesHereFrom(r->paths, a.file, r->plan.count);
    case Ending::kSignal:
      StopWorkers(r);
      system::DieOf(a.number);
    case Ending::kDone:
      break;
  }
  // No more files for anyone: each worker ends once it has none.
  for (Process &p : r->processes) p.assignments.reset();
  for (Process &p : r->processes) {
    if (p.pid <= 0) continue;
    int status = 0;
    system::WaitForChild(p.pid, &status);
    p.pid = -1;
  }
  return 0;
}

}  // namespace

WorkerEnd EndOfWorker(bool waited, int status) {
  if (!waited) return WorkerEnd::kDied;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? WorkerEnd::kStopped : WorkerEnd::kDied;
  if (!WIFSIGNALED(status)) return WorkerEnd::kDied;
  switch (WTERMSIG(status)) {
    // What the library, or a file's CPU time used up, can end a worker with.
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGSYS:
    case SIGTRAP:
    case SIGXCPU:
    case SIGXFSZ:
      return WorkerEnd::kDied;
    default:
      return WorkerEnd::kKilled;
  }
}

int ListFiles(char **paths, int count) {
  Runner r;
  r.paths = paths;
  r.plan = StartSchedule(count);
  Watch(&r.watch);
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
      case Action::What::kLookAt:
        system::AskFileLook(&r.looks, paths[a.file], a.file);
        TellLooks(&r);
        break;
      case Action::What::kGive: {
        char range[kAssignmentSize];
        PutAssignment(a.range, range);
        // A worker gone already gives it back when its end is learnt.
        system::WriteAll(r.processes[a.worker].assignments.get(), range, sizeof range);
        break;
      }
      case Action::What::kEndAssignments:
        r.processes[a.worker].assignments.reset();
        break;
      case Action::What::kKill:
        Kill(&r, a.worker);
        break;
      case Action::What::kEvict:
        Kill(&r, a.worker);
        r.processes[a.worker].lines.reset();
        break;
      case Action::What::kCloseLines:
        r.processes[a.worker].lines.reset();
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
      case Action::What::kFinish:
        return Finish(&r, a);
    }
  }
}

}  // namespace emberly::worker
