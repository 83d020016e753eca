// Several workers in one call, through the real binary: what comes out is
// what one worker makes of the same files, byte for byte, error lines in
// their place among the lines, with the same status, whatever the workers
// meet; a kill, a full disk and a reader that goes away end the call as with
// one worker; the number of workers follows the CPUs the tool may use; and
// the HDF4 library is loaded only for a file that needs it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "named_files.h"
#include "run.h"
#include "test_files.h"
#include "test_name.h"
#include "worker/worker_count.h"

namespace emberly::worker {

namespace {

using named::Files;

constexpr int kDistinct = 40;

// A list of the named files, as a case gives it.
struct List {
  const char *name;  // also the test's name
  std::vector<std::string> files;
};

void PrintTo(const List &l, std::ostream *os) { *os << l.name; }

// g0, g1, ... with `every`-th file replaced by the names of `others` in turn.
std::vector<std::string> Interleaved(int granules, int every,
                                     const std::vector<std::string> &others) {
  std::vector<std::string> names;
  std::size_t other = 0;
  for (int g = 0; g < granules; ++g) {
    names.push_back("g" + std::to_string(g));
    if (g % every == every - 1) names.push_back(others[other++ % others.size()]);
  }
  return names;
}

const List kLists[] = {
    {"EveryKindOnce",
     {"G", "missing", "folder", "fifo", "cut", "crash", "g1", "spoils", "g2", "sidecar", "big",
      "aborts", "g3", "loops", "g4"}},
    {"GranulesWithPathsThatAreNone",
     Interleaved(kDistinct, 3, {"missing", "sidecar", "folder", "fifo"})},
    {"GranulesWithDamagedOnes", Interleaved(kDistinct, 4, {"crash", "spoils", "cut", "aborts"})},
    {"LargeAndSmall", {"g0", "big", "g1", "g2", "big", "g3", "crash", "big", "g4", "g5"}},
    {"DamageFirstAndLast", {"spoils", "crash", "g0", "g1", "g2", "g3", "g4", "spoils", "crash"}},
};

// The tool, as the shell runs it with 2>&1: lines and error lines in one
// stream, in the order they were written. The copy that gives a file two
// seconds of CPU time, so that a file that loops costs seconds. In a
// sanitizer build, whose workers keep standard error, what the library and
// the sanitizers say as a worker dies would land in the middle of the
// tool's writes: there the two streams stay apart, and `err` holds the
// tool's error lines only.
run::Result BothStreams(const std::vector<std::string> &paths, int cpus) {
  run::Options options;
  options.cpus = cpus;
  options.timeout_seconds = 120;
  if (testfiles::Sanitized()) {
    run::Result r = run::Run(EMBERLY_QUICK_CPU_BINARY, paths, options);
    r.err = testfiles::ToolErrors(r.err);
    return r;
  }
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", EMBERLY_QUICK_CPU_BINARY};
  args.insert(args.end(), paths.begin(), paths.end());
  return run::Run("/bin/sh", args, options);
}

run::Result BothStreams(const Files &files, const std::vector<std::string> &names, int cpus) {
  return BothStreams(files.Args(names), cpus);
}

class ManyWorkers : public ::testing::TestWithParam<List> {};

// Lists the case's files with one worker, two and every CPU, and checks
// that all three write the same.
void ExpectListedAsByOneWorker(const Files &files, const List &list) {
  const run::Result one = BothStreams(files, list.files, 1);
  ASSERT_EQ(one.exit_status, 0) << one.out;
  // The lines alone are the granules' own, in order.
  std::vector<std::string> granules;
  for (const std::string &name : list.files)
    if (name == "G" || name == "big" || (name[0] == 'g' && std::isdigit(name[1])))
      granules.push_back(name);
  std::string lines;
  for (std::size_t start = 0; start < one.out.size();) {
    const std::size_t end = one.out.find('\n', start);
    const std::string line = one.out.substr(start, end + 1 - start);
    if (line.rfind("Error ", 0) != 0) lines += line;
    start = end + 1;
  }
  EXPECT_TRUE(files.IsListingOf(lines, granules));
  for (const int cpus : {2, 0}) {
    const run::Result many = BothStreams(files, list.files, cpus);
    EXPECT_TRUE(many.out == one.out && many.err == one.err)
        << "with " << (cpus == 0 ? "every" : "two") << " CPUs";
    EXPECT_EQ(many.exit_status, one.exit_status);
    EXPECT_EQ(many.signal, 0);
  }
}

TEST_P(ManyWorkers, ListWhatOneWorkerLists) {
  if (WorkerCount() < 2) GTEST_SKIP() << "needs two CPUs for two workers";
  ExpectListedAsByOneWorker(Files(granule::Reach::kOwner, kDistinct), GetParam());
}

// Files with no block device of their own are read as remote ones are: each
// whole with its probe, and the next ones probed ahead on the worker's
// threads. A tmpfs is such a file system.
TEST_P(ManyWorkers, ListWhatOneWorkerListsFromRemoteStorage) {
  if (WorkerCount() < 2) GTEST_SKIP() << "needs two CPUs for two workers";
  struct stat shm;
  if (stat("/dev/shm", &shm) != 0 || major(shm.st_dev) != 0 || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "needs a writable tmpfs at /dev/shm";
  const char *was = std::getenv("TMPDIR");
  const std::string kept = was != nullptr ? was : "";
  setenv("TMPDIR", "/dev/shm", 1);
  const Files files(granule::Reach::kOwner, kDistinct);
  if (was != nullptr)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ExpectListedAsByOneWorker(files, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lists, ManyWorkers, ::testing::ValuesIn(kLists), ByName());

// A file of several MiB is read by a worker of its own before its turn,
// while the others read the files before it; its lines still come in their
// place, and what goes wrong around it goes as with one worker.
TEST(ManyWorkersLargeFile, ListWhatOneWorkerLists) {
  if (WorkerCount() < 2) GTEST_SKIP() << "needs two CPUs for two workers";
  const Files files(granule::Reach::kOwner, 12);
  std::vector<granule::Fire> fires;
  for (int i = 0; i < 60000; ++i)
    fires.push_back({i * 0.001f, i * 0.003f, 320.5f, static_cast<int16_t>(i % 1354), 60, 4.5f});
  const std::string large = files.dir().File("large.hdf");
  std::string error;
  ASSERT_TRUE(granule::Write(large, granule::FireGranule(fires), &error)) << error;
  ASSERT_GE(std::filesystem::file_size(large), 4u << 20) << "large enough to be read ahead";
  std::vector<std::string> paths;
  for (const char *name : {"g0", "g1", "crash", "g2", "g3", "missing", "g4", "g5", "spoils", "g6",
                           "g7", "g8", "g9", "g10", "g11"})
    paths.push_back(files.Path(name));
  paths.insert(paths.begin() + 9, large);
  paths.insert(paths.begin() + 4, large);
  paths.push_back(large);
  const run::Result one = BothStreams(paths, 1);
  ASSERT_EQ(one.exit_status, 0);
  EXPECT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 3 * 60000);
  for (const int cpus : {2, 0}) {
    const run::Result many = BothStreams(paths, cpus);
    EXPECT_TRUE(many.out == one.out && many.err == one.err)
        << "with " << (cpus == 0 ? "every" : "two") << " CPUs";
    EXPECT_EQ(many.exit_status, one.exit_status);
  }
}

// Out of descriptors while starting workers, the tool goes on with those it
// has, as with too few processes: a system that may not open more files
// refuses no worker outright.
TEST(ManyWorkersFewDescriptors, ListWhatOneWorkerLists) {
  const Files files(granule::Reach::kOwner, 5);
  const std::vector<std::string> names = {"G",   "missing", "crash", "g1",  "spoils", "g2",
                                          "big", "aborts",  "g3",    "cut", "g4"};
  run::Options options;
  options.cpus = 1;
  const run::Result one = run::Run(run::EmberlyPath(), files.Args(names), options);
  options.cpus = 0;
  options.before_exec = [] {
    const rlimit few = {24, 24};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(125);
  };
  const run::Result few = run::Run(run::EmberlyPath(), files.Args(names), options);
  EXPECT_TRUE(few.out == one.out);
  EXPECT_EQ(testfiles::ToolErrors(few.err), testfiles::ToolErrors(one.err));
  EXPECT_EQ(few.exit_status, one.exit_status);
}

// While the file whose turn it is takes long, workers read on, and each
// that fails after others leaves its lines pipe behind, open until those
// lines' turn. How many stay open is bounded by the workers, not by the
// length of the list: the tool's descriptors are counted while the head
// loops in the library.
TEST(ManyWorkersAhead, KeepFewLinesPipesWhileTheHeadTakesLong) {
  const int cpus = std::min(4, WorkerCount());
  const Files files(granule::Reach::kOwner, 2);
  std::vector<std::string> paths = {files.Path("loops")};
  for (int i = 0; i < 150; ++i) {
    paths.push_back(files.Path("g1"));
    paths.push_back(files.Path("crash"));
  }
  pid_t tool = -1;
  int output = -1;
  ASSERT_TRUE(run::StartBlockedWriting(EMBERLY_QUICK_CPU_BINARY, paths, cpus, &tool, &output));
  int most = 0;
  const std::string fds = "/proc/" + std::to_string(tool) + "/fd";
  for (int sample = 0; sample < 100; ++sample) {
    int open = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(fds, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
      ++open;
    most = std::max(most, open);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run::EndBlockedWriting(tool, output);
  EXPECT_LE(most, 8 * cpus + 8) << "descriptors open at most in the tool, with " << cpus << " CPUs";
}

// The command line of process `pid`, or what of it could be read before the
// process went: reading the file of one that has just ended fails with ESRCH,
// which a stream would throw from its buffer.
std::string CommandLineOf(const char *pid) {
  std::string text;
  const int fd = open((std::string("/proc/") + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Whether any process runs that holds a file of `folder` on its command
// line: the tool and its workers do.
bool AnyProcessNowOf(const std::string &folder) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string text = CommandLineOf(entry->d_name);
    if (text.find(folder) != std::string::npos && text.find("emberly") != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// The same a moment after the tool ended: workers that the kernel kills at
// their tool's death take that moment to go.
bool AnyProcessOf(const std::string &folder) {
  for (int tries = 0; tries < 50; ++tries) {
    if (!AnyProcessNowOf(folder)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Killed while several workers hold large files whose lines wait for their
// turn, the tool leaves only whole lines of the files in order, ends by the
// signal, and leaves no worker behind.
TEST(ManyWorkersKilled, LeaveOnlyWholeLinesAndNoWorker) {
  const Files files(granule::Reach::kOwner, 4);
  const std::vector<std::string> names = {"g0", "big", "g1", "big", "g2", "big", "big", "g3"};
  const std::string whole = run::Run(run::EmberlyPath(), files.Args(names)).out;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    run::Options options;
    options.signal = s;
    options.signal_after_bytes = 1;
    const run::Result r = run::Run(run::EmberlyPath(), files.Args(names), options);
    ASSERT_TRUE(r.signal_sent);
    EXPECT_EQ(r.signal, s);
    EXPECT_EQ(testfiles::ToolErrors(r.err), "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_LT(r.out.size(), whole.size());
    EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_FALSE(AnyProcessOf(files.dir().path())) << strsignal(s);
  }
}

// A full disk and a reader that goes away end the call with several workers
// as with one: the write error and status 1, or SIGPIPE.
TEST(ManyWorkersOutput, FailsAsWithOneWorker) {
  const Files files(granule::Reach::kOwner, 8);
  const std::vector<std::string> names = {"g0", "g1", "big", "g2", "g3", "big", "g4", "g5"};
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    run::Options options;
    options.cpus = cpus;
    options.out = run::Stdout::kDevFull;
    run::Result r = run::Run(run::EmberlyPath(), files.Args(names), options);
    EXPECT_EQ(testfiles::ToolErrors(r.err), files.ErrorLine("write"));
    EXPECT_EQ(r.exit_status, 1);
    options.out = run::Stdout::kHangUp;
    r = run::Run(run::EmberlyPath(), files.Args(names), options);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(testfiles::ToolErrors(r.err), "");
    EXPECT_FALSE(AnyProcessOf(files.dir().path()));
  }
}

// The workers of a call blocked on large files nobody reads, counted: as
// many as the CPUs it may use, one for one CPU, one for one file. The CPUs
// this process may use bound them: in a container the machine's count may
// be far more than its cpuset or quota lets it use.
TEST(WorkerCount, FollowsTheCpusTheToolMayUse) {
  const int cpus = WorkerCount();
  const Files files;
  for (const int allowed : {1, 2, 3}) {
    if (allowed > cpus) continue;
    std::vector<std::string> args;
    for (int i = 0; i < 8; ++i) args.push_back(files.Path("big"));
    pid_t tool = -1;
    int output = -1;
    ASSERT_TRUE(run::StartBlockedWriting(run::EmberlyPath(), args, allowed, &tool, &output));
    // Each worker fills its pipe with a file's lines and waits there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run::ChildrenOf(tool), allowed) << allowed << " CPUs";
    run::EndBlockedWriting(tool, output);
  }
  std::vector<std::string> one_file = {files.Path("big")};
  pid_t tool = -1;
  int output = -1;
  ASSERT_TRUE(run::StartBlockedWriting(run::EmberlyPath(), one_file, 0, &tool, &output));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run::ChildrenOf(tool), 1) << "one file";
  run::EndBlockedWriting(tool, output);
}

// A copy of the tool without the module that holds the SD interface, in a
// folder of its own.
class ToolWithoutModule {
 public:
  ToolWithoutModule() {
    std::filesystem::copy_file(run::EmberlyPath(), dir_.File("emberly"));
    std::filesystem::permissions(dir_.File("emberly"), std::filesystem::perms(0755));
  }
  std::string Path() const { return dir_.File("emberly"); }

 private:
  granule::TempDir dir_;
};

// The own reader lists granules without the HDF4 library, which is loaded
// only for a file that goes to the SD interface. Where it cannot be loaded
// (a broken installation), the call ends at the first such file, after the
// files before it, with its own words and status 1: no file is given an
// error line it does not deserve.
TEST(HdfLibrary, IsLoadedOnlyForAFileThatNeedsIt) {
#ifdef EMBERLY_FORCE_SD_PATH
  GTEST_SKIP() << "every file goes to the SD interface in this build";
#endif
  const ToolWithoutModule tool;
  const Files files(granule::Reach::kOwner, 3);
  run::Result r = run::Run(tool.Path(), files.Args({"g0", "missing", "G", "big", "g1"}));
  EXPECT_TRUE(files.IsListingOf(r.out, {"g0", "G", "big", "g1"}));
  EXPECT_EQ(testfiles::ToolErrors(r.err), files.ErrorLine("missing"));
  EXPECT_EQ(r.exit_status, 0);
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "every CPU");
    run::Options options;
    options.cpus = cpus;
    r = run::Run(tool.Path(), files.Args({"g0", "missing", "spoils", "g1", "g2"}), options);
    EXPECT_TRUE(files.IsListingOf(r.out, {"g0"})) << r.out;
    EXPECT_EQ(testfiles::ToolErrors(r.err),
              files.ErrorLine("missing") + files.ErrorLine("no library"));
    EXPECT_EQ(r.exit_status, 1);
  }
}

}  // namespace

}  // namespace emberly::worker
