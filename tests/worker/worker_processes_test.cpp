// The worker processes' guarantees, through the real binary: a worker leaves
// the termination signals to the tool and dumps no core; one stopped or
// killed from outside at a chosen point of its work costs no file and no
// line beyond what the tool says; a signal to the tool or to its whole group
// wins wherever its worker stands; and a CPU-time limit the caller set ends
// no worker. Workers are stopped where a case needs them by hooks preloaded
// into the tool (support/worker_hooks.h).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "granule.h"
#include "named_files.h"
#include "run.h"
#include "test_files.h"
#include "test_name.h"
#include "worker_hooks.h"

namespace emberly::worker {

namespace {

using named::Files;
using testfiles::kFiveFiresLines;
using testfiles::ToolErrors;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The fields of /proc/PID/stat after the command's name, its state first;
// none once the process is gone.
std::vector<std::string> StatOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  const std::size_t after_name = line.rfind(')');  // the name may hold spaces and parentheses
  if (after_name == std::string::npos) return fields;
  std::istringstream rest(line.substr(after_name + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

char StateOf(pid_t pid) {
  const std::vector<std::string> fields = StatOf(pid);
  return fields.empty() ? '\0' : fields[0][0];
}

// The CPU time, user and system, that process `pid` has used, in milliseconds.
long CpuMsOf(pid_t pid) {
  const std::vector<std::string> fields = StatOf(pid);
  if (fields.size() < 13) return -1;
  const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  const std::string id = std::to_string(parent);
  std::ifstream in("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; in >> child;) children.push_back(child);
  return children;
}

// A worker of `tool` that the hooks have stopped; -1 when none stops within
// 30 s.
pid_t AwaitStoppedWorker(pid_t tool) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const pid_t child : ChildrenOf(tool))
      if (StateOf(child) == 'T') return child;
    SleepMs(1);
  }
  return -1;
}

// Waits until `at_least` bytes of the output have been read and no more
// come for 100 ms: the tool has written what it could. False when they have
// not come within 30 s.
bool AwaitOutput(const std::atomic<std::size_t> &out_read, std::size_t at_least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t seen = 0;
  int still = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t now = out_read;
    still = now == seen ? still + 1 : 0;
    seen = now;
    if (seen >= at_least && still == 10) return true;
    SleepMs(10);
  }
  return false;
}

// Whether process `pid` is gone, or goes within 5 s: a worker must not
// outlive its tool.
bool Gone(pid_t pid) {
  for (int tries = 0; tries < 50; ++tries) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (StateOf(pid) == 'Z') return true;  // dead, waiting for whoever reaps orphans
    SleepMs(100);
  }
  return false;
}

// The value of line `name` of /proc/PID/status, e.g. the hexadecimal mask of
// "SigIgn".
std::string StatusOf(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string mask;
      value >> mask;
      return mask;
    }
  return "";
}

bool InMask(const std::string &hex, int signal_number) {
  if (hex.empty()) return false;
  return ((std::stoull(hex, nullptr, 16) >> (signal_number - 1)) & 1) != 0;
}

// The soft limit that /proc/PID/limits shows on line `name`: "0", "unlimited"...
std::string SoftLimitOf(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size(), name) == 0) {
      std::istringstream values(line.substr(name.size()));
      std::string soft;
      values >> soft;
      return soft;
    }
  return "";
}

// Whether `out` is the beginning of `whole`, up to a line end.
bool IsWholeLinesOf(const std::string &out, const std::string &whole) {
  return out.size() <= whole.size() && whole.compare(0, out.size(), out) == 0 &&
         (out.empty() || out.back() == '\n');
}

// What the preloaded hooks do in one call of the tool.
struct Hooks {
  int stops = 0;              // how many workers stop, one after another
  std::string stop_at_open;   // as a worker opens a path that ends so
  std::string stop_in_piece;  // "FILE:PIECE:BYTES"
  bool log_ends = false;
};

// How a worker ended, as the tool's wait for it told.
struct Ended {
  int status = 0;
  long long cpu_us = 0;
};

// The hooks' folder for one call, and the tool's environment that asks them
// for it.
class Hooked {
 public:
  explicit Hooked(const Hooks &hooks) : hooks_(hooks) {
    // LD_PRELOAD splits its list at spaces and colons, which the build
    // folder's path may hold: the library is preloaded from a copy here,
    // under /tmp.
    std::error_code error;
    std::filesystem::copy_file(EMBERLY_WORKER_HOOKS, dir_.File("worker-hooks.so"), error);
    EXPECT_FALSE(error) << EMBERLY_WORKER_HOOKS << ": " << error.message();
    mkdir(dir_.File("stops").c_str(), 0700);
    for (int i = 0; i < hooks.stops && i < hooks::kMostStops; ++i)
      testfiles::WriteFile(dir_.File("stops/" + std::to_string(i)), {});
  }

  // Sets the environment; for Options::before_exec, in the tool's child.
  void SetEnvironment() const {
    setenv("LD_PRELOAD", dir_.File("worker-hooks.so").c_str(), 1);
    if (hooks_.stops > 0) setenv(hooks::kStopsFolder, dir_.File("stops").c_str(), 1);
    if (!hooks_.stop_at_open.empty()) setenv(hooks::kStopAtOpen, hooks_.stop_at_open.c_str(), 1);
    if (!hooks_.stop_in_piece.empty()) setenv(hooks::kStopInPiece, hooks_.stop_in_piece.c_str(), 1);
    if (hooks_.log_ends) setenv(hooks::kEndsLog, dir_.File("ends").c_str(), 1);
    if (testfiles::Sanitized()) {
      // AddressSanitizer's runtime would otherwise insist on coming first.
      const char *found = std::getenv("ASAN_OPTIONS");
      const std::string options = std::string(found ? found : "") + ":verify_asan_link_order=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
  }

  // The workers' ends, in the order the tool waited for them.
  std::vector<Ended> Ends() const {
    std::ifstream in(dir_.File("ends"));
    std::vector<Ended> ends;
    long pid = 0;
    Ended e;
    while (in >> pid >> e.status >> e.cpu_us) ends.push_back(e);
    return ends;
  }

 private:
  Hooks hooks_;
  granule::TempDir dir_{granule::Reach::kEveryone};
};

// A termination signal sent to a worker alone, as `kill` or a careless
// `pkill` would, while the worker is halfway through a file's lines of which
// some are written: there its end would cost the rest of them. The worker
// ignores it, and the listing comes out whole.

struct Signal {
  const char *name;  // also the test's name
  int number;
};

void PrintTo(const Signal &s, std::ostream *os) { *os << s.name; }

class SignalToAWorkerAlone : public ::testing::TestWithParam<Signal> {};

TEST_P(SignalToAWorkerAlone, ChangesNothing) {
  const Files files;
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    Hooks hooks;
    hooks.stops = 1;
    hooks.stop_in_piece = "1:1:1000";  // in the second piece of "big"'s lines
    const Hooked hooked(hooks);
    std::string ignored;
    bool sent = false;
    run::Options options;
    options.cpus = cpus;
    options.before_exec = [&hooked] { hooked.SetEnvironment(); };
    options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &) {
      const pid_t worker = AwaitStoppedWorker(tool);
      if (worker < 0) return;
      ignored = StatusOf(worker, "SigIgn");
      sent = kill(worker, GetParam().number) == 0;
      kill(worker, SIGCONT);
    };
    const run::Result r = run::Run(run::EmberlyPath(), files.Args({"G", "big", "G"}), options);
    ASSERT_TRUE(sent) << "no worker stopped in the lines of \"big\"";
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
      EXPECT_TRUE(InMask(ignored, s)) << strsignal(s) << " is not ignored: SigIgn " << ignored;
    EXPECT_TRUE(files.IsListingOf(r.out, {"G", "big", "G"})) << r.out.size() << " bytes";
    EXPECT_EQ(ToolErrors(r.err), "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToAWorkerAlone,
                         ::testing::Values(Signal{"Sigint", SIGINT}, Signal{"Sigterm", SIGTERM},
                                           Signal{"Sighup", SIGHUP}),
                         ByName());

// A worker that crashes on a damaged file leaves no core file behind, even
// for a caller who allows core files ("ulimit -c unlimited"): a crash of the
// library in a worker is what the worker is for.

// In the tool's child: core files as large as the hard limit allows.
void AllowCores() {
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = core.rlim_max;
  setrlimit(RLIMIT_CORE, &core);
  if (testfiles::Sanitized()) {
    // AddressSanitizer would otherwise take the allowance back at the start.
    const char *found = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(found ? found : "") + ":disable_coredump=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
}

TEST(WorkerProcesses, DumpNoCoreWhateverTheCallerAllows) {
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "core files are not allowed here at all";
  const Files files;

  // The limit itself, in a worker stopped while it reads a file.
  Hooks hooks;
  hooks.stops = 1;
  hooks.stop_at_open = "/five-fires.hdf";
  const Hooked hooked(hooks);
  std::string tool_limit, worker_limit;
  run::Options options;
  options.before_exec = [&hooked] {
    hooked.SetEnvironment();
    AllowCores();
  };
  options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &) {
    const pid_t worker = AwaitStoppedWorker(tool);
    if (worker < 0) return;
    tool_limit = SoftLimitOf(tool, "Max core file size");
    worker_limit = SoftLimitOf(worker, "Max core file size");
    kill(worker, SIGCONT);
  };
  const run::Result r = run::Run(run::EmberlyPath(), files.Args({"G"}), options);
  EXPECT_NE(tool_limit, "0") << "the caller's allowance did not reach the tool";
  EXPECT_EQ(worker_limit, "0");
  EXPECT_TRUE(files.IsListingOf(r.out, {"G"}));

  // What crashing workers leave in the folder the tool runs in.
  const granule::TempDir folder;
  const std::string crashes_at_exit = files.dir().File("crashes-the-library-at-exit.hdf");
  testfiles::WriteFile(crashes_at_exit,
                       testfiles::ReadFile(testfiles::DataFile("crashes-the-library-at-exit.hdf")));
  std::vector<std::string> args = files.Args({"crash", "G", "aborts", "G"});
  args.push_back(crashes_at_exit);
  run::Options crashing;
  const std::string where = folder.path();
  crashing.before_exec = [where] {
    AllowCores();
    if (chdir(where.c_str()) != 0) _exit(125);
  };
  const run::Result crashed = run::Run(run::EmberlyPath(), args, crashing);
  EXPECT_TRUE(files.IsListingOf(crashed.out, {"G", "G"}));
  EXPECT_EQ(ToolErrors(crashed.err), files.ErrorLine("crash") + files.ErrorLine("aborts") +
                                         "Error reading file \"" + crashes_at_exit + "\".\n");
  EXPECT_EQ(crashed.exit_status, 0);
  std::string left;
  for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
    left += entry.path().filename().string() + " ";
  EXPECT_EQ(left, "") << "left in the folder the tool ran in";

  std::ifstream pattern_file("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(pattern_file, pattern);
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core files go elsewhere here (core_pattern " << pattern
                 << "): only the limit was checked";
}

// A worker stopped (SIGSTOP, a debugger) at a point of its work: the tool
// waits for it asleep, using no CPU time, and a SIGTERM still ends it at
// once, by that signal, with whole lines, the worker still stopped; the
// worker does not outlive it.

struct Stop {
  const char *name;  // also the test's name
  Hooks hooks;
};

void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

const Stop kStops[] = {
    {"WhileItReadsAFile", {1, "/big.hdf", "", false}},
    {"AfterAPiecesHeader", {1, "", "1:1:0", false}},
    {"InAPiecesLines", {1, "", "1:1:1000", false}},
};

class StoppedWorker : public ::testing::TestWithParam<Stop> {};

TEST_P(StoppedWorker, LeavesTheToolAsleepAndEndedByASignal) {
  const Files files;
  const std::vector<std::string> args = files.Args({"G", "big", "G"});
  const std::string whole = run::Run(run::EmberlyPath(), args).out;
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    const Hooked hooked(GetParam().hooks);
    pid_t worker = -1;
    std::string states;
    long cpu_ms = -1;
    bool stopped_when_signalled = false;
    run::Options options;
    options.cpus = cpus;
    options.before_exec = [&hooked] { hooked.SetEnvironment(); };
    options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &out_read) {
      worker = AwaitStoppedWorker(tool);
      // The tool has written whatever came whole, and waits.
      if (worker < 0) return;
      if (!AwaitOutput(out_read, kFiveFiresLines.size())) {
        kill(tool, SIGKILL);
        worker = -1;
        return;
      }
      const long before = CpuMsOf(tool);
      for (int sample = 0; sample < 10; ++sample) {
        SleepMs(30);
        states += StateOf(tool);
      }
      cpu_ms = CpuMsOf(tool) - before;
      stopped_when_signalled = StateOf(worker) == 'T';
      kill(tool, SIGTERM);
    };
    const run::Result r = run::Run(run::EmberlyPath(), args, options);
    ASSERT_GT(worker, 0) << "no worker stopped, or no output came before it";
    EXPECT_EQ(states, std::string(10, 'S')) << "the tool's state, every 30 ms";
    EXPECT_LT(cpu_ms, 100) << "ms of CPU time the tool used in 300 ms of waiting";
    EXPECT_TRUE(stopped_when_signalled);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(ToolErrors(r.err), "");
    EXPECT_GE(r.out.size(), kFiveFiresLines.size());
    EXPECT_TRUE(IsWholeLinesOf(r.out, whole)) << r.out.size() << " bytes";
    EXPECT_TRUE(Gone(worker));
  }
}

INSTANTIATE_TEST_SUITE_P(Points, StoppedWorker, ::testing::ValuesIn(kStops), ByName());

// A worker killed from outside (SIGKILL: the OOM killer, kill -9) at a point
// of its work. Killed while it reads a file, fresh or not, the file is read
// again by a fresh worker and listed; only a second kill on the same file
// gives it its error line. Killed while it sends a file's lines, none of them
// written yet, the file is read again; some written, the rest are lost, and
// the tool says so after the whole lines it wrote.

struct Killing {
  const char *name;  // also the test's name
  std::vector<std::string> files;
  Hooks hooks;  // where workers stop, to be killed there one after another
  bool cut;     // the output ends early, at a line end
  std::vector<std::string> listed;
  std::vector<std::string> reported;
  int exit_status;
};

void PrintTo(const Killing &k, std::ostream *os) { *os << k.name; }

// clang-format off
const Killing kKillings[] = {
    // name                              files              where workers stop      cut    listed             reported        status
    {"ReadingItsFirstFile",              {"g0", "G"},       {1, "/g0.hdf", "", false},   false, {"g0", "G"},       {},             0},
    {"ReadingAFileAfterOthers",          {"G", "g0", "G"},  {1, "/g0.hdf", "", false},   false, {"G", "g0", "G"},  {},             0},
    {"ReadingItsFirstFileTwice",         {"g0", "G"},       {2, "/g0.hdf", "", false},   false, {"G"},             {"g0"},         0},
    {"ReadingAFileAfterOthersTwice",     {"G", "g0", "G"},  {2, "/g0.hdf", "", false},   false, {"G", "G"},        {"g0"},         0},
    {"SendingLinesNoneOfThemWritten",    {"G", "big", "G"}, {1, "", "1:0:1000", false},  false, {"G", "big", "G"}, {},             0},
    {"SendingLinesNoneWrittenTwice",     {"G", "big", "G"}, {2, "", "1:0:1000", false},  false, {"G", "G"},        {"big"},        0},
    {"SendingLinesSomeOfThemWritten",    {"G", "big", "G"}, {1, "", "1:1:1000", false},  true,  {},               {"lines lost"}, 1},
    {"SendingLinesAfterAHeader",         {"G", "big", "G"}, {1, "", "1:1:0", false},     true,  {},               {"lines lost"}, 1},
};
// clang-format on

class KilledWorker : public ::testing::TestWithParam<Killing> {};

TEST_P(KilledWorker, CostsWhatTheToolSays) {
  const Killing &k = GetParam();
  const Files files(granule::Reach::kOwner, 1);
  const std::string whole = run::Run(run::EmberlyPath(), files.Args(k.files)).out;
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    const Hooked hooked(k.hooks);
    int killed = 0;
    run::Options options;
    options.cpus = cpus;
    options.before_exec = [&hooked] { hooked.SetEnvironment(); };
    options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &) {
      for (int i = 0; i < k.hooks.stops; ++i) {
        const pid_t worker = AwaitStoppedWorker(tool);
        if (worker < 0 || kill(worker, SIGKILL) != 0) return;
        ++killed;
      }
    };
    const run::Result r = run::Run(run::EmberlyPath(), files.Args(k.files), options);
    ASSERT_EQ(killed, k.hooks.stops) << "workers stopped and killed";
    if (k.cut) {
      EXPECT_GT(r.out.size(), kFiveFiresLines.size());
      EXPECT_LT(r.out.size(), whole.size());
      EXPECT_TRUE(IsWholeLinesOf(r.out, whole)) << r.out.size() << " bytes";
    } else {
      EXPECT_TRUE(files.IsListingOf(r.out, k.listed)) << r.out.size() << " bytes";
    }
    std::string reported;
    for (const std::string &name : k.reported) reported += files.ErrorLine(name);
    EXPECT_EQ(ToolErrors(r.err), reported);
    EXPECT_EQ(r.exit_status, k.exit_status);
    EXPECT_EQ(r.signal, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, KilledWorker, ::testing::ValuesIn(kKillings), ByName());

// A termination signal to the tool's whole process group (Ctrl-C in a
// terminal) while the worker has sent a piece's header and none or only part
// of its lines: the signal wins, the tool dies of it after whole lines, and
// says nothing. Also where the worker is killed at the same moment, by
// whatever else the signal came with: the cut lines are no loss to report
// then.

struct GroupSignal {
  const char *name;  // also the test's name
  int signal;
  std::string piece;  // where the worker stops, as Hooks::stop_in_piece
  bool worker_killed_too;
};

void PrintTo(const GroupSignal &g, std::ostream *os) { *os << g.name; }

// clang-format off
const GroupSignal kGroupSignals[] = {
    {"SigtermAfterAHeader",                    SIGTERM, "1:1:0",    false},
    {"SigintAfterAHeader",                     SIGINT,  "1:1:0",    false},
    {"SighupAfterAHeader",                     SIGHUP,  "1:1:0",    false},
    {"SigtermInAPiecesLines",                  SIGTERM, "1:1:1000", false},
    {"SigtermAfterAHeaderWorkerKilledToo",     SIGTERM, "1:1:0",    true},
    {"SigintInAPiecesLinesWorkerKilledToo",    SIGINT,  "1:1:1000", true},
    // The first piece: the tool has not yet heard that the file was read.
    {"SigtermInAFirstPieceWorkerKilledToo",    SIGTERM, "1:0:1000", true},
};
// clang-format on

class SignalToTheGroup : public ::testing::TestWithParam<GroupSignal> {};

TEST_P(SignalToTheGroup, WinsBetweenAPiecesHeaderAndItsLines) {
  const GroupSignal &g = GetParam();
  const Files files;
  const std::vector<std::string> args = files.Args({"G", "big", "G"});
  const std::string whole = run::Run(run::EmberlyPath(), args).out;
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    Hooks hooks;
    hooks.stops = 1;
    hooks.stop_in_piece = g.piece;
    const Hooked hooked(hooks);
    pid_t worker = -1;
    run::Options options;
    options.cpus = cpus;
    options.before_exec = [&hooked] {
      setpgid(0, 0);
      hooked.SetEnvironment();
    };
    options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &out_read) {
      worker = AwaitStoppedWorker(tool);
      // The tool has written the pieces before, and holds the header and
      // what came of the lines.
      if (worker < 0) return;
      if (!AwaitOutput(out_read, kFiveFiresLines.size())) {
        kill(tool, SIGKILL);
        worker = -1;
        return;
      }
      kill(-tool, g.signal);
      if (g.worker_killed_too) kill(worker, SIGKILL);
    };
    const run::Result r = run::Run(run::EmberlyPath(), args, options);
    ASSERT_GT(worker, 0) << "no worker stopped, or no output came before it";
    EXPECT_EQ(r.signal, g.signal);
    EXPECT_EQ(ToolErrors(r.err), "");
    EXPECT_GE(r.out.size(), kFiveFiresLines.size());
    EXPECT_TRUE(IsWholeLinesOf(r.out, whole)) << r.out.size() << " bytes";
    EXPECT_TRUE(Gone(worker));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToTheGroup, ::testing::ValuesIn(kGroupSignals), ByName());

// The same while the lines flow, the signal sent at a few points of the
// output: wherever it lands, the tool dies of it after whole lines and says
// nothing, or, come after the end, finds it done.
TEST(SignalToTheWholeGroup, WinsWhileTheLinesFlow) {
  const Files files;
  const std::vector<std::string> args = files.Args({"G", "big", "G", "big", "big", "G"});
  const std::string whole = run::Run(run::EmberlyPath(), args).out;
  int died_of_it = 0;
  for (const std::size_t after :
       {std::size_t{0}, std::size_t{1}, whole.size() / 7, whole.size() / 3, whole.size() / 2,
        whole.size() * 5 / 6, whole.size() - 1}) {
    SCOPED_TRACE("sent after " + std::to_string(after) + " bytes of " +
                 std::to_string(whole.size()));
    run::Options options;
    options.before_exec = [] { setpgid(0, 0); };
    options.meanwhile = [&](pid_t tool, const std::atomic<std::size_t> &out_read) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (out_read < after && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      kill(-tool, SIGTERM);
    };
    const run::Result r = run::Run(run::EmberlyPath(), args, options);
    EXPECT_EQ(ToolErrors(r.err), "");
    if (r.signal == SIGTERM) {
      ++died_of_it;
      EXPECT_TRUE(IsWholeLinesOf(r.out, whole)) << r.out.size() << " bytes";
    } else {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_TRUE(r.out == whole) << r.out.size() << " bytes";
    }
  }
  EXPECT_GT(died_of_it, 0) << "every call ended before its signal";
}

// A CPU-time limit the caller set (ulimit -t, a batch system's), here one
// second, bounds each process, workers too: a worker retires once it has
// used half of it, a fresh one reads on, and the limit ends none of them in
// the middle of a file. Tens of thousands of links to one small granule keep
// the first worker reading long enough to retire twice.

// Links "0", "1", ... to `target` in `folder`, up to `count`.
std::vector<std::string> Links(const granule::TempDir &folder, const std::string &target,
                               int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(std::to_string(i));
    const std::string link = folder.File(names.back());
    if (symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST) ADD_FAILURE() << link;
  }
  return names;
}

struct LimitedCall {
  run::Result result;
  std::vector<Ended> ends;
};

// The tool on `names`, relative to `folder`, which it runs in: short names
// on a long command line.
LimitedCall CallIn(const granule::TempDir &folder, const std::vector<std::string> &names, int cpus,
                   rlim_t cpu_seconds) {
  const Hooked hooked(Hooks{0, "", "", true});
  const std::string where = folder.path();
  run::Options options;
  options.cpus = cpus;
  options.timeout_seconds = 120;
  options.before_exec = [&hooked, where, cpu_seconds] {
    hooked.SetEnvironment();
    if (chdir(where.c_str()) != 0) _exit(125);
    const rlimit cpu = {cpu_seconds, cpu_seconds};  // as ulimit -t sets both
    if (cpu_seconds != RLIM_INFINITY && setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(125);
  };
  LimitedCall call;
  call.result = run::Run(run::EmberlyPath(), names, options);
  call.ends = hooked.Ends();
  return call;
}

TEST(WorkerProcesses, RetireBeforeTheCallersCpuLimitEndsThem) {
  const Files files;
  const granule::TempDir folder;
  constexpr rlim_t kLimitSeconds = 1;
  constexpr long long kHalfUs = kLimitSeconds * 1000000 / 2;

  // How much CPU time a worker spends on a file here, in this build.
  constexpr int kProbeFiles = 2000;
  const LimitedCall probe =
      CallIn(folder, Links(folder, files.Path("G"), kProbeFiles), 1, RLIM_INFINITY);
  ASSERT_EQ(probe.result.exit_status, 0);
  ASSERT_EQ(probe.ends.size(), 1u) << "one worker for one CPU";
  const double per_file_us = std::max(1.0, static_cast<double>(probe.ends[0].cpu_us) / kProbeFiles);
  // Enough for three workers in a row; few enough for the command line.
  const int count =
      std::clamp(static_cast<int>(std::ceil(2.2 * kHalfUs / per_file_us)), kProbeFiles, 100000);
  const std::vector<std::string> names = Links(folder, files.Path("G"), count);
  std::string expected;
  for (int i = 0; i < count; ++i) expected += kFiveFiresLines;

  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(std::to_string(count) + " files, " + (cpus == 1 ? "one CPU" : "every CPU"));
    const LimitedCall call = CallIn(folder, names, cpus, kLimitSeconds);
    const run::Result &r = call.result;
    EXPECT_EQ(r.signal, 0) << "the tool itself, of " << strsignal(r.signal);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ToolErrors(r.err), "");
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes of " << expected.size();
    ASSERT_FALSE(call.ends.empty());
    if (cpus == 1) {
      EXPECT_GE(call.ends.size(), 2u) << "no worker retired";
    }
    for (std::size_t i = 0; i < call.ends.size(); ++i) {
      const Ended &e = call.ends[i];
      SCOPED_TRACE("worker " + std::to_string(i + 1) + " of " + std::to_string(call.ends.size()) +
                   ", " + std::to_string(e.cpu_us) + " us");
      EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0)
          << (WIFSIGNALED(e.status) ? strsignal(WTERMSIG(e.status)) : "exit status");
      EXPECT_LT(e.cpu_us, kLimitSeconds * 1000000);
      // With one CPU, each but the last retired, not before half the limit.
      if (cpus == 1 && i + 1 < call.ends.size()) {
        EXPECT_GE(e.cpu_us, kHalfUs);
      }
    }
  }
}

}  // namespace

}  // namespace emberly::worker
