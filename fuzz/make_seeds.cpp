// Writes small granules of every storage the own reader of the file
// structure reads, as seeds for fuzzing it: contiguous and linked columns,
// blocks that split values, a partly written column, a fallback name, a
// two-dimensional count, chunked arrays and dataset attributes.
//   make_seeds FOLDER
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "granule.h"

namespace {

// Every field follows from the index, so no two fires of a seed are alike: fire 2 sits at -8.5 and
// 18.25, with 200, 52 and 3.0 in its last three fields. The int16_t cast holds up to i = 327, the
// uint8_t cast up to i = 205.
std::vector<granule::Fire> Fires(int n) {
  std::vector<granule::Fire> fires;
  for (int i = 0; i < n; ++i)
    fires.push_back({-10.5f + i, 20.25f - i, 310.5f + i, static_cast<int16_t>(100 * i),
                     static_cast<uint8_t>(50 + i), 1.5f * static_cast<float>(i)});
  return fires;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("Usage: make_seeds FOLDER\n", stderr);
    return 1;
  }
  granule::Shape small;
  small.swath_lines = 2;
  small.swath_samples = 16;
  small.core_metadata = 400;
  small.archive_metadata = 200;
  using Change = std::function<void(granule::Granule &)>;
  // The name becomes the file's name, so two equal ones would share a path. A null change keeps
  // the granule as built.
  const struct {
    const char *name;
    int fires;
    Change change;
  } seeds[] = {
      {"linked", 3, nullptr},
      {"no-fires", 0, nullptr},
      {"contiguous", 3,
       [](granule::Granule &g) {
         for (granule::Dataset &d : g.datasets) d.unlimited = false;
       }},
      {"small-blocks", 6,
       [](granule::Granule &g) {
         // Ten bytes hold two and a half float32 values, so the third straddles two blocks.
         for (granule::Dataset &d : g.datasets)
           if (d.unlimited) d.block_size = 10;
       }},
      {"partly-written", 3,
       [](granule::Granule &g) {
         granule::Dataset power = granule::Column<float32>("FP_power", DFNT_FLOAT32, {2.5f, 3.5f});
         power.dims = {3};
         // Record 0 stays unwritten: the two values are records 1 and 2 of the three in dims.
         power.first_record = 1;
         g.Put(power);
       }},
      {"fallback-name", 3,
       [](granule::Granule &g) {
         g.Put(granule::Array("latitude", DFNT_FLOAT32, {3, 2}));
       }},
      {"count-2d", 3,
       [](granule::Granule &g) {
         g.Put(granule::Array("FP_line", DFNT_FLOAT64, {3, 2}));
       }},
      {"chunked-and-attributes", 3,
       [](granule::Granule &g) {
         for (granule::Dataset &d : g.datasets) {
           // A dataset of 2 by 16 falls into 2 x 2 = 4 chunks.
           if (d.dims.size() == 2) d.chunk_lengths = {1, 8};
           if (d.name == "FP_power") d.attributes = {granule::TextAttribute("units", "MW")};
         }
       }},
  };
  // The change runs on the finished granule, just before it is written. The first failed write
  // ends the run with status 1, leaving later seeds unwritten.
  for (const auto &s : seeds) {
    granule::Granule g = granule::FireGranule(Fires(s.fires), granule::Names::kCurrent, small);
    if (s.change) s.change(g);
    std::string error;
    if (!granule::Write(std::string(argv[1]) + "/" + s.name + ".hdf", g, &error)) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
