// Writes three small sample granules into a folder, for trying emberly out:
// one with a handful of fires, one of the older naming generation, one with
// no fires at all. They are synthetic: their fires are made up, with values
// such as a real granule of that name could hold (each granule's fires in
// the swath its satellite saw at that time, confidences of 0 to 100).
// The library keeps in a granule the path it was created under: written
// from within the folder, as "make_sample_granules .", as the package's are,
// a granule holds no path of the machine that wrote it.
#include <cstdio>
#include <string>
#include <vector>

#include "granule.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("Usage: make_sample_granules FOLDER\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  const std::vector<granule::Fire> fires = {
      {-12.3456f, 131.0625f, 331.5f, 120, 87, 18.25f},
      {-12.3501f, 131.0702f, 345.25f, 121, 100, 42.5f},
      {-14.4637f, 134.2079f, 318.75f, 677, 64, 7.125f},
      {-16.0418f, 141.9563f, 327.0f, 1310, 93, 95.0f},
  };
  const std::vector<granule::Fire> old_fires = {
      {8.5f, 6.25f, 322.5f, 5, 55, 11.5f},
      {8.5125f, 6.2625f, 329.25f, 6, 72, 16.0f},
  };
  struct Sample {
    const char *name;
    std::vector<granule::Fire> fires;
    granule::Names names;
  };
  const Sample samples[] = {
      {"MOD14.A2026355.0130.061.hdf", fires, granule::Names::kCurrent},
      {"MOD14.A2003120.1045.004.hdf", old_fires, granule::Names::kPlain},
      {"MOD14.A2026355.0135.061.hdf", {}, granule::Names::kCurrent},
  };
  for (const Sample &s : samples) {
    std::string error;
    const std::string path = folder + "/" + s.name;
    if (!granule::Write(path, granule::FireGranule(s.fires, s.names), &error)) {
      std::fprintf(stderr, "make_sample_granules: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
