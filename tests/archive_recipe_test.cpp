// The README's recipes for an archive: GNU parallel on all cores must give
// exactly the lines of one serial call, each granule's lines together and in
// dataset order, and the provenance recipes must lead each line with where
// and when it was observed; also for granules whose paths hold a space, a
// quote or a dollar sign, which a command line made by pasting paths into
// shell code would split or expand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "run.h"
#include "test_name.h"

namespace emberly {

namespace {

struct Recipe {
  const char *name;
  const char *command;  // run by sh in the granules' folder, emberly on its PATH
  bool tagged;          // each line is led by its granule's name: on standard output
                        // and a comma, the error line by the name and a tab
};

void PrintTo(const Recipe &recipe, std::ostream *os) { *os << recipe.command; }

// Granules five minutes apart, so that their names sort in the order of their
// index; one renamed by hand, as downloaded copies are.
std::string GranuleName(int index) {
  char hhmm[16];
  std::snprintf(hhmm, sizeof hhmm, "%02d%02d", index * 5 / 60, index * 5 % 60);
  return "MOD14.A2026355." + std::string(hhmm) +
         (index == 5 ? ".061 (Ana's $5 copy).hdf" : ".061.hdf");
}

class ArchiveRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(ArchiveRecipe, GivesTheLinesOfOneSerialCall) {
  if (std::string(GetParam().command).find("parallel") != std::string::npos &&
      std::system("command -v parallel >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";

  // The recipes name the tool `emberly`, found on the PATH, as the README's
  // do; the granules are in a folder whose name holds a space.
  granule::TempDir dir;
  const std::string bin = dir.File("bin");
  const std::string granules = dir.File("my granules");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(granules.c_str(), 0755), 0);
  ASSERT_EQ(symlink(run::EmberlyPath().c_str(), (bin + "/emberly").c_str()), 0);
  const auto in_granules = [&](const std::string &command) {
    return run::Run("/bin/sh", {"-c", "cd \"$0\" && PATH=$1:$PATH && " + command, granules, bin});
  };

  // Granule i holds its own fires, numbered in dataset order by their
  // longitude, so that a line shows where it came from; some hold none.
  std::string expected;
  std::string expected_tagged;
  for (int i = 0; i < 12; ++i) {
    std::vector<granule::Fire> fires;
    for (int j = 0; j < (i * 5) % 7; ++j)
      fires.push_back({static_cast<float>(i), static_cast<float>(j), 300.5f, 677, 80, 1.5f});
    std::string error;
    ASSERT_TRUE(
        granule::Write(granules + "/" + GranuleName(i), granule::FireGranule(fires), &error))
        << error;
    for (int j = 0; j < static_cast<int>(fires.size()); ++j) {
      const std::string line =
          std::to_string(i) + ".000," + std::to_string(j) + ".000,300.5,1.0,1.0,80,1.5\n";
      expected += line;
      expected_tagged += GranuleName(i) + "," + line;
    }
  }
  // An unreadable granule among them still gives its error line.
  std::FILE *text = std::fopen((granules + "/" + GranuleName(12)).c_str(), "w");
  ASSERT_NE(text, nullptr);
  std::fputs("not a granule\n", text);
  std::fclose(text);

  const run::Result serial = in_granules("exec emberly *.hdf");
  ASSERT_EQ(serial.out, expected);
  const std::string error_line = "Error reading file \"" + GranuleName(12) + "\".\n";
  ASSERT_EQ(serial.err, error_line);

  const run::Result parallel = in_granules(GetParam().command);
  EXPECT_EQ(parallel.out, GetParam().tagged ? expected_tagged : serial.out);
  EXPECT_EQ(parallel.err, GetParam().tagged ? GranuleName(12) + "\t" + error_line : error_line);
  EXPECT_EQ(parallel.exit_status, 0);
}

// More files than one command line takes: xargs runs one emberly after
// another, here on five files each.
INSTANTIATE_TEST_SUITE_P(Xargs, ArchiveRecipe,
                         ::testing::Values(Recipe{"SeveralCallsInTurn",
                                                  "printf '%s\\0' *.hdf | xargs -0 -n 5 emberly",
                                                  false}),
                         ByName());

INSTANTIATE_TEST_SUITE_P(
    GnuParallel, ArchiveRecipe,
    ::testing::Values(Recipe{"OneGranulePerJob", "parallel -k -j 4 emberly ::: *.hdf", false},
                      Recipe{"ManyGranulesPerJob",
                             "printf '%s\\n' *.hdf | parallel -k -X -j 4 emberly", false},
                      Recipe{"TaggedWithTheGranule",
                             "parallel -k -j 4 --tag emberly ::: *.hdf | sed 's/\\t/,/'", true}),
    ByName());

// share/scripts/add-provenance, fed what `parallel --tag` writes, leads each line
// with its granule, satellite and acquisition time.
TEST(Provenance, ReadsSatelliteAndTimeFromTheGranuleName) {
  struct Case {
    const char *granule;
    const char *lead;
  };
  const Case cases[] = {
      {"MOD14.A2026355.0130.061.hdf", "MOD14.A2026355.0130.061.hdf,Terra,2026-12-21T01:30:00Z"},
      {"archive/2024/060/MYD14.A2024060.2355.061.hdf",
       "archive/2024/060/MYD14.A2024060.2355.061.hdf,Aqua,2024-02-29T23:55:00Z"},
      {"my archive/Ana's $5/MYD14.A2024060.2355.061 (1).hdf",
       "my archive/Ana's $5/MYD14.A2024060.2355.061 (1).hdf,Aqua,2024-02-29T23:55:00Z"},
      {"MYD14.A2024061.0000.061.hdf", "MYD14.A2024061.0000.061.hdf,Aqua,2024-03-01T00:00:00Z"},
      {"MOD14.A2023365.2359.061.hdf", "MOD14.A2023365.2359.061.hdf,Terra,2023-12-31T23:59:00Z"},
      {"MOD14.A2000366.1200.005.hdf", "MOD14.A2000366.1200.005.hdf,Terra,2000-12-31T12:00:00Z"},
      {"MOD14.A2100060.0005.061.hdf", "MOD14.A2100060.0005.061.hdf,Terra,2100-03-01T00:05:00Z"},
      {"MOD14.A2003001.0000.004.2003002091530.hdf",
       "MOD14.A2003001.0000.004.2003002091530.hdf,Terra,2003-01-01T00:00:00Z"},
      // No such day or time, or no granule name at all: the fields stay empty.
      {"MOD14.A2023366.0130.061.hdf", "MOD14.A2023366.0130.061.hdf,,"},
      {"MOD14.A2026000.0130.061.hdf", "MOD14.A2026000.0130.061.hdf,,"},
      {"MOD14.A2026355.2400.061.hdf", "MOD14.A2026355.2400.061.hdf,,"},
      {"MOD03.A2026355.0130.061.hdf", "MOD03.A2026355.0130.061.hdf,,"},
      {"fires.hdf", "fires.hdf,,"},
  };
  // Each granule gives two lines, as --tag writes them: the name, a tab, the line.
  std::vector<std::string> args = {"-c",
                                   "s=$0; for g; do printf '%s\\t1,2\\n%s\\t3,4\\n' \"$g\" \"$g\";"
                                   " done | \"$s\"",
                                   EMBERLY_SOURCE_DIR "/share/scripts/add-provenance"};
  std::string expected;
  for (const Case &c : cases) {
    args.push_back(c.granule);
    expected += std::string(c.lead) + ",1,2\n" + c.lead + ",3,4\n";
  }
  const run::Result result = run::Run("/bin/sh", args);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace

}  // namespace emberly
