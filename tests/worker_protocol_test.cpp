// Which messages of a worker the tool follows, and where they leave its file
// in hand. A message out of turn can only come from a worker gone wrong; the
// tool then takes the worker for dead, which the real binary never shows.
#include "worker_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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

const Sequence kSequences[] = {
    {"ListedFilesEndFreshness",
     3,
     {{0, kRead}, {0, kWritten}, {1, kRead}},
     -1,
     {1, Stage::kWriting, false}},
    {"RejectedFilesKeepItFresh",
     3,
     {{0, kRejected}, {1, kRejected}, {2, kFailed}},
     -1,
     {2, Stage::kFailed, true}},
    {"OutputRefused", 1, {{0, kRead}, {0, kRefused}}, -1, {0, Stage::kOutputRefused, true}},
    {"AllDone", 1, {{0, kRead}, {0, kWritten}}, -1, {1, Stage::kReading, false}},
    {"AnotherFile", 3, {{1, kRead}}, 0, {0, Stage::kReading, true}},
    {"WrittenUnread", 2, {{0, kWritten}}, 0, {0, Stage::kReading, true}},
    {"ReadTwice", 2, {{0, kRead}, {0, kRead}}, 1, {0, Stage::kWriting, true}},
    {"RefusedUnread", 2, {{0, kRefused}}, 0, {0, Stage::kReading, true}},
    {"AnythingAfterAFailure", 2, {{0, kFailed}, {0, kRead}}, 1, {0, Stage::kFailed, true}},
    {"BeyondTheLastFile", 1, {{0, kRejected}, {1, kRead}}, 1, {1, Stage::kReading, true}},
    {"UnknownEvent", 2, {{0, 0}}, 0, {0, Stage::kReading, true}},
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

INSTANTIATE_TEST_SUITE_P(Sequences, WorkerMessages, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
