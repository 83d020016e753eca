// Ctrl+C, Ctrl+Break and the closing of the console, noticed where the tool
// chooses.
#include "system/console_stop_win32.h"

#include <atomic>

#include "system/process_end_win32.h"

namespace emberly::system {

namespace {

std::atomic<bool> stop_arrived{false};
std::atomic<HANDLE> wake_on_stop{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  stop_arrived = true;
  if (HANDLE wake = wake_on_stop.load()) SetEvent(wake);
  // Returning from a close, logoff or shutdown ends the process at once,
  // wherever the output stands: the tool ends it itself, at a line end,
  // within the seconds Windows allows.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void WatchConsoleStops() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void WakeOnConsoleStop(HANDLE wake) {
  wake_on_stop = wake;
  if (stop_arrived) SetEvent(wake);
}

bool ConsoleStopArrived() { return stop_arrived; }

void EndByConsoleStop() { EndProcess(static_cast<DWORD>(STATUS_CONTROL_C_EXIT)); }

}  // namespace emberly::system
