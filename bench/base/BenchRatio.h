// Collects each benchmark's time per iteration while the console reporter
// prints, so that main can print our time against the reference's.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace gd::bench {

// Keeps freed memory in the process: on this kind of virtual machine handing
// pages back and faulting them in again costs more than the work measured,
// for every library alike.
inline void KeepFreedMemoryInProcess() {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [name, counter] : r.counters) counters[r.benchmark_name()][name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "ours vs reference: ratio" (above 1: ours is slower).
  void PrintRatio(const std::string& ours, const std::string& reference) const {
    auto a = times.find(ours), b = times.find(reference);
    if (a == times.end() || b == times.end()) return;
    std::printf("ratio %-40s / %-40s = %.2f\n", ours.c_str(), reference.c_str(), a->second / b->second);
  }
  // Time per iteration in the benchmark's own time unit.
  double Time(const std::string& name) const {
    auto found = times.find(name);
    return found == times.end() ? 0 : found->second;
  }
  // A user counter (items_per_second and the like) of one benchmark.
  double Counter(const std::string& name, const std::string& counter) const {
    auto found = counters.find(name);
    if (found == counters.end()) return 0;
    auto value = found->second.find(counter);
    return value == found->second.end() ? 0 : value->second;
  }
  std::map<std::string, double> times;
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace gd::bench
