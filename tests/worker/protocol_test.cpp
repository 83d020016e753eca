// Which ranges the tool may give a worker, which of the worker's messages it
// follows, and where they leave the worker's file in hand. A message out of
// turn can only come from a worker gone wrong; the tool then takes the
// worker for dead, which the real binary never shows. Also the ends of a
// worker that the real binary cannot be made to show at will.
#include "worker/protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_name.h"

namespace emberly::worker {

// Found by GoogleTest beside NextStep, for readable failures.
void PrintTo(NextStep step, std::ostream *os) {
  static const char *const kNames[] = {"kNothingLost",   "kReportAndGoOn", "kReadAgain",
                                       "kStartAgain",    "kGiveBack",      "kKilledReading",
                                       "kEndLikeWorker", "kLinesLost",     "kNoLibrary"};
  *os << kNames[static_cast<int>(step)];
}

namespace {

struct Sequence {
  const char *name;  // also the test's name
  std::vector<Assignment> given;
  std::vector<Message> messages;
  int refused;      // index of the first message refused; -1: all followed
  int32_t in_hand;  // where the followed messages leave the worker
  Stage stage;
  bool fresh;
};

void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

constexpr int32_t E(Event e) { return static_cast<int32_t>(e); }
const int32_t kStarted = E(Event::kStarted);
const int32_t kRejected = E(Event::kRejected);
const int32_t kFailed = E(Event::kFailed);
const int32_t kRead = E(Event::kRead);
const int32_t kNoLines = E(Event::kNoLines);
const int32_t kRetiring = E(Event::kRetiring);

// clang-format off
const Sequence kSequences[] = {
    // name                         given               messages                                                 refused in_hand stage             fresh
    {"ReadFilesEndFreshness",       {{0, 3}},           {{-1, kStarted}, {0, kRead}, {1, kNoLines}},              -1,     2, Stage::kReading,  false},
    {"RejectedFilesKeepItFresh",    {{0, 3}},           {{-1, kStarted}, {0, kRejected}, {1, kRejected}, {2, kFailed}}, -1, 2, Stage::kFailed, true},
    {"ARangeDoneLeavesItIdle",      {{4, 5}},           {{-1, kStarted}, {4, kRead}},                             -1,    -1, Stage::kIdle,     false},
    {"TheNextRangeFollows",         {{0, 1}, {5, 7}},   {{-1, kStarted}, {0, kRead}, {5, kRejected}},             -1,     6, Stage::kReading,  false},
    {"StartedWithNothingGiven",     {},                 {{-1, kStarted}},                                         -1,    -1, Stage::kIdle,     true},
    {"NothingBeforeTheStart",       {{0, 2}},           {{0, kRejected}},                                          0,    -1, Stage::kStarting, true},
    {"StartedTwice",                {{0, 2}},           {{-1, kStarted}, {-1, kStarted}},                           1,     0, Stage::kReading,  true},
    {"AnotherFile",                 {{0, 3}},           {{-1, kStarted}, {1, kRead}},                              1,     0, Stage::kReading,  true},
    {"AFileBetweenItsRanges",       {{0, 1}, {5, 7}},   {{-1, kStarted}, {0, kRead}, {1, kRead}},                   2,     5, Stage::kReading,  false},
    {"AnythingAfterAFailure",       {{0, 2}},           {{-1, kStarted}, {0, kFailed}, {0, kRead}},                2,     0, Stage::kFailed,   true},
    {"AnythingWhileIdle",           {{0, 1}},           {{-1, kStarted}, {0, kRejected}, {1, kRead}},              2,    -1, Stage::kIdle,     true},
    {"UnknownEvent",                {{0, 2}},           {{-1, kStarted}, {0, 0}},                                  1,     0, Stage::kReading,  true},
    {"RetiringLeavesItsFileInHand", {{0, 3}},           {{-1, kStarted}, {0, kRead}, {1, kRetiring}},             -1,     1, Stage::kRetired,  false},
    {"NothingAfterRetiring",        {{0, 3}},           {{-1, kStarted}, {0, kRetiring}, {0, kRead}},              2,     0, Stage::kRetired,  true},
};
// clang-format on

class WorkerMessages : public ::testing::TestWithParam<Sequence> {};

TEST_P(WorkerMessages, AreFollowedOnlyInTurn) {
  const Sequence &s = GetParam();
  WorkerView worker;
  for (const Assignment &range : s.given) ASSERT_TRUE(Give(&worker, range));
  int refused = -1;
  for (std::size_t i = 0; i < s.messages.size() && refused < 0; ++i)
    if (!Follow(s.messages[i], &worker)) refused = static_cast<int>(i);
  EXPECT_EQ(refused, s.refused);
  EXPECT_EQ(worker.in_hand, s.in_hand);
  EXPECT_EQ(worker.stage, s.stage);
  EXPECT_EQ(worker.fresh, s.fresh);
}

INSTANTIATE_TEST_SUITE_P(Sequences, WorkerMessages, ::testing::ValuesIn(kSequences), ByName());

// A worker reads its files in order, two ranges at most, and nothing after a
// failure: the tool must not give it what it cannot take.
TEST(WorkerRanges, AreGivenOnlyInOrderAndTwoAtATime) {
  WorkerView worker;
  EXPECT_FALSE(Give(&worker, {3, 3}));  // empty
  EXPECT_FALSE(Give(&worker, {-1, 2}));
  EXPECT_TRUE(Give(&worker, {3, 5}));
  EXPECT_FALSE(Give(&worker, {4, 6}));  // overlaps what it holds
  EXPECT_FALSE(Give(&worker, {0, 1}));  // before what it holds
  EXPECT_TRUE(Give(&worker, {5, 6}));
  EXPECT_FALSE(Give(&worker, {9, 10}));  // a third
  EXPECT_EQ(worker.ranges, 2);

  ASSERT_TRUE(Follow({-1, kStarted}, &worker));
  ASSERT_TRUE(Follow({3, kRejected}, &worker));
  ASSERT_TRUE(Follow({4, kFailed}, &worker));
  EXPECT_FALSE(Give(&worker, {9, 10}));  // it stops

  WorkerView retired;
  ASSERT_TRUE(Give(&retired, {0, 2}));
  ASSERT_TRUE(Follow({-1, kStarted}, &retired));
  ASSERT_TRUE(Follow({0, kRetiring}, &retired));
  EXPECT_FALSE(Give(&retired, {5, 6}));  // it is ending
}

// An idle worker given a range has its first file in hand.
TEST(WorkerRanges, AnIdleWorkerTakesTheFirstFileOfTheNext) {
  WorkerView worker;
  ASSERT_TRUE(Follow({-1, kStarted}, &worker));
  EXPECT_EQ(worker.stage, Stage::kIdle);
  ASSERT_TRUE(Give(&worker, {7, 9}));
  EXPECT_EQ(worker.stage, Stage::kReading);
  EXPECT_EQ(worker.in_hand, 7);
}

// How a worker ended, where its file in hand stood, and what the tool does.
struct Ending {
  const char *name;  // also the test's name
  WorkerEnd end;
  Stage stage;
  bool fresh;
  NextStep step;
};

void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

// clang-format off
const Ending kEndings[] = {
    // name                          end                       stage             fresh  step
    // At exit, after its last file, as the library shuts down.
    {"DiedIdle",                     WorkerEnd::kDied,         Stage::kIdle,     false, NextStep::kNothingLost},
    {"StoppedIdle",                  WorkerEnd::kStopped,      Stage::kIdle,     true,  NextStep::kNothingLost},
    // Only a fresh worker's failure is the file's own.
    {"CrashOfAFreshWorker",          WorkerEnd::kDied,         Stage::kReading,  true,  NextStep::kReportAndGoOn},
    {"FailureInAFreshWorker",        WorkerEnd::kStopped,      Stage::kFailed,   true,  NextStep::kReportAndGoOn},
    {"CrashAfterOtherFiles",         WorkerEnd::kDied,         Stage::kReading,  false, NextStep::kReadAgain},
    {"FailureAfterOtherFiles",       WorkerEnd::kStopped,      Stage::kFailed,   false, NextStep::kReadAgain},
    // Before it said it was set up.
    {"DiedBeforeItStarted",          WorkerEnd::kDied,         Stage::kStarting, true,  NextStep::kStartAgain},
    {"StoppedBeforeItStarted",       WorkerEnd::kStopped,      Stage::kStarting, true,  NextStep::kStartAgain},
    // The tool was asked to stop.
    {"InterruptedBeforeItStarted",   WorkerEnd::kInterrupted,  Stage::kStarting, true,  NextStep::kEndLikeWorker},
    {"InterruptedReading",           WorkerEnd::kInterrupted,  Stage::kReading,  false, NextStep::kEndLikeWorker},
    // Killed from outside: no file's failure, wherever it stood.
    {"KilledReadingFresh",           WorkerEnd::kKilled,       Stage::kReading,  true,  NextStep::kKilledReading},
    {"KilledReadingAfterOthers",     WorkerEnd::kKilled,       Stage::kReading,  false, NextStep::kKilledReading},
    {"KilledAfterAFailure",          WorkerEnd::kKilled,       Stage::kFailed,   true,  NextStep::kReportAndGoOn},
    {"KilledIdle",                   WorkerEnd::kKilled,       Stage::kIdle,     false, NextStep::kNothingLost},
    {"KilledBeforeItStarted",        WorkerEnd::kKilled,       Stage::kStarting, true,  NextStep::kStartAgain},
    // Retired for want of CPU time: what it holds is untouched.
    {"Retired",                      WorkerEnd::kStopped,      Stage::kRetired,  false, NextStep::kGiveBack},
    {"RetiredThenKilled",            WorkerEnd::kKilled,       Stage::kRetired,  false, NextStep::kGiveBack},
};
// clang-format on

class WorkerEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(WorkerEnds, DecideWhatFollows) {
  const Ending &e = GetParam();
  WorkerView worker;
  worker.stage = e.stage;
  worker.fresh = e.fresh;
  EXPECT_EQ(Decide(e.end, worker), e.step);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerEnds, ::testing::ValuesIn(kEndings), ByName());

// Lines that end before their last piece: a file none of whose lines went
// out is read again; one partly written has lost the rest.
TEST(CutLines, AreReadAgainUnlessSomeWereWritten) {
  EXPECT_EQ(DecideCutLines(false), NextStep::kReadAgain);
  EXPECT_EQ(DecideCutLines(true), NextStep::kLinesLost);
}

}  // namespace

}  // namespace emberly::worker
