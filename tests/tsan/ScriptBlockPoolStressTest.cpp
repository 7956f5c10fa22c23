// The script engine's block pool under ThreadSanitizer: engine instances
// run on threads of their own and all take their small records from the
// process's pool, whose lock is a flag taken with one atomic exchange; a
// sweep returns its blocks in batches under one hold of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "script/support/ZEVRABlockPool.h"

namespace {

using namespace gd::script;

// Allocates and frees blocks of many sizes, checking that every held block
// keeps what this thread wrote into it; answers the damaged bytes.
template <class Allocate, class Free>
int Churn(std::uint32_t seed, Allocate allocate, Free free) {
  int damaged = 0;
  std::vector<std::pair<unsigned char*, std::size_t>> held;
  const auto mark = static_cast<unsigned char>(seed & 0xFF);
  std::uint32_t random = seed;
  for (int step = 0; step < 40000; ++step) {
    random = random * 1103515245u + 12345u;
    const std::size_t size = 8 + (random >> 8) % 1016;
    if (held.size() < 128 && (random & 0x30000) != 0) {
      auto* b = static_cast<unsigned char*>(allocate(size));
      std::memset(b, mark, size);
      held.emplace_back(b, size);
    } else if (!held.empty()) {
      const std::size_t at = (random >> 4) % held.size();
      auto [b, n] = held[at];
      for (std::size_t i = 0; i < n; ++i)
        if (b[i] != mark) ++damaged;
      free(b, n);
      held[at] = held.back();
      held.pop_back();
    }
  }
  for (auto [b, n] : held) free(b, n);
  return damaged;
}

TEST(ScriptBlockPoolStress, ThreadsShareTheProcessPoolAndAPrivateOne) {
  TZEVRABlockPool own;
  constexpr int kThreads = 6;
  std::vector<int> damaged(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&own, &damaged, t] {
      const auto seed = 1000u + static_cast<std::uint32_t>(t);
      const auto allocate = [](std::size_t n) { return ZEVRAPoolAllocate(n); };
      const auto free = [](void* b, std::size_t n) { ZEVRAPoolFree(b, n); };
      if (t % 4 == 0) {
        damaged[static_cast<std::size_t>(t)] = Churn(seed, allocate, free);
      } else if (t % 4 == 2) {
        // Frees wait in a batch (as in a sweep) and go back a batch at a
        // time while the other threads allocate and free one by one.
        TZEVRAPoolBatch batch;
        damaged[static_cast<std::size_t>(t)] = Churn(seed, allocate, free);
      } else
        damaged[static_cast<std::size_t>(t)] =
            Churn(seed, [&own](std::size_t n) { return own.Allocate(n); }, [&own](void* b, std::size_t) { own.Free(b); });
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(damaged, std::vector<int>(kThreads, 0));
  EXPECT_EQ(own.Statistics().BlocksInUse, 0);
}

}  // namespace
