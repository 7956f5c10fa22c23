// Parallel for: a loop over an integer range split recursively into jobs.
// A range job that runs on the thread that created it keeps one granule and
// hands the rest on as a new job (so a lone worker walks the range in order);
// a range job that another worker stole is cut in two halves.
#include <limits>
#include <new>

#include "base/Velmar.h"

namespace gd {

namespace {
constexpr std::int64_t kMinIndex = std::numeric_limits<std::int64_t>::min();
}  // namespace

TVelmarParallelForRootParameters& TVelmar::RootParameters(PVelmarJob job) {
  return *std::launder(reinterpret_cast<TVelmarParallelForRootParameters*>(job->Parameters));
}

TVelmarParallelForRangeParameters& TVelmar::RangeParameters(PVelmarJob job) {
  return *std::launder(reinterpret_cast<TVelmarParallelForRangeParameters*>(job->Parameters));
}

PVelmarJob TVelmar::ParallelFor(void* data, std::int64_t fromIndex, std::int64_t toIndex,
                                TVelmarParallelForMethod method, std::int32_t granularity, std::int32_t depth,
                                PVelmarJob parentJob, std::uint32_t flags) {
  PVelmarJob job = AcquireJob(TVelmarJobMethod::Of<&TVelmar::ParallelForRootJobFunction>(*this), nullptr,
                              parentJob, flags);
  ::new (job->Parameters)
      TVelmarParallelForRootParameters{method, data, fromIndex, toIndex, granularity < 1 ? 1 : granularity, depth};
  return job;
}

void TVelmar::CallParallelForMethod(PVelmarJob job, std::int32_t threadIndex) {
  const TVelmarParallelForRangeParameters& range = RangeParameters(job);
  const TVelmarParallelForRootParameters& root = *range.Root;
  root.Body(job, threadIndex, root.Data, range.FromIndex, range.ToIndex);
}

void TVelmar::ParallelForRootJobFunction(PVelmarJob job, std::int32_t threadIndex) {
  const TVelmarParallelForRootParameters& root = RootParameters(job);
  // 128-bit: the count of [INT64_MIN, INT64_MAX] does not fit 64 bits.
  const __int128 count = static_cast<__int128>(root.ToIndex) + 1 - root.FromIndex;
  if (count <= 0) return;
  if (count <= root.Granularity) {
    // One call on the whole range; the body sees a range job made on the stack.
    TVelmarJob copy;
    copy.Method = job->Method;
    copy.ParentJob = job->ParentJob;
    copy.Flags.store(job->Flags.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ::new (copy.Parameters) TVelmarParallelForRangeParameters{&root, root.FromIndex, root.ToIndex, root.Depth};
    CallParallelForMethod(&copy, threadIndex);
    return;
  }
  PVelmarJob range = AcquireJob(TVelmarJobMethod::Of<&TVelmar::ParallelForJobFunction>(*this), nullptr, nullptr,
                                job->Flags.load() & kVelmarJobAreaMask);
  ::new (range->Parameters) TVelmarParallelForRangeParameters{&root, root.FromIndex, root.ToIndex, root.Depth};
  PushJob(range, CurrentWorker());
  WakeUpAll();
  Wait(range);
  Release(range);
}

void TVelmar::ParallelForJobFunction(PVelmarJob job, std::int32_t threadIndex) {
  TVelmarParallelForRangeParameters& range = RangeParameters(job);
  if (range.FromIndex > range.ToIndex) return;
  const std::int32_t granularity = range.Root->Granularity;
  const __int128 count = static_cast<__int128>(range.ToIndex) - range.FromIndex + 1;
  if (!(granularity < count && range.RemainingDepth > 0)) {
    CallParallelForMethod(job, threadIndex);
    return;
  }
  const std::uint32_t flags = job->Flags.load();
  const std::uint32_t childFlags = flags & kVelmarJobAreaMask;
  const TVelmarJobMethod method = TVelmarJobMethod::Of<&TVelmar::ParallelForJobFunction>(*this);
  const bool onCreator = (flags & kVelmarJobWorkerAllocated) == 0 ||
                         static_cast<std::int32_t>(flags & kVelmarJobWorkerIndexMask) == threadIndex;
  if (onCreator) {
    // Keep one granule, hand the rest on (from + granularity <= to here).
    PVelmarJob rest = AcquireJob(method, nullptr, nullptr, childFlags);
    ::new (rest->Parameters) TVelmarParallelForRangeParameters{
        range.Root, range.FromIndex + granularity, range.ToIndex, range.RemainingDepth - 1};
    range.ToIndex = range.FromIndex + granularity - 1;
    PushJob(rest, CurrentWorker());
    WakeUpAll();
    CallParallelForMethod(job, threadIndex);
    Wait(rest);
    Release(rest);
    return;
  }
  // Stolen: two halves. For two indices [a, a + 1] the lower half is the
  // empty range [a, a - 1] (written [a + 1, a] at the bottom of the index
  // range, where a - 1 does not exist).
  const std::int64_t middle =
      static_cast<std::int64_t>(range.FromIndex + (static_cast<__int128>(range.ToIndex) - range.FromIndex) / 2);
  PVelmarJob lower = AcquireJob(method, nullptr, nullptr, childFlags);
  if (middle == kMinIndex) {
    ::new (lower->Parameters)
        TVelmarParallelForRangeParameters{range.Root, middle + 1, middle, range.RemainingDepth - 1};
  } else {
    ::new (lower->Parameters)
        TVelmarParallelForRangeParameters{range.Root, range.FromIndex, middle - 1, range.RemainingDepth - 1};
  }
  PVelmarJob upper = AcquireJob(method, nullptr, nullptr, childFlags);
  ::new (upper->Parameters)
      TVelmarParallelForRangeParameters{range.Root, middle, range.ToIndex, range.RemainingDepth - 1};
  Invoke({lower, upper});
}

}  // namespace gd
