// Shows that the listing's lines are exactly what printf writes: every one of
// the 2^32 float bit patterns, widened to double, in both fields of three
// decimals and both of one decimal of a line, and the pixel sizes and
// confidence of every 16-bit sample, all through FormatFireLine. Uses all
// cores. Prints the number of values compared and of differences; exits 1
// on any.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "geometry/pixel_size.h"
#include "output/fire_line.h"

namespace {

std::atomic<uint64_t> g_differences{0};

void Compare(const char *line, std::size_t length, const char *reference, std::size_t size) {
  if (length == size && std::memcmp(line, reference, length) == 0) return;
  if (g_differences.fetch_add(1) < 20)
    std::fprintf(stderr, "difference: %.*s   printf: %.*s", static_cast<int>(length), line,
                 static_cast<int>(size), reference);
}

// Joins the pieces into `out`; returns the length.
std::size_t Join(char *out, std::initializer_list<const char *> pieces) {
  char *p = out;
  for (const char *piece : pieces) {
    const std::size_t n = std::strlen(piece);
    std::memcpy(p, piece, n);
    p += n;
  }
  return static_cast<std::size_t>(p - out);
}

// The float in the two fields of three decimals, then in the two of one.
void CompareFloat(float f) {
  char text[512], reference[1200], line[emberly::output::kMaxFireLine];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(f));
  Compare(line, emberly::output::FormatFireLine(line, f, f, 0, 677, 0, 0), reference,
          Join(reference, {text, ",", text, ",0.0,1.0,1.0,0,0.0\n"}));
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(f));
  Compare(line, emberly::output::FormatFireLine(line, 0, 0, f, 677, 0, f), reference,
          Join(reference, {"0.000,0.000,", text, ",1.0,1.0,0,", text, "\n"}));
}

void CompareSample(int16_t sample) {
  double scan = 0, track = 0;
  emberly::geometry::PixelSize(sample, &scan, &track);
  const auto confidence = static_cast<uint8_t>(sample);
  char reference[512], line[emberly::output::kMaxFireLine];
  const int size = std::snprintf(reference, sizeof reference, "%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n",
                                 0.0, 0.0, 0.0, scan, track, confidence, 0.0);
  Compare(line, emberly::output::FormatFireLine(line, 0, 0, 0, sample, confidence, 0), reference,
          static_cast<std::size_t>(size));
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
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
          CompareFloat(f);
        }
      }
    });
  for (std::thread &w : workers) w.join();

  for (int sample = -32768; sample <= 32767; ++sample) CompareSample(static_cast<int16_t>(sample));

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "compared with snprintf: %llu float fields (every float bit pattern in both \"%%.3f\" and "
      "both \"%%.1f\" fields of a line) and the lines of all 65536 samples (pixel sizes, "
      "confidence); %u threads, %.0f s; differences: %llu\n",
      static_cast<unsigned long long>(4 * kPatterns), threads, seconds,
      static_cast<unsigned long long>(g_differences.load()));
  return g_differences.load() == 0 ? 0 : 1;
}
