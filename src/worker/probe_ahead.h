// The files a worker will read next, opened and read while it reads the one
// in hand. On network storage each file's open and read wait round trips of
// their own; a worker that waited for them one file after another would keep
// one request in flight where the storage answers many at once. A few
// threads probe the next files of the worker's ranges together, with the
// bytes they hold bounded, and the worker takes each file, in its order, as
// the probe left it. On a local disk nothing is probed ahead: there a probe
// costs less than handing it over would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "product/file_probe.h"

namespace emberly::worker {

struct ProbedAhead {
  bool done = false;
  product::Probe result = product::Probe::kOpenFailed;
  product::ProbedFile file;
};

struct ProbeAhead {
  char **paths = nullptr;
  std::mutex lock;
  std::condition_variable wanted;        // a file to probe, or the end
  std::condition_variable probed;        // a probe is done
  std::deque<int32_t> waiting;           // to be probed, in order
  std::map<int32_t, ProbedAhead> files;  // being probed or probed, not yet taken
  uint64_t held = 0;                     // bytes that probed files hold
  bool stopping = false;
  std::vector<std::thread> threads;
};

// Whether probing ahead pays for files like the one just probed.
bool WorthProbingAhead(const product::ProbedFile &file);

// Asks for file `file` to be probed ahead, if the bounds allow it now:
// false when they do not (it is probed when its turn comes).
bool ProbeFileAhead(ProbeAhead *ahead, int32_t file);

// Probes file `file` of `paths` (or takes its probe made ahead) into `*out`.
product::Probe TakeProbe(ProbeAhead *ahead, char **paths, int32_t file, product::ProbedFile *out);

// Lets the threads end, once what they probe now is done.
void StopProbingAhead(ProbeAhead *ahead);

}  // namespace emberly::worker
