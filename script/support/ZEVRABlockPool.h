// The engine's block pool, below both of its users: the strings of
// support/ (exact blocks, slices, append buffers) and the runtime core's
// garbage-collected objects, property records and binding items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace gd::script {

// The block pool of the engine's small records (garbage-collected objects,
// property records): blocks of up to 1 KiB in 16-byte size classes, carved
// from 64 KiB chunks of 4 MiB regions mapped from the system. A freed block
// goes back to its chunk and is handed out again while its memory is still
// mapped and cached, instead of passing through the general heap, whose free
// lists fragment under the collector's sweeps. Empty chunks are kept for
// reuse; a region whose chunks are all empty goes back to the system once
// the kept chunks outnumber those in use by more than the pool's slack
// (1,024 chunks, 64 MiB, for the process's pool). Larger blocks, and every
// block in address-sanitizer builds, come from operator new. Thread-safe
// (one lock); each thread allocates through its own TZEVRAPoolCache, which
// takes the lock once per chunk's worth of blocks.
void* ZEVRAPoolAllocate(std::size_t size);
void ZEVRAPoolFree(void* block, std::size_t size) noexcept;
struct TZEVRAPoolStatistics {
  // Pooled blocks handed out (from ZEVRAPoolStatisticsNow: less the blocks
  // the calling thread's cache holds for its next allocations).
  std::int64_t BlocksInUse = 0;
  std::int64_t ChunksInUse = 0;     // chunks holding at least one such block
  std::int64_t ChunksKept = 0;      // empty chunks kept mapped for reuse
  std::int64_t RegionsMapped = 0;   // regions mapped now
  std::int64_t RegionsReleased = 0; // regions given back so far
};
TZEVRAPoolStatistics ZEVRAPoolStatisticsNow();
// Frees of pooled blocks on this thread wait in a batch while one of these
// lives, and go back to the pool together when it ends (or fills): one lock
// for a sweep's thousands of blocks instead of one each. Nested batches
// join the outermost. Without the pool (sanitizer builds) it does nothing.
class TZEVRAPoolBatch {
 public:
  TZEVRAPoolBatch() noexcept;
  ~TZEVRAPoolBatch();
  TZEVRAPoolBatch(const TZEVRAPoolBatch&) = delete;
  TZEVRAPoolBatch& operator=(const TZEVRAPoolBatch&) = delete;
  // Returns the waiting blocks to the pool.
  void Flush() noexcept;
  // Blocks that wait at most; the next free sends them back.
  static constexpr std::size_t kCapacity = 512;

 private:
  friend void ZEVRAPoolFree(void* block, std::size_t size) noexcept;
  bool outermost_;
  std::size_t count_ = 0;
  void* blocks_[kCapacity];
};
// A standard allocator over the pool, for the small vectors that records
// made and freed by the thousand carry (a call's bindings, an arguments
// object's values): a block of the pool costs a fraction of the general
// heap's allocation and release.
template <class T>
struct TZEVRAPoolAllocator {
  using value_type = T;
  TZEVRAPoolAllocator() noexcept = default;
  template <class U>
  TZEVRAPoolAllocator(const TZEVRAPoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(ZEVRAPoolAllocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { ZEVRAPoolFree(block, n * sizeof(T)); }
  friend bool operator==(const TZEVRAPoolAllocator&, const TZEVRAPoolAllocator&) noexcept { return true; }
};
// False when blocks bypass the pool (address-sanitizer builds, so that the
// sanitizer sees every object's lifetime).
bool ZEVRAPoolEnabled();

// The pool's lock: a flag taken with one atomic exchange. Instances run on
// their own threads and rarely meet in the pool, so the uncontended case is
// the one that counts (a mutex cost about 50 instructions per block, a few
// per cent of an allocation-heavy script); a waiting thread yields.
class TZEVRAPoolLock {
 public:
  void lock() noexcept {
    while (taken_.exchange(true, std::memory_order_acquire))
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// Blocks of one size class that a thread took from the pool in one hold of
// its lock: a chunk's freed blocks (linked through their first word) and
// its never used tail.
struct TZEVRAPoolRun {
  void* Free = nullptr;
  std::int64_t FreeCount = 0;
  char* Bump = nullptr;
  char* End = nullptr;
  std::size_t Blocks() const { return static_cast<std::size_t>(FreeCount) + (End - Bump) / BlockSize; }
  std::ptrdiff_t BlockSize = 1;
};

// One pool; the process has one behind ZEVRAPoolAllocate (tests make their
// own). Its chunks stay mapped until the pool is destroyed.
class TZEVRABlockPool {
 public:
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kMaxBlock = 1024;
  static constexpr std::size_t kChunkSize = 65536;
  // Empty chunks kept beyond those in use before whole empty regions go
  // back: a heap that shrinks and grows again within a cycle or two (a
  // program whose live data comes and goes) keeps its pages instead of
  // paying the system's zeroing of fresh ones each time.
  static constexpr std::int64_t kDefaultKeptSlack = 1024;
  explicit TZEVRABlockPool(std::int64_t keptSlack = kDefaultKeptSlack) : keptSlack_(keptSlack) {}
  // The size class of a block of size bytes (1 to kMaxBlock).
  static std::size_t ClassOf(std::size_t size) { return (std::max<std::size_t>(size, 1) + kGranule - 1) / kGranule - 1; }
  ~TZEVRABlockPool();
  TZEVRABlockPool(const TZEVRABlockPool&) = delete;
  TZEVRABlockPool& operator=(const TZEVRABlockPool&) = delete;

  // size from 1 to kMaxBlock; throws std::bad_alloc when no memory is left.
  void* Allocate(std::size_t size);
  void Free(void* block) noexcept;
  // Frees n blocks under one hold of the lock.
  void FreeMany(void* const* blocks, std::size_t n) noexcept;
  // Hands every block left in one chunk of size's class to run (empty
  // before; at least one block after): the chunk's free list and its
  // unused tail, both taken whole, so the lock is held once per run.
  void TakeRun(std::size_t size, TZEVRAPoolRun& run);
  // Gives back the blocks run still holds (empty after).
  void ReturnRun(TZEVRAPoolRun& run) noexcept;
  TZEVRAPoolStatistics Statistics();

 private:
  struct Chunk;
  struct Region;
  static constexpr std::size_t kClasses = kMaxBlock / kGranule;
  static constexpr std::size_t kChunksPerRegion = 64;
  Chunk* TakeChunk();
  static void Link(Chunk*& head, Chunk* chunk);
  static void Unlink(Chunk*& head, Chunk* chunk);
  void ReleaseRegion(Region* region);
  Chunk* PartialChunk(std::size_t cls);
  void FreeLocked(void* block) noexcept;
  // After chunk's count of blocks in use fell: lists it again, or keeps it
  // empty (and gives its region back when the kept chunks are many).
  void Released(Chunk* chunk) noexcept;
  TZEVRAPoolLock lock_;
  // Per size class: the chunks with a free block, most recently freed first.
  Chunk* partial_[kClasses] = {};
  Chunk* kept_ = nullptr;     // empty chunks
  Region* carving_ = nullptr;  // the region whose chunks are not all handed out yet
  Region* regions_ = nullptr;  // every mapped region
  std::int64_t keptSlack_;
  TZEVRAPoolStatistics stats_;
};

// A thread's front of a pool: per size class the run it took last and the
// blocks it freed since (at most kHotBlocks, most recent first), so that
// allocating and freeing one block takes no lock (an atomic exchange and its
// release cost more than the rest of an allocation: 6 % of an
// allocation-heavy script). The process's pool has one per thread, flushed
// when the thread ends; tests make their own over a pool of theirs.
class TZEVRAPoolCache {
 public:
  explicit TZEVRAPoolCache(TZEVRABlockPool& pool) noexcept : pool_(&pool) {}
  ~TZEVRAPoolCache() { Flush(); }
  TZEVRAPoolCache(const TZEVRAPoolCache&) = delete;
  TZEVRAPoolCache& operator=(const TZEVRAPoolCache&) = delete;

  // size from 1 to TZEVRABlockPool::kMaxBlock.
  void* Allocate(std::size_t size) {
    Class& c = classes_[ClassOf(size)];
    if (void* block = c.Hot) {
      c.Hot = *static_cast<void**>(block);
      --c.HotCount;
      --blocks_;
      return block;
    }
    if (c.Run.Free || c.Run.Bump != c.Run.End) return FromRun(c.Run);
    return Refill(size);
  }
  void Free(void* block, std::size_t size) noexcept {
    Class& c = classes_[ClassOf(size)];
    *static_cast<void**>(block) = c.Hot;
    c.Hot = block;
    ++blocks_;
    if (++c.HotCount > kHotBlocks) FlushHot(c);
  }
  // Every block back to the pool.
  void Flush() noexcept;
  // Blocks held for the next allocations.
  std::int64_t Blocks() const { return blocks_; }

  static constexpr std::int64_t kHotBlocks = 64;

 private:
  struct Class {
    void* Hot = nullptr;
    std::int64_t HotCount = 0;
    TZEVRAPoolRun Run;
  };
  static std::size_t ClassOf(std::size_t size) { return TZEVRABlockPool::ClassOf(size); }
  void* FromRun(TZEVRAPoolRun& run) {
    --blocks_;
    if (void* block = run.Free) {
      run.Free = *static_cast<void**>(block);
      --run.FreeCount;
      // Freed blocks are cold (freed by a sweep long ago): fetch the next
      // one while the caller fills this one.
      if (run.Free) __builtin_prefetch(run.Free, 1);
      return block;
    }
    void* block = run.Bump;
    run.Bump += run.BlockSize;
    return block;
  }
  void* Refill(std::size_t size);
  void FlushHot(Class& c) noexcept;
  TZEVRABlockPool* pool_;
  std::int64_t blocks_ = 0;
  Class classes_[TZEVRABlockPool::kMaxBlock / TZEVRABlockPool::kGranule];
};

}  // namespace gd::script
