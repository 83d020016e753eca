// The workers of a call on Windows: a job object's CPU rate as CPUs, and the
// count within the bounds every build keeps.
#include "worker/worker_count.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "worker/worker_count_win32.h"

namespace emberly::worker {

namespace {

constexpr uint32_t kEnable = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE;
constexpr uint32_t kHardCap = JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
constexpr uint32_t kWeight = JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED;
constexpr uint32_t kMinMax = 0x10;

TEST(CpusOfJobCpuRate, RoundsACapUpToWholeCpusAndIgnoresWhatCapsNothing) {
  struct Case {
    uint32_t flags;
    uint32_t rate;
    int processors;
    int cpus;
  };
  const Case cases[] = {
      {kEnable | kHardCap, 5000, 8, 4},   // half of 8
      {kEnable | kHardCap, 5001, 8, 5},   // a little more: rounded up
      {kEnable | kHardCap, 1, 8, 1},      // the least rate still gets one
      {kEnable | kHardCap, 10000, 8, 8},  // all of them
      {kEnable | kMinMax, 2500, 16, 4},   // a maximum rate caps as a hard cap does
      {kHardCap, 5000, 8, 0},             // not enabled
      {kEnable | kWeight, 5, 8, 0},       // a weight shares, and caps nothing
      {kEnable | kHardCap, 0, 8, 0},      // a rate that says nothing usable
      {kEnable | kHardCap, 10001, 8, 0},
      {kEnable | kHardCap, 5000, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CpusOfJobCpuRate(c.flags, c.rate, c.processors), c.cpus)
        << c.flags << " " << c.rate << " " << c.processors;
}

TEST(WorkerCount, IsAtLeastOneAndAtMostWhatEveryBuildAllows) {
  const int workers = WorkerCount();
  EXPECT_GE(workers, 1);
  EXPECT_LE(workers, kMostWorkers);
  EXPECT_LE(workers, static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

}  // namespace

}  // namespace emberly::worker
