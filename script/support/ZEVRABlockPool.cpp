#include "script/support/ZEVRABlockPool.h"
#include "script/support/ZEVRAHeap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace gd::script {

#if defined(__SANITIZE_ADDRESS__)
#define GD_ZEVRA_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GD_ZEVRA_POOL_BYPASS 1
#endif
#endif

// The header at the start of every chunk; its blocks follow.
struct TZEVRABlockPool::Chunk {
  Chunk* Previous;  // links in its class's list of chunks with a free block, or in the kept list
  Chunk* Next;
  Region* Owner;
  void* FreeBlocks;  // freed blocks of this chunk, linked through their first word
  char* Unused;      // first block never handed out
  std::uint32_t Used;  // blocks handed out
  std::uint32_t FreeCount;  // blocks in FreeBlocks
  std::uint32_t BlockSize;
  std::uint32_t Class;
  bool Listed;  // in its class's list
};

struct TZEVRABlockPool::Region {
  char* Base;
  Region* Previous;
  Region* Next;
  std::size_t Carved = 0;  // chunks handed out at least once
  std::size_t Empty = 0;   // of those, chunks in the kept list
};

namespace {
constexpr std::size_t kChunkHeader = 64;
constexpr std::size_t kRegionAlignment = std::size_t(2) << 20;
}  // namespace

TZEVRABlockPool::~TZEVRABlockPool() {
  while (Region* r = regions_) {
    regions_ = r->Next;
    munmap(r->Base, kChunksPerRegion * kChunkSize);
    delete r;
  }
}

void TZEVRABlockPool::Link(Chunk*& head, Chunk* chunk) {
  chunk->Previous = nullptr;
  chunk->Next = head;
  if (head) head->Previous = chunk;
  head = chunk;
}

void TZEVRABlockPool::Unlink(Chunk*& head, Chunk* chunk) {
  if (chunk->Previous) chunk->Previous->Next = chunk->Next;
  else head = chunk->Next;
  if (chunk->Next) chunk->Next->Previous = chunk->Previous;
  chunk->Previous = chunk->Next = nullptr;
}

TZEVRABlockPool::Chunk* TZEVRABlockPool::TakeChunk() {
  if (Chunk* c = kept_) {
    Unlink(kept_, c);
    --stats_.ChunksKept;
    --c->Owner->Empty;
    return c;
  }
  if (!carving_ || carving_->Carved == kChunksPerRegion) {
    // A region aligned to the large-page size (a multiple of the chunk
    // size): map that much more and trim. Large pages, where the system
    // grants them, cut the page faults of a growing heap 512-fold; a heap
    // of a few hundred megabytes otherwise spends a fifth of its time
    // faulting its pages in.
    static_assert(sizeof(Chunk) <= kChunkHeader);
    static_assert(kRegionAlignment % kChunkSize == 0);
    const std::size_t bytes = kChunksPerRegion * kChunkSize;
    void* raw = mmap(nullptr, bytes + kRegionAlignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* base = static_cast<char*>(raw);
    char* aligned =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base) + kRegionAlignment - 1) & ~(kRegionAlignment - 1));
    if (aligned > base) munmap(base, static_cast<std::size_t>(aligned - base));
    if (char* tail = aligned + bytes; tail < base + bytes + kRegionAlignment)
      munmap(tail, static_cast<std::size_t>(base + bytes + kRegionAlignment - tail));
#ifdef MADV_HUGEPAGE
    madvise(aligned, bytes, MADV_HUGEPAGE);  // advice only: without large pages nothing changes
#endif
    auto* r = new Region{aligned, nullptr, regions_};
    if (regions_) regions_->Previous = r;
    regions_ = r;
    carving_ = r;
    ++stats_.RegionsMapped;
  }
  auto* c = reinterpret_cast<Chunk*>(carving_->Base + carving_->Carved++ * kChunkSize);
  c->Owner = carving_;
  return c;
}

void TZEVRABlockPool::ReleaseRegion(Region* region) {
  for (std::size_t i = 0; i < kChunksPerRegion; ++i) Unlink(kept_, reinterpret_cast<Chunk*>(region->Base + i * kChunkSize));
  stats_.ChunksKept -= static_cast<std::int64_t>(kChunksPerRegion);
  if (region->Previous) region->Previous->Next = region->Next;
  else regions_ = region->Next;
  if (region->Next) region->Next->Previous = region->Previous;
  if (carving_ == region) carving_ = nullptr;
  munmap(region->Base, kChunksPerRegion * kChunkSize);
  delete region;
  --stats_.RegionsMapped;
  ++stats_.RegionsReleased;
}

TZEVRABlockPool::Chunk* TZEVRABlockPool::PartialChunk(std::size_t cls) {
  if (Chunk* chunk = partial_[cls]) return chunk;
  Chunk* chunk = TakeChunk();
  chunk->FreeBlocks = nullptr;
  chunk->FreeCount = 0;
  chunk->Unused = reinterpret_cast<char*>(chunk) + kChunkHeader;
  chunk->Used = 0;
  chunk->BlockSize = static_cast<std::uint32_t>((cls + 1) * kGranule);
  chunk->Class = static_cast<std::uint32_t>(cls);
  Link(partial_[cls], chunk);
  chunk->Listed = true;
  ++stats_.ChunksInUse;
  return chunk;
}

void* TZEVRABlockPool::Allocate(std::size_t size) {
  const std::size_t cls = ClassOf(size);
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  Chunk* chunk = PartialChunk(cls);
  void* block;
  if (chunk->FreeBlocks) {
    block = chunk->FreeBlocks;
    chunk->FreeBlocks = *static_cast<void**>(block);
    --chunk->FreeCount;
    // A freed block is cold (freed by a sweep long ago): fetch the next one
    // while the caller fills this one.
    if (chunk->FreeBlocks) __builtin_prefetch(chunk->FreeBlocks, 1);
  } else {
    block = chunk->Unused;
    chunk->Unused += chunk->BlockSize;
  }
  ++chunk->Used;
  ++stats_.BlocksInUse;
  if (!chunk->FreeBlocks && chunk->Unused + chunk->BlockSize > reinterpret_cast<char*>(chunk) + kChunkSize) {
    Unlink(partial_[cls], chunk);
    chunk->Listed = false;
  }
  return block;
}

void TZEVRABlockPool::TakeRun(std::size_t size, TZEVRAPoolRun& run) {
  const std::size_t cls = ClassOf(size);
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  Chunk* chunk = PartialChunk(cls);
  run.BlockSize = chunk->BlockSize;
  run.Free = chunk->FreeBlocks;
  run.FreeCount = chunk->FreeCount;
  if (run.Free) __builtin_prefetch(run.Free, 1);
  const std::size_t tail =
      static_cast<std::size_t>(reinterpret_cast<char*>(chunk) + kChunkSize - chunk->Unused) / chunk->BlockSize;
  run.Bump = chunk->Unused;
  run.End = chunk->Unused + tail * chunk->BlockSize;
  chunk->FreeBlocks = nullptr;
  chunk->FreeCount = 0;
  chunk->Unused = run.End;
  const auto taken = static_cast<std::uint32_t>(run.FreeCount) + static_cast<std::uint32_t>(tail);
  chunk->Used += taken;
  stats_.BlocksInUse += taken;
  Unlink(partial_[cls], chunk);
  chunk->Listed = false;
}

void TZEVRABlockPool::ReturnRun(TZEVRAPoolRun& run) noexcept {
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  for (void* block = run.Free; block;) {
    void* next = *static_cast<void**>(block);
    FreeLocked(block);
    block = next;
  }
  if (run.Bump != run.End) {
    // The tail was the chunk's unused end when it was taken, and nothing
    // has been carved from the chunk since: it becomes unused again.
    auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(run.Bump) & ~(kChunkSize - 1));
    const auto n = static_cast<std::uint32_t>((run.End - run.Bump) / run.BlockSize);
    chunk->Unused = run.Bump;
    chunk->Used -= n;
    stats_.BlocksInUse -= n;
    Released(chunk);
  }
  run = TZEVRAPoolRun{};
}

void TZEVRABlockPool::Free(void* block) noexcept {
  if (!block) return;
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  FreeLocked(block);
}

void TZEVRABlockPool::FreeMany(void* const* blocks, std::size_t n) noexcept {
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  for (std::size_t i = 0; i < n; ++i)
    if (blocks[i]) FreeLocked(blocks[i]);
}

void TZEVRABlockPool::FreeLocked(void* block) noexcept {
  auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkSize - 1));
  *static_cast<void**>(block) = chunk->FreeBlocks;
  chunk->FreeBlocks = block;
  ++chunk->FreeCount;
  --chunk->Used;
  --stats_.BlocksInUse;
  Released(chunk);
}

void TZEVRABlockPool::Released(Chunk* chunk) noexcept {
  if (chunk->Used > 0) {
    if (!chunk->Listed) {
      Link(partial_[chunk->Class], chunk);
      chunk->Listed = true;
    }
    return;
  }
  if (chunk->Listed) Unlink(partial_[chunk->Class], chunk);
  chunk->Listed = false;
  --stats_.ChunksInUse;
  Link(kept_, chunk);
  ++stats_.ChunksKept;
  Region* region = chunk->Owner;
  if (++region->Empty == kChunksPerRegion && stats_.ChunksKept > keptSlack_ + stats_.ChunksInUse) ReleaseRegion(region);
}

TZEVRAPoolStatistics TZEVRABlockPool::Statistics() {
  std::lock_guard<TZEVRAPoolLock> hold(lock_);
  return stats_;
}

void* TZEVRAPoolCache::Refill(std::size_t size) {
  Class& c = classes_[ClassOf(size)];
  pool_->TakeRun(size, c.Run);
  blocks_ += static_cast<std::int64_t>(c.Run.Blocks());
  return FromRun(c.Run);
}

void TZEVRAPoolCache::FlushHot(Class& c) noexcept {
  void* blocks[kHotBlocks + 1];
  std::size_t n = 0;
  for (void* block = c.Hot; block; block = *static_cast<void**>(block)) blocks[n++] = block;
  pool_->FreeMany(blocks, n);
  blocks_ -= static_cast<std::int64_t>(n);
  c.Hot = nullptr;
  c.HotCount = 0;
}

void TZEVRAPoolCache::Flush() noexcept {
  for (Class& c : classes_) {
    if (c.Hot) FlushHot(c);  // holds at most kHotBlocks
    blocks_ -= static_cast<std::int64_t>(c.Run.Blocks());
    if (c.Run.Free || c.Run.Bump != c.Run.End) pool_->ReturnRun(c.Run);
  }
}

namespace {
TZEVRABlockPool& ProcessPool() {
  // Never destroyed: objects of static engine instances may be freed at exit.
  static TZEVRABlockPool* pool = new TZEVRABlockPool;
  return *pool;
}

// ---- heap accounts ----

// The thread's heap counting, in one thread-local record (one address
// computation reaches all of it). Account: the account blocks are charged
// to (nil: none). The thread counts the bytes of blocks made and freed
// (from any origin) in Held, and the account takes the difference since
// Base when it is brought up to date (SyncAccount): a small block costs one
// add and one compare with CheckAt, where the account's CheckAt lies on the
// thread's count (no account: never).
struct TThreadHeap {
  std::int64_t Held;
  std::int64_t CheckAt;
  std::int64_t Base;
  TZEVRAHeapAccount* Account;
};
thread_local TThreadHeap threadHeap{0, TZEVRAHeapAccount::kNoLimit, 0, nullptr};

// What a block of size bytes counts: its pool class's size, so that a free
// that names another size of the same class (the pool needs no more)
// takes back what the allocation charged.
inline std::int64_t ChargeOf(std::size_t size) {
  return static_cast<std::int64_t>((size + TZEVRABlockPool::kGranule - 1) & ~(TZEVRABlockPool::kGranule - 1));
}

inline void SyncAccount() noexcept {
  TThreadHeap& t = threadHeap;
  if (TZEVRAHeapAccount* a = t.Account) {
    a->Held += t.Held - t.Base;
    t.Base = t.Held;
  }
}

// (After SyncAccount.)
inline void Arm() noexcept {
  TThreadHeap& t = threadHeap;
  const TZEVRAHeapAccount* a = t.Account;
  std::int64_t at = TZEVRAHeapAccount::kNoLimit;
  if (a && (__builtin_sub_overflow(a->CheckAt, a->Held, &at) || __builtin_add_overflow(at, t.Base, &at)))
    at = TZEVRAHeapAccount::kNoLimit;
  t.CheckAt = at;
}

// Held passed CheckAt: records the peak, or undoes the charge c and
// refuses the block when it passes the limit.
void ChargeSlow(TZEVRAHeapAccount& a, std::int64_t c) {
  const std::int64_t limit = a.GetLimit();
  std::int64_t ceiling = limit;
  if (a.Held > limit) {
    const std::int64_t grace = limit + limit / 8;
    if (a.Exhausted || a.Held > grace) {
      a.Held -= c;
      throw EZEVRAOutOfMemory(limit);
    }
    a.Urgent = true;
    if (a.RequestCollect) a.RequestCollect(a.RequestCollectContext);
  }
  if (a.Urgent) ceiling = limit + limit / 8;
  a.Peak = std::max(a.Peak, a.Held);
  a.CheckAt = a.Held < ceiling - TZEVRAHeapAccount::kPeakStep ? a.Held + TZEVRAHeapAccount::kPeakStep : ceiling;
}

// The thread's count passed its CheckAt with a small block of c bytes.
[[gnu::noinline]] void ChargeSmallSlow(std::int64_t c) {
  TZEVRAHeapAccount* a = threadHeap.Account;
  if (!a) {
    threadHeap.CheckAt = TZEVRAHeapAccount::kNoLimit;
    return;
  }
  SyncAccount();
  try {
    ChargeSlow(*a, c);  // (a refusal takes c back from the account; the thread's count has no origin)
  } catch (...) {
    Arm();
    throw;
  }
  Arm();
}

// A small block: the cost of this check is paid by every object the engine
// makes, so it is the one add and compare.
inline void ChargeSmall(std::size_t size) {
  const std::int64_t c = ChargeOf(size);
  TThreadHeap& t = threadHeap;
  t.Held += c;
  if (t.Held > t.CheckAt) [[unlikely]]
    ChargeSmallSlow(c);
}

// Charges c bytes of a block beyond the pool's classes (an array's element
// store, a long string) to the current account a: also counted as work for
// the periodic poll and the collector.
void ChargeLarge(TZEVRAHeapAccount* a, std::int64_t c) {
  SyncAccount();
  a->Held += c;
  if (a->Held > a->CheckAt) {
    try {
      ChargeSlow(*a, c);
    } catch (...) {
      Arm();
      throw;
    }
  }
  a->Charged += static_cast<std::uint64_t>(c);
  if (a->Charged >= a->NextPoll) {
    a->PollDue = true;
    a->NextPoll = a->Charged + TZEVRAHeapAccount::kPollBytes;
  }
  if (a->Charged >= a->NextCollect) {
    if (a->RequestCollect) a->RequestCollect(a->RequestCollectContext);
    a->NextCollect = a->Charged + std::max<std::uint64_t>(TZEVRAHeapAccount::kCollectBytes,
                                                          static_cast<std::uint64_t>(std::max<std::int64_t>(a->Held, 0)) / 32);
  }
  Arm();
}

// A large block, its charge given back when the general heap has no block
// to give.
[[gnu::noinline]] void* AllocateLarge(std::size_t size) {
  TZEVRAHeapAccount* a = threadHeap.Account;
  if (!a) return ::operator new(size);
  const std::int64_t c = ChargeOf(size);
  ChargeLarge(a, c);
  try {
    return ::operator new(size);
  } catch (...) {
    a->Held -= c;
    Arm();
    throw;
  }
}

inline void Discharge(std::size_t size) noexcept { threadHeap.Held -= ChargeOf(size); }
}  // namespace

TZEVRAHeapScope::TZEVRAHeapScope(TZEVRAHeapAccount* account) noexcept : previous_(threadHeap.Account) {
  SyncAccount();
  threadHeap.Account = account;
  threadHeap.Base = threadHeap.Held;
  Arm();
}

TZEVRAHeapScope::~TZEVRAHeapScope() {
  SyncAccount();
  threadHeap.Account = previous_;
  threadHeap.Base = threadHeap.Held;
  Arm();
}

void ZEVRAHeapSync() noexcept {
  SyncAccount();
  Arm();
}

void TZEVRAHeapAccount::SetLimit(std::int64_t bytes) {
  Limit = bytes > 0 ? bytes : kNoLimit;
  CheckAt = 0;
  if (threadHeap.Account == this) ZEVRAHeapSync();
}

TZEVRAHeapAccount* ZEVRACurrentHeapAccount() noexcept { return threadHeap.Account; }

void ZEVRACopyUnits(char16_t* to, const char16_t* from, std::size_t n) {
  // The host is asked before each piece, the first too: a copy that starts
  // after the budget ran out (the block was just made) does not run a piece
  // first.
  while (n > kPolledCopyUnits) {
    if (const TZEVRAHeapAccount* a = threadHeap.Account)
      if (a->Interrupt && !a->Interrupt(a->InterruptContext)) throw EZEVRAInterrupted();
    std::memcpy(to, from, kPolledCopyUnits * sizeof(char16_t));
    to += kPolledCopyUnits;
    from += kPolledCopyUnits;
    n -= kPolledCopyUnits;
  }
  if (n) std::memcpy(to, from, n * sizeof(char16_t));
}

void TZEVRAHeapAccount::PollNow() {
  Work = 0;
  if (Interrupt && !Interrupt(InterruptContext)) throw EZEVRAInterrupted();
}

void ZEVRAPollWork(std::uint32_t units) {
  if (TZEVRAHeapAccount* a = threadHeap.Account) a->PollWork(units);
}

void ZEVRAHeapCharge(std::size_t bytes) {
  if (TZEVRAHeapAccount* a = threadHeap.Account) ChargeLarge(a, ChargeOf(bytes));
}

void ZEVRAHeapDischarge(std::size_t bytes) noexcept { Discharge(bytes); }

void TZEVRAHeapCharge::Set(std::size_t bytes) {
  if (bytes > bytes_) ZEVRAHeapCharge(bytes - bytes_);
  else ZEVRAHeapDischarge(bytes_ - bytes);
  bytes_ = bytes;
}

void ZEVRACheckHeapRoom(std::uint64_t bytes) {
  SyncAccount();
  const TZEVRAHeapAccount* a = threadHeap.Account;
  if (a && bytes > static_cast<std::uint64_t>(a->Room())) throw EZEVRAOutOfMemory(a->GetLimit());
}

#ifdef GD_ZEVRA_POOL_BYPASS
bool ZEVRAPoolEnabled() { return false; }
void* ZEVRAPoolAllocate(std::size_t size) {
  if (size > TZEVRABlockPool::kMaxBlock) return AllocateLarge(size);
  ChargeSmall(size);
  return ::operator new(size);
}
// Unsized: clang leaves sized deallocation off unless asked for it.
void ZEVRAPoolFree(void* block, std::size_t size) noexcept {
  Discharge(size);
  ::operator delete(block);
}
TZEVRAPoolBatch::TZEVRAPoolBatch() noexcept : outermost_(false) {}
TZEVRAPoolBatch::~TZEVRAPoolBatch() = default;
void TZEVRAPoolBatch::Flush() noexcept {}
#else
namespace {
// The batch that collects this thread's frees (nil: none).
thread_local TZEVRAPoolBatch* poolBatch = nullptr;
// This thread's cache of the process's pool; once the thread's end has
// flushed it (objects of static instances are freed after that), blocks
// come from and go to the pool itself.
thread_local bool poolCacheClosed = false;
struct TThreadPoolCache {
  TZEVRAPoolCache Cache{ProcessPool()};
  ~TThreadPoolCache() {
    Cache.Flush();
    poolCacheClosed = true;
  }
};
thread_local TThreadPoolCache threadPoolCache;
}  // namespace

bool ZEVRAPoolEnabled() { return true; }
void* ZEVRAPoolAllocate(std::size_t size) {
  if (size > TZEVRABlockPool::kMaxBlock) return AllocateLarge(size);
  // (A small block the system cannot give keeps its charge: a few bytes
  // against an account whose run ends.)
  ChargeSmall(size);
  return poolCacheClosed ? ProcessPool().Allocate(size) : threadPoolCache.Cache.Allocate(size);
}
void ZEVRAPoolFree(void* block, std::size_t size) noexcept {
  Discharge(size);
  if (size > TZEVRABlockPool::kMaxBlock) {
    ::operator delete(block, size);
  } else if (TZEVRAPoolBatch* batch = poolBatch) {
    if (batch->count_ == TZEVRAPoolBatch::kCapacity) batch->Flush();
    batch->blocks_[batch->count_++] = block;
  } else if (poolCacheClosed) {
    ProcessPool().Free(block);
  } else {
    threadPoolCache.Cache.Free(block, size);
  }
}

TZEVRAPoolBatch::TZEVRAPoolBatch() noexcept : outermost_(poolBatch == nullptr) {
  if (outermost_) poolBatch = this;
}

TZEVRAPoolBatch::~TZEVRAPoolBatch() {
  if (!outermost_) return;
  Flush();
  poolBatch = nullptr;
}

void TZEVRAPoolBatch::Flush() noexcept {
  if (count_ == 0) return;
  ProcessPool().FreeMany(blocks_, count_);
  count_ = 0;
}
#endif
TZEVRAPoolStatistics ZEVRAPoolStatisticsNow() {
  TZEVRAPoolStatistics s = ProcessPool().Statistics();
#ifndef GD_ZEVRA_POOL_BYPASS
  if (!poolCacheClosed) s.BlocksInUse -= threadPoolCache.Cache.Blocks();
#endif
  return s;
}

}  // namespace gd::script
