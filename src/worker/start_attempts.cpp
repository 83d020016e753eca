// Attempts in a row at starting a worker that came to nothing.
#include "worker/start_attempts.h"

#include "system/pause.h"

namespace {

constexpr int kStartAttempts = 6;

}  // namespace

bool TryAgain(StartAttempts *attempts) {
  if (++attempts->failed == kStartAttempts) return false;
  PauseMs(attempts->pause_ms);
  attempts->pause_ms *= 2;
  return true;
}
