#include "script/core/ZEVRAGarbageCollector.h"
#include "script/core/ZEVRACodeContext.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/core/ZEVRAObject.h"

namespace gd::script {

// ---- block pool ----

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
}  // namespace

#ifdef GD_ZEVRA_POOL_BYPASS
bool ZEVRAPoolEnabled() { return false; }
void* ZEVRAPoolAllocate(std::size_t size) { return ::operator new(size); }
void ZEVRAPoolFree(void* block, std::size_t size) noexcept { ::operator delete(block, size); }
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
  if (size > TZEVRABlockPool::kMaxBlock) return ::operator new(size);
  return poolCacheClosed ? ProcessPool().Allocate(size) : threadPoolCache.Cache.Allocate(size);
}
void ZEVRAPoolFree(void* block, std::size_t size) noexcept {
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

// ---- collector list ----

TZEVRACollectorObject::TZEVRACollectorObject(TZEVRA* instance) : TZEVRABaseObject(instance) {
  if (instance && instance->Collector) instance->Collector->Append(this);
}

TZEVRACollectorObject::~TZEVRACollectorObject() {
  // A garbage-collected object left its collector's lists already (its
  // destructor runs first), so an owner here is the instance's collector.
  if (owner_) static_cast<TZEVRACollector*>(owner_)->Unlink(this);
}

void TZEVRACollectorObject::JoinCollector(TZEVRACollector* collector) { collector->Append(this); }

void TZEVRACollector::Append(TZEVRACollectorObject* obj) {
  obj->owner_ = this;
  obj->Previous = Last;
  obj->Next = nullptr;
  if (Last) Last->Next = obj; else First = obj;
  Last = obj;
  ++Count;
}

void TZEVRACollector::Unlink(TZEVRACollectorObject* obj) {
  if (obj->Previous) obj->Previous->Next = obj->Next; else First = obj->Next;
  if (obj->Next) obj->Next->Previous = obj->Previous; else Last = obj->Previous;
  obj->Previous = obj->Next = nullptr;
  obj->owner_ = nullptr;
  --Count;
}

TZEVRACollector::~TZEVRACollector() {
  while (First) delete First;  // each destructor unlinks itself
}

// ---- garbage-collected objects ----

TZEVRAGarbageCollectorObject::TZEVRAGarbageCollectorObject(TZEVRA* instance)
    : TZEVRACollectorObject(instance, TUnlisted{}) {
  if (!instance) return;
  if (instance->GarbageCollector) instance->GarbageCollector->Link(this);
  else if (instance->Collector) JoinCollector(instance->Collector.get());
}

TZEVRAGarbageCollectorObject::~TZEVRAGarbageCollectorObject() {
  if (TZEVRAGarbageCollector* g = gc()) g->Unlink(this);
}

void TZEVRAGarbageCollectorObject::GrayIt() {
  if (TZEVRAGarbageCollector* g = gc()) g->GrayIt(this);
}

TZEVRAGarbageCollectorObjectList* TZEVRAGarbageCollectorObject::ColourList() const {
  TZEVRAGarbageCollector* g = gc();
  if (!g || !Colour) return nullptr;
  TZEVRAGarbageCollectorObjectList* list = &g->ListOf(Colour);
  return list == g->White || list == g->Gray || list == g->Black ? list : nullptr;
}

void TZEVRAGarbageCollectorObjectList::Splice(TZEVRAGarbageCollectorObjectList& other) {
  if (&other == this || !other.First) return;
  for (TZEVRAGarbageCollectorObject* o = other.First; o; o = o->ListNext()) o->Colour = Tag;
  other.First->Previous = Last;
  if (Last) Last->Next = other.First; else First = other.First;
  Last = other.Last;
  other.First = other.Last = nullptr;
}

// ---- the collector ----

static_assert(sizeof(TZEVRAGarbageCollectorObject) <= 48, "the collector header stays at 48 bytes");

TZEVRAGarbageCollector::TZEVRAGarbageCollector(TZEVRA* instance) : Instance(instance) {
  for (std::uint8_t i = 0; i < 5; ++i) lists_[i].Tag = static_cast<std::uint8_t>(i + 1);
}

void TZEVRAGarbageCollector::Link(TZEVRAGarbageCollectorObject* obj) {
  obj->owner_ = this;
  obj->InGarbageCollector = true;
  New().Push(obj);
  ++ObjectCount;
}

void TZEVRAGarbageCollector::Unlink(TZEVRAGarbageCollectorObject* obj) {
  if (obj->Colour) ListOf(obj->Colour).Remove(obj);
  if (obj->IsRoot) RemoveRoot(obj);
  if (obj->ProtectListed) {  // freed outside a sweep (a sweep drops its objects from the list first)
    protected_.erase(std::find(protected_.begin(), protected_.end(), obj));
    obj->ProtectListed = false;
  }
  obj->owner_ = nullptr;
  obj->InGarbageCollector = false;
  --ObjectCount;
}

void TZEVRAGarbageCollector::RemoveRoot(TZEVRAGarbageCollectorObject* obj) {
  // Roots go rarely (their owner frees them; the collector's destructor
  // clears the vector first): search from the newest.
  auto it = std::find(Roots.rbegin(), Roots.rend(), obj);
  if (it != Roots.rend()) {
    const auto index = static_cast<std::size_t>(Roots.rend() - it) - 1;
    Roots.erase(Roots.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < RootCursor) --RootCursor;
  }
  obj->IsRoot = false;
}

TZEVRAGarbageCollector::~TZEVRAGarbageCollector() {
  // Gray and black objects (of a cycle under way) join the white ones: with
  // no object black and State 0 the collector is not marking, so nothing a
  // finalizer does moves objects between lists under the walk. The white
  // and new lists are walked as they are (splicing them all into one list
  // retagged every object, a cache miss each, a few per cent of the time of
  // a program with a large heap).
  White->Splice(*Gray);
  White->Splice(*Black);
  White->Splice(*Dying);  // (finalizing twice is harmless: each finalizer only drops links)
  sweepCursor_ = nullptr;
  State = 0;
  for (TZEVRAGarbageCollectorObject* o : protected_) o->ProtectListed = false;
  protected_.clear();
  for (TZEVRAGarbageCollectorObject* o : Roots) o->IsRoot = false;
  Roots.clear();
  RootCursor = 0;
  // As the sweep does: finalize all, freeing at once whoever allows it.
  // (The next object is read after the finalizer, which may free others:
  // with the collector gone, a container's tree frees nested containers.)
  TZEVRAPoolBatch batch;
  TZEVRAGarbageCollectorObjectList* const lists[] = {White, &New()};
  for (TZEVRAGarbageCollectorObjectList* list : lists) {
    for (TZEVRAGarbageCollectorObject* o = list->First; o;) {
      if (o->Next) __builtin_prefetch(o->Next);
      bool atOnce = false;
      try {
        atOnce = o->Finalize();
      } catch (...) {
        // a destructor cannot pass exceptions on; the object is freed anyway
      }
      TZEVRAGarbageCollectorObject* next = o->ListNext();
      if (atOnce) delete o;
      o = next;
    }
  }
  for (TZEVRAGarbageCollectorObjectList* list : lists)
    while (list->First) delete list->First;  // each destructor unlinks itself
  TriggerCount = 0;
}

void TZEVRAGarbageCollector::AddRoot(TZEVRAGarbageCollectorObject* obj) {
  if (!obj || obj->owner_ != this) return;
  if (!obj->IsRoot) {
    obj->IsRoot = true;
    Roots.push_back(obj);
  }
  // (Once the sweep runs, marking is over and the root, not dying, stays.)
  if (State < kSweepState) State = 0;
}

void TZEVRAGarbageCollector::CompactProtected() {
  std::size_t kept = 0;
  for (TZEVRAGarbageCollectorObject* o : protected_) {
    if (o->ProtectCount > 0) protected_[kept++] = o;
    else o->ProtectListed = false;
  }
  protected_.resize(kept);
  protectedCompactAt_ = std::max<std::size_t>(64, 2 * kept);
}

void TZEVRAGarbageCollector::GrayValue(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkObject: GrayIt(v.Obj); break;
    case vkEnvironmentRecord: GrayIt(v.EnvRec); break;
    case vkReference:
      if (v.Base.ValueType == rbkObject) GrayIt(v.Base.Obj);
      else if (v.Base.ValueType == rbkEnvironmentRecord) GrayIt(v.Base.EnvRec);
      break;
    default: break;
  }
}

void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAValue& slot, const TZEVRAValue& v) {
  ValueCopy(slot, v);
  if (gc) gc->WriteBarrierValue(v);
}

std::int64_t TZEVRAGarbageCollector::Budget() const {
  const std::int64_t count = std::max<std::int64_t>(ObjectCount, 0);
  std::int64_t b = (static_cast<std::int64_t>(BudgetFactor) * count) / 256;
  return std::clamp<std::int64_t>(b, 256, 2147483647);
}

void TZEVRAGarbageCollector::TriggerCollect() {
  if (++TriggerCount < TriggerThreshold) return;
  TriggerCount = 0;
  if (!Busy() && ObjectCount < NextCycleAt && !(Instance && Instance->GCStress)) return;
  std::int64_t steps = std::max<std::uint32_t>(StepsPerTrigger, 1);
  if (PauseObjects > 0) steps = std::max<std::int64_t>(steps, std::min<std::int64_t>(24, PauseObjects / Budget()));
  for (std::int64_t i = 0; i < steps; ++i)
    if (!Step()) break;
}

void TZEVRAGarbageCollector::MarkLivePrograms() {
  // The code of a live program holds the containers of the function
  // literals it creates; until programs carry code, the tree stands in.
  if (!Instance) return;
  for (TZEVRAASTNodeProgram* program : Instance->LivePrograms) {
    if (!program->TreeContainersListed) {
      ListTreeContainers(program, program->TreeContainers);
      program->TreeContainersListed = true;
    }
    for (TZEVRAFunctionLiteralContainer* c : program->TreeContainers) GrayIt(c);
  }
}

bool TZEVRAGarbageCollector::Step() {
  struct Timer {
    std::int64_t& total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timer() {
      total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
  } timer{StepNanoseconds};
  LastStepWork = 0;
  const std::int64_t budget = Budget();
  for (;;) {
    switch (State) {
      case 0:
        RootCursor = 0;
        State = 1;
        break;
      case 1: {
        std::int64_t n = 0;
        while (RootCursor < Roots.size() && n < budget) {
          TZEVRAGarbageCollectorObject* root = Roots[RootCursor++];
          if (root->Colour != Black->Tag) {
            if (root->Colour) ListOf(root->Colour).Remove(root);
            Black->Push(root);
          }
          root->Mark();
          ++n;
        }
        LastStepWork += n;
        if (RootCursor < Roots.size()) return true;
        State = 2;
        break;
      }
      case 2:
        MarkLivePrograms();
        State = 3;
        break;
      case 3:
        if (Instance) MarkLiveCodeContexts(*Instance, *this);
        State = 4;
        break;
      case 4: {
        std::int64_t n = 0;
        while (n < budget && !Gray->Empty()) {
          TZEVRAGarbageCollectorObject* obj = Gray->Last;
          // The sweep and the propagation walk objects scattered over the
          // heap: fetch the next one while this one is handled.
          if (obj->Previous) __builtin_prefetch(obj->Previous);
          obj->Mark();  // may append to Gray; obj stays gray if it throws
          Gray->Remove(obj);
          Black->Push(obj);
          ++n;
        }
        LastStepWork += n;
        if (!Gray->Empty()) return true;
        State = 5;
        break;
      }
      case 5: {
        // Registers and blocks change without the write barrier: mark the
        // running contexts again right before the sweep.
        if (Instance) {
          MarkLiveCodeContexts(*Instance, *this);
          if (!Gray->Empty()) {
            State = 4;
            break;
          }
        }
        CompactProtected();
        bool rescued = false;
        for (TZEVRAGarbageCollectorObject* o : protected_) {
          if (o->Colour == White->Tag) {
            GrayIt(o);
            rescued = true;
          }
        }
        if (rescued) {
          State = 4;
          break;
        }
        // The white objects are dead: they go to Dying, the black ones become
        // the next cycle's white ones, and the empty list is Black. The sweep
        // then frees Dying in budgeted steps while the program runs on (it
        // cannot reach a dead object; its new objects join White, as while
        // idle).
        {
          TZEVRAGarbageCollectorObjectList* dead = White;
          White = Black;
          Black = Dying;
          Dying = dead;
          blackTag_ = Black->Tag;
        }
        sweepCursor_ = Dying->First;
        State = kSweepState;
        break;
      }
      case kSweepState: {
        // One walk finalizes every dying object and frees at once those
        // whose finalizer allows it (most: plain objects, arrays,
        // environments); the rest are freed once all are finalized.
        // (The next object is read after the finalizer, which may free
        // or move others.)
        TZEVRAPoolBatch batch;
        std::int64_t n = 0;
        for (TZEVRAGarbageCollectorObject* o = sweepCursor_; o; ++n) {
          if (n >= budget) {
            sweepCursor_ = o;
            LastStepWork += n;
            return true;
          }
          if (o->Next) __builtin_prefetch(o->Next);
          const bool atOnce = o->Finalize();
          TZEVRAGarbageCollectorObject* next = o->ListNext();
          if (atOnce) delete o;  // unlinks itself; next stays in Dying
          o = next;
        }
        sweepCursor_ = nullptr;
        for (; TZEVRAGarbageCollectorObject* o = Dying->First; ++n) {
          if (n >= budget) {
            LastStepWork += n;
            return true;
          }
          if (o->Next) __builtin_prefetch(o->Next);
          delete o;  // each destructor unlinks itself
        }
        LastStepWork += n;
        State = kSweepState + 1;
        break;
      }
      default:
        State = 0;
        NextCycleAt = ObjectCount + std::max<std::int64_t>(ObjectCount * GrowthPercent / 100, MinimumGrowth);
        return false;
    }
  }
}

void TZEVRAGarbageCollector::CollectAll() {
  while (Step()) {
  }
}

}  // namespace gd::script
