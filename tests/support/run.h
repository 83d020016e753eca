// Runs the built emberly binary and collects what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

namespace run {

enum class Stdout {
  kCapture,  // a pipe read to the end
  kDevFull,  // /dev/full: every write fails with ENOSPC
  kClosed,   // descriptor 1 not open at all
  kHangUp,   // a pipe whose reading end is closed before the tool starts
};

struct Result {
  std::string out;
  std::string err;
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
  long max_rss_kib = 0;  // peak resident memory of the process
};

// Runs `binary` with `args`; gives up (killing it) after `timeout_seconds`.
Result Run(const std::string &binary, const std::vector<std::string> &args,
           Stdout out = Stdout::kCapture, int timeout_seconds = 60);

// The path of the emberly binary under test.
std::string EmberlyPath();

}  // namespace run
