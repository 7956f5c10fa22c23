// Velmar: the parallel-processing library. Threads, locks, events, a
// high-resolution timer, lock-free queues and a work-stealing job system with
// a parallel for.
//
// Layers, bottom up:
// - primitives: 128-bit compare-exchange on {pointer, tag} pairs, aligned
//   blocks, the timer, locks, condition variables, events, TVelmarThread;
// - TVelmarThreadSafeQueue / TVelmarUnboundedQueue<T>: lock-free FIFO for any
//   number of producers and consumers;
// - jobs: 128-byte TVelmarJob records, TVelmarJobAllocator, the work-stealing
//   deque TVelmarJobQueue;
// - TVelmar: one worker per usable processor, priorities, parent/child
//   completion, waiting that runs other jobs, and ParallelFor.
//
// Linux realisation: POSIX threads (stack size and affinity through thread
// attributes), CLOCK_MONOTONIC, sched_getaffinity and the sysfs processor
// topology. The 128-bit compare-exchange needs cmpxchg16b (-mcx16).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace gd {

// ---------------------------------------------------------------------------
// Atomics
// ---------------------------------------------------------------------------

// A pointer and a counter that changes with every update, so that a pointer
// value that comes back does not pass for an unchanged pair (the ABA problem).
struct TVelmarTaggedPointerPair {
  void* Pointer = nullptr;
  std::uint64_t Tag = 0;
  friend bool operator==(const TVelmarTaggedPointerPair&, const TVelmarTaggedPointerPair&) = default;
};

// The 16-byte, 16-byte-aligned location a tagged pair lives in. Every read
// and write of the location is one atomic 16-byte operation.
class alignas(16) TVelmarAtomicPair {
 public:
  TVelmarAtomicPair() = default;
  explicit TVelmarAtomicPair(TVelmarTaggedPointerPair value);
  TVelmarAtomicPair(const TVelmarAtomicPair&) = delete;
  TVelmarAtomicPair& operator=(const TVelmarAtomicPair&) = delete;

  TVelmarTaggedPointerPair Load() const;
  void Store(TVelmarTaggedPointerPair value);

 private:
  friend TVelmarTaggedPointerPair CompareExchange128(TVelmarAtomicPair& destination,
                                                     TVelmarTaggedPointerPair newValue,
                                                     TVelmarTaggedPointerPair comparand);
  mutable unsigned __int128 bits_ = 0;
};
static_assert(sizeof(TVelmarAtomicPair) == 16);

// Destination becomes newValue when it equals comparand in both halves.
// Returns the pair found at destination; success is result == comparand.
// A full memory barrier.
TVelmarTaggedPointerPair CompareExchange128(TVelmarAtomicPair& destination,
                                            TVelmarTaggedPointerPair newValue,
                                            TVelmarTaggedPointerPair comparand);

// The processor's spin-wait hint, between attempts of a spin loop.
inline void CPUYield() { __builtin_ia32_pause(); }

inline void InterlockedAnd(std::atomic<std::uint32_t>& target, std::uint32_t mask) { target.fetch_and(mask); }
inline void InterlockedOr(std::atomic<std::uint32_t>& target, std::uint32_t bits) { target.fetch_or(bits); }

// ---------------------------------------------------------------------------
// Aligned memory
// ---------------------------------------------------------------------------

// A zero-filled block of `size` bytes whose address is a multiple of
// `alignment` rounded up to a power of two. The block start sits in the 8
// bytes before the result. Throws std::bad_alloc.
void* GetMemAligned(std::size_t size, std::size_t alignment);
// Frees a block from GetMemAligned (nothing for nullptr) and clears the pointer.
void FreeMemAligned(void*& pointer);

struct TVelmarAlignedDeleter {
  void operator()(void* pointer) const { FreeMemAligned(pointer); }
};
using TVelmarAlignedBlock = std::unique_ptr<void, TVelmarAlignedDeleter>;

// ---------------------------------------------------------------------------
// High-resolution timer
// ---------------------------------------------------------------------------

// Where a timer reads its clock; tests substitute their own.
struct TVelmarCounterSource {
  bool (*QueryFrequency)(std::int64_t& frequency);  // false: no high-resolution counter
  bool (*QueryCounter)(std::int64_t& counter);
  std::uint32_t (*MillisecondTicks)();  // 32-bit millisecond clock, wraps
};

// The process's clocks: CLOCK_MONOTONIC in nanoseconds, and its milliseconds.
const TVelmarCounterSource& VelmarSystemCounterSource();

class TVelmarHighResolutionTimer {
 public:
  TVelmarHighResolutionTimer();
  explicit TVelmarHighResolutionTimer(const TVelmarCounterSource& source);

  // Counter ticks in units of Frequency().
  std::int64_t GetTime() const;
  double ToFloatSeconds(std::int64_t ticks) const;
  // Rounded to nearest, halves up.
  std::int64_t ToNanoseconds(std::int64_t ticks) const;

  std::int64_t Frequency() const { return frequency_; }
  std::int32_t FrequencyShift() const { return frequencyShift_; }
  std::int64_t MillisecondInterval() const { return millisecondInterval_; }
  std::int64_t TwoMillisecondInterval() const { return twoMillisecondInterval_; }
  std::int64_t FourMillisecondInterval() const { return fourMillisecondInterval_; }
  std::int64_t QuarterSecondInterval() const { return quarterSecondInterval_; }
  std::int64_t MinuteInterval() const { return minuteInterval_; }
  std::int64_t HourInterval() const { return hourInterval_; }

 private:
  const TVelmarCounterSource* source_;
  std::int64_t frequency_ = 1000;
  std::int32_t frequencyShift_ = 0;
  std::int64_t millisecondInterval_ = 0;
  std::int64_t twoMillisecondInterval_ = 0;
  std::int64_t fourMillisecondInterval_ = 0;
  std::int64_t quarterSecondInterval_ = 0;
  std::int64_t minuteInterval_ = 0;
  std::int64_t hourInterval_ = 0;
};

// ---------------------------------------------------------------------------
// Locks, condition variables, events
// ---------------------------------------------------------------------------

// Base of the lock and event classes. lock()/unlock() let std::lock_guard and
// std::scoped_lock hold any of them.
class TVelmarSynchroObject {
 public:
  TVelmarSynchroObject() = default;
  TVelmarSynchroObject(const TVelmarSynchroObject&) = delete;
  TVelmarSynchroObject& operator=(const TVelmarSynchroObject&) = delete;
  virtual ~TVelmarSynchroObject() = default;
  virtual void Acquire() {}
  virtual void Release() {}
  void lock() { Acquire(); }
  void unlock() { Release(); }
};

// Recursive mutual exclusion: the holding thread may enter again.
class TVelmarCriticalSection : public TVelmarSynchroObject {
 public:
  void Acquire() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// The lock a TVelmarConditionVariable sleeps on (entered once per holder).
class TVelmarConditionVariableLock : public TVelmarSynchroObject {
 public:
  void Acquire() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }

 private:
  friend class TVelmarConditionVariable;
  std::mutex mutex_;
};

class TVelmarConditionVariable {
 public:
  // The caller holds `lock`; it is released while asleep and held again on
  // return. Wake-ups may be spurious: callers re-check their condition.
  void Sleep(TVelmarConditionVariableLock& lock);
  void WakeAll() { condition_.notify_all(); }
  void Wake() { condition_.notify_one(); }

 private:
  std::condition_variable condition_;
};

// Exclusive-only lock; not recursive (one thread must not take it twice).
class TVelmarSlimReaderWriterLock : public TVelmarSynchroObject {
 public:
  void Acquire() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

inline constexpr std::uint32_t kVelmarInfinite = 0xFFFFFFFFu;

enum class TVelmarWaitResult { Signaled, Timeout };

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an automatic-reset event releases one waiter and resets itself.
class TVelmarEvent : public TVelmarSynchroObject {
 public:
  TVelmarEvent(bool manualReset, bool initialState);
  void SetEvent();
  void ResetEvent();
  TVelmarWaitResult WaitFor(std::uint32_t timeoutMilliseconds = kVelmarInfinite);

 private:
  const bool manualReset_;
  bool signaled_;
  std::mutex mutex_;
  std::condition_variable condition_;
};

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Base class of threads with their own Execute. A thread is created
// suspended: a C++ object cannot run its virtual Execute before the derived
// part has been constructed, so "create running" is construction followed by
// Start(). A derived class whose Execute reads its own members must stop the
// thread in its own destructor (Terminate(); WaitFor();), because those
// members are gone by the time ~TVelmarThread runs; ~TVelmarThread does the
// same for whatever is left.
class TVelmarThread {
 public:
  // stackSize 0: the system's default; otherwise at least PTHREAD_STACK_MIN.
  explicit TVelmarThread(std::size_t stackSize = 0);
  TVelmarThread(const TVelmarThread&) = delete;
  TVelmarThread& operator=(const TVelmarThread&) = delete;
  virtual ~TVelmarThread();

  // Starts the system thread; throws std::system_error when it cannot be
  // created and std::logic_error on a second call.
  void Start();
  // Sets the termination flag that Execute polls, then calls TerminatedSet.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Waits for the end of Execute (at once when never started) and returns
  // the return value.
  std::int32_t WaitFor();

  bool Started() const { return started_; }
  bool Finished() const { return finished_.load(); }
  std::int32_t ReturnValue() const { return returnValue_.load(); }
  std::size_t StackSize() const { return stackSize_; }
  // The exception that left Execute, if any (valid once Finished()).
  std::exception_ptr FatalException() const;
  // Kernel thread id; 0 until the thread runs.
  pid_t ThreadID() const { return threadId_.load(); }

 protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}
  void SetReturnValue(std::int32_t value) { returnValue_.store(value); }

 private:
  static void* Entry(void* self);

  std::size_t stackSize_;
  bool started_ = false;
  bool joined_ = false;
  pthread_t handle_{};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::int32_t> returnValue_{0};
  std::atomic<pid_t> threadId_{0};
  std::exception_ptr fatalException_;
  std::mutex joinMutex_;
};

// The calling thread's kernel thread id (cached per thread).
pid_t VelmarCurrentThreadID();

// ---------------------------------------------------------------------------
// Lock-free stack (free lists)
// ---------------------------------------------------------------------------

// Head of a lock-free stack whose elements keep the link to the next element
// in their first 8 bytes. The elements' memory must stay readable for as long
// as the stack is used (a pop may read the link of an element another thread
// has just taken); the tag keeps such a stale read from succeeding.
class TVelmarThreadSafeStack {
 public:
  void Push(void* element);
  // Pushes a chain first -> ... -> last already linked through their first 8
  // bytes, with one compare-exchange.
  void PushChain(void* first, void* last);
  void* Pop();

 private:
  alignas(64) TVelmarAtomicPair head_;
  char pad_[64 - sizeof(TVelmarAtomicPair)] = {};
};

// ---------------------------------------------------------------------------
// Thread-safe queues
// ---------------------------------------------------------------------------

// Lock-free FIFO of fixed-size items for any number of producer and consumer
// threads: an optimistic doubly-linked queue (producers link at the tail with
// one 128-bit compare-exchange; the backward links consumers follow are
// written afterwards and repaired when found stale).
//
// Nodes come from a pool owned by the queue and go back to it, never to the
// system, while the queue lives: a thread that read a node address just before
// another thread took the node out may still read that node's links. Every
// node incarnation carries its own tag, so such stale reads never pass a
// compare-exchange, and a node is handed back to the pool only once it is both
// unlinked from the head and its item has been copied out.
class TVelmarThreadSafeQueue {
 public:
  TVelmarThreadSafeQueue(std::int32_t itemSize, bool cacheLineAligned);
  TVelmarThreadSafeQueue(const TVelmarThreadSafeQueue&) = delete;
  TVelmarThreadSafeQueue& operator=(const TVelmarThreadSafeQueue&) = delete;
  virtual ~TVelmarThreadSafeQueue();

  void Enqueue(const void* item);
  // Copies the oldest item into `item` and returns true; false (storage
  // untouched) when the queue is empty.
  bool Dequeue(void* item);

  std::int32_t ItemSize() const { return itemSize_; }
  std::int32_t NodeSize() const { return nodeSize_; }
  // Nodes allocated so far (pooled, reused); grows only with the peak of
  // items in flight.
  std::size_t PooledNodeCount() const { return pooledNodes_.load(); }

 protected:
  // Item hooks. The defaults treat items as plain bytes.
  virtual void InitializeItem(void* item);
  virtual void FinalizeItem(void* item);
  virtual void CopyItem(const void* source, void* destination);
  // Hands a node's item to the caller; the node's item is finalised after.
  virtual void MoveItem(void* source, void* destination);

  // Enqueue that moves from `item` instead of copying.
  void EnqueueMoving(void* item);
  // Finalises every item still queued. A derived class whose hooks manage
  // resources calls this from its destructor (virtual calls from the base
  // destructor no longer reach the derived hooks).
  void FinalizeRemainingItems();

 private:
  struct Node;
  Node* AllocateNode();
  void ReleaseHold(Node* node);
  void Publish(Node* node);
  bool Take(void* destination);
  void FixList(TVelmarTaggedPointerPair tail, TVelmarTaggedPointerPair head);

  alignas(64) TVelmarAtomicPair head_;
  alignas(64) TVelmarAtomicPair tail_;
  alignas(64) TVelmarThreadSafeStack freeNodes_;
  std::atomic<void*> chunks_{nullptr};
  std::atomic<std::uint32_t> chunkCount_{0};
  std::atomic<std::size_t> pooledNodes_{0};
  std::int32_t itemSize_;
  std::int32_t nodeSize_;
  bool cacheLineAligned_;
};

// The typed queue: items of T are constructed in the node on Enqueue and
// moved out and destroyed on Dequeue. T may be move-only (then only the
// moving Enqueue is available).
template <class T>
class TVelmarUnboundedQueue : public TVelmarThreadSafeQueue {
  static_assert(alignof(T) <= 16, "queue items are 16-byte aligned");

 public:
  explicit TVelmarUnboundedQueue(bool cacheLineAligned = false)
      : TVelmarThreadSafeQueue(static_cast<std::int32_t>(sizeof(T)), cacheLineAligned) {}
  ~TVelmarUnboundedQueue() override { FinalizeRemainingItems(); }

  void Enqueue(const T& item) { TVelmarThreadSafeQueue::Enqueue(&item); }
  void Enqueue(T&& item) { EnqueueMoving(&item); }
  bool Dequeue(T& item) { return TVelmarThreadSafeQueue::Dequeue(&item); }

 protected:
  void InitializeItem(void* item) override { ::new (item) T(); }
  void FinalizeItem(void* item) override { static_cast<T*>(item)->~T(); }
  void CopyItem(const void* source, void* destination) override {
    if constexpr (std::is_copy_assignable_v<T>) {
      *static_cast<T*>(destination) = *static_cast<const T*>(source);
    } else {
      (void)source, (void)destination;
      std::terminate();  // unreachable: only the moving Enqueue exists for T
    }
  }
  void MoveItem(void* source, void* destination) override {
    *static_cast<T*>(destination) = std::move(*static_cast<T*>(source));
  }
};

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------

struct TVelmarJob;
using PVelmarJob = TVelmarJob*;
class TVelmar;
class TVelmarJobWorkerThread;

// A callable that is either a plain procedure, or a function bound to an
// object (Object set). Code is stored as an integer so that the job system's
// free lists can reuse a job's first word as their link.
template <class... Args>
struct TVelmarMethod {
  using Procedure = void (*)(Args...);
  using MethodCode = void (*)(void* object, Args...);

  std::uintptr_t Code = 0;
  void* Object = nullptr;

  static TVelmarMethod FromProcedure(Procedure procedure) {
    return {reinterpret_cast<std::uintptr_t>(procedure), nullptr};
  }
  static TVelmarMethod FromMethod(MethodCode code, void* object) {
    return {reinterpret_cast<std::uintptr_t>(code), object};
  }
  // A member function `Member` of `object`.
  template <auto Member, class C>
  static TVelmarMethod Of(C& object) {
    return FromMethod([](void* self, Args... args) { (static_cast<C*>(self)->*Member)(args...); },
                      &object);
  }
  // A callable object that outlives every call (a lambda kept on the stack
  // while the jobs run, for instance).
  template <class F>
  static TVelmarMethod OfCallable(F& callable) {
    return FromMethod([](void* self, Args... args) { (*static_cast<F*>(self))(args...); },
                      &callable);
  }

  explicit operator bool() const { return Code != 0; }
  void operator()(Args... args) const {
    if (Code == 0) return;
    if (Object != nullptr) {
      reinterpret_cast<MethodCode>(Code)(Object, args...);
    } else {
      reinterpret_cast<Procedure>(Code)(args...);
    }
  }
};

using TVelmarJobMethod = TVelmarMethod<PVelmarJob, std::int32_t>;
// Body of a parallel for: handles FromIndex to ToIndex inclusive.
using TVelmarParallelForMethod =
    TVelmarMethod<PVelmarJob, std::int32_t /*ThreadIndex*/, void* /*Data*/, std::int64_t /*FromIndex*/,
                  std::int64_t /*ToIndex*/>;

// Flag word of a job.
inline constexpr std::uint32_t kVelmarJobWorkerIndexMask = 0x00000FFFu;
inline constexpr std::uint32_t kVelmarJobPriorityMask = 0x00003000u;
inline constexpr std::uint32_t kVelmarJobPriorityLow = 0x00001000u;
inline constexpr std::uint32_t kVelmarJobPriorityNormal = 0x00002000u;
inline constexpr std::uint32_t kVelmarJobPriorityHigh = 0x00003000u;
inline constexpr std::uint32_t kVelmarJobAreaMask = 0x03FFC000u;  // 12-bit area tag, bits 14..25
inline constexpr std::uint32_t kVelmarJobAreaShift = 14;
inline constexpr std::uint32_t kVelmarJobWorkerAllocated = 0x20000000u;
inline constexpr std::uint32_t kVelmarJobAutoRelease = 0x40000000u;
inline constexpr std::uint32_t kVelmarJobActive = 0x80000000u;

// Queue number of a priority: high 0, normal 1, low 2.
inline constexpr int VelmarQueueIndexOfPriority(std::uint32_t flags) {
  return 3 - static_cast<int>((flags & kVelmarJobPriorityMask) >> 12);
}

// Every job is 128 bytes. While a job lies on a free list, the first word
// (Method.Code) holds the link to the next free job.
struct alignas(16) TVelmarJob {
  TVelmarJobMethod Method;
  PVelmarJob ParentJob = nullptr;
  std::atomic<std::uint32_t> UnfinishedChildren{0};
  std::atomic<std::uint32_t> Flags{0};
  union {
    void* Data;
    // Job kinds that need more than Data keep their parameters here.
    alignas(16) unsigned char Parameters[96];
  };

  TVelmarJob() : Data(nullptr) {}
  bool IsActive() const { return (Flags.load() & kVelmarJobActive) != 0; }
};
static_assert(sizeof(TVelmarJob) == 128);

// Recycles job records without locks. Allocation happens only on the owner's
// thread (or under a lock for the global allocator); release from any thread.
class TVelmarJobAllocator {
 public:
  static constexpr std::int32_t kJobsPerBucket = 4096;

  explicit TVelmarJobAllocator(TVelmarJobWorkerThread* owner);
  TVelmarJobAllocator(const TVelmarJobAllocator&) = delete;
  TVelmarJobAllocator& operator=(const TVelmarJobAllocator&) = delete;

  PVelmarJob AllocateJob();
  void FreeJob(PVelmarJob job);
  // Makes room for at least `buckets` buckets (rounded up to a power of two).
  void Grow(std::int32_t buckets);

  TVelmarJobWorkerThread* Owner() const { return owner_; }
  std::int32_t BucketCount() const { return bucketCount_; }
  std::int32_t PoolIndex() const { return poolIndex_; }

 private:
  TVelmarJobWorkerThread* owner_;
  TVelmarThreadSafeStack freeJobs_;
  std::vector<TVelmarAlignedBlock> buckets_;
  std::int32_t bucketCount_ = 0;
  std::int32_t poolIndex_ = 0;
};

// Double-ended work-stealing queue of jobs (Chase and Lev): the owning
// thread pushes and pops the newest end, other threads steal the oldest.
class TVelmarJobQueue {
 public:
  static constexpr std::int32_t kInitialSize = 4096;

  // startIndex: where bottom and top begin (tests start near 2^31 to show
  // that the indices do not wrap).
  explicit TVelmarJobQueue(TVelmar* owner = nullptr, std::int64_t startIndex = 0);
  TVelmarJobQueue(const TVelmarJobQueue&) = delete;
  TVelmarJobQueue& operator=(const TVelmarJobQueue&) = delete;

  void PushJob(PVelmarJob job);  // owner only
  PVelmarJob PopJob();           // owner only; newest first
  PVelmarJob StealJob();         // any thread; oldest first; nullptr during a resize

  std::int32_t Size() const { return size_; }
  // Jobs held as seen from the owning thread.
  std::int64_t Count() const { return bottom_.load() - top_.load(); }
  bool HasJobs() const { return Count() > 0; }

 private:
  void Resize(std::int64_t bottom, std::int64_t top);

  TVelmar* owner_;
  std::int32_t size_ = kInitialSize;
  std::int32_t mask_ = kInitialSize - 1;
  std::unique_ptr<std::atomic<PVelmarJob>[]> jobs_;
  // Bit 0: a resize is under way; every steal in progress adds 2.
  alignas(64) std::atomic<std::int32_t> lockState_{0};
  // 64-bit indices: they only move forward and must never wrap.
  alignas(64) std::atomic<std::int64_t> bottom_{0};
  alignas(64) std::atomic<std::int64_t> top_{0};
};

// ---------------------------------------------------------------------------
// Profiler
// ---------------------------------------------------------------------------

struct TVelmarProfilerRecord {
  std::uint32_t AreaTag;            // flags bits 14..25
  std::uint32_t ThreadIndexDepth;   // thread index (low 16 bits), depth (high 16)
  std::int64_t StartTime;           // timer ticks plus the time base
  std::int64_t EndTime;
  std::uint8_t Reserved[40];
};
static_assert(sizeof(TVelmarProfilerRecord) == 64);

class TVelmarProfiler {
 public:
  static constexpr std::uint32_t kRecords = 65536;
  TVelmarProfiler();
  void Reset();
  TVelmarProfilerRecord& Claim();
  std::int64_t Now() const { return timer_.GetTime() + timeBase_; }
  std::uint32_t RecordCount() const { return counter_.load(); }
  const TVelmarProfilerRecord& Record(std::uint32_t index) const { return records_[index & (kRecords - 1)]; }
  const TVelmarHighResolutionTimer& Timer() const { return timer_; }

 private:
  std::unique_ptr<TVelmarProfilerRecord[]> records_;
  std::atomic<std::uint32_t> counter_{0};
  TVelmarHighResolutionTimer timer_;
  std::int64_t timeBase_ = 0;
};

// ---------------------------------------------------------------------------
// Job system
// ---------------------------------------------------------------------------

using TVelmarAvailableCPUCores = std::vector<std::int32_t>;

// Parameters of a parallel for, kept in the jobs' parameter area.
struct TVelmarParallelForRootParameters {
  TVelmarParallelForMethod Body;
  void* Data;
  std::int64_t FromIndex;
  std::int64_t ToIndex;
  std::int32_t Granularity;
  std::int32_t Depth;
};
struct TVelmarParallelForRangeParameters {
  const TVelmarParallelForRootParameters* Root;
  std::int64_t FromIndex;
  std::int64_t ToIndex;
  std::int32_t RemainingDepth;
};
static_assert(sizeof(TVelmarParallelForRootParameters) <= sizeof(TVelmarJob::Parameters));

// The job system. The thread that creates it becomes worker 0 (unless every
// worker has its own system thread) and works only while it waits for jobs;
// the other workers run on their own threads and sleep when idle.
//
// Job functions and parallel-for bodies must not throw: an exception that
// leaves one ends the process through std::terminate (a half-run job would
// otherwise leave its waiters waiting forever).
class TVelmar {
 public:
  static constexpr std::int32_t kMaxWorkers = 4095;
  static constexpr std::size_t kWorkerStackSize = 0x400000;

  TVelmar(std::int32_t maxThreads, std::int32_t threadHeadRoom, bool doCPUCorePinning,
          bool sleepingOnIdle, bool allWorkerThreadsHaveOwnSystemThreads, bool profiling);
  TVelmar(const TVelmar&) = delete;
  TVelmar& operator=(const TVelmar&) = delete;
  ~TVelmar();

  // The process-wide instance, created on first use by the calling thread
  // (which becomes its worker 0) and freed at exit.
  static TVelmar* GetGlobalInstance();
  static void FreeGlobalInstance();

  std::int32_t CountJobWorkerThreads() const { return countJobWorkerThreads_; }
  const TVelmarAvailableCPUCores& AvailableCPUCores() const { return availableCPUCores_; }
  bool DoCPUCorePinning() const { return doCPUCorePinning_; }
  bool SleepingOnIdle() const { return sleepingOnIdle_; }
  bool AllWorkerThreadsHaveOwnSystemThreads() const { return allWorkerThreadsHaveOwnSystemThreads_; }
  TVelmarProfiler* Profiler() const { return profiler_.get(); }
  // The calling thread's worker index, or -1 for a thread that is no worker.
  std::int32_t CurrentThreadIndex() const;
  // Workers asleep right now (for measurements).
  std::int32_t SleepingWorkers() const { return sleepingWorkers_.load(); }

  PVelmarJob AcquireJob(TVelmarJobMethod method, void* data, PVelmarJob parentJob = nullptr,
                        std::uint32_t flags = 0);
  void Run(PVelmarJob job);
  void RunJobs(std::span<const PVelmarJob> jobs);
  void Wait(PVelmarJob job);
  void WaitJobs(std::span<const PVelmarJob> jobs);
  void Release(PVelmarJob job);
  void ReleaseJobs(std::span<const PVelmarJob> jobs);
  void Invoke(std::span<const PVelmarJob> jobs);
  void RunJobs(std::initializer_list<PVelmarJob> jobs) { RunJobs(std::span(jobs.begin(), jobs.size())); }
  void WaitJobs(std::initializer_list<PVelmarJob> jobs) { WaitJobs(std::span(jobs.begin(), jobs.size())); }
  void ReleaseJobs(std::initializer_list<PVelmarJob> jobs) { ReleaseJobs(std::span(jobs.begin(), jobs.size())); }
  void Invoke(std::initializer_list<PVelmarJob> jobs) { Invoke(std::span(jobs.begin(), jobs.size())); }
  void WakeUpAll();

  // Acquires (does not queue) the root job of a parallel for over FromIndex
  // to ToIndex inclusive. The caller runs, waits for and releases it, or
  // passes it to Invoke. Granularity below 1 counts as 1.
  PVelmarJob ParallelFor(void* data, std::int64_t fromIndex, std::int64_t toIndex,
                         TVelmarParallelForMethod method, std::int32_t granularity, std::int32_t depth,
                         PVelmarJob parentJob = nullptr, std::uint32_t flags = 0);
  // Convenience: body(fromIndex, toIndex) over the range; runs, waits, releases.
  template <class F>
  void RunParallelFor(std::int64_t fromIndex, std::int64_t toIndex, F&& body, std::int32_t granularity = 1,
                      std::int32_t depth = 8) {
    auto call = [&body](PVelmarJob, std::int32_t, void*, std::int64_t from, std::int64_t to) { body(from, to); };
    PVelmarJob job = ParallelFor(nullptr, fromIndex, toIndex, TVelmarParallelForMethod::OfCallable(call),
                                 granularity, depth);
    Run(job);
    Wait(job);
    Release(job);
  }

  static void CallParallelForMethod(PVelmarJob job, std::int32_t threadIndex);
  void ParallelForRootJobFunction(PVelmarJob job, std::int32_t threadIndex);
  void ParallelForJobFunction(PVelmarJob job, std::int32_t threadIndex);
  static TVelmarParallelForRootParameters& RootParameters(PVelmarJob job);
  static TVelmarParallelForRangeParameters& RangeParameters(PVelmarJob job);

  // Processor counts from the sysfs topology under `cpuRoot`: cores and
  // logical processors; both 0 when the topology cannot be read.
  static void GetCPUCoreCounts(std::int32_t& cores, std::int32_t& logical,
                               const std::string& cpuRoot = "/sys/devices/system/cpu");
  // The processors this process may run on, ascending, at most as many as the
  // topology counts.
  static TVelmarAvailableCPUCores GetAvailableCPUCores();
  // The rule behind it: processor numbers j < processorCount, ascending, whose
  // affinity bit is set, at most n of them. Any number of processors.
  static TVelmarAvailableCPUCores SelectAvailableCPUCores(std::int32_t n, std::int32_t processorCount,
                                                          const std::vector<bool>& affinity);
  // Worker count for `available` processors: minus the head room, at least
  // 1, at most maxThreads when that is positive, at most 4095.
  static std::int32_t WorkerCountFor(std::int32_t available, std::int32_t maxThreads,
                                     std::int32_t threadHeadRoom);

 private:
  friend class TVelmarJobWorkerThread;
  friend class TVelmarWorkerSystemThread;

  TVelmarJobWorkerThread* CurrentWorker() const;
  void PushJob(PVelmarJob job, TVelmarJobWorkerThread* worker);
  void ExecuteJob(PVelmarJob job, TVelmarJobWorkerThread* worker) noexcept;
  template <class Busy>
  void WaitLoop(Busy busy);
  void WaitForChildren(PVelmarJob job);
  void WaitForWork(TVelmarJobWorkerThread* worker);
  std::uint32_t PublishQueueBits(std::uint32_t bits);
  PVelmarJob ScanLevel(TVelmarJobWorkerThread* worker, int level);

  TVelmarAvailableCPUCores availableCPUCores_;
  bool doCPUCorePinning_;
  bool sleepingOnIdle_;
  bool allWorkerThreadsHaveOwnSystemThreads_;
  unsigned short x87ControlWord_ = 0;  // exception masks, precision, rounding (x87)
  std::uint32_t mxcsr_ = 0;            // exception masks, rounding (SSE)
  std::vector<std::unique_ptr<TVelmarJobWorkerThread>> workers_;
  std::int32_t countJobWorkerThreads_ = 0;
  alignas(64) std::atomic<std::int32_t> sleepingWorkers_{0};
  std::unique_ptr<TVelmarEvent> startEvent_;
  std::int32_t wakeUpGeneration_ = 0;  // under conditionVariableLock_
  TVelmarConditionVariableLock conditionVariableLock_;
  TVelmarConditionVariable conditionVariable_;
  TVelmarCriticalSection allocatorLock_;
  std::unique_ptr<TVelmarJobAllocator> globalAllocator_;
  std::unique_ptr<TVelmarJobQueue> globalJobQueues_[3];
  alignas(64) std::atomic<std::uint32_t> globalQueueBits_{0};
  TVelmarSlimReaderWriterLock globalQueueLock_;
  alignas(64) std::atomic<std::uint32_t> anyQueueBits_{0};
  TVelmarCriticalSection threadTableLock_;
  std::unique_ptr<TVelmarJobWorkerThread*[]> threadTable_;
  std::unique_ptr<TVelmarProfiler> profiler_;
};

}  // namespace gd
