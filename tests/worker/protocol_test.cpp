// Which messages of a worker the tool follows, and where they leave its file
// in hand. A message out of turn can only come from a worker gone wrong; the
// tool then takes the worker for dead, which the real binary never shows.
// Also the ends of a worker that the real binary cannot be made to show at
// will.
#include "worker/protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_name.h"

// Found by GoogleTest beside NextStep, for readable failures.
void PrintTo(NextStep step, std::ostream *os) {
  static const char *const kNames[] = {"kFinish",     "kReportAndGoOn", "kReadAgain",
                                       "kStartAgain", "kWriteError",    "kEndLikeWorker"};
  *os << kNames[static_cast<int>(step)];
}

namespace {

struct Sequence {
  const char *name;  // also the test's name
  int count;         // files on the command line; the worker starts at 0
  std::vector<Message> messages;
  int refused;       // index of the first message refused; -1: all followed
  FileInHand after;  // where the followed messages leave the file in hand
};

void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

constexpr int32_t E(Event e) { return static_cast<int32_t>(e); }
const int32_t kRead = E(Event::kRead);
const int32_t kWritten = E(Event::kWritten);
const int32_t kRejected = E(Event::kRejected);
const int32_t kFailed = E(Event::kFailed);
const int32_t kRefused = E(Event::kOutputRefused);

const int32_t kStarted = E(Event::kStarted);
const int32_t kAsks = E(Event::kAsksToWrite);

const Sequence kSequences[] = {
    {"ListedFilesEndFreshness",
     3,
     {{0, kStarted}, {0, kRead}, {0, kWritten}, {1, kRead}},
     -1,
     {1, Stage::kWriting, false}},
    {"RejectedFilesKeepItFresh",
     3,
     {{0, kStarted}, {0, kRejected}, {1, kRejected}, {2, kFailed}},
     -1,
     {2, Stage::kFailed, true}},
    {"OutputRefused",
     1,
     {{0, kStarted}, {0, kRead}, {0, kRefused}},
     -1,
     {0, Stage::kOutputRefused, true}},
    {"AllDone", 1, {{0, kStarted}, {0, kRead}, {0, kWritten}}, -1, {1, Stage::kReading, false}},
    // After files it rejected, the worker asks before it writes.
    {"WaitingForTheGoAhead",
     2,
     {{0, kStarted}, {0, kRejected}, {1, kAsks}},
     -1,
     {1, Stage::kWaiting, true}},
    {"WritingAfterTheGoAhead",
     2,
     {{0, kStarted}, {0, kRejected}, {1, kAsks}, {1, kRead}, {1, kWritten}},
     -1,
     {2, Stage::kReading, false}},
    {"NothingBeforeTheStart", 2, {{0, kRejected}}, 0, {0, Stage::kStarting, true}},
    {"StartedTwice", 2, {{0, kStarted}, {0, kStarted}}, 1, {0, Stage::kReading, true}},
    {"StartedAtAnotherFile", 2, {{1, kStarted}}, 0, {0, Stage::kStarting, true}},
    {"AsksWhileWriting", 2, {{0, kStarted}, {0, kRead}, {0, kAsks}}, 2, {0, Stage::kWriting, true}},
    {"AnotherFile", 3, {{0, kStarted}, {1, kRead}}, 1, {0, Stage::kReading, true}},
    {"WrittenUnread", 2, {{0, kStarted}, {0, kWritten}}, 1, {0, Stage::kReading, true}},
    {"ReadTwice", 2, {{0, kStarted}, {0, kRead}, {0, kRead}}, 2, {0, Stage::kWriting, true}},
    {"RefusedUnread", 2, {{0, kStarted}, {0, kRefused}}, 1, {0, Stage::kReading, true}},
    {"AnythingAfterAFailure",
     2,
     {{0, kStarted}, {0, kFailed}, {0, kRead}},
     2,
     {0, Stage::kFailed, true}},
    {"BeyondTheLastFile",
     1,
     {{0, kStarted}, {0, kRejected}, {1, kRead}},
     2,
     {1, Stage::kReading, true}},
    {"UnknownEvent", 2, {{0, kStarted}, {0, 0}}, 1, {0, Stage::kReading, true}},
};

class WorkerMessages : public ::testing::TestWithParam<Sequence> {};

TEST_P(WorkerMessages, AreFollowedOnlyInTurn) {
  const Sequence &s = GetParam();
  FileInHand file;
  int refused = -1;
  for (std::size_t i = 0; i < s.messages.size() && refused < 0; ++i)
    if (!Follow(s.messages[i], s.count, &file)) refused = static_cast<int>(i);
  EXPECT_EQ(refused, s.refused);
  EXPECT_EQ(file.index, s.after.index);
  EXPECT_EQ(file.stage, s.after.stage);
  EXPECT_EQ(file.fresh, s.after.fresh);
}

INSTANTIATE_TEST_SUITE_P(Sequences, WorkerMessages, ::testing::ValuesIn(kSequences), ByName());

// How a worker ended, where its file in hand stood, and what the tool does.
struct Ending {
  const char *name;  // also the test's name
  WorkerEnd end;
  FileInHand file;
  NextStep step;
};

void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

// Of two files.
const Ending kEndings[] = {
    // At exit, after its last file, as the library shuts down.
    {"DiedAfterTheLastFile", WorkerEnd::kDied, {2, Stage::kReading, false}, NextStep::kFinish},
    {"DiedAfterRejectingTheLastFile",
     WorkerEnd::kDied,
     {2, Stage::kReading, true},
     NextStep::kFinish},
    // Killed while it waited to write: nothing of the file written yet.
    {"DiedWaitingToWrite", WorkerEnd::kDied, {1, Stage::kWaiting, true}, NextStep::kReadAgain},
    {"InterruptedWaitingToWrite",
     WorkerEnd::kInterrupted,
     {1, Stage::kWaiting, true},
     NextStep::kEndLikeWorker},
    // Before it said it was set up.
    {"DiedBeforeItStarted", WorkerEnd::kDied, {1, Stage::kStarting, true}, NextStep::kStartAgain},
    {"StoppedBeforeItStarted",
     WorkerEnd::kStopped,
     {0, Stage::kStarting, true},
     NextStep::kStartAgain},
    {"InterruptedBeforeItStarted",
     WorkerEnd::kInterrupted,
     {0, Stage::kStarting, true},
     NextStep::kEndLikeWorker},
};

class WorkerEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(WorkerEnds, DecideWhatFollows) {
  const Ending &e = GetParam();
  EXPECT_EQ(Decide(e.end, e.file, 2), e.step);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerEnds, ::testing::ValuesIn(kEndings), ByName());

}  // namespace
