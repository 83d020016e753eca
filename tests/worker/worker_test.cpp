// How the tool follows its worker process, through the real binary: each way
// a worker can end with its file in hand at each stage, a kill of the tool
// itself, and a system that has no process to spare for a worker.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "granule.h"
#include "named_files.h"
#include "run.h"
#include "test_files.h"
#include "test_name.h"

namespace emberly::worker {

namespace {

using testfiles::kFiveFiresLines;

using named::Files;
using named::kBigFires;

// One way a worker ends, with its file in hand at one stage.
struct End {
  const char *name;  // also the test's name
  std::vector<std::string> files;
  run::Stdout out;
  std::vector<int> ignored_signals;  // by the process that starts the tool
  std::vector<int> blocked_signals;  // likewise
  int worker_signal;                 // sent to the worker once output began; 0: none
  bool cut;                          // the output may end early, at a line end
  std::vector<std::string> listed;   // checked when the output is captured and not cut
  std::vector<std::string> reported;
  int exit_status;
  int signal;
};

void PrintTo(const End &e, std::ostream *os) { *os << e.name; }

// clang-format off
const End kEnds[] = {
    // name                          files                          stdout                 ignored    blocked    worker's   cut    listed           reported            status signal
    // Every file done.
    {"AllListed",                    {"G", "missing", "G"},         run::Stdout::kCapture, {},        {},        0,         false, {"G", "G"},      {"missing"},          0, 0},
    // Reading, fresh: the failure is the file's own.
    {"CrashOfAFreshWorker",          {"missing", "crash", "G"},     run::Stdout::kCapture, {},        {},        0,         false, {"G"},           {"missing", "crash"}, 0, 0},
    {"FailureInAFreshWorker",        {"missing", "spoils", "G"},    run::Stdout::kCapture, {},        {},        0,         false, {"G"},           {"missing", "spoils"}, 0, 0},
    // Reading, after others: read again by a fresh worker, then reported.
    {"CrashAfterTheFirstFile",       {"G", "crash", "G", "crash"},  run::Stdout::kCapture, {},        {},        0,         false, {"G", "G"},      {"crash", "crash"},   0, 0},
    {"FailureAfterOthers",           {"G", "G", "spoils", "G"},     run::Stdout::kCapture, {},        {},        0,         false, {"G", "G", "G"}, {"spoils"},           0, 0},
    // Writing, output refused: one report, and nothing after it.
    {"OutputRefused",                {"G", "G", "missing"},         run::Stdout::kDevFull, {},        {},        0,         false, {},              {"write"},            1, 0},
    {"OutputRefusedSigchldIgnored",  {"G", "G", "missing"},         run::Stdout::kDevFull, {SIGCHLD}, {},        0,         false, {},              {"write"},            1, 0},
    // Writing, killed: the lines may be cut short.
    {"WorkerKilledWhileWriting",     {"big", "G"},                  run::Stdout::kCapture, {},        {},        SIGKILL,   true,  {},              {"lines lost"},       1, 0},
    // Writing, the reader gone: a quiet end, as any filter's.
    {"ReaderGone",                   {"G", "G"},                    run::Stdout::kHangUp,  {},        {},        0,         false, {},              {},                  -1, SIGPIPE},
    {"ReaderGoneSigpipeIgnored",     {"G", "G"},                    run::Stdout::kHangUp,  {SIGPIPE}, {},        0,         false, {},              {},                  -1, SIGPIPE},
    {"ReaderGoneSigpipeBlocked",     {"G", "G"},                    run::Stdout::kHangUp,  {},        {SIGPIPE}, 0,         false, {},              {},                  -1, SIGPIPE},
    {"ReaderGoneSigchldIgnored",     {"G", "G"},                    run::Stdout::kHangUp,  {SIGCHLD}, {},        0,         false, {},              {},                  -1, SIGPIPE},
};
// clang-format on

class WorkerEnd : public ::testing::TestWithParam<End> {};

// Each case with one worker (one CPU), where the worker's file in hand is
// the one the case names; and, where no worker is killed from outside, with
// as many as there are CPUs, where every file is another worker's first.
TEST_P(WorkerEnd, DecidesWhatFollows) {
  const End &e = GetParam();
  const Files files;
  for (const int cpus : {1, 0}) {
    if (cpus == 0 && e.worker_signal != 0) continue;
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    run::Options options;
    options.out = e.out;
    options.cpus = cpus;
    options.ignored_signals = e.ignored_signals;
    options.blocked_signals = e.blocked_signals;
    options.signal = e.worker_signal;
    options.signal_target = run::Target::kWorker;
    const run::Result r = run::Run(run::EmberlyPath(), files.Args(e.files), options);

    if (e.out == run::Stdout::kCapture && !e.cut) {
      EXPECT_TRUE(files.IsListingOf(r.out, e.listed)) << r.out;
    }
    if (e.cut) {
      // A worker killed halfway through a piece of lines leaves no part of a
      // line behind: the tool writes only pieces that arrived whole.
      EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << r.out.size() << " bytes";
    }
    std::string reported;
    for (const std::string &name : e.reported) reported += files.ErrorLine(name);
    EXPECT_FALSE(testfiles::Sanitized() && testfiles::ReportInProjectCode(r.err)) << r.err;
    EXPECT_EQ(testfiles::ToolErrors(r.err), reported);
    EXPECT_EQ(r.exit_status, e.exit_status);
    EXPECT_EQ(r.signal, e.signal);
    if (e.worker_signal != 0) {
      EXPECT_TRUE(r.signal_sent);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, WorkerEnd, ::testing::ValuesIn(kEnds), ByName());

// How often `path` is opened while `action` runs.
int OpensOf(const std::string &path, void (*action)(const Files &), const Files &files) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  // Reads and closes between the opens keep the kernel from folding them
  // into one event.
  EXPECT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);
  action(files);
  int opens = 0;
  alignas(inotify_event) char events[65536];
  for (;;) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(events + at);
      if ((event->mask & IN_OPEN) != 0) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return opens;
}

// A file that fails after others in the same worker may owe its failure to
// them: a fresh worker reads it once more before it is given its error line.
// (The lines alone cannot show it: the file fails both times.) One CPU, so
// that one worker reads both.
TEST(Worker, ReadsAFileThatFailsAfterOthersOnceMore) {
  const Files files;
  const int alone = OpensOf(
      files.Path("spoils"),
      [](const Files &f) { run::Run(run::EmberlyPath(), f.Args({"spoils"})); }, files);
  const int after_others = OpensOf(
      files.Path("spoils"),
      [](const Files &f) {
        run::Options one_cpu;
        one_cpu.cpus = 1;
        const run::Result r = run::Run(run::EmberlyPath(), f.Args({"G", "spoils"}), one_cpu);
        EXPECT_TRUE(f.IsListingOf(r.out, {"G"}));
      },
      files);
  EXPECT_GT(alone, 0);
  EXPECT_EQ(after_others, 2 * alone);
}

// A worker killed from outside (the OOM killer, a user) while the tool writes
// the error lines of a long run of files the workers rejected: each of them
// is reported once, whether the killed worker had said so or its files are
// probed again, and the file after them is listed.
TEST(Worker, KilledAmongRejectedFilesRepeatsNoErrorLine) {
  const Files files;
  constexpr int kSidecars = 3000;  // error lines far beyond what a pipe holds
  std::vector<std::string> names(kSidecars, "sidecar");
  names.push_back("G");
  run::Options options;
  options.signal = SIGKILL;
  options.signal_target = run::Target::kWorker;
  options.signal_on_stderr = true;
  const run::Result r = run::Run(run::EmberlyPath(), files.Args(names), options);
  ASSERT_TRUE(r.signal_sent);
  std::string reported;
  for (int i = 0; i < kSidecars; ++i) reported += files.ErrorLine("sidecar");
  const std::string err = testfiles::ToolErrors(r.err);
  EXPECT_TRUE(err == reported) << std::count(err.begin(), err.end(), '\n') << " error lines for "
                               << kSidecars << " files";
  EXPECT_TRUE(files.IsListingOf(r.out, {"G"})) << r.out;
  EXPECT_EQ(r.exit_status, 0);
}

// Error lines, which the tool writes, and lines, which its worker writes, in
// one stream (2>&1) keep the order of the arguments: the worker writes no
// line after files it rejected until their error lines are written. A long
// run of rejected files, read slowly, holds the tool up writing their error
// lines while the worker has long read the next granule.
TEST(Worker, KeepsLinesAndErrorLinesInArgumentOrder) {
  const Files files;
  std::vector<std::string> names = {"G"};
  names.insert(names.end(), 3000, "missing");
  names.insert(names.end(), {"G", "G", "missing", "G"});
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", run::EmberlyPath()};
  std::string expected;
  for (const std::string &name : names) {
    args.push_back(files.Path(name));
    expected += name == "G" ? kFiveFiresLines : files.ErrorLine(name);
  }
  run::Options options;
  options.slow_reader = true;
  const run::Result r = run::Run("/bin/sh", args, options);
  const auto differ = std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end());
  EXPECT_TRUE(r.out == expected) << "first difference at byte " << differ.first - r.out.begin()
                                 << " of " << expected.size();
  EXPECT_EQ(r.exit_status, 0);
}

// Where descriptor `fd` of process `pid` leads, e.g. "/dev/null" or "pipe:[123]".
std::string LinkOf(pid_t pid, int fd) {
  char target[256];
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// What the library prints on standard output (a message it puts() before it
// exits for want of memory) must not land among the lines: a worker sends
// its lines to the tool through a pipe of its own, descriptor 1 leads
// nowhere, and no descriptor of the worker leads to the output at all.
// Looked at while the tool is blocked writing a file far larger than the
// pipe into which nobody reads.
TEST(Worker, KeepsTheLibraryOffStandardOutput) {
  const Files files;
  pid_t tool = -1;
  int output = -1;
  ASSERT_TRUE(run::StartBlockedWriting(run::EmberlyPath(), files.Path("big"), &tool, &output));
  const std::string tid = std::to_string(tool);
  std::ifstream children("/proc/" + tid + "/task/" + tid + "/children");
  pid_t worker = -1;
  children >> worker;
  ASSERT_GT(worker, 0);
  const std::string output_pipe = LinkOf(tool, STDOUT_FILENO);
  EXPECT_EQ(LinkOf(worker, STDOUT_FILENO), "/dev/null");
  for (int fd = 0; fd < 64; ++fd) EXPECT_NE(LinkOf(worker, fd), output_pipe) << fd;
  kill(tool, SIGKILL);
  int status = 0;
  waitpid(tool, &status, 0);
  close(output);  // the worker, if still there, dies of SIGPIPE
}

struct Kill {
  const char *name;  // also the test's name
  int signal;
  run::Target target;
};

void PrintTo(const Kill &k, std::ostream *os) { *os << k.name; }

class KilledTool : public ::testing::TestWithParam<Kill> {};

// Killed while its worker is blocked in the middle of writing a large file
// into a pipe, the tool leaves only whole lines, and ends by the signal.
TEST_P(KilledTool, LeavesOnlyWholeLines) {
  const Files files;
  run::Options options;
  options.signal = GetParam().signal;
  options.signal_target = GetParam().target;
  options.signal_after_bytes = 1;
  const std::vector<std::string> args = files.Args({"G", "big", "G"});
  const std::string whole = run::Run(run::EmberlyPath(), args).out;
  const run::Result r = run::Run(run::EmberlyPath(), args, options);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.signal, GetParam().signal);
  EXPECT_EQ(testfiles::ToolErrors(r.err), "");
  // Whole lines, in order: the first file, and the big one up to a line end.
  ASSERT_GT(r.out.size(), kFiveFiresLines.size());
  EXPECT_LT(r.out.size(), whole.size());
  EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0);
  EXPECT_EQ(r.out.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledTool,
                         ::testing::Values(Kill{"SigtermToTheTool", SIGTERM, run::Target::kTool},
                                           Kill{"SigintToTheTool", SIGINT, run::Target::kTool},
                                           Kill{"SighupToTheTool", SIGHUP, run::Target::kTool},
                                           Kill{"SigtermToTheGroup", SIGTERM, run::Target::kGroup},
                                           Kill{"SigintToTheGroup", SIGINT, run::Target::kGroup},
                                           Kill{"SighupToTheGroup", SIGHUP, run::Target::kGroup}),
                         ByName());

// Under nohup, or in the background of a script, a signal the tool was
// started with ignored stays ignored, in the tool and in its worker.
TEST(Worker, ListsOnThroughASignalTheToolWasStartedIgnoring) {
  const Files files;
  run::Options options;
  options.ignored_signals = {SIGHUP, SIGINT};
  options.signal_target = run::Target::kGroup;
  for (int s : options.ignored_signals) {
    options.signal = s;
    const run::Result r = run::Run(run::EmberlyPath(), files.Args({"G", "big", "G"}), options);
    EXPECT_TRUE(r.signal_sent);
    EXPECT_TRUE(files.IsListingOf(r.out, {"G", "big", "G"})) << strsignal(s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

// With no process to spare (here a user allowed one process, the tool
// itself), no worker starts: the files are listed in the tool's own process,
// but none after a file that failed in the library there, and the tool then
// stops with a message and status 1 rather than lose the rest silently.
struct NoWorker {
  const char *name;  // also the test's name
  std::vector<std::string> files;
  std::vector<std::string> listed;
  std::vector<std::string> reported;
  int exit_status;
};

void PrintTo(const NoWorker &n, std::ostream *os) { *os << n.name; }

// How the tool's child ends when it could not become the user nobody.
constexpr int kNoUserNobody = 126;

// In the tool's child, before exec: one process for the user the tool runs
// as, which the tool itself already is.
void AllowOneProcess() {
  if (geteuid() == 0) {
    // Root may always fork; nobody may not. The limit is set after the
    // change of user, or the kernel would refuse the exec.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(kNoUserNobody);
  }
  const rlimit one = {1, 1};
  if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(125);
  // LeakSanitizer's check at exit needs a thread of its own.
  setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
}

// A copy of the tool `binary`, with the module of the SD interface it
// loads, beside `files`, the folder and all in it open to every user
// whatever the umask, for the user nobody as whom root runs the tool: the
// build folder and the committed files may lie below a folder that only its
// owner may enter, as home folders and mktemp -d's are. The copy goes with
// the files' folder.
std::string ToolBeside(const Files &files, const std::string &binary) {
  namespace fs = std::filesystem;
  const std::string tool = files.dir().File("emberly");
  const std::string module = files.dir().File(fs::path(EMBERLY_SD_MODULE).filename().string());
  std::error_code error;
  fs::copy_file(binary, tool, error);
  EXPECT_FALSE(error) << binary << ": " << error.message();
  fs::copy_file(EMBERLY_SD_MODULE, module, error);
  EXPECT_FALSE(error) << EMBERLY_SD_MODULE << ": " << error.message();
  for (const fs::directory_entry &entry : fs::directory_iterator(files.dir().path(), error)) {
    const bool program = entry.path() == tool || entry.path() == module;
    fs::permissions(entry.path(), program ? fs::perms(0755) : fs::perms(0644), error);
    EXPECT_FALSE(error) << entry.path() << ": " << error.message();
  }
  return tool;
}

class NoWorkerProcess : public ::testing::TestWithParam<NoWorker> {};

TEST_P(NoWorkerProcess, ListsUpToTheFirstFailureInTheLibrary) {
  const Files files(granule::Reach::kEveryone);
  run::Options options;
  options.before_exec = AllowOneProcess;
  const run::Result r =
      run::Run(ToolBeside(files, run::EmberlyPath()), files.Args(GetParam().files), options);
  if (r.exit_status == kNoUserNobody)
    GTEST_SKIP() << "cannot become user nobody (uid 65534) to run the tool";
  EXPECT_TRUE(files.IsListingOf(r.out, GetParam().listed)) << r.out;
  std::string reported;
  for (const std::string &name : GetParam().reported) reported += files.ErrorLine(name);
  // Without a worker, what the library says as it dies (a failed assertion)
  // stays on standard error beside the error lines.
  EXPECT_EQ(testfiles::ErrorLines(r.err), reported);
  EXPECT_EQ(r.exit_status, GetParam().exit_status);
}

// clang-format off
const NoWorker kNoWorker[] = {
    // name                       files                        listed      reported                              status
    {"NoFailure",                 {"missing", "G", "G"},       {"G", "G"}, {"missing"},                          0},
    {"FailureAfterOthers",        {"G", "spoils", "G"},        {"G"},      {"no worker"},                        1},
    {"FirstFailureBeforeOthers",  {"missing", "spoils", "G"},  {},         {"missing", "spoils", "no worker"},   1},
    {"FirstFailureLast",          {"missing", "spoils"},       {},         {"missing", "spoils"},                0},
    {"FailureAfterOthersLast",    {"G", "spoils"},             {"G"},      {"no worker"},                        1},
    // A crash of the library is a failure like any other there.
    {"CrashAfterOthers",          {"G", "crash", "G"},         {"G"},      {"no worker"},                        1},
    {"FirstCrashBeforeOthers",    {"crash", "G"},              {},         {"crash", "no worker"},               1},
    {"FirstCrashLast",            {"missing", "crash"},        {},         {"missing", "crash"},                 0},
    {"FirstAbortBeforeOthers",    {"missing", "aborts", "G"},  {},         {"missing", "aborts", "no worker"},   1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ForkFails, NoWorkerProcess, ::testing::ValuesIn(kNoWorker), ByName());

// There, a file on which the library loops ends the tool once it has used
// its CPU time (here lowered by a copy of the tool built for the tests), with
// the words a crash gets.
TEST(NoWorker, AFileThatHangsTheLibraryStopsTheTool) {
  const Files files(granule::Reach::kEveryone);
  run::Options options;
  options.before_exec = AllowOneProcess;
  options.timeout_seconds = EMBERLY_QUICK_FILE_CPU_SECONDS + 60;
  const run::Result r =
      run::Run(ToolBeside(files, EMBERLY_QUICK_CPU_BINARY), files.Args({"loops", "G"}), options);
  if (r.exit_status == kNoUserNobody)
    GTEST_SKIP() << "cannot become user nobody (uid 65534) to run the tool";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testfiles::ToolErrors(r.err), files.ErrorLine("loops") + files.ErrorLine("no worker"));
  EXPECT_EQ(r.exit_status, 1);
}

// In the tool's child, before exec: a system call filter, as some sandboxes
// and containers install, under which a process may not ask for a signal at
// its parent's death.
void RefuseParentDeathSignal() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_PDEATHSIG, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(126);
  // LeakSanitizer's check at exit asks for that signal too.
  setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
}

// A worker that cannot be set up as it should is no damaged file: the files
// are listed all the same, not each given an error line with status 0. With
// one CPU no other worker runs when it ends, and the next must still wait
// its turn to be started rather than be started again at once, forever.
TEST(Worker, AWorkerThatCannotBeSetUpCostsNoFile) {
  const Files files;
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    run::Options options;
    options.before_exec = RefuseParentDeathSignal;
    options.cpus = cpus;
    options.timeout_seconds = 20;
    const run::Result r = run::Run(run::EmberlyPath(), files.Args({"G", "G"}), options);
    EXPECT_TRUE(files.IsListingOf(r.out, {"G", "G"})) << r.out;
    EXPECT_EQ(testfiles::ToolErrors(r.err), "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

}  // namespace

}  // namespace emberly::worker
