// The parallel library against the references, in one run:
// - queue operations per second: TVelmarUnboundedQueue against a
//   mutex-guarded std::deque, 1 to 8 threads each enqueueing and dequeueing;
// - parallel-for overhead per range (empty body) and speed-up on a
//   memory-light kernel: TVelmar::ParallelFor against oneTBB parallel_for and
//   OpenMP. The summary at the end prints the ratios.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/Velmar.h"

namespace {

// ---------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------

struct MutexDeque {
  std::mutex mutex;
  std::deque<std::uint64_t> items;
  void Enqueue(std::uint64_t item) {
    std::lock_guard<std::mutex> held(mutex);
    items.push_back(item);
  }
  bool Dequeue(std::uint64_t& item) {
    std::lock_guard<std::mutex> held(mutex);
    if (items.empty()) return false;
    item = items.front();
    items.pop_front();
    return true;
  }
};

template <class Queue>
void QueueOperations(benchmark::State& state, Queue& queue) {
  std::uint64_t item = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    queue.Enqueue(item++);
    operations += 1 + (queue.Dequeue(item) ? 1 : 0);
  }
  state.SetItemsProcessed(operations);
}

void BM_QueueVelmar(benchmark::State& state) {
  static gd::TVelmarUnboundedQueue<std::uint64_t> queue;
  QueueOperations(state, queue);
}
void BM_QueueMutexDeque(benchmark::State& state) {
  static MutexDeque queue;
  QueueOperations(state, queue);
}
BENCHMARK(BM_QueueVelmar)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_QueueMutexDeque)->ThreadRange(1, 8)->UseRealTime();

// ---------------------------------------------------------------------------
// Parallel for
// ---------------------------------------------------------------------------

gd::TVelmar& Velmar() { return *gd::TVelmar::GetGlobalInstance(); }

// Overhead: an empty body over 4096 indices, granularity 1; the time per
// body call (range).
constexpr std::int64_t kOverheadIndices = 4096;

void BM_OverheadVelmar(benchmark::State& state) {
  const auto depth = static_cast<std::int32_t>(state.range(0));
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
    Velmar().RunParallelFor(0, kOverheadIndices - 1, [&](std::int64_t, std::int64_t) {
      calls.fetch_add(1, std::memory_order_relaxed);
    }, 1, depth);
  }
  state.counters["ns_per_range"] =
      benchmark::Counter(static_cast<double>(calls.load()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ranges"] = static_cast<double>(calls.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverheadVelmar)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OverheadTBB(benchmark::State& state) {
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, kOverheadIndices, 1),
                      [&](const tbb::blocked_range<std::int64_t>&) { calls.fetch_add(1, std::memory_order_relaxed); },
                      tbb::simple_partitioner());
  }
  state.counters["ns_per_range"] =
      benchmark::Counter(static_cast<double>(calls.load()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ranges"] = static_cast<double>(calls.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverheadTBB)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OverheadOpenMP(benchmark::State& state) {
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < kOverheadIndices; ++i) calls.fetch_add(1, std::memory_order_relaxed);
  }
  state.counters["ns_per_range"] =
      benchmark::Counter(static_cast<double>(calls.load()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ranges"] = static_cast<double>(calls.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverheadOpenMP)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Speed-up: each index iterates a small recurrence in registers (no memory
// traffic), about 10 microseconds of work; 2048 indices.
constexpr std::int64_t kKernelIndices = 2048;
constexpr int kKernelSteps = 4000;

double Kernel(std::int64_t index) {
  double x = 0.5 + static_cast<double>(index % 97) * 1e-3;
  double y = 0.25;
  for (int step = 0; step < kKernelSteps; ++step) {
    const double t = x * x - y * y + 0.285;
    y = 2.0 * x * y + 0.01;
    x = t;
    if (x * x + y * y > 4.0) {
      x *= 0.25;
      y *= 0.25;
    }
  }
  return x + y;
}

double sink[kKernelIndices];  // results the compiler must keep

void BM_KernelSerial(benchmark::State& state) {
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kKernelIndices; ++i) sink[i] = Kernel(i);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelSerial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelVelmar(benchmark::State& state) {
  const auto depth = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    Velmar().RunParallelFor(0, kKernelIndices - 1, [](std::int64_t from, std::int64_t to) {
      for (std::int64_t i = from; i <= to; ++i) sink[i] = Kernel(i);
    }, 1, depth);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelVelmar)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelTBB(benchmark::State& state) {
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, kKernelIndices), [](const tbb::blocked_range<std::int64_t>& r) {
      for (std::int64_t i = r.begin(); i < r.end(); ++i) sink[i] = Kernel(i);
    });
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelTBB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelOpenMP(benchmark::State& state) {
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < kKernelIndices; ++i) sink[i] = Kernel(i);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelOpenMP)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Summary
// ---------------------------------------------------------------------------

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Result& result = results[run.benchmark_name()];
      result.seconds = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Result {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Result> results;
};

double Counter(CollectingReporter& reporter, const std::string& name, const std::string& counter) {
  auto found = reporter.results.find(name);
  if (found == reporter.results.end()) return 0;
  auto value = found->second.counters.find(counter);
  return value == found->second.counters.end() ? 0 : value->second;
}

double Seconds(CollectingReporter& reporter, const std::string& name) {
  auto found = reporter.results.find(name);
  return found == reporter.results.end() ? 0 : found->second.seconds;
}

void PrintSummary(CollectingReporter& reporter) {
  std::printf("\n== summary (%d workers, %d TBB threads, %d OpenMP threads)\n", Velmar().CountJobWorkerThreads(),
              tbb::this_task_arena::max_concurrency(), omp_get_max_threads());
  std::printf("queue operations per second, Velmar / mutex-guarded std::deque:\n");
  for (int threads = 1; threads <= 8; threads *= 2) {
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    const double velmar = Counter(reporter, "BM_QueueVelmar" + suffix, "items_per_second");
    const double deque = Counter(reporter, "BM_QueueMutexDeque" + suffix, "items_per_second");
    if (velmar > 0 && deque > 0) {
      std::printf("  %d thread(s): %.1f M/s vs %.1f M/s = %.2fx\n", threads, velmar / 1e6, deque / 1e6, velmar / deque);
    }
  }
  const double tbbRange = Counter(reporter, "BM_OverheadTBB/real_time", "ns_per_range") * 1e9;
  const double ompRange = Counter(reporter, "BM_OverheadOpenMP/real_time", "ns_per_range") * 1e9;
  std::printf("overhead per range (empty body, granularity 1): TBB %.0f ns, OpenMP %.0f ns\n", tbbRange, ompRange);
  for (const int depth : {8, 64}) {
    const std::string name = "BM_OverheadVelmar/" + std::to_string(depth) + "/real_time";
    const double velmarRange = Counter(reporter, name, "ns_per_range") * 1e9;
    std::printf("  Velmar depth %d: %.0f ranges per loop, %.0f ns per range = %.2fx TBB, %.2fx OpenMP\n", depth,
                Counter(reporter, name, "ranges"), velmarRange, velmarRange / tbbRange, velmarRange / ompRange);
  }
  const double serial = Seconds(reporter, "BM_KernelSerial/real_time");
  const double tbb = Seconds(reporter, "BM_KernelTBB/real_time");
  const double omp = Seconds(reporter, "BM_KernelOpenMP/real_time");
  std::printf("speed-up on the compute kernel: TBB %.2fx, OpenMP %.2fx\n", serial / tbb, serial / omp);
  for (const int depth : {8, 16}) {
    const double velmar = Seconds(reporter, "BM_KernelVelmar/" + std::to_string(depth) + "/real_time");
    std::printf("  Velmar depth %d: %.2fx; time vs TBB %.2fx, vs OpenMP %.2fx\n", depth, serial / velmar, velmar / tbb,
                velmar / omp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Velmar();  // the main thread becomes worker 0 before anything runs
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
