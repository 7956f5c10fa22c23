// Job records: the lock-free job allocator and the work-stealing deque.
#include <sched.h>

#include <bit>
#include <new>
#include <stdexcept>

#include "base/Velmar.h"

namespace gd {

// ---------------------------------------------------------------------------
// Allocator
// ---------------------------------------------------------------------------

TVelmarJobAllocator::TVelmarJobAllocator(TVelmarJobWorkerThread* owner) : owner_(owner) { Grow(1); }

void TVelmarJobAllocator::Grow(std::int32_t buckets) {
  if (buckets < 1) buckets = 1;
  const std::int32_t count = static_cast<std::int32_t>(std::bit_ceil(static_cast<std::uint32_t>(buckets)));
  if (count <= bucketCount_) return;
  buckets_.reserve(static_cast<std::size_t>(count));
  while (static_cast<std::int32_t>(buckets_.size()) < count) {
    buckets_.emplace_back(GetMemAligned(sizeof(TVelmarJob) * kJobsPerBucket, 128));
  }
  bucketCount_ = count;
}

PVelmarJob TVelmarJobAllocator::AllocateJob() {
  if (void* job = freeJobs_.Pop()) return static_cast<PVelmarJob>(job);
  const std::int32_t index = poolIndex_;
  const std::int32_t bucket = index / kJobsPerBucket;
  if (bucket >= bucketCount_) Grow(bucket + 1);
  ++poolIndex_;
  auto* base = static_cast<unsigned char*>(buckets_[static_cast<std::size_t>(bucket)].get());
  // The bucket is zero-filled, and a new record is all zero as well.
  return ::new (base + static_cast<std::size_t>(index % kJobsPerBucket) * sizeof(TVelmarJob)) TVelmarJob();
}

void TVelmarJobAllocator::FreeJob(PVelmarJob job) {
  job->Flags.store(0);
  freeJobs_.Push(job);  // from here on the owner may hand the job out again
}

// ---------------------------------------------------------------------------
// Work-stealing deque
// ---------------------------------------------------------------------------
//
// Chase and Lev, "Dynamic circular work-stealing deque" (SPAA 2005), with the
// orderings of Le, Pop, Cohen and Zappa Nardelli, "Correct and efficient
// work-stealing for weak memory models" (PPoPP 2013). The owner's pop stores
// bottom before it reads top and a stealer reads top before bottom, each as
// sequentially consistent operations, so the last job goes to exactly one of
// them (the compare-exchange on top decides).

TVelmarJobQueue::TVelmarJobQueue(TVelmar* owner, std::int64_t startIndex)
    : owner_(owner), jobs_(std::make_unique<std::atomic<PVelmarJob>[]>(kInitialSize)) {
  bottom_.store(startIndex);
  top_.store(startIndex);
}

void TVelmarJobQueue::PushJob(PVelmarJob job) {
  const std::int64_t bottom = bottom_.load(std::memory_order_relaxed);
  const std::int64_t top = top_.load(std::memory_order_acquire);
  if (size_ - 1 < bottom - top) Resize(bottom, top);
  jobs_[static_cast<std::size_t>(bottom & mask_)].store(job, std::memory_order_relaxed);
  bottom_.store(bottom + 1, std::memory_order_release);
}

PVelmarJob TVelmarJobQueue::PopJob() {
  const std::int64_t bottom = bottom_.load(std::memory_order_relaxed) - 1;
  bottom_.exchange(bottom);
  std::int64_t top = top_.load();
  if (bottom < top) {
    bottom_.store(top, std::memory_order_relaxed);
    return nullptr;
  }
  PVelmarJob job = jobs_[static_cast<std::size_t>(bottom & mask_)].load(std::memory_order_relaxed);
  if (bottom == top) {
    // The last job: race the stealers for it.
    if (!top_.compare_exchange_strong(top, top + 1)) job = nullptr;
    bottom_.store(bottom + 1, std::memory_order_relaxed);
  }
  return job;
}

PVelmarJob TVelmarJobQueue::StealJob() {
  // Enter: count this steal in, unless a resize is under way. A change of the
  // count by other stealers is no reason to give up.
  std::int32_t state = lockState_.load() & ~1;
  for (;;) {
    std::int32_t found = state;
    if (lockState_.compare_exchange_weak(found, state + 2)) break;
    if ((found & 1) != 0) return nullptr;  // resizing: never wait, look elsewhere
    state = found;
  }
  PVelmarJob job = nullptr;
  std::int64_t top = top_.load();
  const std::int64_t bottom = bottom_.load();
  if (top < bottom) {
    job = jobs_[static_cast<std::size_t>(top & mask_)].load(std::memory_order_relaxed);
    if (!top_.compare_exchange_strong(top, top + 1)) job = nullptr;
  }
  lockState_.fetch_sub(2);
  return job;
}

void TVelmarJobQueue::Resize(std::int64_t bottom, std::int64_t top) {
  for (;;) {
    std::int32_t state = lockState_.load() & ~1;
    if (lockState_.compare_exchange_weak(state, state | 1)) break;
    CPUYield();
  }
  while (lockState_.load() != 1) sched_yield();  // stealers still inside
  struct Unlock {
    std::atomic<std::int32_t>& state;
    ~Unlock() { state.exchange(0); }
  } unlock{lockState_};

  if (size_ > (1 << 29)) throw std::length_error("Job queue too long");
  const std::int32_t size = size_ * 2;
  const std::int32_t mask = size - 1;
  auto jobs = std::make_unique<std::atomic<PVelmarJob>[]>(static_cast<std::size_t>(size));
  for (std::int64_t i = top; i < bottom; ++i) {
    jobs[static_cast<std::size_t>(i & mask)].store(jobs_[static_cast<std::size_t>(i & mask_)].load(std::memory_order_relaxed),
                                                   std::memory_order_relaxed);
  }
  jobs_ = std::move(jobs);
  size_ = size;
  mask_ = mask;
}

}  // namespace gd
