// The audio output's lock under ThreadSanitizer: the fill callback and two
// owner threads change the same plain data, guarded only by TOutputAudio's
// lock, while the owner seeks, plays and pauses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/Audio.h"

namespace {

struct Shared {
  std::vector<std::int64_t> song = std::vector<std::int64_t>(64);  // plain data: the lock guards it
  std::atomic<int> calls{0};
};

void Fill(void* user, void* buffer, std::int64_t position, std::int32_t frames) {
  auto* shared = static_cast<Shared*>(user);
  for (auto& v : shared->song) v += position + frames;
  static_cast<std::int16_t*>(buffer)[0] = static_cast<std::int16_t>(shared->song[0]);
  shared->calls.fetch_add(1);
}

TEST(TsanAudioOutput, LockGuardsTheCallbackAgainstOwnerThreads) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Shared shared;
  gd::TOutputAudio audio(44100, 2, 16, 256, &Fill, &shared, {false, false, true});
  ASSERT_EQ(audio.API(), gd::oaaSDL2);
  audio.Play();
  audio.Start();
  auto owner = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      audio.Lock();
      audio.Lock();
      for (auto& v : shared.song) v = i;
      if (i % 7 == 0) audio.Seek(i * 1000);
      if (i % 11 == 0) audio.Pause();
      if (i % 11 == 5) audio.Play();
      audio.Unlock();
      audio.Unlock();
      (void)audio.GetPosition();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::thread other(owner, 400);
  owner(400);
  other.join();
  audio.Play();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const int before = shared.calls.load();
  while (shared.calls.load() < before + 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(shared.calls.load(), before + 3);
}

}  // namespace
