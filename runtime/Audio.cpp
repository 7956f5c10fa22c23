/*
 * Opens the first audio back end that works, hands it RenderAudio as the source of its PCM frames,
 * and turns device or clock time into a playback position. Execute pumps the device on the output
 * thread until termination. The control methods and RenderAudio share one mutex, so play state and
 * fill position do not change while a buffer is being filled. Seek arms a stamp request, and the
 * next filled buffer consumes it to set the time from which positions count. GetPosition works
 * from atomics alone and takes no lock.
 */
#include "runtime/Audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace gd {

namespace {

constexpr std::size_t kAudioThreadStack = 4u << 20;
constexpr std::int32_t kPumpIntervalMs = 10;

class TOutputAudioLockGuard {
 public:
  explicit TOutputAudioLockGuard(TOutputAudio& audio) : audio_(audio) { audio_.Lock(); }
  ~TOutputAudioLockGuard() { audio_.Unlock(); }
  TOutputAudioLockGuard(const TOutputAudioLockGuard&) = delete;
  TOutputAudioLockGuard& operator=(const TOutputAudioLockGuard&) = delete;

 private:
  TOutputAudio& audio_;
};

}  // namespace

TOutputAudio::TOutputAudio(std::int32_t sampleRate, std::int32_t channels, std::int32_t bitsPerSample,
                           std::int32_t framesPerBuffer, TOutputAudioFillCallback fillCallback, void* userData,
                           TOutputAudioBackends backends)
    : TVelmarThread(kAudioThreadStack), fillCallback_(fillCallback), userData_(userData) {
  format_.sampleRate = sampleRate;
  format_.channels = channels;
  format_.bitsPerSample = bitsPerSample;
  format_.framesPerBuffer = framesPerBuffer;
  timerStamp_.store(timer_.GetTime());

  struct Candidate {
    bool wanted;
    TOutputAudioAPI api;
    std::unique_ptr<platform::AudioDevice> (*open)(const platform::AudioFormat&, platform::IAudioRenderer&);
  };
  const Candidate candidates[] = {
      {backends.alsa, oaaALSA, &platform::OpenAudioDeviceALSA},
      {backends.portAudio, oaaPortAudio, &platform::OpenAudioDevicePortAudio},
      {backends.sdl2, oaaSDL2, &platform::OpenAudioDeviceSDL},
  };
  // Checked before any back end sees the format; the object still exists afterwards, with no
  // device and its position taken from the clock.
  if (sampleRate < 1 || channels < 1 || bitsPerSample < 1 || framesPerBuffer < 1) {
    skipped_ = "invalid format";
    return;
  }
  for (const Candidate& candidate : candidates) {
    if (!candidate.wanted) continue;
    try {
      device_ = candidate.open(format_, *this);
      api_ = candidate.api;
      return;
    } catch (const std::exception& e) {
      // A back end that cannot open is skipped; with none the output runs
      // silently on the clock. The reasons stay readable for tools.
      if (!skipped_.empty()) skipped_ += '\n';
      skipped_ += e.what();
    }
  }
}

TOutputAudio::~TOutputAudio() {
  // The whole nesting is dropped at once, whatever its depth, because WaitFor below could
  // otherwise wait for a thread that is itself blocked on this mutex.
  if (lockOwner_.load() == std::this_thread::get_id()) {
    lockDepth_ = 0;
    lockOwner_.store(std::thread::id());
    slim_.unlock();
  }
  Terminate();
  WaitFor();
  // Released only after the thread has ended, since Execute uses the device until its last Pump
  // returns.
  device_.reset();
}

std::string TOutputAudio::BackendName() const { return device_ ? device_->Name() : std::string("none"); }

void TOutputAudio::Execute() {
  {
    // Time that passed between construction and the thread's start must not count as playback, so
    // the origin is set anew here.
    std::lock_guard<std::mutex> guard(slim_);
    timerStamp_.store(timer_.GetTime());
    stampRequest_.store(-1);
  }
  if (!device_) return;
  device_->Start();
  while (!Terminated()) device_->Pump(kPumpIntervalMs);
}

void TOutputAudio::RenderAudio(void* buffer, std::int32_t frames, const platform::AudioBufferTime* time) noexcept {
  if (frames < 1) return;
  // Zeroing comes first so that each early return below leaves silence in the buffer.
  std::memset(buffer, 0, static_cast<std::size_t>(frames) * static_cast<std::size_t>(format_.BytesPerFrame()));
  if (playing_.load() == 0 || fillCallback_ == nullptr) return;
  // Locks the mutex directly and leaves lockOwner_ unset, so a fill callback must not call Lock,
  // Play, Pause, Stop or Seek: the nesting test would miss and the thread would wait for itself.
  std::lock_guard<std::mutex> guard(slim_);
  // Tested again: Pause or Stop may have come while this thread waited.
  if (playing_.load() == 0) return;
  fillCallback_(userData_, buffer, fillPosition_, frames);
  fillPosition_ += frames;
  std::int32_t request = -1;
  // Succeeds only for the first buffer filled after a Seek or the thread start; later buffers find
  // 0 and leave the origin alone.
  if (stampRequest_.compare_exchange_strong(request, 0)) {
    timerStamp_.store(timer_.GetTime());
    if (api_ == oaaPortAudio) {
      // Position 0 is when this buffer's first frame is heard; a host that
      // does not know that moment gives the callback's time.
      double base = 0;
      if (time != nullptr)
        base = time->outputDac > 0 ? time->outputDac : time->current;
      else
        base = device_->StreamTime().value_or(0);
      baseTime_.store(base);
    }
  }
}

void TOutputAudio::Play() {
  TOutputAudioLockGuard guard(*this);
  playing_.store(-1);
}

void TOutputAudio::Pause() {
  TOutputAudioLockGuard guard(*this);
  playing_.store(0);
}

void TOutputAudio::Stop() {
  // Held across both steps; Seek locks again at depth 2, so no buffer is filled between stopping
  // and rewinding.
  TOutputAudioLockGuard guard(*this);
  playing_.store(0);
  Seek(0);
}

void TOutputAudio::Seek(std::int64_t position) {
  TOutputAudioLockGuard guard(*this);
  // A provisional origin that serves until the next filled buffer stamps the exact one.
  if (api_ == oaaPortAudio) baseTime_.store(device_->StreamTime().value_or(0));
  if (api_ == oaaALSA) device_->Reset();
  fillPosition_ = position;
  timerStamp_.store(timer_.GetTime());
  stampRequest_.store(-1);
  lastPosition_.store(0);
}

std::int64_t TOutputAudio::ClockPosition(std::int64_t latency) const {
  const std::int64_t ns = timer_.ToNanoseconds(timer_.GetTime() - timerStamp_.load());
  // May be negative; GetPosition's floor, which starts at 0, keeps such values from its callers.
  if (ns <= 0) return -latency;
  // Split so that days of running time cannot overflow the product.
  const std::int64_t rate = format_.sampleRate;
  // At 48000 Hz, 2.5 s gives 2 * 48000 + 500000000 * 48000 / 1000000000 = 120000 frames. The
  // undivided product would overflow after about 53 hours.
  return ns / 1000000000 * rate + ns % 1000000000 * rate / 1000000000 - latency;
}

std::int64_t TOutputAudio::GetPosition() {
  std::int64_t position = 0;
  switch (api_) {
    case oaaPortAudio: {
      const double t = device_->StreamTime().value_or(0);
      const double base = baseTime_.load();
      if (t > 0 || base > 0) {
        position = std::llround(format_.sampleRate * (t - base));
      } else {
        // The stream clock has not started: the clock method, less the
        // time the first buffer takes to be heard.
        position = ClockPosition(std::llround(format_.sampleRate * device_->OutputLatency()));
      }
      break;
    }
    case oaaALSA:
      position = device_->PlayedFrames().value_or(ClockPosition(0));
      break;
    case oaaSDL2:
    case oaaNone:
      position = ClockPosition(0);
      break;
  }
  // Device counters and clocks can step back a little (a stream clock
  // restarted, a delay estimate that jitters); pictures must not.
  std::int64_t last = lastPosition_.load();
  // A failed exchange reloads last, so concurrent callers can only raise the floor. With last at
  // 1000, a reading of 990 returns 1000.
  while (position > last && !lastPosition_.compare_exchange_weak(last, position)) {
  }
  return std::max(position, last);
}

void TOutputAudio::Lock() {
  const std::thread::id self = std::this_thread::get_id();
  // Reliable without the mutex, because only this thread ever stores its own id here.
  if (lockOwner_.load() == self) {
    ++lockDepth_;
    return;
  }
  slim_.lock();
  lockOwner_.store(self);
  lockDepth_ = 1;
}

void TOutputAudio::Unlock() {
  if (lockOwner_.load() != std::this_thread::get_id())
    throw std::logic_error("TOutputAudio::Unlock without Lock");
  if (--lockDepth_ == 0) {
    // Cleared while the mutex is still held; done after the unlock, it could wipe out the id of
    // the next owner.
    lockOwner_.store(std::thread::id());
    slim_.unlock();
  }
}

}  // namespace gd
