// Stress tests of the parallel library, run under ThreadSanitizer: lock-free
// queues, the work-stealing deque, the scheduler and the parallel for.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Velmar.h"

namespace {

using namespace gd;

// Runs the shared structures from many threads at once and checks the totals afterwards. Each test
// has its threads or loop bodies add to atomic counters, and compares those with the expected
// counts once the threads are joined or the loop call has returned. A lost item shows as 0 and a
// doubled one as 2. The parallel loop tests mostly share one helper that counts visits per index,
// and a second that repeats it over several ranges, so the one-worker and all-processor cases get
// the same load.
TEST(BaseVelmarStress, EightProducersEightConsumersDeliverEveryItemOnce) {
  constexpr int kProducers = 8;
  constexpr int kConsumers = 8;
  constexpr int kPerProducer = 20000;
  TVelmarUnboundedQueue<std::uint64_t> queue;
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(kProducers) * kPerProducer);
  std::atomic<int> remaining{kProducers * kPerProducer};
  std::atomic<int> outOfOrder{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // The producer number sits above bit 32 and the sequence number below, so p = 3, i = 5
      // travels as 0x300000005 and the consumer can split it again.
      for (int i = 0; i < kPerProducer; ++i) queue.Enqueue((static_cast<std::uint64_t>(p) << 32) | i);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      std::vector<long> last(kProducers, -1);
      std::uint64_t item = 0;
      // The loop ends on items still owed, not on an empty queue, because an empty queue may only
      // mean the producers are behind. A lost item would therefore keep the consumers spinning
      // instead of failing an expectation.
      while (remaining.load() > 0) {
        if (!queue.Dequeue(item)) {
          std::this_thread::yield();
          continue;
        }
        const auto p = static_cast<std::size_t>(item >> 32);
        const long i = static_cast<long>(item & 0xFFFFFFFF);
        // The array is private to one consumer and starts at -1, so item 0 passes. Gaps are fine,
        // since other consumers take the items between; only an equal or smaller number counts as
        // out of order.
        if (i <= last[p]) ++outOfOrder;  // one producer's items stay in order
        last[p] = i;
        seen[p * kPerProducer + static_cast<std::size_t>(i)]++;
        --remaining;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(outOfOrder, 0);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  std::uint64_t rest = 0;
  EXPECT_FALSE(queue.Dequeue(rest));
}

TEST(BaseVelmarStress, TypedQueueOfStringsUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  TVelmarUnboundedQueue<std::string> queue(true);
  std::atomic<int> remaining{kThreads * kPerThread};
  std::atomic<long> lengthSum{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Lengths run from 32 to 81 characters, beyond the inline buffers of the common standard
      // libraries, so the items carry heap memory between threads.
      for (int i = 0; i < kPerThread; ++i) queue.Enqueue(std::string(32 + (i % 50), static_cast<char>('a' + t)));
    });
    threads.emplace_back([&] {
      std::string item;
      while (remaining.load() > 0) {
        if (queue.Dequeue(item)) {
          lengthSum += static_cast<long>(item.size());
          --remaining;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  long expected = 0;
  // Each run of 50 lengths adds 50 * 32 + 1225 = 2825; 100 runs make 282500 per producer and
  // 1130000 for all four.
  for (int i = 0; i < kPerThread; ++i) expected += 32 + (i % 50);
  EXPECT_EQ(lengthSum, expected * kThreads);
}

TEST(BaseVelmarStress, JobQueueOwnerAndThievesTakeEachJobOnce) {
  constexpr std::uintptr_t kJobs = 50000;
  TVelmarJobQueue queue;
  std::vector<std::atomic<int>> taken(kJobs + 1);
  std::atomic<bool> done{false};
  // The jobs are made-up addresses used only as numbers: job 3 is address 384 and counts in slot
  // 3. Numbering starts at 1 because address 0 would be the null that means no job.
  auto take = [&](PVelmarJob job) { taken[reinterpret_cast<std::uintptr_t>(job) / 128]++; };
  std::vector<std::thread> thieves;
  for (int t = 0; t < 4; ++t) {
    thieves.emplace_back([&] {
      for (;;) {
        // The flag is read before the steal. If it was already set, no push can follow, so a
        // failed steal cannot be explained by a job added later.
        const bool finished = done.load();
        if (PVelmarJob job = queue.StealJob()) {
          take(job);
        } else if (finished && queue.Count() <= 0) {
          return;
        }
      }
    });
  }
  for (std::uintptr_t i = 1; i <= kJobs; ++i) {
    queue.PushJob(reinterpret_cast<PVelmarJob>(i * 128));
    // Popping after every fifth push lets the owner take jobs while the thieves are stealing; a
    // null only means they got there first.
    if (i % 5 == 0) {
      if (PVelmarJob job = queue.PopJob()) take(job);
    }
  }
  while (PVelmarJob job = queue.PopJob()) take(job);
  // Set only after the last push and after the owner's pop has come back empty, since the thieves
  // take it as leave to stop.
  done = true;
  for (auto& thread : thieves) thread.join();
  for (std::uintptr_t i = 1; i <= kJobs; ++i) ASSERT_EQ(taken[i].load(), 1) << i;
}

void ExpectEachIndexOnce(TVelmar& velmar, std::int64_t from, std::int64_t to, std::int32_t granularity,
                         std::int32_t depth) {
  std::vector<std::atomic<int>> hits(static_cast<std::size_t>(to - from + 1));
  // The body records a bad range and returns before it touches the counters, so a wrong split
  // fails the test instead of writing outside the vector.
  std::atomic<bool> outside{false};
  velmar.RunParallelFor(
      from, to,
      [&](std::int64_t a, std::int64_t b) {
        if (a < from || b > to || a > b) {
          outside = true;
          return;
        }
        // Offsets from the start are counted, not the indices themselves. For a range ending at
        // INT64_MAX a signed index would overflow on its last increment, while the offset stops at
        // 999.
        const auto first = static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(from);
        const auto last = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(from);
        for (std::uint64_t i = first; i <= last; ++i) hits[i]++;
      },
      granularity, depth);
  EXPECT_FALSE(outside);
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << from << "+" << i;
}

void ParallelForRounds(TVelmar& velmar) {
  for (int round = 0; round < 5; ++round) {
    ExpectEachIndexOnce(velmar, 0, 19999, 1, 8);
    ExpectEachIndexOnce(velmar, 0, 19999, 1, 24);
    ExpectEachIndexOnce(velmar, -3000, 3000, 5, 16);
    ExpectEachIndexOnce(velmar, INT64_MAX - 999, INT64_MAX, 2, 16);
  }
}

TEST(BaseVelmarStress, ParallelForEveryIndexOnceWithOneWorker) {
  TVelmar velmar(1, 0, true, true, false, false);
  ASSERT_EQ(velmar.CountJobWorkerThreads(), 1);
  ParallelForRounds(velmar);
}

TEST(BaseVelmarStress, ParallelForEveryIndexOnceOnAllProcessors) {
  TVelmar velmar(-1, 0, true, true, false, false);
  ASSERT_EQ(velmar.CountJobWorkerThreads(), static_cast<std::int32_t>(velmar.AvailableCPUCores().size()));
  ParallelForRounds(velmar);
}

TEST(BaseVelmarStress, OneWorkerRunsRangesInOrder) {
  TVelmar velmar(1, 0, true, true, false, false);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // The vector is filled without a lock, which holds only because a single worker runs the ranges
  // one after another.
  velmar.RunParallelFor(0, 99, [&](std::int64_t a, std::int64_t b) { ranges.emplace_back(a, b); }, 1, 8);
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  // With granularity 1 and depth 8, eight single indices are split off from the front, 0 to 7, and
  // the remainder 8 to 99 runs as one range.
  for (std::int64_t i = 0; i < 8; ++i) expected.emplace_back(i, i);
  expected.emplace_back(8, 99);
  EXPECT_EQ(ranges, expected);
}

TEST(BaseVelmarStress, ForeignThreadsRunParentsWithChildren) {
  // Every worker on its own thread, so foreign threads get their jobs done
  // even on one processor.
  TVelmar velmar(-1, 0, true, true, true, false);
  struct Work {
    TVelmar* velmar;
    std::atomic<long> children{0};
    void Child(PVelmarJob, std::int32_t) { ++children; }
    void Parent(PVelmarJob job, std::int32_t) {
      for (int i = 0; i < 4; ++i) {
        // Children are queued from inside the running parent and name it as their parent. They
        // release themselves, as nobody keeps their pointers.
        velmar->Run(velmar->AcquireJob(TVelmarJobMethod::Of<&Work::Child>(*this), nullptr, job, kVelmarJobAutoRelease));
      }
    }
  } work{&velmar};
  std::vector<std::thread> foreign;
  for (int t = 0; t < 4; ++t) {
    foreign.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        PVelmarJob parent = velmar.AcquireJob(TVelmarJobMethod::Of<&Work::Parent>(work), nullptr);
        velmar.Run(parent);
        // The parent has no auto-release flag, so the thread that acquired it must release it, and
        // only after the wait.
        velmar.Wait(parent);
        velmar.Release(parent);
      }
    });
  }
  for (auto& thread : foreign) thread.join();
  EXPECT_EQ(work.children, 4 * 200 * 4);
}

TEST(BaseVelmarStress, CreateAndDestroyRepeatedly) {
  for (int round = 0; round < 20; ++round) {
    // The two remainders give all four combinations of these flags within the first four rounds.
    TVelmar velmar(-1, 0, round % 2 == 0, true, round % 3 == 0, false);
    std::atomic<long> sum{0};
    velmar.RunParallelFor(0, 999, [&](std::int64_t a, std::int64_t b) { sum += b - a + 1; }, 1, 12);
    EXPECT_EQ(sum, 1000);
  }
}

TEST(BaseVelmarStress, NestedLoopsOnTheGlobalInstance) {
  TVelmar* velmar = TVelmar::GetGlobalInstance();
  std::vector<std::atomic<int>> hits(128 * 128);
  velmar->RunParallelFor(0, 127, [&](std::int64_t a, std::int64_t b) {
    for (std::int64_t row = a; row <= b; ++row) {
      // The inner loop starts from within a body of the outer one on the same instance, so a
      // worker must be able to finish a loop while it is itself inside another.
      velmar->RunParallelFor(0, 127, [&](std::int64_t c, std::int64_t d) {
        for (std::int64_t column = c; column <= d; ++column) hits[static_cast<std::size_t>(row * 128 + column)]++;
      });
    }
  });
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  TVelmar::FreeGlobalInstance();
}

}  // namespace
