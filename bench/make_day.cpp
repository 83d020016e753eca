// Writes one day of one satellite as realistic granules: 288 five-minute
// granules with a seeded, skewed distribution of fire counts (about 40% with
// none, most under a few hundred, a few of 2,000 to 20,000), and one more
// granule with 100,000 fires. Each has the full structure of a real granule:
// two compressed 1354-sample swath arrays of about 2030 lines with mostly
// constant content, 27 "FP_*" columns on one unlimited dimension, numeric
// global attributes and metadata texts of realistic size.
//
//   make_day FOLDER [FIRST LAST]   writes granules FIRST..LAST (0..288)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "granule.h"

namespace {

constexpr int kDayGranules = 288;
constexpr int kSamples = 1354;

int FireCount(int index, std::mt19937 &rng) {
  if (index == kDayGranules) return 100000;
  std::uniform_real_distribution<double> u(0, 1);
  const double kind = u(rng);
  if (kind < 0.40) return 0;
  if (kind < 0.97) return static_cast<int>(std::exp(u(rng) * std::log(400.0)));
  return 2000 + static_cast<int>(u(rng) * 18000);
}

std::string Name(int index) {
  char name[64];
  if (index == kDayGranules) return "MOD14.A2026355.big.061.hdf";
  std::snprintf(name, sizeof name, "MOD14.A2026355.%02d%02d.061.hdf", index / 12, index % 12 * 5);
  return name;
}

granule::Granule Make(int index) {
  std::mt19937 rng(20261222u + static_cast<unsigned>(index));
  std::uniform_real_distribution<float> u(0, 1);
  const int fires = FireCount(index, rng);
  const int lines = 2030 + index % 11;

  // Fires cluster: a granule covers one swath, so its fires share a region.
  const float lat0 = -50 + 110 * u(rng);
  const float lon0 = -180 + 330 * u(rng);
  std::vector<granule::Fire> list(static_cast<std::size_t>(fires));
  for (granule::Fire &f : list) {
    f.latitude = lat0 + 20 * u(rng);
    f.longitude = lon0 + 30 * u(rng);
    f.t21 = 300 + 150 * u(rng) * u(rng);
    f.sample = static_cast<int16_t>(u(rng) * (kSamples - 1));
    f.confidence = static_cast<uint8_t>(u(rng) * 101);
    f.power = std::exp(u(rng) * 8.0f) * (0.5f + u(rng));
  }

  granule::Shape shape;
  shape.swath_lines = lines;
  shape.swath_samples = kSamples;
  granule::Granule g = granule::FireGranule(list, granule::Names::kCurrent, shape);

  // The production code writes each column whole, in one linked block; the
  // library's small default blocks would make every read walk thousands.
  for (granule::Dataset &d : g.datasets)
    if (d.unlimited) d.block_size = std::max<int32>(static_cast<int32>(d.bytes.size()), 1024);

  // Mostly land (5), a band of water (3), cloud patches (4), fires (8).
  granule::Dataset &mask = *g.Find("fire mask");
  granule::Dataset &qa = *g.Find("algorithm QA");
  for (int line = 0; line < lines; ++line)
    for (int s = 0; s < kSamples; ++s) {
      const std::size_t i = static_cast<std::size_t>(line) * kSamples + static_cast<std::size_t>(s);
      uint8_t cls = 5;
      if (s > 1000 && line < 700) cls = 3;
      if ((line / 64 + s / 96 + index) % 7 == 0) cls = 4;
      mask.bytes[i] = cls;
      const uint32_t bits = 0x00030000u | (cls == 3 ? 1u : 0u) | (cls == 4 ? 0x10u : 0u);
      std::memcpy(&qa.bytes[i * 4], &bits, 4);
    }
  for (const granule::Fire &f : list) {
    const std::size_t line = static_cast<std::size_t>(u(rng) * (lines - 1));
    mask.bytes[line * kSamples + static_cast<std::size_t>(f.sample)] = 8;
  }
  return g;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    std::fputs("Usage: make_day FOLDER [FIRST LAST]\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  const int first = argc == 4 ? std::atoi(argv[2]) : 0;
  const int last = argc == 4 ? std::atoi(argv[3]) : kDayGranules;
  for (int index = first; index <= last && index <= kDayGranules; ++index) {
    std::string error;
    if (!granule::Write(folder + "/" + Name(index), Make(index), &error)) {
      std::fprintf(stderr, "make_day: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
