// The parallel library against the references, in one run:
// - queue operations per second: TVelmarUnboundedQueue against a
//   mutex-guarded std::deque, 1 to 8 threads each enqueueing and dequeueing;
// - parallel-for overhead per range (empty body) and speed-up on a
//   memory-light kernel with 2, 4 and 8 threads: TVelmar::ParallelFor against
//   oneTBB parallel_for and OpenMP. The summary at the end prints the ratios.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Velmar.h"
#include "bench/base/BenchRatio.h"

namespace {

// ---------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------

struct MutexDeque {
  // Guards items; both methods hold it for their whole body.
  std::mutex mutex;
  std::deque<std::uint64_t> items;
  void Enqueue(std::uint64_t item) {
    std::lock_guard<std::mutex> held(mutex);
    items.push_back(item);
  }
  // Returns false and leaves item as it was when the deque is empty. Test, copy and pop share one
  // lock, so no other thread can take the last element between the test and front().
  bool Dequeue(std::uint64_t& item) {
    std::lock_guard<std::mutex> held(mutex);
    if (items.empty()) return false;
    item = items.front();
    items.pop_front();
    return true;
  }
};

// Body run by every thread of a queue benchmark. Enqueueing before dequeueing keeps the number of
// waiting items small, so the figures show contention at a nearly empty queue rather than the cost
// of a growing one.
template <class Queue>
void QueueOperations(benchmark::State& state, Queue& queue) {
  std::uint64_t item = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    // Dequeue writes into the same variable, so the values form no running sequence. With one
    // thread on the mutex deque, 0 goes in, item becomes 1, then 0 comes out and is enqueued
    // again.
    queue.Enqueue(item++);
    // An iteration counts as two operations when an item came out and as one when the queue was
    // found empty.
    operations += 1 + (queue.Dequeue(item) ? 1 : 0);
  }
  // The library sums this over the threads and turns it into items_per_second, the counter that
  // PrintSummary reads.
  state.SetItemsProcessed(operations);
}

void BM_QueueVelmar(benchmark::State& state) {
  // Static so that all threads running this function share one queue; a plain local would give
  // each thread its own and measure no contention. It also outlives the run, so the next thread
  // count uses the same object.
  static gd::TVelmarUnboundedQueue<std::uint64_t> queue;
  QueueOperations(state, queue);
}
void BM_QueueMutexDeque(benchmark::State& state) {
  static MutexDeque queue;
  QueueOperations(state, queue);
}
// Runs with 1, 2, 4 and 8 threads. Real time makes the rate count against the wall clock and adds
// /real_time to the name, before /threads:N.
BENCHMARK(BM_QueueVelmar)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_QueueMutexDeque)->ThreadRange(1, 8)->UseRealTime();

// ---------------------------------------------------------------------------
// Parallel for, with 2, 4 and 8 threads for each library
// ---------------------------------------------------------------------------

// One job system per worker count, all with the main thread as worker 0.
gd::TVelmar& Velmar(int threads) {
  // Systems are created on first request and kept until exit, so starting one falls outside the
  // timing loops. The map has no lock: the callers are benchmarks that run on a single thread.
  static std::map<int, std::unique_ptr<gd::TVelmar>> instances;
  auto& instance = instances[threads];
  if (!instance) instance = std::make_unique<gd::TVelmar>(threads, 0, true, true, false, false);
  return *instance;
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  for (const int threads : {2, 4, 8}) b->Arg(threads);
}
// The thread count comes first and the depth second. The bodies read them as range(0) and
// range(1), and PrintSummary builds names such as /4/64 in that order.
void ThreadDepthArgs(benchmark::internal::Benchmark* b) {
  for (const int threads : {2, 4, 8}) {
    for (const int depth : {8, 64}) b->Args({threads, depth});
  }
}

// Rate with invert yields elapsed seconds divided by calls, so the stored figure is in seconds and
// PrintSummary multiplies it by 1e9. For example, 4096000 calls in 0.2 s give 4.88e-8, printed as
// 49 ns.
void CountRanges(benchmark::State& state, std::int64_t calls) {
  state.counters["ns_per_range"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Average number of body calls per loop; a value below 4096 means that several indices were
  // handed over in one range.
  state.counters["ranges"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

// Overhead: an empty body over 4096 indices, granularity 1; the time per
// body call (range).
constexpr std::int64_t kOverheadIndices = 4096;

void BM_OverheadVelmar(benchmark::State& state) {
  gd::TVelmar& velmar = Velmar(static_cast<int>(state.range(0)));
  const auto depth = static_cast<std::int32_t>(state.range(1));
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
    // The upper bound passed here is the last index itself, hence the minus one; the kernel's body
    // likewise loops up to and including its end.
    velmar.RunParallelFor(0, kOverheadIndices - 1, [&](std::int64_t, std::int64_t) {
      // Relaxed order is enough because only the total matters and it is read after the loops have
      // finished. Each library's body pays for this same shared increment.
      calls.fetch_add(1, std::memory_order_relaxed);
    }, 1, depth);
  }
  CountRanges(state, calls.load());
}
BENCHMARK(BM_OverheadVelmar)->Apply(ThreadDepthArgs)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OverheadTBB(benchmark::State& state) {
  // The limit holds as long as this object lives, so it must stay in scope around the timing loop.
  // It counts the calling thread as well.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
    // The simple partitioner splits down to the grain size of 1, giving 4096 body calls per loop.
    // The default partitioner could stop earlier and hand out larger ranges, which would change
    // what ns_per_range means.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, kOverheadIndices, 1),
                      [&](const tbb::blocked_range<std::int64_t>&) { calls.fetch_add(1, std::memory_order_relaxed); },
                      tbb::simple_partitioner());
  }
  CountRanges(state, calls.load());
}
BENCHMARK(BM_OverheadTBB)->Apply(ThreadArgs)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OverheadOpenMP(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::atomic<std::int64_t> calls{0};
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    // A dynamic schedule with chunk size 1 hands out one index at a time, so each increment stands
    // for one range.
    for (std::int64_t i = 0; i < kOverheadIndices; ++i) calls.fetch_add(1, std::memory_order_relaxed);
  }
  CountRanges(state, calls.load());
}
BENCHMARK(BM_OverheadOpenMP)->Apply(ThreadArgs)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Speed-up: each index iterates a small recurrence in registers (no memory
// traffic), about 10 microseconds of work; 2048 indices.
constexpr std::int64_t kKernelIndices = 2048;
constexpr int kKernelSteps = 4000;

double Kernel(std::int64_t index) {
  // Start values differ between neighbouring indices and repeat after 97: index 100 leaves
  // remainder 3 and starts at 0.503.
  double x = 0.5 + static_cast<double>(index % 97) * 1e-3;
  double y = 0.25;
  for (int step = 0; step < kKernelSteps; ++step) {
    // The new x waits in t because the update of y still needs the old one.
    const double t = x * x - y * y + 0.285;
    y = 2.0 * x * y + 0.01;
    x = t;
    // Scaling back instead of leaving the loop gives every index the same 4000 steps and keeps the
    // values finite. For example, x = 2.4 and y = 0.8 give 6.4, so they shrink to 0.6 and 0.2.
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
    // Single-threaded baseline; PrintSummary divides its time by each parallel time to get the
    // speed-up.
    for (std::int64_t i = 0; i < kKernelIndices; ++i) sink[i] = Kernel(i);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelSerial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelVelmar(benchmark::State& state) {
  gd::TVelmar& velmar = Velmar(static_cast<int>(state.range(0)));
  const auto depth = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) {
    velmar.RunParallelFor(0, kKernelIndices - 1, [](std::int64_t from, std::int64_t to) {
      // Ranges do not overlap, so each element of sink has one writer per loop and needs no lock.
      for (std::int64_t i = from; i <= to; ++i) sink[i] = Kernel(i);
    }, 1, depth);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelVelmar)->Apply(ThreadDepthArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelTBB(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // No partitioner is named, so TBB's automatic one chooses the chunk sizes here, unlike in the
    // overhead benchmark, which forces single indices.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, kKernelIndices), [](const tbb::blocked_range<std::int64_t>& r) {
      for (std::int64_t i = r.begin(); i < r.end(); ++i) sink[i] = Kernel(i);
    });
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelTBB)->Apply(ThreadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KernelOpenMP(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t i = 0; i < kKernelIndices; ++i) sink[i] = Kernel(i);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KernelOpenMP)->Apply(ThreadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Summary
// ---------------------------------------------------------------------------

void PrintSummary(const gd::bench::RatioReporter& reporter) {
  std::printf("\n== summary\n");
  std::printf("queue operations per second, Velmar / mutex-guarded std::deque:\n");
  for (int threads = 1; threads <= 8; threads *= 2) {
    // These strings must match the names the library makes from the registrations; a change to the
    // arguments, thread ranges or real-time setting there has to be repeated here.
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    const double velmar = reporter.Counter("BM_QueueVelmar" + suffix, "items_per_second");
    const double deque = reporter.Counter("BM_QueueMutexDeque" + suffix, "items_per_second");
    // Printed only when both rates are positive, which also keeps the division below away from
    // zero.
    if (velmar > 0 && deque > 0) {
      std::printf("  %d thread(s): %.1f M/s vs %.1f M/s = %.2fx\n", threads, velmar / 1e6, deque / 1e6, velmar / deque);
    }
  }
  // All kernel benchmarks are registered in milliseconds, so their times can be divided directly.
  // The overhead ones use microseconds, which is the unit printed for their loops.
  const double serial = reporter.Time("BM_KernelSerial/real_time");
  for (const int threads : {2, 4, 8}) {
    const std::string t = std::to_string(threads);
    const double tbbRange = reporter.Counter("BM_OverheadTBB/" + t + "/real_time", "ns_per_range") * 1e9;
    const double ompRange = reporter.Counter("BM_OverheadOpenMP/" + t + "/real_time", "ns_per_range") * 1e9;
    std::printf("%d threads: overhead per range (empty body, granularity 1): TBB %.0f ns, OpenMP %.0f ns "
                "(%.0f and %.0f us per loop of 4096 ranges)\n",
                threads, tbbRange, ompRange, reporter.Time("BM_OverheadTBB/" + t + "/real_time"),
                reporter.Time("BM_OverheadOpenMP/" + t + "/real_time"));
    for (const int depth : {8, 64}) {
      const std::string name = "BM_OverheadVelmar/" + t + "/" + std::to_string(depth) + "/real_time";
      const double velmarRange = reporter.Counter(name, "ns_per_range") * 1e9;
      // Here a ratio above 1 means that a Velmar range costs more than one of the other library.
      std::printf("  Velmar depth %d: %.0f ranges per loop (%.0f us), %.0f ns per range = %.2fx TBB, %.2fx OpenMP\n",
                  depth, reporter.Counter(name, "ranges"), reporter.Time(name), velmarRange,
                  velmarRange / tbbRange, velmarRange / ompRange);
    }
    const double tbb = reporter.Time("BM_KernelTBB/" + t + "/real_time");
    const double omp = reporter.Time("BM_KernelOpenMP/" + t + "/real_time");
    // Speed-up is serial time over parallel time: 20 ms against 5 ms prints 4.00x.
    std::printf("%d threads: speed-up on the compute kernel: TBB %.2fx, OpenMP %.2fx\n", threads, serial / tbb,
                serial / omp);
    for (const int depth : {8, 64}) {
      const double velmar = reporter.Time("BM_KernelVelmar/" + t + "/" + std::to_string(depth) + "/real_time");
      // The two kinds of figure point in opposite ways: a higher speed-up is better, while a time
      // ratio below 1 means Velmar was faster.
      std::printf("  Velmar depth %d: %.2fx; time vs TBB %.2fx, vs OpenMP %.2fx\n", depth, serial / velmar,
                  velmar / tbb, velmar / omp);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags left over after Initialize has taken its own end the program before anything is
  // measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, since it reads the results from the reporter that was passed to it.
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
