// Attempts in a row at starting a worker that came to nothing, while the
// system has no process to spare or the worker cannot be set up.
#pragma once

struct StartAttempts {
  int failed = 0;
  long pause_ms = 10;  // the pause before the next attempt, doubled after each
};

// Whether to try once more, after a pause: six attempts, 310 ms in all.
[[nodiscard]] bool TryAgain(StartAttempts *attempts);
