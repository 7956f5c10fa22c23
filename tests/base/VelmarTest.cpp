/*
 * Exercises a work-stealing job scheduler from its lowest layer upwards: 128-bit compare-exchange,
 * aligned memory, timer, locks and threads, then queues, job allocator and deque, and finally jobs
 * and parallel loops. A job usually passes through AcquireJob, Run and Wait and ends with Release,
 * unless it carries the auto-release flag. Where an exact order is expected, the tests use a
 * single worker, whose jobs run on the creating thread while it waits. The concurrent tests
 * instead count how often each item or index was handled, since their order varies from run to
 * run.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/Velmar.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;

// ---------------------------------------------------------------------------
// Atomics and aligned memory
// ---------------------------------------------------------------------------

TEST(BaseVelmar, CompareExchange128ChangesOnlyOnFullMatch) {
  int a = 0;
  int b = 0;
  TVelmarAtomicPair pair({&a, 5});
  // Same pointer, other tag: the ABA case the tag exists for.
  EXPECT_EQ(CompareExchange128(pair, {&b, 6}, {&a, 4}), (TVelmarTaggedPointerPair{&a, 5}));
  // The opposite mismatch: right tag, wrong pointer. The arguments are target, new value and
  // expected value. The call returns what it found, which equals the expected value only when the
  // exchange took place.
  EXPECT_EQ(CompareExchange128(pair, {&b, 6}, {&b, 5}), (TVelmarTaggedPointerPair{&a, 5}));
  EXPECT_EQ(pair.Load(), (TVelmarTaggedPointerPair{&a, 5}));
  EXPECT_EQ(CompareExchange128(pair, {&b, 6}, {&a, 5}), (TVelmarTaggedPointerPair{&a, 5}));
  EXPECT_EQ(pair.Load(), (TVelmarTaggedPointerPair{&b, 6}));
}

TEST(BaseVelmar, CompareExchange128IsAtomicAcrossThreads) {
  // Both halves move together: the pointer half always mirrors the tag.
  TVelmarAtomicPair pair;
  constexpr int kThreads = 4;
  constexpr int kSteps = 20000;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        // One load is enough per step, because a failed exchange already returns the current pair
        // for the next try.
        TVelmarTaggedPointerPair seen = pair.Load();
        for (;;) {
          // The pair starts as null and 0 and each step writes (tag + 1) * 3 beside tag + 1, so
          // pointer = tag * 3 holds for every pair ever stored. Halves taken from two different
          // writes would break it.
          if (reinterpret_cast<std::uintptr_t>(seen.Pointer) != seen.Tag * 3) torn = true;
          const TVelmarTaggedPointerPair next{reinterpret_cast<void*>((seen.Tag + 1) * 3), seen.Tag + 1};
          const TVelmarTaggedPointerPair found = CompareExchange128(pair, next, seen);
          if (found == seen) break;
          seen = found;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  // Each successful exchange raises the tag by one, so 4 * 20000 steps must end at 80000; a lost
  // update would leave it lower.
  EXPECT_EQ(pair.Load().Tag, std::uint64_t{kThreads} * kSteps);
}

TEST(BaseVelmar, GetMemAlignedRoundsAlignmentAndZeroFills) {
  struct Case {
    std::size_t alignment;
    std::size_t expected;
  };
  // An alignment that is no power of two is rounded up to the next one: 48 becomes 64 and 3
  // becomes 4. The second number is the divisor the address has to satisfy.
  for (const Case c : {Case{48, 64}, Case{64, 64}, Case{16, 16}, Case{4096, 4096}, Case{3, 4}}) {
    void* block = GetMemAligned(1000, c.alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.expected, 0u) << c.alignment;
    const auto* bytes = static_cast<const unsigned char*>(block);
    EXPECT_TRUE(std::all_of(bytes, bytes + 1000, [](unsigned char b) { return b == 0; }));
    FreeMemAligned(block);
    // FreeMemAligned clears the caller's pointer, which is what makes the repeated call at the end
    // of this test harmless.
    EXPECT_EQ(block, nullptr);
  }
  // Alignment 1: the result is the block start + 8, with the start in front.
  void* block = GetMemAligned(10, 1);
  void* start = static_cast<void**>(block)[-1];
  EXPECT_EQ(static_cast<unsigned char*>(block), static_cast<unsigned char*>(start) + 8);
  FreeMemAligned(block);
  FreeMemAligned(block);  // nullptr: nothing happens
}

// ---------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------

struct FakeCounter {
  // These statics outlive a test, so each timer test sets the ones it reads, and the fallback test
  // turns the counter back on before it ends.
  static inline bool available = true;
  static inline std::int64_t frequency = 0;
  static inline std::int64_t counter = 0;
  static inline std::uint32_t milliseconds = 0;
  static bool Frequency(std::int64_t& f) {
    f = frequency;
    return available;
  }
  static bool Counter(std::int64_t& c) {
    c = counter;
    return available;
  }
  static std::uint32_t Milliseconds() { return milliseconds; }
  // The timer takes its clock as three plain functions, so the fake has to keep its state in
  // statics rather than in an object.
  static constexpr TVelmarCounterSource kSource{Frequency, Counter, Milliseconds};
};

TEST(BaseVelmarTimer, NormalisesFrequencyAndComputesIntervals) {
  struct Case {
    std::int64_t raw;
    std::int64_t frequency;
    std::int32_t shift;
  };
  FakeCounter::available = true;
  // The frequency is halved until it is below 2^29, and the shift counts the halvings: 3000000000
  // needs three to reach 375000000. The last two rows sit on the limit: 2^29 itself is halved
  // once, one less stays as it is.
  for (const Case c : {Case{10000000, 10000000, 0}, Case{3000000000, 375000000, 3}, Case{536870912, 268435456, 1},
                       Case{536870911, 536870911, 0}}) {
    FakeCounter::frequency = c.raw;
    TVelmarHighResolutionTimer timer(FakeCounter::kSource);
    EXPECT_EQ(timer.Frequency(), c.frequency) << c.raw;
    EXPECT_EQ(timer.FrequencyShift(), c.shift) << c.raw;
  }
  FakeCounter::frequency = 10000000;
  TVelmarHighResolutionTimer timer(FakeCounter::kSource);
  EXPECT_EQ(timer.MillisecondInterval(), 10000);
  EXPECT_EQ(timer.TwoMillisecondInterval(), 20000);
  EXPECT_EQ(timer.FourMillisecondInterval(), 40000);
  EXPECT_EQ(timer.QuarterSecondInterval(), 2500000);
  EXPECT_EQ(timer.MinuteInterval(), 600000000);
  // 10000000 * 3600 needs more than 32 bits, so the longer intervals have to be 64-bit.
  EXPECT_EQ(timer.HourInterval(), 36000000000);
  EXPECT_DOUBLE_EQ(timer.ToFloatSeconds(25000000), 2.5);

  FakeCounter::frequency = 3000000000;
  FakeCounter::counter = 0x123456789AB;
  TVelmarHighResolutionTimer shifted(FakeCounter::kSource);
  // Raw readings are shifted by the same three bits as the frequency; otherwise intervals would
  // come out eight times too long.
  EXPECT_EQ(shifted.GetTime(), 0x123456789AB >> 3);
}

TEST(BaseVelmarTimer, FallsBackToMillisecondClock) {
  FakeCounter::available = false;
  FakeCounter::milliseconds = 0xFFFFFFF0u;  // widened without sign
  TVelmarHighResolutionTimer timer(FakeCounter::kSource);
  // With no counter the timer counts milliseconds, hence 1000 ticks a second and one tick per
  // millisecond.
  EXPECT_EQ(timer.Frequency(), 1000);
  EXPECT_EQ(timer.FrequencyShift(), 0);
  EXPECT_EQ(timer.MillisecondInterval(), 1);
  EXPECT_EQ(timer.GetTime(), 0xFFFFFFF0LL);
  FakeCounter::available = true;
}

TEST(BaseVelmarTimer, ToNanosecondsRoundsToNearestWithoutOverflow) {
  struct Case {
    std::int64_t frequency;
    std::int64_t ticks;
    std::int64_t nanoseconds;
  };
  FakeCounter::available = true;
  // One tick at 3 MHz is 333.3 ns and two are 666.7, which round to 333 and 667. At 2 GHz the
  // frequency is reduced to 500 MHz, so 7 ticks of 2 ns make 14. The last row would need the
  // product 8.64e21, well above the 64-bit limit of about 9.2e18.
  for (const Case c : {Case{10000000, 1, 100}, Case{10000000, 3, 300}, Case{3000000, 1, 333}, Case{3000000, 2, 667},
                       Case{2000000000, 7, 14},  // halved twice to 500 MHz
                       // Far beyond 64-bit products: ten days at 10 MHz.
                       Case{10000000, 8640000000000, 864000000000000}}) {
    FakeCounter::frequency = c.frequency;
    TVelmarHighResolutionTimer timer(FakeCounter::kSource);
    EXPECT_EQ(timer.ToNanoseconds(c.ticks), c.nanoseconds) << c.frequency << " " << c.ticks;
  }
}

TEST(BaseVelmarTimer, SystemClockIsMonotonic) {
  TVelmarHighResolutionTimer timer;
  EXPECT_EQ(timer.Frequency(), 500000000);  // nanoseconds, halved once to fit 29 bits
  EXPECT_EQ(timer.FrequencyShift(), 1);
  // Two readings may fall on the same tick, so equality is allowed.
  const std::int64_t a = timer.GetTime();
  const std::int64_t b = timer.GetTime();
  EXPECT_LE(a, b);
}

// ---------------------------------------------------------------------------
// Locks, events, threads
// ---------------------------------------------------------------------------

TEST(BaseVelmarSync, LocksExcludeAndCriticalSectionNests) {
  TVelmarCriticalSection section;
  TVelmarSlimReaderWriterLock slim;
  // A plain long on purpose of the check: the 4 * 5000 increments reach 20000 for certain only
  // while the locks keep the threads apart.
  long counter = 0;
  section.Acquire();
  section.Acquire();  // the holder may enter again
  section.Release();
  section.Release();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard<TVelmarCriticalSection> outer(section);
        // The same thread enters the section a second time, which would block for good if the
        // section did not count entries by its holder. The slim lock is taken only once.
        std::lock_guard<TVelmarCriticalSection> inner(section);
        std::lock_guard<TVelmarSlimReaderWriterLock> held(slim);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

TEST(BaseVelmarSync, ConditionVariableWakesSleepers) {
  TVelmarConditionVariableLock lock;
  TVelmarConditionVariable condition;
  // Read and written only under the lock. The sleepers test it in a loop, so a thread that arrives
  // after WakeAll does not sleep at all, and one that wakes without cause goes back to sleep.
  int generation = 0;
  std::atomic<int> awake{0};
  std::vector<std::thread> sleepers;
  for (int t = 0; t < 3; ++t) {
    sleepers.emplace_back([&] {
      std::lock_guard<TVelmarConditionVariableLock> held(lock);
      while (generation == 0) condition.Sleep(lock);
      ++awake;
    });
  }
  {
    // This lock can be taken only because Sleep gives it up while a thread waits.
    std::lock_guard<TVelmarConditionVariableLock> held(lock);
    generation = 1;
  }
  condition.WakeAll();
  for (auto& thread : sleepers) thread.join();
  EXPECT_EQ(awake, 3);
}

TEST(BaseVelmarSync, ManualAndAutomaticResetEvents) {
  // The first argument selects manual reset, the second the initial state. A wait of 0
  // milliseconds just polls the event.
  TVelmarEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), TVelmarWaitResult::Timeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TVelmarWaitResult::Signaled);
  EXPECT_EQ(manual.WaitFor(0), TVelmarWaitResult::Signaled);  // stays signalled
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), TVelmarWaitResult::Timeout);

  TVelmarEvent automatic(false, true);  // initially signalled
  EXPECT_EQ(automatic.WaitFor(0), TVelmarWaitResult::Signaled);
  EXPECT_EQ(automatic.WaitFor(0), TVelmarWaitResult::Timeout);  // reset by the wait

  // One SetEvent of an automatic event releases exactly one of two waiters.
  std::atomic<int> released{0};
  // Tells only that both threads have started, not that they are already waiting. That is enough,
  // since an automatic event stays set until a wait consumes it.
  std::atomic<int> waiting{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 2; ++t) {
    waiters.emplace_back([&] {
      ++waiting;
      // The waiter that misses the signal gives up after 300 milliseconds, so the join below comes
      // back.
      if (automatic.WaitFor(300) == TVelmarWaitResult::Signaled) ++released;
    });
  }
  while (waiting < 2) std::this_thread::yield();
  automatic.SetEvent();
  for (auto& thread : waiters) thread.join();
  EXPECT_EQ(released, 1);

  // A manual event releases every waiter.
  TVelmarEvent gate(true, false);
  std::vector<std::thread> all;
  for (int t = 0; t < 3; ++t) {
    all.emplace_back([&] {
      if (gate.WaitFor() == TVelmarWaitResult::Signaled) ++released;
    });
  }
  // Some threads may not have reached their wait yet; the gate stays open, so they pass as well.
  gate.SetEvent();
  for (auto& thread : all) thread.join();
  // The counter still holds the 1 from the automatic event, to which the three waiters of the gate
  // add 3.
  EXPECT_EQ(released, 4);
}

// A thread that records what its body saw and can be told to fail or to loop until it is
// terminated.
class ProbeThread : public TVelmarThread {
 public:
  explicit ProbeThread(std::size_t stackSize) : TVelmarThread(stackSize) {}
  // Stopping and joining has to happen here. Execute uses members of this class, and these are
  // gone by the time a base-class destructor runs.
  ~ProbeThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<bool> ran{false};
  // Plain members: the tests set the two flags before Start and read the stack size after WaitFor,
  // so the thread never shares them with a concurrent access.
  std::size_t stack = 0;
  bool fail = false;
  bool loopUntilTerminated = false;

 protected:
  void Execute() override {
    ran = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    // Leaves Execute before the return value is set. The exception does not end the process but is
    // kept for FatalException.
    if (fail) throw std::runtime_error("probe failed");
    while (loopUntilTerminated && !Terminated()) std::this_thread::yield();
    SetReturnValue(42);
  }
};

TEST(BaseVelmarThread, StartsSuspendedWithStackSizeAndReturnValue) {
  ProbeThread thread(3 * 1024 * 1024);
  // Gives a thread that wrongly ran by itself enough time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(thread.ran);  // nothing runs before Start
  EXPECT_FALSE(thread.Started());
  thread.Start();
  EXPECT_THROW(thread.Start(), std::logic_error);
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_TRUE(thread.ran);
  EXPECT_TRUE(thread.Finished());
  // The system may grant more than was asked for, so only the lower bound is checked.
  EXPECT_GE(thread.stack, 3u * 1024 * 1024);
  EXPECT_GT(thread.ThreadID(), 0);
  EXPECT_FALSE(thread.FatalException());
}

TEST(BaseVelmarThread, TerminateFlagAndFatalException) {
  {
    ProbeThread looping(0);
    looping.loopUntilTerminated = true;
    looping.Start();
    looping.Terminate();
    EXPECT_TRUE(looping.Terminated());
    // Terminate merely sets a flag that the loop polls. Execute then ends in the normal way and
    // still sets 42, even if the flag was set before the body began.
    EXPECT_EQ(looping.WaitFor(), 42);
  }
  {
    ProbeThread failing(0);
    failing.fail = true;
    failing.Start();
    failing.WaitFor();
    ASSERT_TRUE(failing.FatalException());
    EXPECT_THROW(std::rethrow_exception(failing.FatalException()), std::runtime_error);
  }
  {
    // Destroyed while running: the destructor terminates and waits.
    ProbeThread running(0);
    running.loopUntilTerminated = true;
    running.Start();
  }
  ProbeThread never(0);
  EXPECT_EQ(never.WaitFor(), 0);  // never started: returns at once
}

// ---------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------

struct Record24 {
  std::uint64_t a, b, c;
};

TEST(BaseVelmarQueue, EmptyDequeueLeavesStorageUntouched) {
  for (const bool aligned : {false, true}) {
    TVelmarThreadSafeQueue queue(sizeof(Record24), aligned);
    Record24 out{7, 8, 9};
    EXPECT_FALSE(queue.Dequeue(&out));
    const Record24 in{1, 2, 3};
    queue.Enqueue(&in);
    EXPECT_TRUE(queue.Dequeue(&out));
    EXPECT_EQ(out.c, 3u);
    // Distinct values are put back so that a failing Dequeue which wrote into the buffer would be
    // noticed.
    out = {7, 8, 9};
    EXPECT_FALSE(queue.Dequeue(&out));  // drained
    EXPECT_EQ(out.a, 7u);
    EXPECT_EQ(out.c, 9u);
    // Aligned queues use node sizes in multiples of 64 bytes, the others in multiples of 16.
    EXPECT_EQ(queue.NodeSize() % (aligned ? 64 : 16), 0);
  }
}

TEST(BaseVelmarQueue, SingleThreadKeepsOrder) {
  for (const bool aligned : {false, true}) {
    TVelmarThreadSafeQueue queue(sizeof(Record24), aligned);
    for (std::uint64_t i = 0; i < 3000; ++i) {
      const Record24 in{i, i * 2, ~i};
      queue.Enqueue(&in);
      if (i % 3 == 0) {  // interleave some dequeues
        Record24 out{};
        ASSERT_TRUE(queue.Dequeue(&out));
        ASSERT_EQ(out.a, i / 3) << i;  // oldest first
      }
    }
    // The loop above dequeued once at i = 0, 3, ..., 2997, a thousand times in all, so the oldest
    // record left is number 1000.
    std::uint64_t expected = 1000;
    Record24 out{};
    while (queue.Dequeue(&out)) {
      ASSERT_EQ(out.a, expected);
      ASSERT_EQ(out.c, ~expected);
      ++expected;
    }
    EXPECT_EQ(expected, 3000u);
  }
}

// Every item of every producer comes out exactly once, and each producer's
// items in the order it queued them.
void RunProducersConsumers(int producers, int consumers, int perProducer) {
  TVelmarUnboundedQueue<std::uint64_t> queue;
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(producers) * perProducer);
  // Consumers stop on this count and not on an empty queue, because a queue can be empty for a
  // moment while producers are still at work.
  std::atomic<int> remaining{producers * perProducer};
  std::atomic<bool> outOfOrder{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      // The upper 32 bits name the producer and the lower 32 bits its running number, so a
      // consumer can check origin and order from the item alone.
      for (int i = 0; i < perProducer; ++i) queue.Enqueue((static_cast<std::uint64_t>(p) << 32) | i);
    });
  }
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&] {
      // Kept per consumer. One consumer sees only part of a producer's items, but their numbers
      // must rise; nothing can be said about the order between two consumers.
      std::vector<long> last(static_cast<std::size_t>(producers), -1);
      std::uint64_t item = 0;
      while (remaining.load() > 0) {
        if (!queue.Dequeue(item)) {
          std::this_thread::yield();
          continue;
        }
        const auto p = static_cast<std::size_t>(item >> 32);
        const long i = static_cast<long>(item & 0xFFFFFFFF);
        if (i <= last[p]) outOfOrder = true;
        last[p] = i;
        // Producer p owns the slots from p * perProducer onwards. With 5000 items each, item 7 of
        // producer 2 is slot 10007.
        seen[p * static_cast<std::size_t>(perProducer) + static_cast<std::size_t>(i)]++;
        --remaining;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::uint64_t rest = 0;
  EXPECT_FALSE(queue.Dequeue(rest));
  EXPECT_FALSE(outOfOrder);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

TEST(BaseVelmarQueue, ProducersAndConsumersDeliverEveryItemOnce) {
  RunProducersConsumers(1, 1, 20000);
  RunProducersConsumers(4, 4, 5000);
  RunProducersConsumers(8, 8, 2000);
}

TEST(BaseVelmarQueue, TypedQueueReleasesItemsItHandsOut) {
  auto shared = std::make_shared<int>(5);
  {
    TVelmarUnboundedQueue<std::shared_ptr<int>> queue;
    queue.Enqueue(shared);
    queue.Enqueue(shared);
    // The local pointer plus two queued copies.
    EXPECT_EQ(shared.use_count(), 3);
    std::shared_ptr<int> out;
    ASSERT_TRUE(queue.Dequeue(out));
    out.reset();
    // The node that now serves as the dummy keeps no reference.
    EXPECT_EQ(shared.use_count(), 2);
    queue.Enqueue(shared);
    queue.Enqueue(shared);
    EXPECT_EQ(shared.use_count(), 4);
  }
  // Destroying the queue finalised the items it still held.
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(BaseVelmarQueue, TypedQueueOfStringsAndMoveOnlyItems) {
  TVelmarUnboundedQueue<std::string> strings(true);
  // Strings of more than 40 characters exceed the inline buffer of the common standard libraries
  // and own heap memory, so an item moved wrongly or destroyed twice would not go unnoticed.
  for (int i = 0; i < 100; ++i) strings.Enqueue(std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
  std::string out;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(strings.Dequeue(out));
    EXPECT_EQ(out, std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  // unique_ptr cannot be copied, so this compiles only while Enqueue and Dequeue move their items.
  TVelmarUnboundedQueue<std::unique_ptr<int>> owners;
  owners.Enqueue(std::make_unique<int>(7));
  owners.Enqueue(std::make_unique<int>(8));
  std::unique_ptr<int> owner;
  ASSERT_TRUE(owners.Dequeue(owner));
  EXPECT_EQ(*owner, 7);  // the second stays queued and is freed with the queue
}

TEST(BaseVelmarQueue, NodesAreReusedNotReallocated) {
  TVelmarUnboundedQueue<int> queue;
  int out = 0;
  for (int i = 0; i < 100000; ++i) {
    queue.Enqueue(i);
    ASSERT_TRUE(queue.Dequeue(out));
  }
  EXPECT_LE(queue.PooledNodeCount(), 16u);  // one first chunk served all
  for (int i = 0; i < 1000; ++i) queue.Enqueue(i);
  while (queue.Dequeue(out)) {
  }
  const std::size_t peak = queue.PooledNodeCount();
  // 1000 items queued at once, plus the dummy node that the queue keeps for itself.
  EXPECT_GE(peak, 1001u);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 1000; ++i) queue.Enqueue(i);
    while (queue.Dequeue(out)) {
    }
  }
  // Each round drains the queue before the next begins, so no round needs more nodes than the
  // first burst did.
  EXPECT_EQ(queue.PooledNodeCount(), peak);  // the pool only grows with the peak
}

// ---------------------------------------------------------------------------
// Jobs: allocator and work-stealing deque
// ---------------------------------------------------------------------------

PVelmarJob FakeJob(std::uintptr_t n) { return reinterpret_cast<PVelmarJob>(n * 128); }

TEST(BaseVelmarJobQueue, GrowsPastInitialSizeKeepingOrder) {
  TVelmarJobQueue queue;
  EXPECT_EQ(queue.Size(), 4096);
  // These job pointers are mere numbers and are never dereferenced. Counting starts at 1 because
  // FakeJob(0) would be null, the value that means an empty queue.
  for (std::uintptr_t i = 1; i <= 4096; ++i) queue.PushJob(FakeJob(i));
  EXPECT_EQ(queue.Size(), 4096);
  // Exactly 4096 jobs fit; one more doubles the capacity, and the checks below show that the order
  // survived the move.
  queue.PushJob(FakeJob(4097));
  EXPECT_EQ(queue.Size(), 8192);
  EXPECT_EQ(queue.StealJob(), FakeJob(1));  // oldest at the stealers' end
  for (std::uintptr_t i = 4097; i >= 2; --i) ASSERT_EQ(queue.PopJob(), FakeJob(i));  // newest first
  EXPECT_EQ(queue.PopJob(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.StealJob(), nullptr);
}

TEST(BaseVelmarJobQueue, PopIsLastInFirstOutStealIsFirstInFirstOut) {
  TVelmarJobQueue queue;
  EXPECT_EQ(queue.PopJob(), nullptr);
  EXPECT_EQ(queue.Count(), 0);  // bottom back at top
  for (std::uintptr_t i = 1; i <= 3; ++i) queue.PushJob(FakeJob(i));
  EXPECT_EQ(queue.PopJob(), FakeJob(3));
  EXPECT_EQ(queue.StealJob(), FakeJob(1));
  EXPECT_EQ(queue.PopJob(), FakeJob(2));
  EXPECT_EQ(queue.PopJob(), nullptr);
  EXPECT_EQ(queue.StealJob(), nullptr);
}

TEST(BaseVelmarJobQueue, IndicesPassTwoToTheThirtyOneWithoutWrapping) {
  // 32-bit indices would wrap here after a few minutes of busy work.
  TVelmarJobQueue queue(nullptr, INT32_MAX - 50);
  // The starting index lies 50 below the 32-bit maximum, so the pushes soon pass it. Job 4097 then
  // makes the queue grow beyond that point, which also tests that entries are copied by the right
  // index.
  for (std::uintptr_t i = 1; i <= 5000; ++i) queue.PushJob(FakeJob(i));
  EXPECT_EQ(queue.Count(), 5000);
  for (std::uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(queue.StealJob(), FakeJob(i));
  for (std::uintptr_t i = 5000; i > 100; --i) ASSERT_EQ(queue.PopJob(), FakeJob(i));
  EXPECT_EQ(queue.PopJob(), nullptr);
  EXPECT_EQ(queue.StealJob(), nullptr);
}

// The owner pushes (through several resizes) and pops while thieves steal:
// every job is taken exactly once.
void RunOwnerAndThieves(int thieves, std::uintptr_t jobs) {
  TVelmarJobQueue queue;
  // One slot per job number; slot 0 stays unused because jobs count from 1.
  std::vector<std::atomic<int>> taken(jobs + 1);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < thieves; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        // A failed steal alone does not end a thief, as it may simply have come before the next
        // push. It leaves only if the owner had already finished before the attempt and the queue
        // holds nothing.
        const bool finished = done.load();
        if (PVelmarJob job = queue.StealJob()) {
          taken[reinterpret_cast<std::uintptr_t>(job) / 128]++;
        } else if (finished && queue.Count() <= 0) {
          return;
        }
      }
    });
  }
  for (std::uintptr_t i = 1; i <= jobs; ++i) {
    queue.PushJob(FakeJob(i));
    // Popping after every seventh push makes the owner take jobs while the thieves are busy, so
    // both ends of the queue are in use at once.
    if (i % 7 == 0) {
      if (PVelmarJob job = queue.PopJob()) taken[reinterpret_cast<std::uintptr_t>(job) / 128]++;
    }
  }
  while (PVelmarJob job = queue.PopJob()) taken[reinterpret_cast<std::uintptr_t>(job) / 128]++;
  // Set only after the owner has pushed everything and found the queue empty. A thief may still be
  // counting its last job, hence the join before the result is read.
  done = true;
  for (auto& thread : threads) thread.join();
  for (std::uintptr_t i = 1; i <= jobs; ++i) ASSERT_EQ(taken[i].load(), 1) << i;
}

TEST(BaseVelmarJobQueue, OwnerAndThievesTakeEachJobOnce) { RunOwnerAndThieves(3, 30000); }

TEST(BaseVelmarJobAllocator, BucketsGrowByPowersOfTwoAndFreedJobsComeFirst) {
  TVelmarJobAllocator allocator(nullptr);
  EXPECT_EQ(allocator.BucketCount(), 1);
  std::vector<PVelmarJob> jobs;
  for (int i = 0; i < 4096; ++i) jobs.push_back(allocator.AllocateJob());
  EXPECT_EQ(allocator.BucketCount(), 1);
  // Within a bucket the jobs lie 128 bytes apart without gaps. Together with the aligned first job
  // this puts every one of them on a 128-byte boundary.
  for (int i = 1; i < 4096; ++i) ASSERT_EQ(reinterpret_cast<char*>(jobs[i]) - reinterpret_cast<char*>(jobs[i - 1]), 128);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(jobs[0]) % 128, 0u);
  jobs.push_back(allocator.AllocateJob());
  EXPECT_EQ(allocator.BucketCount(), 2);
  while (jobs.size() < 8192) jobs.push_back(allocator.AllocateJob());
  EXPECT_EQ(allocator.BucketCount(), 2);
  // One bucket lasts for 4096 jobs and two for 8192. The next request takes the count from 2 to 4,
  // not to 3.
  PVelmarJob fresh = allocator.AllocateJob();  // job 8193
  EXPECT_EQ(allocator.BucketCount(), 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(fresh);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(TVelmarJob), [](unsigned char b) { return b == 0; }));

  // Gives the job a nonzero flag word, so that the check after FreeJob can tell that the word was
  // cleared.
  fresh->Flags.store(kVelmarJobActive);
  allocator.FreeJob(jobs[10]);
  allocator.FreeJob(fresh);
  EXPECT_EQ(fresh->Flags.load(), 0u);
  const std::int32_t poolIndex = allocator.PoolIndex();
  EXPECT_EQ(allocator.AllocateJob(), fresh);  // freed jobs first, newest first
  EXPECT_EQ(allocator.AllocateJob(), jobs[10]);
  // The pool index did not move, so both jobs came from the free list and no new slot was used.
  EXPECT_EQ(allocator.PoolIndex(), poolIndex);
}

// ---------------------------------------------------------------------------
// Scheduler
// ---------------------------------------------------------------------------

TEST(BaseVelmarScheduler, WorkerCountRules) {
  struct Case {
    std::int32_t available, maxThreads, headRoom, expected;
  };
  // The head room is taken off the processor count, a positive maximum caps the result, and a
  // maximum of 0 or -1 sets no cap. The result stays between 1 and 4095: 8 processors less 10 give
  // 1, and 10000 give 4095.
  for (const Case c : {Case{8, -1, 0, 8}, Case{8, 2, 0, 2}, Case{8, 0, 0, 8}, Case{8, -1, 3, 5}, Case{8, -1, 10, 1},
                       Case{0, -1, 0, 1}, Case{1, 4, 0, 1}, Case{10000, -1, 0, 4095}, Case{10000, 5000, 0, 4095},
                       Case{10000, 100, 0, 100}}) {
    EXPECT_EQ(TVelmar::WorkerCountFor(c.available, c.maxThreads, c.headRoom), c.expected)
        << c.available << " " << c.maxThreads << " " << c.headRoom;
  }
}

TEST(BaseVelmarScheduler, AvailableCoresHandleAnyProcessorCount) {
  // Processors 1 and 33 are distinct (no processor number modulo 32).
  std::vector<bool> affinity(300);
  for (const int cpu : {1, 33, 40, 70, 100, 299}) affinity[cpu] = true;
  EXPECT_EQ(TVelmar::SelectAvailableCPUCores(300, 300, affinity), (TVelmarAvailableCPUCores{1, 33, 40, 70, 100, 299}));
  // The first number limits how many processors are returned, the second which processor numbers
  // are looked at. A bound of 64 drops 70, 100 and 299 and keeps 1, 33 and 40.
  EXPECT_EQ(TVelmar::SelectAvailableCPUCores(2, 300, affinity), (TVelmarAvailableCPUCores{1, 33}));
  EXPECT_EQ(TVelmar::SelectAvailableCPUCores(300, 64, affinity), (TVelmarAvailableCPUCores{1, 33, 40}));
  EXPECT_TRUE(TVelmar::SelectAvailableCPUCores(0, 300, affinity).empty());

  const TVelmarAvailableCPUCores real = TVelmar::GetAvailableCPUCores();
  ASSERT_FALSE(real.empty());
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  // The process may be confined to part of the machine, so the result is compared with its own
  // affinity mask and not with the number of processors installed.
  EXPECT_LE(static_cast<int>(real.size()), CPU_COUNT(&mine));
  for (const std::int32_t cpu : real) EXPECT_TRUE(CPU_ISSET(cpu, &mine)) << cpu;
}

TEST(BaseVelmarScheduler, CoreCountsFromSysfsTopology) {
  gd::test::TempDir dir;
  auto write = [&](const std::string& file, const std::string& text) {
    std::filesystem::create_directories((dir.Path() / file).parent_path());
    gd::test::WriteText(dir.Path() / file, text);
  };
  // 40 logical processors, two per core; one core's siblings under the older
  // file name only.
  write("smt/online", "0-39\n");
  for (int cpu = 0; cpu < 40; ++cpu) {
    // Clearing the lowest bit pairs the processors: 6 and 7 both give 6 and so the same list
    // "6-7". Forty processors thus name twenty different cores.
    const int first = cpu & ~1;
    const std::string list = std::to_string(first) + "-" + std::to_string(first + 1) + "\n";
    write("smt/cpu" + std::to_string(cpu) + "/topology/" + (first == 38 ? "thread_siblings_list" : "core_cpus_list"),
          list);
  }
  // No "online" file: the cpuN folders count; one core per processor.
  for (int cpu = 0; cpu < 3; ++cpu) write("plain/cpu" + std::to_string(cpu) + "/topology/core_cpus_list", std::to_string(cpu));
  // The name begins with "cpu" but has no number after it, so this folder must not be counted as a
  // processor.
  write("plain/cpufreq/x", "");

  struct Case {
    std::string root;
    std::int32_t cores, logical;
  };
  for (const Case& c : {Case{"smt", 20, 40}, Case{"plain", 3, 3}, Case{"missing", 0, 0}}) {
    // Starting from -1 shows that both results are written even for the missing folder, where 0 is
    // expected.
    std::int32_t cores = -1;
    std::int32_t logical = -1;
    TVelmar::GetCPUCoreCounts(cores, logical, (dir.Path() / c.root).string());
    EXPECT_EQ(cores, c.cores) << c.root;
    EXPECT_EQ(logical, c.logical) << c.root;
  }
}

// Lists the threads of this process from /proc, where each has a folder named after its id.
// Comparing two such sets shows which threads a scheduler added.
std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return ids;
}

TEST(BaseVelmarScheduler, OneWorkerRunsJobsOnlyWhileTheCreatorWaits) {
  const std::set<pid_t> before = ThreadIds();
  TVelmar velmar(1, 0, true, true, false, false);
  EXPECT_EQ(velmar.CountJobWorkerThreads(), 1);
  EXPECT_EQ(ThreadIds(), before);  // no system thread
  EXPECT_EQ(velmar.CurrentThreadIndex(), 0);
  struct Probe {
    std::atomic<int> runs{0};
    pid_t thread = 0;
    // Runs as the job's body. The second argument is the index of the worker executing it, and 0
    // is the thread that created the scheduler.
    void Run(PVelmarJob, std::int32_t index) {
      thread = VelmarCurrentThreadID();
      EXPECT_EQ(index, 0);
      ++runs;
    }
  } probe;
  // The method is bound to the probe object itself, which collects the results, so the probe has
  // to outlive the job.
  PVelmarJob job = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Run>(probe), nullptr);
  velmar.Run(job);
  // Leaves time for any other thread to pick up the job, so the zero below means more than a quick
  // look.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.runs, 0);  // queued, nobody else to run it
  velmar.Wait(job);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.thread, VelmarCurrentThreadID());
  velmar.Release(job);
}

TEST(BaseVelmarScheduler, PrioritiesInheritAndOrderTheQueues) {
  TVelmar velmar(1, 0, false, true, false, false);
  struct Probe {
    TVelmar* velmar;
    std::vector<std::uint32_t> order;
    std::uint32_t inherited = 0;
    // Appends without a lock, which works because this scheduler has a single worker.
    void Record(PVelmarJob job, std::int32_t) { order.push_back(job->Flags.load() & kVelmarJobPriorityMask); }
    void Spawn(PVelmarJob, std::int32_t) {
      // Acquired while the high-priority job is running and without a priority of its own. The
      // child is only inspected and then released without ever being run.
      PVelmarJob child = velmar->AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(*this), nullptr);
      inherited = child->Flags.load() & kVelmarJobPriorityMask;
      velmar->Release(child);
    }
  } probe{&velmar, {}, 0};

  PVelmarJob outside = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(probe), nullptr);
  EXPECT_EQ(outside->Flags.load() & kVelmarJobPriorityMask, kVelmarJobPriorityNormal);
  // The mask covers the allocator flag and the worker index. Only the flag being left means that
  // the index is 0, so the job came from the creator's own allocator.
  EXPECT_EQ(outside->Flags.load() & (kVelmarJobWorkerAllocated | kVelmarJobWorkerIndexMask), kVelmarJobWorkerAllocated);
  velmar.Release(outside);

  PVelmarJob high = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Spawn>(probe), nullptr, nullptr, kVelmarJobPriorityHigh);
  velmar.Run(high);
  velmar.Wait(high);
  velmar.Release(high);
  EXPECT_EQ(probe.inherited, kVelmarJobPriorityHigh);

  // A foreign thread's jobs get normal priority and come from the global allocator.
  std::thread([&] {
    EXPECT_EQ(velmar.CurrentThreadIndex(), -1);
    // Owner bits passed in by the caller are ignored: the global allocator owns the job.
    PVelmarJob foreign = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(probe), nullptr, nullptr,
                                           kVelmarJobWorkerAllocated | 0x123);
    // Apart from the active bit nothing but the normal priority may remain, so both the allocator
    // flag and the index 0x123 passed in must be gone.
    EXPECT_EQ(foreign->Flags.load() & ~kVelmarJobActive, kVelmarJobPriorityNormal);
    velmar.Release(foreign);
  }).join();

  // One worker takes high before normal before low, whatever the queue order.
  const PVelmarJob jobs[3] = {
      velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(probe), nullptr, nullptr, kVelmarJobPriorityLow),
      velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(probe), nullptr, nullptr, kVelmarJobPriorityNormal),
      velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Record>(probe), nullptr, nullptr, kVelmarJobPriorityHigh)};
  // The order is read straight after this call, so Invoke must not return before the three jobs
  // have run.
  velmar.Invoke(jobs);
  EXPECT_EQ(probe.order,
            (std::vector<std::uint32_t>{kVelmarJobPriorityHigh, kVelmarJobPriorityNormal, kVelmarJobPriorityLow}));
}

TEST(BaseVelmarScheduler, ForeignThreadsRunAndWaitThroughGlobalQueues) {
  TVelmar velmar(3, 0, false, true, false, false);
  ASSERT_GE(velmar.CountJobWorkerThreads(), 1);
  // With worker 0 alone the test would hang: that worker is this thread, and it sits in join below
  // instead of in Wait, so the foreign jobs would find nobody to run them.
  if (velmar.CountJobWorkerThreads() < 2) GTEST_SKIP() << "one processor: jobs of foreign threads need a waiting creator";
  std::atomic<int> runs{0};
  std::atomic<int> onWorkers{0};
  struct Probe {
    TVelmar* velmar;
    std::atomic<int>* runs;
    std::atomic<int>* onWorkers;
    void Run(PVelmarJob, std::int32_t index) {
      // Counts a run only if the index handed to the job is that of a system thread and agrees
      // with what the scheduler reports for the calling thread.
      if (index >= 1 && velmar->CurrentThreadIndex() == index) ++*onWorkers;
      ++*runs;
    }
  } probe{&velmar, &runs, &onWorkers};
  std::vector<std::thread> foreign;
  for (int t = 0; t < 3; ++t) {
    foreign.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        PVelmarJob job = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Run>(probe), nullptr);
        velmar.Run(job);
        velmar.Wait(job);
        velmar.Release(job);
      }
    });
  }
  for (auto& thread : foreign) thread.join();
  EXPECT_EQ(runs, 150);
  EXPECT_EQ(onWorkers, 150);  // the creator was not waiting: system threads ran them all
}

TEST(BaseVelmarScheduler, ParentWaitsForItsChildren) {
  TVelmar velmar(4, 0, false, true, false, false);
  struct Probe {
    TVelmar* velmar;
    std::atomic<int> childrenDone{0};
    int seenByParentEnd = -1;
    void Child(PVelmarJob, std::int32_t) {
      // The delay lets the children outlast the parent's own body, so a Wait that returned with
      // that body would find fewer than six done.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++childrenDone;
    }
    void Parent(PVelmarJob job, std::int32_t) {
      // Nobody keeps these pointers, so the auto-release flag has to give the jobs back. Passing
      // job as the parent makes each child count towards its completion.
      for (int i = 0; i < 6; ++i) velmar->Run(velmar->AcquireJob(TVelmarJobMethod::Of<&Probe::Child>(*this), nullptr, job, kVelmarJobAutoRelease));
      EXPECT_EQ(job->UnfinishedChildren.load() + childrenDone.load(), 6u);
    }
  } probe{&velmar};
  PVelmarJob parent = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Parent>(probe), nullptr);
  velmar.Run(parent);
  velmar.Wait(parent);
  EXPECT_EQ(probe.childrenDone, 6);  // the parent finished only after its children
  EXPECT_EQ(parent->UnfinishedChildren.load(), 0u);
  velmar.Release(parent);

  // A parent that has already finished is not counted down by a late child.
  PVelmarJob finished = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Child>(probe), nullptr);
  velmar.Run(finished);
  velmar.Wait(finished);
  // The finished parent has not been released yet, so its pointer still refers to that job and not
  // to a reused one.
  PVelmarJob late = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Child>(probe), nullptr, finished);
  EXPECT_EQ(late->ParentJob, nullptr);
  velmar.Release(late);
  velmar.Release(finished);
}

TEST(BaseVelmarScheduler, NilJobsAndAutoRelease) {
  TVelmar velmar(1, 0, false, true, false, false);
  velmar.Wait(nullptr);
  velmar.Run(nullptr);
  velmar.Release(nullptr);
  std::atomic<int> runs{0};
  auto count = [&runs](PVelmarJob, std::int32_t) { ++runs; };
  PVelmarJob a = velmar.AcquireJob(TVelmarJobMethod::OfCallable(count), nullptr);
  // Null entries in the list are passed over, at the front as well as at the end.
  velmar.Invoke({nullptr, a, nullptr, nullptr});
  EXPECT_EQ(runs, 1);

  // One worker pops newest first: the auto-release job runs inside the wait
  // for `plain` and goes back to the allocator by itself.
  PVelmarJob plain = velmar.AcquireJob(TVelmarJobMethod::OfCallable(count), nullptr);
  PVelmarJob automatic = velmar.AcquireJob(TVelmarJobMethod::OfCallable(count), nullptr, nullptr, kVelmarJobAutoRelease);
  velmar.Run(plain);
  velmar.Run(automatic);
  velmar.Wait(plain);
  // One run from Invoke and two from the jobs above: waiting for the older job could not finish
  // before the newer one had run.
  EXPECT_EQ(runs, 3);
  velmar.Release(plain);
  PVelmarJob again1 = velmar.AcquireJob(TVelmarJobMethod::OfCallable(count), nullptr);
  PVelmarJob again2 = velmar.AcquireJob(TVelmarJobMethod::OfCallable(count), nullptr);
  // The allocator hands out the job freed last. The explicit Release of plain came after the
  // automatic one, so plain returns first.
  EXPECT_EQ(again1, plain);
  EXPECT_EQ(again2, automatic);  // it was released without anybody's Release
  velmar.Release(again1);
  velmar.Release(again2);
}

TEST(BaseVelmarScheduler, WorkersAdoptTheCreatorsFloatingPointSettings) {
  // Rounding mode and MXCSR belong to the thread that runs the tests, so they are saved here and
  // put back before anything else computes with them.
  const int savedRounding = std::fegetround();
  const unsigned savedMxcsr = _mm_getcsr();
  std::fesetround(FE_UPWARD);
  _mm_setcsr(_mm_getcsr() | 0x8000);  // flush to zero
  // The six lowest MXCSR bits record which floating-point exceptions have occurred. They depend on
  // what a thread has computed so far and are no settings, so they are left out of the comparison.
  const unsigned creatorMxcsr = _mm_getcsr() & ~0x3Fu;
  {
    // Every worker on its own thread: the job surely runs on a system thread.
    TVelmar velmar(2, 0, false, true, true, false);
    // The creator returns to its old settings before any job is queued. The job must nevertheless
    // see the ones that were in force when the scheduler was constructed.
    std::fesetround(savedRounding);
    _mm_setcsr(savedMxcsr);
    // Written by the worker and read here after Wait, so plain variables are enough.
    int rounding = -1;
    unsigned mxcsr = 0;
    pid_t thread = 0;
    auto probe = [&](PVelmarJob, std::int32_t) {
      rounding = std::fegetround();
      mxcsr = _mm_getcsr() & ~0x3Fu;
      thread = VelmarCurrentThreadID();
    };
    PVelmarJob job = velmar.AcquireJob(TVelmarJobMethod::OfCallable(probe), nullptr);
    velmar.Run(job);
    velmar.Wait(job);
    velmar.Release(job);
    // Confirms that the job ran on another thread; on the creator the two checks below would say
    // nothing about a worker.
    EXPECT_NE(thread, VelmarCurrentThreadID());
    EXPECT_EQ(rounding, FE_UPWARD);
    EXPECT_EQ(mxcsr, creatorMxcsr);
  }
  std::fesetround(savedRounding);
  _mm_setcsr(savedMxcsr);
}

// Lists the processors a thread may run on, with 0 meaning the calling thread. The list is empty
// if the thread cannot be queried, for example because it has ended.
std::vector<int> AffinityOf(pid_t thread) {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(thread, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(BaseVelmarScheduler, PinsItsOwnThreadsButNotTheCreator) {
  const std::vector<int> creatorBefore = AffinityOf(0);
  {
    TVelmar velmar(-1, 0, true, true, false, false);
    EXPECT_EQ(AffinityOf(0), creatorBefore);  // worker 0 on the creating thread stays free
  }
  // Taken after the first scheduler is gone, so the ids that appear later belong to the second
  // one.
  const std::set<pid_t> before = ThreadIds();
  TVelmar velmar(-1, 0, true, true, true, false);
  const auto& cores = velmar.AvailableCPUCores();
  if (cores.size() < 2) GTEST_SKIP() << "one processor: nothing to pin";
  std::multiset<std::vector<int>> expected;
  // Worker i is expected on exactly one processor, entry i of the list. Here worker 0 has a system
  // thread too, so it is counted with the others.
  for (std::int32_t i = 0; i < velmar.CountJobWorkerThreads(); ++i) expected.insert({cores[static_cast<std::size_t>(i)]});
  // A multiset, because two threads pinned to the same processor must not merge into one entry. It
  // also makes the order in which /proc lists the threads irrelevant.
  std::multiset<std::vector<int>> actual;
  for (const pid_t id : ThreadIds()) {
    if (!before.count(id)) actual.insert(AffinityOf(id));
  }
  EXPECT_EQ(actual, expected);
}

TEST(BaseVelmarScheduler, IdleWorkersSleep) {
  TVelmar velmar(4, 0, false, true, false, false);
  std::atomic<long> sum{0};
  // Both ends of a range belong to it, hence the + 1 in the body.
  velmar.RunParallelFor(0, 9999, [&](std::int64_t from, std::int64_t to) { sum += to - from + 1; }, 16, 16);
  EXPECT_EQ(sum, 10000);
  // A worker that finds a stale queue hint counts itself in for a moment
  // without sleeping; once quiet, all system threads stay asleep.
  const int systemThreads = velmar.CountJobWorkerThreads() - 1;
  int quietSamples = 0;
  for (int i = 0; i < 1000 && quietSamples < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Needs ten samples in a row with every system thread asleep; one busy sample starts the count
    // again. The loop gives up after 1000 samples, about five seconds.
    quietSamples = velmar.SleepingWorkers() == systemThreads ? quietSamples + 1 : 0;
  }
  EXPECT_EQ(quietSamples, 10);
}

TEST(BaseVelmarScheduler, ProfilerRecordsAreaDepthAndTimes) {
  TVelmar velmar(1, 0, false, true, false, true);
  ASSERT_NE(velmar.Profiler(), nullptr);
  struct Probe {
    TVelmar* velmar;
    void Inner(PVelmarJob, std::int32_t) {}
    void Outer(PVelmarJob, std::int32_t) {
      // The area tag travels in the flag word, shifted to its place, and the profiler reports it
      // as the plain number 9.
      PVelmarJob inner = velmar->AcquireJob(TVelmarJobMethod::Of<&Probe::Inner>(*this), nullptr, nullptr, 9u << kVelmarJobAreaShift);
      velmar->Run(inner);
      // With one worker the waiting outer job runs the inner one itself, inside its own call. That
      // is what makes the inner record one level deep.
      velmar->Wait(inner);
      velmar->Release(inner);
    }
  } probe{&velmar};
  PVelmarJob outer = velmar.AcquireJob(TVelmarJobMethod::Of<&Probe::Outer>(probe), nullptr, nullptr, 5u << kVelmarJobAreaShift);
  velmar.Run(outer);
  velmar.Wait(outer);
  velmar.Release(outer);
  const TVelmarProfiler& profiler = *velmar.Profiler();
  ASSERT_EQ(profiler.RecordCount(), 2u);
  // Records stand in the order in which the jobs started. The outer one is therefore first
  // although it ended last.
  const TVelmarProfilerRecord& first = profiler.Record(0);
  const TVelmarProfilerRecord& second = profiler.Record(1);
  EXPECT_EQ(first.AreaTag, 5u);
  // The word holds the worker index in its low part and the nesting depth from bit 16 upwards;
  // worker 0 at the outermost level gives 0.
  EXPECT_EQ(first.ThreadIndexDepth, 0u);
  EXPECT_EQ(second.AreaTag, 9u);
  EXPECT_EQ(second.ThreadIndexDepth, 1u << 16);  // nested one level
  // Together the two checks say that the inner interval lies within the outer one.
  EXPECT_LE(first.StartTime, second.StartTime);
  EXPECT_LE(second.EndTime, first.EndTime);
}

// ---------------------------------------------------------------------------
// Parallel for
// ---------------------------------------------------------------------------

using Range = std::pair<std::int64_t, std::int64_t>;

// Notes each range handed to the body, both ends included, in the order of the calls. The lock
// allows several workers to report at once.
struct RangeRecorder {
  std::mutex mutex;
  std::vector<Range> ranges;
  std::vector<std::int32_t> threads;
  void Body(PVelmarJob, std::int32_t threadIndex, void*, std::int64_t from, std::int64_t to) {
    std::lock_guard<std::mutex> held(mutex);
    ranges.emplace_back(from, to);
    threads.push_back(threadIndex);
  }
};

std::vector<Range> RunRecorded(TVelmar& velmar, std::int64_t from, std::int64_t to, std::int32_t granularity,
                               std::int32_t depth) {
  RangeRecorder recorder;
  PVelmarJob job = velmar.ParallelFor(nullptr, from, to, TVelmarParallelForMethod::Of<&RangeRecorder::Body>(recorder),
                                      granularity, depth);
  velmar.Run(job);
  // The recorder lives on this stack frame, so the loop has to be finished before the function
  // returns.
  velmar.Wait(job);
  velmar.Release(job);
  return recorder.ranges;
}

TEST(BaseVelmarParallelFor, SplitsInTheOrderOfOneWorker) {
  TVelmar velmar(1, 0, false, true, false, false);
  std::vector<Range> expected;
  // A lone worker cuts one granule off the front and uses up one level of depth each time. With
  // granularity 1 and depth 8 that gives 0 to 7 one by one, and the rest, 8 to 99, in a single
  // call.
  for (std::int64_t i = 0; i < 8; ++i) expected.emplace_back(i, i);
  expected.emplace_back(8, 99);
  EXPECT_EQ(RunRecorded(velmar, 0, 99, 1, 8), expected);

  struct Case {
    std::int64_t from, to;
    std::int32_t granularity, depth;
    std::vector<Range> expected;
  };
  // The row from 10 to 29 has granules of 5 and depth 2: two cuts give 10-14 and 15-19, then the
  // depth is used up and 20-29 stays whole. The last row ends at INT64_MAX, where a plain loop
  // over inclusive bounds would overflow when stepping past the end.
  const Case cases[] = {
      {5, 4, 1, 8, {}},                                     // from > to: no call
      {5, 7, 3, 8, {{5, 7}}},                               // not longer than a granule: one call
      {0, 3, 0, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},       // granularity 0 behaves as 1
      {0, 3, -5, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 99, 1, 0, {{0, 99}}},                             // depth 0: one range job, one call
      {10, 29, 5, 2, {{10, 14}, {15, 19}, {20, 29}}},
      {INT64_MAX - 2, INT64_MAX, 1, 8, {{INT64_MAX - 2, INT64_MAX - 2}, {INT64_MAX - 1, INT64_MAX - 1}, {INT64_MAX, INT64_MAX}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunRecorded(velmar, c.from, c.to, c.granularity, c.depth), c.expected) << c.from << ".." << c.to;
  }
}

TEST(BaseVelmarParallelFor, SmallRangeRunsOnTheRootWorkerWithARangeJob) {
  TVelmar velmar(1, 0, false, true, false, false);
  RangeRecorder recorder;
  std::int64_t seenFrom = 0;
  auto body = [&](PVelmarJob job, std::int32_t index, void* data, std::int64_t from, std::int64_t to) {
    // Only a range job carries these parameters. Reading 3 here shows that even a loop too short
    // to split hands the body a range job and not the root.
    seenFrom = TVelmar::RangeParameters(job).FromIndex;
    recorder.Body(job, index, data, from, to);
  };
  PVelmarJob root = velmar.ParallelFor(&recorder, 3, 4, TVelmarParallelForMethod::OfCallable(body), 10, 8);
  velmar.Run(root);
  velmar.Wait(root);
  velmar.Release(root);
  EXPECT_EQ(recorder.ranges, (std::vector<Range>{{3, 4}}));
  EXPECT_EQ(recorder.threads, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(seenFrom, 3);
}

TEST(BaseVelmarParallelFor, StolenRangeJobSplitsIntoHalves) {
  TVelmar velmar(1, 0, false, true, false, false);
  struct Case {
    std::int64_t from, to;
    std::vector<Range> expected;
  };
  // [a, a + 1]: the empty lower half calls nothing; the upper half runs on
  // its creator and splits by granules.
  const Case cases[] = {{40, 41, {{40, 40}, {41, 41}}},
                        {INT64_MIN, INT64_MIN + 1, {{INT64_MIN, INT64_MIN}, {INT64_MIN + 1, INT64_MIN + 1}}},
                        {0, 9, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}}};
  // In the INT64_MIN row the sum of both ends does not fit into 64 bits, so the middle cannot be
  // found by adding them and halving.
  for (const Case& c : cases) {
    RangeRecorder recorder;
    PVelmarJob root = velmar.ParallelFor(nullptr, c.from, c.to,
                                         TVelmarParallelForMethod::Of<&RangeRecorder::Body>(recorder), 1, 8);
    // A range job that claims to come from worker 7's allocator: stolen.
    TVelmarJob stolen;
    stolen.Flags.store(kVelmarJobActive | kVelmarJobWorkerAllocated | 7 | kVelmarJobPriorityNormal);
    ::new (stolen.Parameters) TVelmarParallelForRangeParameters{&TVelmar::RootParameters(root), c.from, c.to, 8};
    // Called directly as worker 0, while the flags name worker 7. The root is never run; it only
    // supplies the loop's parameters and is released afterwards.
    velmar.ParallelForJobFunction(&stolen, 0);
    velmar.Release(root);
    // The halves need not run in index order, so sorting reduces the check to which ranges were
    // called.
    std::sort(recorder.ranges.begin(), recorder.ranges.end());
    EXPECT_EQ(recorder.ranges, c.expected) << c.from;
  }
}

// Every index of the range reaches the body exactly once, for any worker
// count, granularity and depth.
void ExpectEachIndexOnce(TVelmar& velmar, std::int64_t from, std::int64_t to, std::int32_t granularity,
                         std::int32_t depth) {
  // One counter per index, reached by its distance from the start of the range, which also works
  // for negative bounds.
  std::vector<std::atomic<int>> hits(static_cast<std::size_t>(to - from + 1));
  std::atomic<bool> outside{false};
  velmar.RunParallelFor(
      from, to,
      [&](std::int64_t a, std::int64_t b) {
        if (a < from || b > to || a > b) outside = true;
        // Leaves before a wrong range could index past the counters; the flag then fails the test.
        if (outside) return;
        // Working with distances keeps the loop below small. For the range ending at INT64_MAX it
        // counts up to 2000 at most, while a loop over the indices themselves could never get past
        // its last value.
        const auto first = static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(from);
        const auto last = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(from);
        for (std::uint64_t i = first; i <= last; ++i) hits[i]++;
      },
      granularity, depth);
  EXPECT_FALSE(outside);
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << from << "+" << i;
}

TEST(BaseVelmarParallelFor, EveryIndexExactlyOnceUnderAnyWorkerCount) {
  // -1 sets no maximum, so this pass uses as many workers as the machine offers.
  for (const std::int32_t workers : {1, 2, -1}) {
    TVelmar velmar(workers, 0, true, true, false, false);
    ExpectEachIndexOnce(velmar, 0, 9999, 1, 8);
    ExpectEachIndexOnce(velmar, 0, 9999, 1, 30);
    ExpectEachIndexOnce(velmar, -5000, 5000, 7, 12);
    ExpectEachIndexOnce(velmar, 0, 0, 1, 8);
    ExpectEachIndexOnce(velmar, INT64_MAX - 2000, INT64_MAX, 3, 20);
    ExpectEachIndexOnce(velmar, INT64_MIN, INT64_MIN + 2000, 3, 20);
  }
}

TEST(BaseVelmarParallelFor, NestedLoopsAndTheGlobalInstance) {
  TVelmar* global = TVelmar::GetGlobalInstance();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(TVelmar::GetGlobalInstance(), global);
  EXPECT_EQ(global->CurrentThreadIndex(), 0);  // the first caller became worker 0
  // One counter per cell, at row * 64 + column: row 2, column 5 is cell 133.
  std::vector<std::atomic<int>> hits(64 * 64);
  global->RunParallelFor(0, 63, [&](std::int64_t a, std::int64_t b) {
    for (std::int64_t row = a; row <= b; ++row) {
      // The inner loop waits inside a job of the outer one. This ends even with a single worker,
      // because a waiting worker runs queued jobs instead of just blocking.
      global->RunParallelFor(0, 63, [&](std::int64_t c, std::int64_t d) {
        for (std::int64_t column = c; column <= d; ++column) hits[static_cast<std::size_t>(row * 64 + column)]++;
      });
    }
  });
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  // Comes after both loops have returned, when no job of theirs is left to use the instance.
  TVelmar::FreeGlobalInstance();
}

}  // namespace
