// Writes an archive of small granules for the cluster recipe's test: COUNT
// granules of one satellite's day, five minutes apart, whose fires tell by
// their latitude which granule they came from; every fourth holds none.
//
//   make_archive FOLDER COUNT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "granule.h"

int main(int argc, char **argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (count < 1 || count > 288) {
    std::fputs("Usage: make_archive FOLDER COUNT (1 to 288)\n", stderr);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    std::vector<granule::Fire> fires;
    for (int j = 0; j < i % 4; ++j)
      fires.push_back({i + j / 10.0f, -60.5f + j, 300.0f + i,
                       static_cast<int16_t>((i * 37 + j * 101) % 1354),
                       static_cast<uint8_t>((i * 7 + j) % 101), 1.5f * (i + j)});
    char name[64];
    std::snprintf(name, sizeof name, "/MOD14.A2026355.%02d%02d.061.hdf", i / 12, i % 12 * 5);
    std::string error;
    if (!granule::Write(argv[1] + std::string(name), granule::FireGranule(fires), &error)) {
      std::fprintf(stderr, "make_archive: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
