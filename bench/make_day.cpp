// Writes the granules of the benchmark day in one of its two structures
// (see tests/support/day.h): "compact" or "product"; or, with "million", the
// 1,000,000-fire granule beside the day, in the product structure.
//
//   make_day compact|product FOLDER [FIRST LAST]   writes granules FIRST..LAST (0..288)
//   make_day million FOLDER                        writes the 1,000,000-fire granule
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "day.h"

int main(int argc, char **argv) {
  const bool compact = argc >= 2 && std::strcmp(argv[1], "compact") == 0;
  const bool product = argc >= 2 && std::strcmp(argv[1], "product") == 0;
  const bool million = argc == 3 && std::strcmp(argv[1], "million") == 0;
  if (!million && ((argc != 3 && argc != 5) || (!compact && !product))) {
    std::fputs(
        "Usage: make_day compact|product FOLDER [FIRST LAST]\n"
        "       make_day million FOLDER\n",
        stderr);
    return 1;
  }
  const day::Structure structure = compact ? day::Structure::kCompact : day::Structure::kProduct;
  const std::string folder = argv[2];
  int first = argc == 5 ? std::atoi(argv[3]) : 0;
  int last = argc == 5 ? std::min(std::atoi(argv[4]), day::kDayGranules) : day::kDayGranules;
  if (million) first = last = day::kMillionGranule;
  for (int index = first; index <= last; ++index) {
    std::string error;
    const std::string path = folder + "/" + day::GranuleName(index);
    if (!granule::Write(path, day::DayGranule(index, structure), &error)) {
      std::fprintf(stderr, "make_day: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
