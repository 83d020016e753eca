// How the tool ends itself on Windows when the system's event decides.
#include "system/process_end_win32.h"

#include <atomic>

namespace emberly::system {

namespace {

std::atomic<void (*)()> thread_stopper{nullptr};

}  // namespace

void SetThreadStopper(void (*stop_threads)()) { thread_stopper = stop_threads; }

void EndProcess(DWORD status) {
  if (void (*stop)() = thread_stopper.exchange(nullptr)) stop();
  // Not ExitProcess: nothing is left to flush, and the C runtime's exit
  // handlers have nothing to do here.
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

}  // namespace emberly::system
