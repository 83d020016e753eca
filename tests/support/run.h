// Runs the built emberly binary and collects what it wrote and how it ended,
// also as a hostile parent process would start it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace run {

enum class Stdout {
  kCapture,  // a pipe read to the end
  kDevFull,  // /dev/full: every write fails with ENOSPC
  kClosed,   // descriptor 1 not open at all
  kHangUp,   // a pipe whose reading end is closed before the tool starts
};

// Whom Options::signal is sent to.
enum class Target {
  kTool,    // the tool alone, as `timeout` and batch systems send it
  kGroup,   // the tool's process group, as a terminal sends Ctrl-C
  kWorker,  // the tool's worker process alone
};

struct Options {
  Stdout out = Stdout::kCapture;
  int timeout_seconds = 60;  // the tool is killed after it: a guard against hangs only
  bool close_stdin = false;
  bool close_stderr = false;         // Result::err then stays empty
  bool nonblocking_stdout = false;   // O_NONBLOCK on the output pipe, as node.js leaves it
  bool slow_reader = false;          // reads the output a little at a time, with pauses
  std::vector<int> ignored_signals;  // SIG_IGN when the tool starts, as some parents leave them
  std::vector<int> blocked_signals;  // blocked when the tool starts, as some parents leave them
  // Sent once `signal_after_bytes` of output have been read, while the tool
  // is blocked in the middle of writing a chunk (the reader pauses around it).
  int signal = 0;
  std::size_t signal_after_bytes = 1;
  // Counts and holds up standard error instead: the signal is sent while the
  // tool is blocked writing error lines.
  bool signal_on_stderr = false;
  Target signal_target = Target::kTool;
  // The tool may use only the first `cpus` of the CPUs this process may use,
  // as `taskset` would leave it; 0: all of them.
  int cpus = 0;
  std::function<void()> before_exec;  // runs in the child, e.g. to drop privileges
  // Runs on a thread of its own once the tool has started, while its output
  // is read, given the tool's process and how many bytes of its standard
  // output have been read so far: to act on the tool and its workers as a
  // test needs. It must return by itself; the tool's end is waited for after
  // it has.
  std::function<void(pid_t tool, const std::atomic<std::size_t> &out_read)> meanwhile;
};

struct Result {
  std::string out;
  std::string err;
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
  long max_rss_kib = 0;  // peak resident memory of the process
  bool signal_sent = false;
};

Result Run(const std::string &binary, const std::vector<std::string> &args, const Options &options);

// Runs `binary` with `args`; gives up (killing it) after `timeout_seconds`.
Result Run(const std::string &binary, const std::vector<std::string> &args,
           Stdout out = Stdout::kCapture, int timeout_seconds = 60);

// Starts `binary` on `path` with its standard output into a pipe that nobody
// reads, and waits (30 s at most) for the first bytes there: given a file of
// far more lines than a pipe holds, the tool's worker is then blocked writing.
// Returns whether they came; `*tool` is the tool's process and `*reading_end`
// the pipe's, for the caller to close.
bool StartBlockedWriting(const std::string &binary, const std::string &path, pid_t *tool,
                         int *reading_end);

// Leaves this process only the first `cpus` of the CPUs it may use.
void KeepCpus(int cpus);

// The same for several files, with the tool left the first `cpus` of the
// CPUs (0: all).
bool StartBlockedWriting(const std::string &binary, const std::vector<std::string> &paths, int cpus,
                         pid_t *tool, int *reading_end);

// Kills a tool started so, waits for it and closes the pipe.
void EndBlockedWriting(pid_t tool, int reading_end);

// How many child processes `parent` has now.
int ChildrenOf(pid_t parent);

// The path of the emberly binary under test.
std::string EmberlyPath();

}  // namespace run
