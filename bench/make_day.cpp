// Writes the granules of the benchmark day in one of its two structures
// (see tests/support/day.h): "compact" or "product".
//
//   make_day compact|product FOLDER [FIRST LAST]   writes granules FIRST..LAST (0..288)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "day.h"

int main(int argc, char **argv) {
  const bool compact = argc >= 2 && std::strcmp(argv[1], "compact") == 0;
  const bool product = argc >= 2 && std::strcmp(argv[1], "product") == 0;
  if ((argc != 3 && argc != 5) || (!compact && !product)) {
    std::fputs("Usage: make_day compact|product FOLDER [FIRST LAST]\n", stderr);
    return 1;
  }
  const day::Structure structure = product ? day::Structure::kProduct : day::Structure::kCompact;
  const std::string folder = argv[2];
  const int first = argc == 5 ? std::atoi(argv[3]) : 0;
  const int last = argc == 5 ? std::atoi(argv[4]) : day::kDayGranules;
  for (int index = first; index <= last && index <= day::kDayGranules; ++index) {
    std::string error;
    const std::string path = folder + "/" + day::GranuleName(index);
    if (!granule::Write(path, day::DayGranule(index, structure), &error)) {
      std::fprintf(stderr, "make_day: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
