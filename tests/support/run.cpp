// Runs the built emberly binary and collects what it wrote and how it ended.
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

namespace run {

namespace {

// Starts a program as a child process, feeds its output through pipes and reports how it ended.
// Run does a whole run: the child sets up its descriptors, signals and processors before exec,
// while the parent polls both pipes, may send one signal through Send, and reaps the child at the
// end. StartBlockedWriting instead leaves the tool running against a pipe nobody reads, and its
// caller must pass the process and the reading end to EndBlockedWriting.
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#ifdef EMBERLY_SANITIZED
// Whether `line` is "==N==Unable to get registers from thread M.\n". A
// sanitized worker checks for leaks as it exits, from a tracer process that
// stops its threads; when the tool kills the worker in that moment, as it does
// on a failed write or an interruption, the tracer says so on the standard
// error they share. Nothing of the tool's, and in no other build.
bool IsKilledLeakCheck(const std::string &line) {
  // The leading "==" closes the process number, so "==12==Unable to get registers from thread
  // 34.\n" matches. Anything before or after that form makes the line count as the tool's own.
  const std::string said = "==Unable to get registers from thread ";
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return at > from;
  };
  if (line.compare(0, 2, "==") != 0) return false;
  at = 2;
  if (!digits() || line.compare(at, said.size(), said) != 0) return false;
  at += said.size();
  return digits() && line.compare(at, std::string::npos, ".\n") == 0;
}

std::string WithoutKilledLeakChecks(const std::string &err) {
  std::string kept;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    // The newline stays with its line, so kept lines join up unchanged; a last line without one is
    // kept too, as a match needs the newline.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (!IsKilledLeakCheck(line)) kept += line;
    start = end;
  }
  return kept;
}
#endif

// A child process of `parent`, or -1.
pid_t ChildOf(pid_t parent) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t child = -1;
  while (const dirent *entry = readdir(proc)) {
    // Entries of /proc that are no process, such as "meminfo", give 0 and are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const std::size_t after_comm = line.rfind(')');
    // A process that ended since readdir leaves an empty line here, and the search goes on.
    if (after_comm == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + after_comm + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      child = pid;
      break;
    }
  }
  closedir(proc);
  return child;
}

void Send(pid_t tool, const Options &options) {
  switch (options.signal_target) {
    case Target::kTool:
      kill(tool, options.signal);
      break;
    case Target::kGroup:
      kill(-tool, options.signal);
      break;
    case Target::kWorker:
      // The check for a found worker matters: kill with -1 would signal every process the test may
      // signal.
      if (const pid_t worker = ChildOf(tool); worker > 0) kill(worker, options.signal);
      break;
  }
}

}  // namespace

// Keeps the calling process on the first `cpus` processors it may already use: from 2, 3, 6 and 7
// with `cpus` 2 it keeps 2 and 3. Starting from the allowed set matters where processor 0 is not
// in it. The setting survives exec and passes to child processes.
void KeepCpus(int cpus) {
  cpu_set_t allowed, kept;
  CPU_ZERO(&kept);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < cpus; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept);
  sched_setaffinity(0, sizeof kept, &kept);
}

std::string EmberlyPath() {
  const char *path = std::getenv("EMBERLY_BINARY");
  // An empty variable counts as unset, and the path built in is used.
  return path && *path ? path : EMBERLY_BINARY;
}

Result Run(const std::string &binary, const std::vector<std::string> &args, Stdout out,
           int timeout_seconds) {
  Options options;
  options.out = out;
  options.timeout_seconds = timeout_seconds;
  return Run(binary, args, options);
}

Result Run(const std::string &binary, const std::vector<std::string> &args,
           const Options &options) {
  const Stdout out = options.out;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(binary.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  if (out == Stdout::kHangUp) close(out_pipe[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.signal_target == Target::kGroup) setpgid(0, 0);
    dup2(err_pipe[1], STDERR_FILENO);
    switch (out) {
      case Stdout::kCapture:
      case Stdout::kHangUp:
        dup2(out_pipe[1], STDOUT_FILENO);
        if (options.nonblocking_stdout)
          fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        break;
      case Stdout::kDevFull: {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        break;
      }
      case Stdout::kClosed:
        close(STDOUT_FILENO);
        break;
    }
    const int keep_out = out == Stdout::kClosed ? -1 : STDOUT_FILENO;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd > STDERR_FILENO && fd != keep_out) close(fd);
    if (options.close_stdin) close(STDIN_FILENO);
    if (options.close_stderr) close(STDERR_FILENO);
    for (int s : options.ignored_signals) std::signal(s, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : options.blocked_signals) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.cpus > 0) KeepCpus(options.cpus);
    if (options.before_exec) options.before_exec();
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::atomic<std::size_t> out_read{0};
  std::thread meanwhile;
  if (options.meanwhile) meanwhile = std::thread(options.meanwhile, pid, std::cref(out_read));

  Result result;
  std::vector<pollfd> fds;
  if (out != Stdout::kHangUp) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_pipe[0], POLLIN, 0});
  const time_t deadline = std::time(nullptr) + options.timeout_seconds;
  bool timed_out = false;
  while (!fds.empty()) {
    const int left = static_cast<int>(deadline - std::time(nullptr));
    if (left <= 0) {
      timed_out = true;
      break;
    }
    const int ready = poll(fds.data(), fds.size(), left * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const bool is_out = fds[i].fd == out_pipe[0];
      char chunk[65536];
      const std::size_t want = is_out && options.slow_reader ? 4096 : sizeof chunk;
      const ssize_t n = read(fds[i].fd, chunk, want);
      if (n > 0) {
        (is_out ? result.out : result.err).append(chunk, n);
        if (is_out) out_read = result.out.size();
        if (is_out && options.slow_reader) PauseMs(1);
        const bool watched = is_out != options.signal_on_stderr;
        const std::string &so_far = is_out ? result.out : result.err;
        if (watched && options.signal != 0 && !result.signal_sent &&
            so_far.size() >= options.signal_after_bytes) {
          // Let the tool fill the pipe and block, then take one page of it:
          // the tool puts a page of its next chunk in, and blocks again in
          // the middle of that chunk, where a signal must not cut a line. (A
          // full pipe takes no part of a chunk as large as the pipe.)
          PauseMs(200);
          char page[4096];
          const ssize_t taken = read(fds[i].fd, page, sizeof page);
          if (taken > 0)
            (is_out ? result.out : result.err).append(page, static_cast<std::size_t>(taken));
          PauseMs(100);
          Send(pid, options);
          result.signal_sent = true;
          PauseMs(100);
        }
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    for (const pollfd &p : fds) close(p.fd);
  }
  // Before the wait: until then the tool's process id is its own.
  if (meanwhile.joinable()) meanwhile.join();

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
#ifdef EMBERLY_SANITIZED
  result.err = WithoutKilledLeakChecks(result.err);
#endif
  if (timed_out) result.err += "\n[killed after the test's timeout]\n";
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

bool StartBlockedWriting(const std::string &binary, const std::string &path, pid_t *tool,
                         int *reading_end) {
  return StartBlockedWriting(binary, std::vector<std::string>{path}, 0, tool, reading_end);
}

// Waits up to 30 seconds for the pipe to have something to report, but reads nothing, so a tool
// with more output than the pipe holds stays blocked. A `cpus` of 0 leaves the processors as they
// are.
bool StartBlockedWriting(const std::string &binary, const std::vector<std::string> &paths, int cpus,
                         pid_t *tool, int *reading_end) {
  int output[2];
  if (pipe(output) != 0) std::abort();
  std::vector<char *> argv = {const_cast<char *>(binary.c_str())};
  for (const std::string &p : paths) argv.push_back(const_cast<char *>(p.c_str()));
  argv.push_back(nullptr);
  *tool = fork();
  if (*tool < 0) std::abort();
  if (*tool == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    if (cpus > 0) KeepCpus(cpus);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(output[1]);
  *reading_end = output[0];
  pollfd reader = {output[0], POLLIN, 0};
  return poll(&reader, 1, 30000) == 1;
}

void EndBlockedWriting(pid_t tool, int reading_end) {
  // Killed while the reading end is still open, so the tool cannot first act on a broken pipe; the
  // wait then leaves no zombie.
  kill(tool, SIGKILL);
  int status = 0;
  waitpid(tool, &status, 0);
  close(reading_end);  // the workers, if still there, die of SIGPIPE or their parent's death
}

int ChildrenOf(pid_t parent) {
  const std::string id = std::to_string(parent);
  // Linux lists here the children started by the process's main thread, as numbers with spaces
  // between: "812 815 " counts 2. If the file cannot be opened, the count is 0.
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  int count = 0;
  for (pid_t child = 0; children >> child;) ++count;
  return count;
}

}  // namespace run
