// The tool's plan of a listing: which worker reads which files, what becomes
// of a file when its worker ends, and in what order the lines and the error
// lines go out. It makes no system call and holds no descriptor: the runner
// (processes_posix.cpp) tells it what happened (Tell) and does what it
// answers (NextAction), so that every decision can be driven event by event.
//
// Damaged granules can crash the HDF4 library, leave it failing on the next
// good file, or make it loop; the files are therefore read by workers, as
// many as the tool may use CPUs. A worker stops after a file that fails in
// the library; what follows is decided from how it ended and where its file
// in hand stood (protocol.h): only a fresh worker's failure gives the file
// its error line, and a file that fails or kills the worker after others is
// read again by a fresh worker first. A path that is no regular file costs
// no worker.
//
// Every line and error line is written by the tool, each file's in its turn:
// the lines of a file wait in its worker's lines pipe, which bounds what a
// worker holds ahead of its turn, until every file before it is done. A
// worker whose pipe holds a later file's lines takes no earlier file: those
// lines would wait for it, and the worker and the tool for each other.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "worker/protocol.h"

namespace emberly::worker {

// Where a file of the command line stands.
enum class FileStatus : uint8_t {
  kWaiting,     // nothing known of it yet
  kUnreadable,  // its error line is due
  kNoLines,     // read; nothing to write
  kLines,       // read; its lines come through its worker's lines pipe
  kNoLibrary,   // it needs the HDF4 library, which cannot be loaded: the run ends there
};

struct ScheduledFile {
  FileStatus status = FileStatus::kWaiting;
  bool needs_fresh = false;  // to be read by a worker that has read nothing before it
  bool ahead = false;        // a large file given out before its turn: never given from `next`
  bool looking = false;      // its path is being looked at
  bool looked_at = false;    // its path has been looked at
  bool regular = false;      // and it is a regular file
  bool large = false;        // of kLargeFile bytes or more
  uint8_t killed_on = 0;     // workers killed from outside while it was in their hands
  int worker = -1;           // whose lines pipe holds its lines
};

struct ScheduledWorker {
  WorkerView view;
  bool live = false;              // started and not known to have ended
  bool assignments_open = false;  // it can still be given ranges
  bool lines_open = false;        // its lines pipe is held
  bool evicted = false;           // killed by the tool to make room: its files are no one's fault
  bool garbled = false;           // it said what only a worker gone wrong says
  bool read_in_range = false;
  int32_t range_size = 1;
  int lines_waiting = 0;   // files whose lines wait in its pipe
  int32_t last_sent = -1;  // the latest of those files
};

// How the listing ends.
enum class Ending {
  kDone,           // every file done: exit status 0
  kWriteFailed,    // "Error writing standard output.", exit status 1
  kNoLibrary,      // "Error loading the HDF4 library.", exit status 1
  kLinesLost,      // a worker was killed with its file's lines partly written: exit status 1
  kWithoutWorker,  // no worker can be started: the files from `file` on are listed here
  kSignal,         // ended by `number`, as a termination signal asked
};

// What the runner tells the plan.
struct Happening {
  enum class What {
    kCpus,            // `number`: the CPUs the workers may use, as asked
    kLaunched,        // worker `worker` started, as asked
    kStartFailedNow,  // it could not: the system has no process or descriptor to spare now
    kStartRefused,    // it could not: the system refuses workers
    kLooked,          // file `file` looked at, as asked: `regular`, `size` bytes
    kSaid,            // worker `worker` sent `message`
    kEnded,           // worker `worker` ended: `end`
    kLinesWritten,    // a piece of the head file's lines went out, as asked
    kLinesWaiting,    // none of them has arrived whole
    kLinesReadable,   // the head's lines pipe holds more, or has ended
    kLinesDone,       // the last of them went out
    kLinesCut,        // they ended before their last piece
    kLinesGarbled,    // the pipe held what its worker had no business sending
    kOutputFailed,    // standard output refused a write
    kSignal,          // termination signal `number` arrived
  } what;
  int worker = -1;
  int32_t file = -1;
  Message message{};
  WorkerEnd end = WorkerEnd::kDied;
  bool regular = false;
  int64_t size = 0;
  int number = 0;
};

// What the plan asks the runner to do next.
struct Action {
  enum class What {
    kNone,            // (within the plan only)
    kWait,            // until something happens: a message, a worker's end, the turn's lines
    kCountCpus,       // answered by kCpus
    kStartWorker,     // in slot `worker`; answered by kLaunched or a failure
    kLookAt,          // file `file`; answered by kLooked, at once or later: several
                      // looks may be outstanding
    kGive,            // `range` to `worker`
    kEndAssignments,  // `worker` is given nothing more: it ends once done
    kKill,            // `worker`, which went wrong
    kEvict,           // `worker`, killed and its lines pipe closed, to make room
    kCloseLines,      // `worker`'s lines pipe: nothing more is wanted from it
    kWriteError,      // file `file`'s error line
    kWriteLines,      // what has arrived whole of file `file`'s lines in `worker`'s pipe;
                      // answered by one of the kLines happenings or kOutputFailed
    kPause,           // `number` milliseconds
    kFinish,          // the end: `ending`
  } what = What::kNone;
  int worker = -1;
  int32_t file = -1;
  Assignment range{};
  Ending ending = Ending::kDone;
  int number = 0;
};

struct Schedule {
  int32_t count = 0;
  std::vector<ScheduledFile> files;
  int32_t head = 0;                     // the first file not done: its lines or error line are next
  int32_t next = 0;                     // the first file never given to a worker nor turned away
  int32_t looked = 0;                   // files before it have been looked at for a large one
  std::map<int32_t, int32_t> returned;  // ranges given back by workers that ended: first, end
  std::vector<ScheduledWorker> workers;  // by slot
  int live = 0;
  int most_workers = 0;          // 0 until the CPUs are counted
  bool no_more_workers = false;  // starting one failed while others were running
  bool start_refused = false;    // the system refused a worker outright
  int failed_starts = 0;         // in a row, with no worker running
  long start_pause_ms = 0;       // before the next attempt
  bool looking_ahead = false;    // for a large file, after a range given from `next`
  bool some_written = false;     // of the head file's lines
  bool turn_waiting = false;     // the head's lines pipe held nothing whole when last asked
  Action::What awaiting = Action::What::kNone;  // the answer the runner owes
  int interrupted = 0;                          // the termination signal that came
  bool finishing = false;
  Ending ending = Ending::kDone;
  std::vector<Action> queued;  // due at once, before anything else
};

// The plan of a listing of `count` files.
Schedule StartSchedule(int32_t count);

// Tells the plan what happened.
void Tell(Schedule *schedule, const Happening &happening);

// What to do next. An action that asks a question (kCountCpus, kStartWorker,
// kWriteLines) is answered by Tell before the next call; a kLookAt may be
// answered at any time after it.
Action NextAction(Schedule *schedule);

// The worker whose lines pipe the runner waits on while it waits, for the
// head file's lines; -1 when none.
int TurnWorker(const Schedule &schedule);

}  // namespace emberly::worker
