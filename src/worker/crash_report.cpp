// What the tool says when the HDF4 library crashes in its own process.
#include "worker/crash_report.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "system/whole_io.h"

namespace emberly::worker {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGXCPU};

// A handler reaches only what lives outside every stack frame, and must not
// format or allocate: the crash may come from a smashed stack or a corrupted
// heap. So the text is made beforehand and kept here. Room for the error line
// of any path the library is given (the probe's stat refuses longer ones) and
// the line after it.
char crash_text[PATH_MAX + 128];
std::size_t crash_text_size = 0;
int crash_status = 1;

// A stack of the handler's own: an overflowing stack leaves it none.
alignas(16) char crash_stack[64 * 1024];

void SayAndEnd(int) {
  system::WriteAll(STDERR_FILENO, crash_text, crash_text_size);
  _exit(crash_status);
}

}  // namespace

CrashReport::CrashReport(const std::string &text, int status, bool cpu_time_is_the_files) {
  static_assert(std::size(kCrashSignals) == kSignals, "one disposition kept per signal");
  crash_text_size = std::min(text.size(), sizeof crash_text);
  std::memcpy(crash_text, text.data(), crash_text_size);
  crash_status = status;

  stack_t stack{};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  sigaltstack(&stack, &stack_found_);
  struct sigaction say {};
  say.sa_handler = SayAndEnd;
  sigfillset(&say.sa_mask);
  // A fault inside the handler itself ends the process by its default.
  say.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int i = 0; i < kSignals; ++i)
    sigaction(kCrashSignals[i],
              kCrashSignals[i] == SIGXCPU && !cpu_time_is_the_files ? nullptr : &say, &found_[i]);
}

CrashReport::~CrashReport() {
  for (int i = 0; i < kSignals; ++i) sigaction(kCrashSignals[i], &found_[i], nullptr);
  sigaltstack(&stack_found_, nullptr);
}

}  // namespace emberly::worker
