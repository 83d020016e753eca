// A file's lines made by several threads at once, handed over in order.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "output/fire_line.h"
#include "output/fire_lines.h"

namespace emberly::output {

namespace {

// The lines a thread makes at a time: enough that handing them over costs
// little beside making them, few enough that what is made ahead stays small.
constexpr int32_t kSliceLines = 2048;
// More threads than this gain nothing: the lines are handed over one thread
// at a time, and each more costs its start and the kernel's work for it.
constexpr int kMostThreads = 4;

// Where the text of one slice of lines is made; kSliceLines of the longest
// line fit, of which a real line touches about a quarter.
struct Slot {
  std::unique_ptr<char[]> text;
  std::size_t used = 0;
  bool ready = false;
  // Made ready, or handed over: wakes only the two that wait on this slot.
  std::condition_variable changed;
};

struct Work {
  const product::FireColumns *columns = nullptr;
  int32_t slices = 0;
  std::unique_ptr<Slot[]> ring;  // slice i is made in slot i % ring_size
  std::size_t ring_size = 0;
  std::mutex mutex;
  int32_t next = 0;    // the next slice a thread takes up
  int32_t handed = 0;  // slices handed over so far
  bool stop = false;
};

// A thread's part: takes up the next slice, waits until its slot is free
// (the slice one ring before it has been handed over), and makes it.
void MakeSlices(Work *work) {
  const auto ring = static_cast<int32_t>(work->ring_size);
  const product::FireColumns &c = *work->columns;
  for (;;) {
    int32_t slice = 0;
    Slot *slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(work->mutex);
      if (work->stop || work->next == work->slices) return;
      slice = work->next++;
      slot = &work->ring[static_cast<std::size_t>(slice % ring)];
      slot->changed.wait(lock, [&] { return work->stop || slice < work->handed + ring; });
      if (work->stop) return;
    }
    const int32_t first = slice * kSliceLines;
    const int32_t end = std::min(c.count, first + kSliceLines);
    std::size_t used = 0;
    for (int32_t i = first; i < end; ++i)
      used += FormatFireLine(slot->text.get() + used, c.latitude[i], c.longitude[i], c.t21[i],
                             c.sample[i], c.confidence[i], c.power[i]);
    std::lock_guard<std::mutex> lock(work->mutex);
    slot->used = used;
    slot->ready = true;
    slot->changed.notify_all();
  }
}

// Hands `text` over in chunks of whole lines of at most `capacity` bytes.
bool HandOver(const char *text, std::size_t size, std::size_t capacity, bool last_slice,
              const TakeLines &take) {
  while (size > 0) {
    std::size_t n = size;
    if (n > capacity) {
      // Every line ends in a newline, and one fits in any chunk.
      n = capacity;
      while (text[n - 1] != '\n') --n;
    }
    if (!take(text, n, last_slice && n == size)) return false;
    text += n;
    size -= n;
  }
  return true;
}

bool FormatHere(const product::FireColumns &columns, std::size_t capacity, const TakeLines &take) {
  std::vector<char> chunk;
  try {
    chunk.resize(capacity);
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (int32_t next = 0; next < columns.count;) {
    const std::size_t used = FormatFireLines(columns, &next, chunk.data(), capacity);
    if (!take(chunk.data(), used, next == columns.count)) return false;
  }
  return true;
}

}  // namespace

bool FormatFireLinesThreaded(const product::FireColumns &columns, int threads, std::size_t capacity,
                             const TakeLines &take) {
  if (columns.count <= 0) return true;
  Work work;
  work.columns = &columns;
  work.slices = (columns.count + kSliceLines - 1) / kSliceLines;
  const int wanted = std::min<int32_t>(std::min(threads, kMostThreads), work.slices);
  if (wanted < 2) return FormatHere(columns, capacity, take);
  std::vector<std::thread> pool;
  try {
    // Two slots a thread: one being made while the other waits its turn.
    const std::size_t slots = 2 * static_cast<std::size_t>(wanted);
    work.ring.reset(new Slot[slots]);
    for (std::size_t i = 0; i < slots; ++i)
      work.ring[i].text.reset(new char[static_cast<std::size_t>(kSliceLines) * kMaxFireLine]);
    work.ring_size = slots;
    pool.reserve(static_cast<std::size_t>(wanted));
    for (int t = 0; t < wanted; ++t) pool.emplace_back(MakeSlices, &work);
  } catch (const std::exception &) {
    // Short of memory or of threads: those that started make every slice,
    // and where none did, this thread makes the lines alone.
    if (work.ring_size == 0) {
      std::lock_guard<std::mutex> lock(work.mutex);
      work.stop = true;
    }
  }
  const bool started = !work.stop && !pool.empty();
  bool all = started;
  if (started) {
    const std::size_t ring = work.ring_size;
    for (int32_t slice = 0; slice < work.slices && all; ++slice) {
      Slot &slot = work.ring[static_cast<std::size_t>(slice) % ring];
      {
        std::unique_lock<std::mutex> lock(work.mutex);
        slot.changed.wait(lock, [&] { return slot.ready; });
      }
      all = HandOver(slot.text.get(), slot.used, capacity, slice == work.slices - 1, take);
      std::lock_guard<std::mutex> lock(work.mutex);
      slot.ready = false;
      ++work.handed;
      slot.changed.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.stop = true;
    for (std::size_t i = 0; i < work.ring_size; ++i) work.ring[i].changed.notify_all();
  }
  for (std::thread &t : pool) t.join();
  if (!started) return FormatHere(columns, capacity, take);
  return all;
}

}  // namespace emberly::output
