// What the tool says when the HDF4 library crashes in its own process, where
// no worker takes the crash: the signal would otherwise end the tool with no
// word of the file that caused it or of the files left unread.
#pragma once

#include <csignal>
#include <string>

// While it lives, SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL (a crash), and
// SIGXCPU (a file that used up its CPU time), write `text` to standard error
// and end the process with `status`; the dispositions it found are restored
// when it goes. One at a time.
class CrashReport {
 public:
  CrashReport(const std::string &text, int status);
  ~CrashReport();
  CrashReport(const CrashReport &) = delete;
  CrashReport &operator=(const CrashReport &) = delete;

 private:
  static constexpr int kSignals = 6;
  struct sigaction found_[kSignals];
  stack_t stack_found_;
};
