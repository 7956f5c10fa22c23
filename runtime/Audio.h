// TOutputAudio: the audio output thread. It plays PCM frames that a fill
// callback supplies on demand and reports how far playback has got, in
// frames, so that pictures follow the sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Velmar.h"
#include "platform/AudioDevice.h"

namespace gd {

// The back end in use. ALSA takes the place of the Windows wave-out device.
enum TOutputAudioAPI : std::int32_t { oaaNone = 0, oaaSDL2 = 1, oaaPortAudio = 2, oaaALSA = 3 };

// Writes `frames` interleaved frames into `buffer`, which arrives zeroed;
// `position` is the song position of the first frame. Runs on an audio
// thread, under the output's lock; must not throw.
using TOutputAudioFillCallback = void (*)(void* userData, void* buffer, std::int64_t position,
                                          std::int32_t frames);

// Which back ends construction may try (tests and tools narrow it).
struct TOutputAudioBackends {
  bool alsa = true;
  bool portAudio = true;
  bool sdl2 = true;
};

class TOutputAudio final : public TVelmarThread, private platform::IAudioRenderer {
 public:
  // Opens the first back end that works, in the order ALSA, PortAudio, SDL2;
  // with none it still exists and its position follows the clock. The thread
  // is created suspended: call Start once.
  TOutputAudio(std::int32_t sampleRate, std::int32_t channels, std::int32_t bitsPerSample,
               std::int32_t framesPerBuffer, TOutputAudioFillCallback fillCallback, void* userData,
               TOutputAudioBackends backends = {});
  // Stops the thread and closes the back end. The owner's lock, if still
  // held by the destroying thread, is released first: the back end's thread
  // may be waiting for it.
  ~TOutputAudio() override;

  void Play();
  // Buffers keep flowing, filled with silence.
  void Pause();
  // Pause and Seek(0).
  void Stop();
  // The next buffer is filled from `position`; GetPosition restarts at 0.
  void Seek(std::int64_t position);
  // Frames heard since the last Seek (or the thread start). Never goes back
  // between seeks. Takes no lock.
  std::int64_t GetPosition();

  // A lock that any thread other than the audio threads may take, also
  // recursively; while it is held no fill callback runs. Code that replaces
  // or moves the audio the callback reads holds it.
  void Lock();
  void Unlock();

  TOutputAudioAPI API() const { return api_; }
  // "ALSA default", "PortAudio", "SDL2 disk", ..., or "none".
  std::string BackendName() const;
  // Why each back end that was tried and skipped did not open.
  const std::string& SkippedBackends() const { return skipped_; }
  bool Playing() const { return playing_.load() != 0; }

  std::int32_t SampleRate() const { return format_.sampleRate; }
  std::int32_t BytesPerFrame() const { return format_.BytesPerFrame(); }
  std::int32_t BytesPerBuffer() const {
    return static_cast<std::int32_t>(
        (static_cast<std::int64_t>(format_.framesPerBuffer) * format_.bitsPerSample * format_.channels + 7) / 8);
  }

 protected:
  void Execute() override;

 private:
  void RenderAudio(void* buffer, std::int32_t frames, const platform::AudioBufferTime* time) noexcept override;
  std::int64_t ClockPosition(std::int64_t latency) const;

  platform::AudioFormat format_;
  TOutputAudioFillCallback fillCallback_;
  void* userData_;

  // Held around every fill callback and by Lock; never recursively by one
  // thread (the owner's nesting is counted in lockDepth_).
  std::mutex slim_;
  std::atomic<std::thread::id> lockOwner_{};
  std::int32_t lockDepth_ = 0;  // touched only by the owner of slim_ through Lock

  TVelmarHighResolutionTimer timer_;
  std::atomic<std::int32_t> playing_{0};  // -1 playing, 0 not
  std::atomic<std::int64_t> timerStamp_{0};
  std::atomic<std::int32_t> stampRequest_{-1};  // -1: the next filled buffer stamps the clock
  std::atomic<double> baseTime_{0};             // PortAudio stream time of position 0
  std::int64_t fillPosition_ = 0;               // under slim_
  std::atomic<std::int64_t> lastPosition_{0};   // GetPosition's floor since the last Seek

  TOutputAudioAPI api_ = oaaNone;
  std::string skipped_;
  std::unique_ptr<platform::AudioDevice> device_;
};

}  // namespace gd
