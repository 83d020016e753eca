// The emberly command as a user meets it: standard output, standard error and
// the exit status, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <ostream>
#include <thread>

#include "granule.h"
#include "run.h"
#include "test_files.h"
#include "test_name.h"

namespace emberly {

namespace {

using granule::Fire;

class CommandLine : public ::testing::Test {
 protected:
  // Writes a granule with `fires` under `name` and returns its path.
  std::string Granule(const std::string &name, const std::vector<Fire> &fires,
                      granule::Names names = granule::Names::kCurrent) {
    std::string error;
    const std::string path = dir_.File(name);
    EXPECT_TRUE(granule::Write(path, granule::FireGranule(fires, names), &error)) << error;
    return path;
  }
  std::string Path(const std::string &name) const { return dir_.File(name); }

  granule::TempDir dir_;
};

const std::vector<Fire> kThree = {
    {-33.25f, 151.5f, 330.25f, 677, 200, 12.75f},
    {12.5f, -0.125f, 301.0f, 0, 7, 0.0f},
    {0.001f, 179.999f, 400.125f, 1353, 255, 1234.5f},
};
const char kThreeLines[] =
    "-33.250,151.500,330.2,1.0,1.0,200,12.8\n"
    "12.500,-0.125,301.0,4.8,2.0,7,0.0\n"
    "0.001,179.999,400.1,4.8,2.0,255,1234.5\n";
const std::vector<Fire> kTwo = {
    {45.0f, 7.5f, 310.5f, 100, 50, 3.0f},
    {-45.0f, -7.5f, 320.0f, 338, 99, 4.5f},
};
const char kTwoLines[] =
    "45.000,7.500,310.5,2.7,1.6,50,3.0\n"
    "-45.000,-7.500,320.0,1.4,1.1,99,4.5\n";

TEST_F(CommandLine, WithoutArgumentsPrintsUsageAndFails) {
  const run::Result r = run::Run(run::EmberlyPath(), {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Usage: emberly <MODIS L2 fire HDF files>\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(CommandLine, ListsFilesInArgumentOrderWithErrorsBetween) {
  const std::string three = Granule("a.hdf", kThree);
  const std::string two = Granule("b.hdf", kTwo, granule::Names::kPlain);
  const std::string none = Granule("c.hdf", {});
  std::ofstream(Path("text.hdf")) << "hello\n";
  const run::Result r =
      run::Run(run::EmberlyPath(), {two, Path("missing.hdf"), three, none, Path("text.hdf"), two});
  EXPECT_EQ(r.out, std::string(kTwoLines) + kThreeLines + kTwoLines);
  EXPECT_EQ(r.err, "Error reading file \"" + Path("missing.hdf") + "\".\nError reading file \"" +
                       Path("text.hdf") + "\".\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(CommandLine, EveryArgumentIsAPathEvenWithADash) {
  Granule("-v", kTwo);
  const run::Result r = run::Run(
      "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -v --help", dir_.path(), run::EmberlyPath()});
  EXPECT_EQ(r.out, kTwoLines);
  EXPECT_EQ(r.err, "Error reading file \"--help\".\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(CommandLine, OnlyUnreadableFilesStillExitZero) {
  const run::Result r = run::Run(run::EmberlyPath(), {Path("x"), Path("y")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error reading file \"" + Path("x") + "\".\nError reading file \"" + Path("y") +
                       "\".\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(CommandLine, AFailedWriteStopsWithAnErrorAndStatusOne) {
  const std::string three = Granule("a.hdf", kThree);
  for (run::Stdout out : {run::Stdout::kDevFull, run::Stdout::kClosed}) {
    // Had the tool gone on after the failed write, the missing file would be reported.
    const run::Result r = run::Run(run::EmberlyPath(), {three, Path("missing.hdf")}, out);
    EXPECT_EQ(r.err, "Error writing standard output.\n");
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST_F(CommandLine, AReaderThatGoesAwayEndsTheToolQuietly) {
  const std::string three = Granule("a.hdf", kThree);
  const run::Result r = run::Run(run::EmberlyPath(), {three, three}, run::Stdout::kHangUp);
  EXPECT_EQ(testfiles::ToolErrors(r.err), "");
  EXPECT_EQ(r.signal, SIGPIPE);
}

// Started with standard descriptors closed, the tool must not let its own
// pipes and files take their places: the lines would go to the wrong stream.
struct Closed {
  const char *name;  // also the test's name
  bool stdin_closed;
  bool stdout_closed;
  bool stderr_closed;
};

void PrintTo(const Closed &c, std::ostream *os) { *os << c.name; }

class ClosedAtStart : public CommandLine, public ::testing::WithParamInterface<Closed> {};

TEST_P(ClosedAtStart, ChangesNothingButTheClosedStream) {
  const std::string three = Granule("a.hdf", kThree);
  run::Options options;
  options.close_stdin = GetParam().stdin_closed;
  options.close_stderr = GetParam().stderr_closed;
  if (GetParam().stdout_closed) options.out = run::Stdout::kClosed;
  const run::Result r =
      run::Run(run::EmberlyPath(), {three, Path("missing.hdf"), three, three}, options);
  if (GetParam().stdout_closed) {
    EXPECT_EQ(r.err, GetParam().stderr_closed ? "" : "Error writing standard output.\n");
    EXPECT_EQ(r.exit_status, 1);
    return;
  }
  EXPECT_EQ(r.out, std::string(kThreeLines) + kThreeLines + kThreeLines);
  EXPECT_EQ(r.err, GetParam().stderr_closed
                       ? ""
                       : "Error reading file \"" + Path("missing.hdf") + "\".\n");
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedAtStart,
                         ::testing::Values(Closed{"Stdin", true, false, false},
                                           Closed{"Stderr", false, false, true},
                                           Closed{"StdinAndStderr", true, false, true},
                                           Closed{"StdinAndStdout", true, true, false},
                                           Closed{"AllThree", true, true, true}),
                         ByName());

// A standard output its opener left non-blocking is full now and then, not
// broken; read slowly, it takes every line.
TEST_F(CommandLine, ANonBlockingOutputTakesEveryLine) {
  const std::vector<Fire> many(12000, kThree[1]);
  const std::string granule = Granule("many.hdf", many);
  run::Options options;
  options.nonblocking_stdout = true;
  options.slow_reader = true;
  const run::Result r = run::Run(run::EmberlyPath(), {granule}, options);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 12000);
  EXPECT_EQ(r.out.size(), 12000 * std::string("12.500,-0.125,301.0,4.8,2.0,7,0.0\n").size());
}

TEST_F(CommandLine, AHugeClaimedCountCostsNoMemory) {
  // A count dataset of 2^31 - 1 records that the columns do not match.
  granule::Granule g = granule::FireGranule(kThree);
  granule::Dataset count;
  count.name = "FP_line";
  count.type = DFNT_INT8;
  count.dims = {2147483647};
  g.Put(count);
  std::string error;
  ASSERT_TRUE(granule::Write(Path("huge.hdf"), g, &error)) << error;
  const run::Result r = run::Run(run::EmberlyPath(), {Path("huge.hdf")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error reading file \"" + Path("huge.hdf") + "\".\n");
  EXPECT_EQ(r.exit_status, 0);
#ifndef EMBERLY_SANITIZED  // AddressSanitizer writes shadow memory for every allocation
  EXPECT_LT(r.max_rss_kib, 64 * 1024);
#endif
}

// A worker busy with a file must end with the tool when the tool alone is
// killed, not go on writing into its output (or spin on a file that hangs
// the library). Here the worker blocks writing to a pipe nobody reads.
TEST_F(CommandLine, AKilledToolLeavesNoWorkerBehind) {
  std::vector<Fire> many(5000, kThree[0]);  // far more lines than a pipe holds
  const std::string granule = Granule("many.hdf", many);
  pid_t tool = -1;
  int output = -1;
  ASSERT_TRUE(run::StartBlockedWriting(run::EmberlyPath(), granule, &tool, &output));
  kill(tool, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);

  // The reading end hangs up once no process holds the writing end.
  bool writers_gone = false;
  for (int i = 0; i < 200 && !writers_gone; ++i) {
    pollfd reader = {output, POLLIN, 0};
    writers_gone = poll(&reader, 1, 0) == 1 && (reader.revents & POLLHUP) != 0;
    if (!writers_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(output);  // a worker still there dies of SIGPIPE now
  EXPECT_TRUE(writers_gone) << "the worker outlived the tool";
}

}  // namespace

}  // namespace emberly
