// Probing the next files of a worker's ranges on threads of its own.
#include "worker/probe_ahead.h"

#include <utility>

namespace emberly::worker {

namespace {

// Files probed ahead at once, each on a thread of its own: with one in hand
// this keeps a few requests of every worker in flight.
constexpr int kThreads = 3;
// What the files probed ahead may hold, in all: a remote granule is read
// whole with its probe.
constexpr uint64_t kMostHeld = 6 << 20;

void ProbeOnThread(ProbeAhead *ahead) {
  std::unique_lock<std::mutex> hold(ahead->lock);
  for (;;) {
    ahead->wanted.wait(hold, [ahead] { return ahead->stopping || !ahead->waiting.empty(); });
    if (ahead->stopping) return;
    const int32_t file = ahead->waiting.front();
    ahead->waiting.pop_front();
    hold.unlock();
    product::ProbedFile probed;
    const product::Probe result = product::ProbeProductFile(ahead->paths[file], &probed);
    hold.lock();
    ProbedAhead &slot = ahead->files[file];
    slot.result = result;
    ahead->held += probed.head_length;
    slot.file = std::move(probed);
    slot.done = true;
    ahead->probed.notify_all();
  }
}

}  // namespace

bool WorthProbingAhead(const product::ProbedFile &file) { return file.remote; }

bool ProbeFileAhead(ProbeAhead *ahead, int32_t file) {
  std::lock_guard<std::mutex> hold(ahead->lock);
  if (ahead->files.count(file) != 0) return true;
  if (ahead->files.size() >= static_cast<std::size_t>(kThreads) || ahead->held >= kMostHeld)
    return false;
  if (ahead->threads.empty())
    for (int i = 0; i < kThreads; ++i) ahead->threads.emplace_back(ProbeOnThread, ahead);
  ahead->files[file];
  ahead->waiting.push_back(file);
  ahead->wanted.notify_one();
  return true;
}

product::Probe TakeProbe(ProbeAhead *ahead, char **paths, int32_t file, product::ProbedFile *out) {
  {
    std::unique_lock<std::mutex> hold(ahead->lock);
    auto found = ahead->files.find(file);
    if (found != ahead->files.end()) {
      ahead->probed.wait(hold, [&found] { return found->second.done; });
      const product::Probe result = found->second.result;
      ahead->held -= found->second.file.head_length;
      *out = std::move(found->second.file);
      ahead->files.erase(found);
      return result;
    }
  }
  return product::ProbeProductFile(paths[file], out);
}

void StopProbingAhead(ProbeAhead *ahead) {
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    ahead->stopping = true;
    ahead->waiting.clear();
  }
  ahead->wanted.notify_all();
  for (std::thread &t : ahead->threads) t.join();
  ahead->threads.clear();
}

}  // namespace emberly::worker
