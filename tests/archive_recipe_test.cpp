// The README's recipe for listing an archive on all cores with GNU parallel:
// it must give exactly the lines of one serial call, each granule's lines
// together and in dataset order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "granule.h"
#include "run.h"

namespace {

struct Recipe {
  const char *name;
  const char *command;  // run by sh in the granules' folder, $1 being emberly
};

// Granule names sort in the order of their index.
std::string GranuleName(int index) {
  return "MOD14.A2026355." + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".hdf";
}

class ArchiveRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(ArchiveRecipe, GivesTheLinesOfOneSerialCall) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";

  // Granule i holds its own fires, numbered in dataset order by their
  // longitude, so that a line shows where it came from; some hold none.
  granule::TempDir dir;
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    std::vector<granule::Fire> fires;
    for (int j = 0; j < (i * 5) % 7; ++j)
      fires.push_back({static_cast<float>(i), static_cast<float>(j), 300.5f, 677, 80, 1.5f});
    std::string error;
    ASSERT_TRUE(granule::Write(dir.File(GranuleName(i)), granule::FireGranule(fires), &error))
        << error;
    for (int j = 0; j < static_cast<int>(fires.size()); ++j)
      expected += std::to_string(i) + ".000," + std::to_string(j) + ".000,300.5,1.0,1.0,80,1.5\n";
  }
  // An unreadable granule among them still gives its error line.
  std::FILE *text = std::fopen(dir.File(GranuleName(12)).c_str(), "w");
  ASSERT_NE(text, nullptr);
  std::fputs("not a granule\n", text);
  std::fclose(text);

  const run::Result serial =
      run::Run("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" *.hdf", dir.path(), run::EmberlyPath()});
  ASSERT_EQ(serial.out, expected);
  const std::string error_line = "Error reading file \"" + GranuleName(12) + "\".\n";
  ASSERT_EQ(serial.err, error_line);

  const run::Result parallel = run::Run(
      "/bin/sh",
      {"-c", std::string("cd \"$0\" && ") + GetParam().command, dir.path(), run::EmberlyPath()});
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, error_line);
  EXPECT_EQ(parallel.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    GnuParallel, ArchiveRecipe,
    ::testing::Values(Recipe{"OneGranulePerJob", "parallel -k -j 4 \"$1\" ::: *.hdf"},
                      Recipe{"ManyGranulesPerJob",
                             "printf '%s\\n' *.hdf | parallel -k -X -j 4 \"$1\""}),
    [](const ::testing::TestParamInfo<Recipe> &info) { return std::string(info.param.name); });

}  // namespace
