// How many CPUs a cgroup's quota allows, from the texts the kernel writes:
// cgroup v2's cpu.max, v1's cfs quota and period, and the hierarchy on the
// way up from a process's own cgroup, the tightest quota counting.
#include "worker/worker_count.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "granule.h"
#include "test_name.h"

namespace emberly::worker {

namespace {

struct Text {
  const char *name;  // also the test's name
  const char *cpu_max;
  int cpus;  // 0: no limit
};

void PrintTo(const Text &t, std::ostream *os) { *os << t.name; }

// clang-format off
const Text kCpuMax[] = {
    {"NoLimit",                "max 100000\n",     0},
    {"OneAndAHalfCpus",        "150000 100000\n",  2},
    {"HalfACpu",               "50000 100000\n",   1},
    {"FourCpus",               "400000 100000\n",  4},
    {"AMissingFile",           "",                 0},
    {"NoPeriod",               "150000",           0},
    {"NotNumbers",             "lots often\n",     0},
    {"ANegativeQuota",         "-1 100000\n",      0},
    {"ATinyPeriod",            "1000 1\n",         1000},
};
// clang-format on

class CpuMax : public ::testing::TestWithParam<Text> {};

TEST_P(CpuMax, GivesTheCpusOfTheQuota) {
  EXPECT_EQ(CpusOfCpuMax(GetParam().cpu_max), GetParam().cpus);
}

INSTANTIATE_TEST_SUITE_P(Texts, CpuMax, ::testing::ValuesIn(kCpuMax), ByName());

TEST(CfsQuota, GivesTheCpusOfTheQuota) {
  EXPECT_EQ(CpusOfCfsQuota("-1\n", "100000\n"), 0);
  EXPECT_EQ(CpusOfCfsQuota("250000\n", "100000\n"), 3);
  EXPECT_EQ(CpusOfCfsQuota("100000\n", "100000\n"), 1);
  EXPECT_EQ(CpusOfCfsQuota("", ""), 0);
}

// A cgroup file system of the test's own.
class FakeCgroups {
 public:
  void Write(const std::string &relative, const std::string &text) {
    const std::filesystem::path path = dir_.path() + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string root() const { return dir_.path(); }

 private:
  granule::TempDir dir_;
};

TEST(Cgroup, TheTightestQuotaOnTheWayUpCounts) {
  FakeCgroups v2;
  v2.Write("/job/step/cpu.max", "max 100000\n");
  v2.Write("/job/cpu.max", "200000 100000\n");
  EXPECT_EQ(CpusOfCgroup(v2.root(), "0::/job/step\n"), 2);
  EXPECT_EQ(CpusOfCgroup(v2.root(), "0::/job\n"), 2);
  EXPECT_EQ(CpusOfCgroup(v2.root(), "0::/other\n"), 0);
  v2.Write("/job/step/cpu.max", "50000 100000\n");
  EXPECT_EQ(CpusOfCgroup(v2.root(), "0::/job/step\n"), 1);
}

TEST(Cgroup, VersionOneQuotasCountToo) {
  FakeCgroups v1;
  v1.Write("/cpu,cpuacct/slurm/job/cpu.cfs_quota_us", "300000\n");
  v1.Write("/cpu,cpuacct/slurm/job/cpu.cfs_period_us", "100000\n");
  const std::string self = "12:memory:/slurm/job\n4:cpu,cpuacct:/slurm/job\n0::/\n";
  EXPECT_EQ(CpusOfCgroup(v1.root(), self), 3);
  FakeCgroups none;
  EXPECT_EQ(CpusOfCgroup(none.root(), self), 0);

  // The controller in a hierarchy of its own, read under its own name.
  FakeCgroups alone;
  alone.Write("/cpu/job/cpu.cfs_quota_us", "150000\n");
  alone.Write("/cpu/job/cpu.cfs_period_us", "100000\n");
  alone.Write("/cpu/cpu.cfs_quota_us", "-1\n");
  alone.Write("/cpu/cpu.cfs_period_us", "1\n");
  EXPECT_EQ(CpusOfCgroup(alone.root(), "3:cpu:/job\n"), 2);
  EXPECT_EQ(CpusOfCgroup(alone.root(), "3:cpu:/\n"), 0);
}

TEST(Workers, AreAtLeastOne) { EXPECT_GE(WorkerCount(), 1); }

}  // namespace

}  // namespace emberly::worker
