// Formatting one output line from the column values of a fire pixel:
// FormatFireLine against PixelSize and snprintf of the same line, over a
// rotating set of realistic values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "geometry/pixel_size.h"
#include "output/fire_line.h"

namespace {

struct Values {
  float latitude, longitude, t21, power;
  int16_t sample;
  uint8_t confidence;
};

// Built on the first call, before either timing loop starts, and then shared. The fixed seed gives
// both benchmarks the same values in the same order, so their times can be compared.
const std::vector<Values> &Sample() {
  static const std::vector<Values> values = [] {
    std::mt19937 rng(1222);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<Values> v(4096);
    for (Values &x : v) {
      x.latitude = -60 + 130 * u(rng);
      x.longitude = -180 + 360 * u(rng);
      x.t21 = 300 + 150 * u(rng);
      // The product of two draws favours small powers: two draws of 0.5 give 750, not 1500.
      x.power = 3000 * u(rng) * u(rng);
      // The cast truncates, so a draw of 0.5 gives 676.
      x.sample = static_cast<int16_t>(u(rng) * 1353);
      x.confidence = static_cast<uint8_t>(u(rng) * 101);
    }
    return v;
  }();
  return values;
}

void BM_FormatFireLine(benchmark::State &state) {
  const std::vector<Values> &values = Sample();
  char line[emberly::output::kMaxFireLine];
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and relies on Sample() holding exactly 4096
    // values: iteration 4096 reads element 0 again.
    const Values &x = values[i++ & 4095];
    benchmark::DoNotOptimize(emberly::output::FormatFireLine(line, x.latitude, x.longitude, x.t21,
                                                             x.sample, x.confidence, x.power));
    // Makes the compiler treat the bytes in the line as read, so it cannot drop the writes.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatFireLine);

void BM_Snprintf(benchmark::State &state) {
  const std::vector<Values> &values = Sample();
  char line[emberly::output::kMaxFireLine];
  std::size_t i = 0;
  for (auto _ : state) {
    const Values &x = values[i++ & 4095];
    double scan = 0, track = 0;
    // Timed too, because FormatFireLine takes the sample number and must derive both sizes itself.
    emberly::geometry::PixelSize(x.sample, &scan, &track);
    benchmark::DoNotOptimize(std::snprintf(
        line, sizeof line, "%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n", static_cast<double>(x.latitude),
        static_cast<double>(x.longitude), static_cast<double>(x.t21), scan, track,
        static_cast<int>(x.confidence), static_cast<double>(x.power)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Snprintf);

}  // namespace

BENCHMARK_MAIN();
