// The granules of one benchmark day, in the compact and the product structure.
#include "day.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace day {

namespace {

constexpr int kSamples = 1354;

int FireCount(int index, std::mt19937 &rng) {
  if (index == kDayGranules) return 100000;
  if (index == kMillionGranule) return 1000000;
  std::uniform_real_distribution<double> u(0, 1);
  const double kind = u(rng);
  if (kind < 0.40) return 0;
  if (kind < 0.97) return static_cast<int>(std::exp(u(rng) * std::log(400.0)));
  return 2000 + static_cast<int>(u(rng) * 18000);
}

// What both structures share: the fires, the swath's line count, and the
// random stream where the swath arrays' content continues it.
struct Swath {
  std::vector<granule::Fire> fires;
  int32 lines = 0;
  std::mt19937 rng;
};

Swath Fires(int index) {
  Swath swath;
  swath.rng.seed(20261222u + static_cast<unsigned>(index));
  std::mt19937 &rng = swath.rng;
  std::uniform_real_distribution<float> u(0, 1);
  const int fires = FireCount(index, rng);
  swath.lines = 2030 + index % 11;

  // Fires cluster: a granule covers one swath, so its fires share a region.
  const float lat0 = -50 + 110 * u(rng);
  const float lon0 = -180 + 330 * u(rng);
  swath.fires.resize(static_cast<std::size_t>(fires));
  for (granule::Fire &f : swath.fires) {
    f.latitude = lat0 + 20 * u(rng);
    f.longitude = lon0 + 30 * u(rng);
    f.t21 = 300 + 150 * u(rng) * u(rng);
    f.sample = static_cast<int16_t>(u(rng) * (kSamples - 1));
    f.confidence = static_cast<uint8_t>(u(rng) * 101);
    f.power = std::exp(u(rng) * 8.0f) * (0.5f + u(rng));
  }
  return swath;
}

// Mostly land (5), a band of water (3), cloud patches (4), fires (8). With
// `varied_qa`, the QA word also carries what changes from pixel to pixel in a
// real granule (the viewing zone across the scan, a background count), so
// that it compresses about as well as a real one.
void FillSwath(granule::Granule &g, int index, Swath &swath, bool varied_qa) {
  std::uniform_real_distribution<float> u(0, 1);
  granule::Dataset &mask = *g.Find("fire mask");
  granule::Dataset &qa = *g.Find("algorithm QA");
  for (int line = 0; line < swath.lines; ++line)
    for (int s = 0; s < kSamples; ++s) {
      const std::size_t i = static_cast<std::size_t>(line) * kSamples + static_cast<std::size_t>(s);
      uint8_t cls = 5;
      if (s > 1000 && line < 700) cls = 3;
      if ((line / 64 + s / 96 + index) % 7 == 0) cls = 4;
      mask.bytes[i] = cls;
      uint32_t bits = 0x00030000u | (cls == 3 ? 1u : 0u) | (cls == 4 ? 0x10u : 0u);
      if (varied_qa) {
        const uint32_t hash = (static_cast<uint32_t>(i) * 2654435761u) >> 29;  // three bits
        bits |= static_cast<uint32_t>(std::abs(s - 677) / 45) << 8;
        if (cls == 5) bits |= hash << 20;
      }
      std::memcpy(&qa.bytes[i * 4], &bits, 4);
    }
  for (const granule::Fire &f : swath.fires) {
    const std::size_t line = static_cast<std::size_t>(u(swath.rng) * (swath.lines - 1));
    mask.bytes[line * kSamples + static_cast<std::size_t>(f.sample)] = 8;
  }
}

// The production code writes each column whole, in one linked block; the
// library's small default blocks would make every read walk thousands.
void OneBlockPerColumn(granule::Granule &g) {
  for (granule::Dataset &d : g.datasets)
    if (d.unlimited) d.block_size = std::max<int32>(static_cast<int32>(d.bytes.size()), 1024);
}
granule::Granule WithFires(const Swath &swath) {
  granule::Shape shape;
  shape.swath_lines = swath.lines;
  shape.swath_samples = kSamples;
  return granule::FireGranule(swath.fires, granule::Names::kCurrent, shape);
}

granule::Granule Compact(int index) {
  Swath swath = Fires(index);
  granule::Granule g = WithFires(swath);
  OneBlockPerColumn(g);
  FillSwath(g, index, swath, false);
  return g;
}

granule::Granule Product(int index) {
  Swath swath = Fires(index);
  granule::Granule g = WithFires(swath);

  // The 27th column, beside the other per-pixel flags.
  std::vector<uint8> land(swath.fires.size(), 1);
  granule::Dataset column = granule::Column("FP_land", DFNT_UINT8, land);
  g.datasets.insert(
      std::find_if(g.datasets.begin(), g.datasets.end(),
                   [](const granule::Dataset &d) { return d.name == "FP_confidence"; }),
      std::move(column));
  for (granule::Dataset &d : g.datasets)
    if (d.unlimited) d.dim_names = {"number_of_active_fires"};
  // Laid out as the library lays out a file it creates with its defaults:
  // descriptor blocks of 16, each appended where the file ends when the one
  // before is full, so that they lie through the file between the data.
  g.descriptors_per_block = 16;
  // The large granule's columns in the library's default linked blocks, as
  // a writer that sets no block size leaves them: tens of thousands of small
  // blocks, each with its own descriptor. The million-fire granule's cannot
  // be: its columns would need some 420,000 blocks, and the library runs out
  // of reference numbers for them (65,535) in the fifth column.
  if (index != kDayGranules) OneBlockPerColumn(g);

  // The swath arrays in chunks of 102 lines by 136 samples: 20 by 10 each.
  for (const char *name : {"fire mask", "algorithm QA"}) g.Find(name)->chunk_lengths = {102, 136};
  FillSwath(g, index, swath, true);

  // One row of 8 values per half-degree cell that holds fires, at least one.
  std::set<std::pair<int, int>> cells;
  for (const granule::Fire &f : swath.fires)
    cells.insert({static_cast<int>(std::floor(f.latitude * 2)),
                  static_cast<int>(std::floor(f.longitude * 2))});
  granule::Dataset cmg = granule::Array("CMG_day", DFNT_FLOAT32,
                                        {std::max<int32>(static_cast<int32>(cells.size()), 1), 8});
  cmg.dim_names = {"number_of_CMG_cells", "CMG_parameters"};
  g.datasets.insert(g.datasets.begin() + 2, std::move(cmg));

  // 32 global attributes: four more pixel counts and texts of a real granule.
  g.attributes.insert(g.attributes.begin() + 16,
                      {granule::NumberAttribute<int32>("DayPix", DFNT_INT32, 1500000),
                       granule::NumberAttribute<int32>("NightPix", DFNT_INT32, 1248620)});
  g.attributes.push_back(
      granule::TextAttribute("Processing Environment", "Linux minion7043 3.10.0 x86_64 GNU/Linux"));
  g.attributes.push_back(granule::TextAttribute("Input Files", GranuleName(index)));
  return g;
}

}  // namespace

std::string GranuleName(int index) {
  char name[64];
  if (index == kDayGranules) return "MOD14.A2026355.big.061.hdf";
  if (index == kMillionGranule) return "MOD14.A2026355.million.061.hdf";
  std::snprintf(name, sizeof name, "MOD14.A2026355.%02d%02d.061.hdf", index / 12, index % 12 * 5);
  return name;
}

granule::Granule DayGranule(int index, Structure structure) {
  return structure == Structure::kProduct ? Product(index) : Compact(index);
}

}  // namespace day
