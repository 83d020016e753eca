// A file's lines made by several threads: the same bytes, in the same order,
// in chunks of whole lines as long as asked, whatever the threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output/fire_line.h"
#include "output/fire_lines.h"

namespace emberly::output {

namespace {

template <typename T>
product::ColumnBuffer<T> Column(int32_t count) {
  // Room for one element even at count 0, because malloc of zero bytes may return null. The memory
  // starts uninitialised, and Pixels fills it.
  return product::ColumnBuffer<T>(
      static_cast<T *>(std::malloc(sizeof(T) * (count > 0 ? count : 1))));
}

// Pixels whose lines differ in length, so that chunk ends fall anywhere.
product::FireColumns Pixels(int32_t count) {
  product::FireColumns c;
  c.count = count;
  c.latitude = Column<float>(count);
  c.longitude = Column<float>(count);
  c.t21 = Column<float>(count);
  c.sample = Column<int16_t>(count);
  c.confidence = Column<uint8_t>(count);
  c.power = Column<float>(count);
  for (int32_t i = 0; i < count; ++i) {
    // The moduli 179, 180, 97, 1354, 101 and 50 differ, so the fields do not repeat in step and a
    // line out of place shows in the comparison.
    c.latitude[i] = -89.5f + static_cast<float>(i % 179) * 0.977f;
    c.longitude[i] = (i % 2 == 0 ? -1.0f : 1.0f) * static_cast<float>(i % 180) * 1.013f;
    c.t21[i] = 300.0f + static_cast<float>(i % 97);
    c.sample[i] = static_cast<int16_t>(i % 1354);
    c.confidence[i] = static_cast<uint8_t>(i % 101);
    // Each seventh pixel, from 0 on, prints seven characters of power, 12345.6; the others print
    // three or four, up to 34.3.
    c.power[i] = i % 7 == 0 ? 12345.6f : static_cast<float>(i % 50) * 0.7f;
  }
  return c;
}

std::string OneThread(const product::FireColumns &c) {
  std::string all;
  std::vector<char> chunk(kLinesChunk);
  // The loop has no step of its own: FormatFireLines moves `next` past the pixels it wrote, and
  // does so before append reads the chunk.
  for (int32_t next = 0; next < c.count;)
    all.append(chunk.data(), FormatFireLines(c, &next, chunk.data(), chunk.size()));
  return all;
}

struct Case {
  int32_t count;
  int threads;
  std::size_t capacity;
};

TEST(FireLinesThreaded, TheLinesOfOneThreadInChunksOfWholeLines) {
  // The counts include one below, at and one above 2048, and 16389, five past a multiple of it. A
  // capacity of kMaxFireLine leaves room for little more than one line.
  const Case cases[] = {
      {1, 4, kMaxFireLine},    {2047, 2, 4096},       {2048, 4, 4096},
      {2049, 4, kMaxFireLine}, {16389, 1, 64 * 1024}, {16389, 3, 64 * 1024},
      {100003, 4, 512 * 1024}, {100003, 16, 1000},    {40000, 64, 300 * 1024},
  };
  for (const Case &k : cases) {
    const product::FireColumns c = Pixels(k.count);
    std::string made;
    // The callback changes these plain variables without a lock, so the test relies on its calls
    // never overlapping and being over on return.
    int lasts = 0;
    bool whole = true;
    bool fits = true;
    const bool all = FormatFireLinesThreaded(c, k.threads, k.capacity,
                                             [&](const char *lines, std::size_t size, bool last) {
                                               whole = whole && size > 0 && lines[size - 1] == '\n';
                                               fits = fits && size <= k.capacity;
                                               // Checked before `last` is added, so the last chunk
                                               // itself passes and a later one fails.
                                               EXPECT_EQ(lasts, 0) << "a chunk after the last";
                                               lasts += last;
                                               made.append(lines, size);
                                               return true;
                                             });
    const std::string name = std::to_string(k.count) + " pixels, " + std::to_string(k.threads) +
                             " threads, chunks of " + std::to_string(k.capacity);
    EXPECT_TRUE(all) << name;
    // Compared as a bool, so a mismatch prints the name and not two long strings. Where the chunks
    // end does not matter here, only the joined bytes.
    EXPECT_TRUE(made == OneThread(c)) << name;
    EXPECT_EQ(lasts, 1) << name;
    EXPECT_TRUE(whole) << name << ": a chunk ends inside a line";
    EXPECT_TRUE(fits) << name << ": a chunk longer than asked";
  }
}

// The taker refuses (the tool went away): nothing more is handed over, and
// the threads are stopped rather than left waiting for their turn.
TEST(FireLinesThreaded, StopsWhenTheTakerRefuses) {
  const product::FireColumns c = Pixels(100000);
  // With refused_at 1, the first call returns true and the second false, leaving calls at 2. The
  // 100000 lines fill far more than eight chunks of 4096 bytes, so even a refusal at 7 comes
  // before the end.
  for (const int refused_at : {0, 1, 7}) {
    int calls = 0;
    const bool all = FormatFireLinesThreaded(
        c, 4, 4096, [&](const char *, std::size_t, bool) { return calls++ < refused_at; });
    EXPECT_FALSE(all);
    EXPECT_EQ(calls, refused_at + 1);
  }
}

// True means that nothing was refused. Without pixels there is not even an empty chunk marked as
// last.
TEST(FireLinesThreaded, NoPixelsNoCall) {
  const product::FireColumns c = Pixels(0);
  bool called = false;
  EXPECT_TRUE(FormatFireLinesThreaded(c, 4, 4096, [&](const char *, std::size_t, bool) {
    called = true;
    return true;
  }));
  EXPECT_FALSE(called);
}

}  // namespace

}  // namespace emberly::output
