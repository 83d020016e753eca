// Runs a command and every process it starts under ptrace, and reads each
// process's peak resident memory (VmHWM) just before it exits, so that the
// tool and all of its workers are counted however they end. Prints one JSON
// object on one line:
//   {"processes": N, "max_kib": M, "sum_kib": S, "peaks_kib": [...], "unmeasured": U}
// where U counts the processes and threads that ended unseen.
// The sum adds each process's own peak: at least what they held at once, and
// pages they share (libraries, memory a fork has not yet copied) count in
// each. The command's output and error lines go to /dev/null.
//   peak_memory COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

// The peak resident memory in KiB of the process of `pid`, and its thread
// group; false when /proc no longer shows it.
bool ReadPeak(pid_t pid, long *peak_kib, pid_t *group) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  bool found = false;
  *group = pid;
  while (status >> key) {
    if (key == "Tgid:") status >> *group;
    if (key == "VmHWM:") found = static_cast<bool>(status >> *peak_kib);
    status.ignore(1 << 20, '\n');
  }
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("Usage: peak_memory COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_memory: fork");
    return 2;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    close(null);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
    raise(SIGSTOP);  // lets the tracer set its options before the command runs
    execvp(argv[1], argv + 1);
    _exit(127);
  }

  const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                       PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
  std::map<pid_t, long> peaks;  // by thread group: threads share their memory
  std::set<pid_t> started;      // tracees whose first stop has been seen
  std::set<pid_t> measured;     // tracees seen about to exit
  int unmeasured = 0;
  int command_status = 0;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no tracee is left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) command_status = status;
      if (measured.erase(pid) == 0) ++unmeasured;
      started.erase(pid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    const int event = status >> 16;
    int deliver = 0;
    if (started.insert(pid).second && signal == SIGSTOP) {
      // A new tracee's first stop: the command's own, or one it started.
      if (pid == child) ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
    } else if (event == PTRACE_EVENT_EXIT) {
      measured.insert(pid);
      long peak = 0;
      pid_t group = pid;
      if (ReadPeak(pid, &peak, &group) && peak > peaks[group]) peaks[group] = peak;
    } else if (event == 0 && signal != SIGTRAP) {
      // A signal the process is to receive; a stop of its whole group,
      // which has no signal to pass on, only resumes.
      siginfo_t info;
      if (ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0) deliver = signal;
    }
    ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }

  long max = 0, sum = 0;
  std::string list;
  for (const auto &[group, peak] : peaks) {
    max = peak > max ? peak : max;
    sum += peak;
    list += (list.empty() ? "" : ", ") + std::to_string(peak);
  }
  std::printf(
      "{\"processes\": %zu, \"max_kib\": %ld, \"sum_kib\": %ld, \"peaks_kib\": [%s], "
      "\"unmeasured\": %d}\n",
      peaks.size(), max, sum, list.c_str(), unmeasured);
  std::fflush(stdout);
  if (WIFSIGNALED(command_status)) return 128 + WTERMSIG(command_status);
  return WEXITSTATUS(command_status);
}
