// What starting a worker costs on Windows, for the choice between worker
// threads and worker processes: a thread started and joined, and a process
// started and waited for (this program again, which ends at once), each the
// median of many. Prints the figures only.
//
//   start_costs [PROCESSES [THREADS]]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One process of this program, started with "child" and waited for; -1 when
// it could not be started.
double ProcessOnce(const std::wstring &self) {
  std::wstring command = L"\"" + self + L"\" child";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  const auto began = Clock::now();
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &start, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  const double us = MicrosecondsSince(began);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return us;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "child") return 0;
  const int processes = argc > 1 ? std::atoi(argv[1]) : 50;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1000;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);

  std::vector<double> process_us;
  for (int i = 0; i < processes; ++i) {
    const double us = ProcessOnce(self);
    if (us < 0) {
      std::fprintf(stderr, "start_costs: CreateProcess failed (%lu)\n", GetLastError());
      return 1;
    }
    process_us.push_back(us);
  }
  std::vector<double> thread_us;
  for (int i = 0; i < threads; ++i) {
    const auto began = Clock::now();
    std::thread([] {}).join();
    thread_us.push_back(MicrosecondsSince(began));
  }
  std::printf("process started and waited for: %.1f us (median of %d)\n", Median(process_us),
              processes);
  std::printf("thread started and joined: %.1f us (median of %d)\n", Median(thread_us), threads);
  return 0;
}
