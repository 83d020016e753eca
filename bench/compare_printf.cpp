// Shows that AppendFixed writes exactly what snprintf writes: for every one of
// the 2^32 float bit patterns, widened to double, with three and with one
// decimal, and for the pixel sizes of every 16-bit sample. Uses all cores.
// Prints the number of values compared and of differences; exits 1 on any.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "fixed_decimal.h"
#include "geometry/pixel_size.h"

namespace {

std::atomic<uint64_t> g_differences{0};

bool Same(double v, int decimals) {
  char fast[kMaxFixedText + 1];
  char *end = AppendFixed(fast, v, decimals);
  *end = '\0';
  char reference[512];
  std::snprintf(reference, sizeof reference, "%.*f", decimals, v);
  if (std::strcmp(fast, reference) == 0) return true;
  if (g_differences.fetch_add(1) < 20)
    std::fprintf(stderr, "difference: %a with %d decimals: %s, printf %s\n", v, decimals, fast,
                 reference);
  return false;
}

}  // namespace

int main() {
  unsigned threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  constexpr uint64_t kPatterns = uint64_t{1} << 32;
  constexpr uint64_t kBlock = uint64_t{1} << 20;
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (uint64_t first; (first = next.fetch_add(kBlock)) < kPatterns;) {
        for (uint64_t bits = first; bits < first + kBlock; ++bits) {
          const auto pattern = static_cast<uint32_t>(bits);
          float f;
          std::memcpy(&f, &pattern, sizeof f);
          Same(f, 3);
          Same(f, 1);
        }
      }
    });
  for (std::thread &w : workers) w.join();

  for (int sample = -32768; sample <= 32767; ++sample) {
    double scan = 0, track = 0;
    PixelSize(static_cast<int16_t>(sample), &scan, &track);
    Same(scan, 1);
    Same(track, 1);
  }

  const uint64_t compared = 2 * kPatterns + 2 * 65536;
  std::printf(
      "compared %llu values (%u threads): every float with \"%%.3f\" and \"%%.1f\", "
      "both pixel sizes of every sample with \"%%.1f\"; differences: %llu\n",
      static_cast<unsigned long long>(compared), threads,
      static_cast<unsigned long long>(g_differences.load()));
  return g_differences.load() == 0 ? 0 : 1;
}
