// What the tool says when the HDF4 library crashes in its own process, where
// no worker takes the crash: the signal would otherwise end the tool with no
// word of the file that caused it or of the files left unread.
#pragma once

#include <csignal>
#include <string>

namespace emberly::worker {

// While it lives, SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL (a crash), and
// SIGXCPU when `cpu_time_is_the_files` (a file that used up its CPU time),
// write `text` to standard error and end the process with `status`; the
// dispositions it found are restored when it goes. A SIGXCPU of the limit
// the caller set is left to end the process as the caller meant. One at a
// time.
class CrashReport {
 public:
  CrashReport(const std::string &text, int status, bool cpu_time_is_the_files);
  ~CrashReport();
  CrashReport(const CrashReport &) = delete;
  CrashReport &operator=(const CrashReport &) = delete;

 private:
  static constexpr int kSignals = 6;
  struct sigaction found_[kSignals];
  stack_t stack_found_;
};

}  // namespace emberly::worker
