// ALSA output on the "default" PCM, written in non-blocking mode from the
// owner's thread (Pump), so that closing never waits on a stalled device.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioDevice.h"
#include "platform/SharedLibrary.h"

namespace gd::platform {

namespace {

#define GD_ALSA_ENTRY_POINTS(X) \
  X(snd_lib_error_set_handler) X(snd_pcm_avail_update) X(snd_pcm_close) X(snd_pcm_delay) X(snd_pcm_drop) \
  X(snd_pcm_get_params) X(snd_pcm_open) X(snd_pcm_prepare) X(snd_pcm_recover) X(snd_pcm_set_params) \
  X(snd_pcm_state) X(snd_pcm_wait) X(snd_pcm_writei) X(snd_strerror)

struct ALSALibrary {
  GD_ALSA_ENTRY_POINTS(GD_ENTRY_POINT_MEMBER)
  explicit ALSALibrary(const SharedLibrary& library) { GD_ALSA_ENTRY_POINTS(GD_ENTRY_POINT_BIND) }
};

// alsa-lib, opened on first use (see GD_ENTRY_POINT_MEMBER): a missing
// library is a back end that cannot open, so that the next one is tried.
const ALSALibrary& Alsa() {
  try {
    static const ALSALibrary library(SharedLibrary::OpenForProcess("libasound.so.2", "ALSA"));
    return library;
  } catch (const ESharedLibrary& e) {
    throw EAudioDevice(std::string("ALSA: ") + e.what());
  }
}

void SilentALSAError(const char*, int, const char*, int, const char*, ...) {}

[[noreturn]] void ThrowALSA(const char* call, int err) {
  throw EAudioDevice(std::string("ALSA: ") + call + ": " + Alsa().snd_strerror(err));
}

bool FormatFor(std::int32_t bits, snd_pcm_format_t& format) {
  switch (bits) {
    case 8: format = SND_PCM_FORMAT_U8; return true;
    case 16: format = SND_PCM_FORMAT_S16_LE; return true;
    case 24: format = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: format = SND_PCM_FORMAT_FLOAT_LE; return true;
    case 64: format = SND_PCM_FORMAT_FLOAT64_LE; return true;
    default: return false;
  }
}

class AudioDeviceALSA final : public AudioDevice {
 public:
  AudioDeviceALSA(const AudioFormat& format, IAudioRenderer& renderer) : format_(format), renderer_(renderer) {
    QuietALSADiagnostics();
    snd_pcm_format_t pcmFormat;
    if (!FormatFor(format.bitsPerSample, pcmFormat) || format.channels < 1 || format.sampleRate < 1 ||
        format.framesPerBuffer < 1)
      throw EAudioDevice("ALSA: unsupported sample format");
    int err = Alsa().snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) ThrowALSA("snd_pcm_open default", err);
    try {
      // Four buffers of latency, as many as the owner keeps in flight.
      const double seconds = 4.0 * format.framesPerBuffer / format.sampleRate;
      err = Alsa().snd_pcm_set_params(pcm_, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(format.channels), static_cast<unsigned>(format.sampleRate),
                               1, static_cast<unsigned>(std::min(seconds, 2.0) * 1e6));
      if (err < 0) ThrowALSA("snd_pcm_set_params", err);
      snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
      err = Alsa().snd_pcm_get_params(pcm_, &bufferSize, &periodSize);
      if (err < 0) ThrowALSA("snd_pcm_get_params", err);
      bufferFrames_ = static_cast<std::int64_t>(bufferSize);
      // A chunk must fit twice into the device's buffer, or the room for it
      // would never appear.
      chunkFrames_ = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(bufferFrames_ / 2, 1, format.framesPerBuffer));
      chunk_.resize(static_cast<std::size_t>(chunkFrames_) * static_cast<std::size_t>(format.BytesPerFrame()));
    } catch (...) {
      Alsa().snd_pcm_close(pcm_);
      throw;
    }
  }

  ~AudioDeviceALSA() override {
    std::lock_guard<std::mutex> guard(mutex_);
    Alsa().snd_pcm_drop(pcm_);
    Alsa().snd_pcm_close(pcm_);
  }

  AudioBackend Backend() const override { return AudioBackend::ALSA; }
  std::string Name() const override { return "ALSA default"; }

  void Start() override {
    std::lock_guard<std::mutex> guard(mutex_);
    started_ = Clock::now();
  }

  void Pump(std::int32_t timeoutMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (pendingFrames_ == 0) {
        std::int64_t room;
        std::uint64_t generation;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          room = Room();
          generation = generation_;
        }
        if (room < chunkFrames_) {
          const auto now = Clock::now();
          if (now >= deadline) return;
          WaitForRoom(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
          continue;
        }
        // Rendering takes the owner's lock, under which Reset may be called:
        // it must run without the device lock. A buffer rendered before a
        // Reset belongs to the old position and is dropped below.
        renderer_.RenderAudio(chunk_.data(), chunkFrames_, nullptr);
        pendingFrames_ = chunkFrames_;
        pendingOffset_ = 0;
        pendingGeneration_ = generation;
      }
      std::lock_guard<std::mutex> guard(mutex_);
      if (pendingGeneration_ != generation_) {
        pendingFrames_ = 0;
        continue;
      }
      const auto written = Alsa().snd_pcm_writei(
          pcm_, chunk_.data() + static_cast<std::size_t>(pendingOffset_) * format_.BytesPerFrame(),
          static_cast<snd_pcm_uframes_t>(pendingFrames_));
      if (written == -EAGAIN) return;
      if (written < 0) {
        // An underrun or a suspend: recover and write the same frames again.
        if (Alsa().snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0 || Clock::now() >= deadline) return;
        continue;
      }
      pendingOffset_ += static_cast<std::int32_t>(written);
      pendingFrames_ -= static_cast<std::int32_t>(written);
      written_ += written;
      if (Clock::now() >= deadline) return;
    }
  }

  void Reset() override {
    std::lock_guard<std::mutex> guard(mutex_);
    Alsa().snd_pcm_drop(pcm_);
    Alsa().snd_pcm_prepare(pcm_);
    written_ = 0;
    started_ = Clock::now();
    ++generation_;
  }

  std::optional<std::int64_t> PlayedFrames() override {
    std::lock_guard<std::mutex> guard(mutex_);
    snd_pcm_sframes_t delay = 0;
    if (Alsa().snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) return written_;  // all queued audio was heard
    if (Alsa().snd_pcm_delay(pcm_, &delay) < 0) return std::nullopt;
    return std::max<std::int64_t>(0, written_ - delay);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Frames the device takes now (caller holds mutex_). A PCM that accepts
  // audio faster than real time (ALSA's null and file plugins) is held to
  // the clock, with 1% headroom and one device buffer ahead, so that a
  // silent stream never floods a file; a sound card is never held back.
  std::int64_t Room() {
    snd_pcm_sframes_t avail = Alsa().snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      if (Alsa().snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0) return 0;
      avail = Alsa().snd_pcm_avail_update(pcm_);
      if (avail < 0) return 0;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    const auto allowed = static_cast<std::int64_t>(elapsed * format_.sampleRate * 1.01) + bufferFrames_ - written_;
    return std::min<std::int64_t>(avail, allowed);
  }

  void WaitForRoom(long long timeoutMs) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const snd_pcm_sframes_t avail = Alsa().snd_pcm_avail_update(pcm_);
      if (avail >= 0 && avail < chunkFrames_) {
        Alsa().snd_pcm_wait(pcm_, static_cast<int>(std::min<long long>(timeoutMs, 10)));
        return;
      }
    }
    // The device has room but the clock holds it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(timeoutMs, 5)));
  }

  AudioFormat format_;
  IAudioRenderer& renderer_;
  snd_pcm_t* pcm_ = nullptr;
  std::mutex mutex_;  // every snd_pcm call and the counters below
  std::int64_t bufferFrames_ = 0;
  std::int64_t written_ = 0;
  std::uint64_t generation_ = 0;
  Clock::time_point started_ = Clock::now();
  // Only the pumping thread touches these.
  std::int32_t chunkFrames_ = 0;
  std::vector<unsigned char> chunk_;
  std::int32_t pendingFrames_ = 0;
  std::int32_t pendingOffset_ = 0;
  std::uint64_t pendingGeneration_ = 0;
};

}  // namespace

void QuietALSADiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The back ends that load alsa-lib themselves share this one instance
    // of it; without alsa-lib there is nothing to quieten.
    try {
      Alsa().snd_lib_error_set_handler(&SilentALSAError);
    } catch (const EAudioDevice&) {
    }
  });
}

std::unique_ptr<AudioDevice> OpenAudioDeviceALSA(const AudioFormat& format, IAudioRenderer& renderer) {
  return std::make_unique<AudioDeviceALSA>(format, renderer);
}

}  // namespace gd::platform
