// parallel-info: processor counts and the job system's workers.
// parallel-idle [SECONDS]: CPU time an idle job system uses (getrusage).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/Velmar.h"
#include "tools/ToolRegistry.h"

namespace {

// Adds user and system time for the whole process, so time spent in the worker threads counts
// although the caller itself sleeps. A single value means little here; ParallelIdle uses the
// difference between two calls.
double CPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int ParallelInfo(const gd::tool::Arguments&) {
  std::int32_t cores = 0;
  std::int32_t logical = 0;
  gd::TVelmar::GetCPUCoreCounts(cores, logical);
  std::printf("cores: %d\nlogical processors: %d\navailable:", cores, logical);
  for (const std::int32_t cpu : gd::TVelmar::GetAvailableCPUCores()) std::printf(" %d", cpu);
  std::printf("\nworkers: %d\n", gd::TVelmar::GetGlobalInstance()->CountJobWorkerThreads());
  return 0;
}

int ParallelIdle(const gd::tool::Arguments& args) {
  double seconds = 3.0;
  if (args.Count() == 1) {
    // Without an argument the wait is 3 seconds. The lower bound of 0.001 keeps the elapsed time,
    // the divisor of the percentage below, above zero.
    seconds = gd::tool::FloatArgument("SECONDS", args[0], 0.001, 3600.0);
  }
  gd::TVelmar* velmar = gd::TVelmar::GetGlobalInstance();
  // Wake every worker once so that the measurement starts from busy threads.
  std::atomic<long> sum{0};
  // Both ends of a chunk are inclusive, hence the + 1: a chunk from 0 to 9 adds 10. The sum is
  // atomic because chunks can run on several threads at once.
  velmar->RunParallelFor(0, 99999, [&](std::int64_t from, std::int64_t to) { sum += to - from + 1; }, 1, 16);
  const double before = CPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // CPU time is read before the printing, so the output's own cost stays out of the figure.
  const double used = CPUSeconds() - before;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The percentage is relative to one processor: 0.03 s of CPU over 3 s gives 1%, and several busy
  // workers together could exceed 100%.
  std::printf("workers: %d (asleep: %d)\nidle for %.2f s: %.4f s CPU, %.3f%% of one processor\n",
              velmar->CountJobWorkerThreads(), velmar->SleepingWorkers(), elapsed, used, 100.0 * used / elapsed);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("parallel-info", "", ParallelInfo);
GD_TOOL_COMMAND("parallel-idle", "[SECONDS]", ParallelIdle);
