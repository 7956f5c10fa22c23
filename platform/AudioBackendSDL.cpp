// SDL2 audio output. SDL does not fall back to another driver by itself
// when its default one cannot open a device, so the drivers are tried in
// SDL's own order with SDL_AudioInit until one opens; "dummy" comes last
// and always does.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioDevice.h"
#include "platform/SDLLibrary.h"

namespace gd::platform {

namespace {

// SDL2, opened on first use: a missing library is a back end that cannot
// open, so that the next one is tried.
const SDLLibrary& Audio() {
  try {
    return SDLLibrary::Get();
  } catch (const ESharedLibrary& e) {
    throw EAudioDevice(std::string("SDL2: ") + e.what());
  }
}

bool FormatFor(std::int32_t bits, SDL_AudioFormat& format) {
  switch (bits) {
    case 8: format = AUDIO_U8; return true;
    case 16: format = AUDIO_S16LSB; return true;
    case 32: format = AUDIO_F32LSB; return true;
    default: return false;  // SDL has no packed 24-bit or 64-bit format
  }
}

class AudioDeviceSDL final : public AudioDevice {
 public:
  AudioDeviceSDL(const AudioFormat& format, IAudioRenderer& renderer) : format_(format), renderer_(renderer) {
    SDL_AudioSpec want{};
    if (!FormatFor(format.bitsPerSample, want.format) || format.channels < 1 || format.channels > 255 ||
        format.sampleRate < 1 || format.framesPerBuffer < 1 || format.framesPerBuffer > 65535)
      throw EAudioDevice("SDL2: unsupported sample format");
    want.freq = format.sampleRate;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = static_cast<Uint16>(format.framesPerBuffer);
    want.callback = &Callback;
    want.userdata = this;

    // SDL's ALSA driver prints alsa-lib's diagnostics otherwise.
    QuietALSADiagnostics();
    std::lock_guard<std::mutex> guard(OpenDevicesMutex());
    std::string failures;
    if (Audio().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      // The configured driver does not even initialise (SDL_AUDIODRIVER
      // naming a missing one): hold the subsystem with the first driver
      // that does, through SDL's own override of that setting.
      failures = std::string(Audio().SDL_GetError());
      for (int i = 0; i < Audio().SDL_GetNumAudioDrivers() && !subsystem_; ++i) {
        if (std::strcmp(Audio().SDL_GetAudioDriver(i), "disk") == 0) continue;
        Audio().SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, Audio().SDL_GetAudioDriver(i), SDL_HINT_OVERRIDE);
        subsystem_ = Audio().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      }
      Audio().SDL_ResetHint(SDL_HINT_AUDIODRIVER);
      if (!subsystem_) throw EAudioDevice("SDL2: SDL_InitSubSystem: " + failures);
    } else {
      subsystem_ = true;
    }
    try {
      std::vector<std::string> tried;
      auto openWithCurrentDriver = [&]() {
        const char* current = Audio().SDL_GetCurrentAudioDriver();
        if (current == nullptr) return false;
        tried.emplace_back(current);
        device_ = Audio().SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ != 0) return true;
        failures += std::string(failures.empty() ? "" : "; ") + current + ": " + Audio().SDL_GetError();
        return false;
      };
      // The fall-back order: SDL's own, without "disk" (it writes a file in
      // the working folder and is only for whoever asks for it by name), and
      // "dummy" last.
      std::vector<std::string> fallbacks;
      for (int i = 0; i < Audio().SDL_GetNumAudioDrivers(); ++i) {
        const std::string driver = Audio().SDL_GetAudioDriver(i);
        if (driver != "disk" && driver != "dummy") fallbacks.push_back(driver);
      }
      fallbacks.emplace_back("dummy");
      bool opened = openWithCurrentDriver();
      // Switching drivers would close every device of the current one: only
      // when no other output of this process is open.
      if (OpenDevices() > 0) fallbacks.clear();
      for (std::size_t i = 0; !opened && i < fallbacks.size(); ++i) {
        const std::string& driver = fallbacks[i];
        if (std::find(tried.begin(), tried.end(), driver) != tried.end()) continue;
        // SDL_AudioInit shuts the current driver down and brings this one
        // up under the subsystem reference taken above.
        if (Audio().SDL_AudioInit(driver.c_str()) != 0) {
          tried.push_back(driver);
          failures += "; " + driver + ": " + Audio().SDL_GetError();
          continue;
        }
        opened = openWithCurrentDriver();
      }
      if (!opened) throw EAudioDevice("SDL2: no audio driver opened a device (" + failures + ")");
      driver_ = Audio().SDL_GetCurrentAudioDriver();
      ++OpenDevices();
    } catch (...) {
      Audio().SDL_QuitSubSystem(SDL_INIT_AUDIO);
      throw;
    }
  }

  ~AudioDeviceSDL() override {
    // SDL_CloseAudioDevice waits for a running callback and calls no more.
    std::lock_guard<std::mutex> guard(OpenDevicesMutex());
    Audio().SDL_CloseAudioDevice(device_);
    Audio().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    --OpenDevices();
  }

  AudioBackend Backend() const override { return AudioBackend::SDL2; }
  std::string Name() const override { return "SDL2 " + driver_; }

  void Start() override { Audio().SDL_PauseAudioDevice(device_, 0); }

  void Pump(std::int32_t timeoutMs) override { std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs)); }

 private:
  static std::mutex& OpenDevicesMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Devices of this process open on the current driver (under the mutex).
  static int& OpenDevices() {
    static int count = 0;
    return count;
  }

  static void SDLCALL Callback(void* userData, Uint8* stream, int length) {
    auto* self = static_cast<AudioDeviceSDL*>(userData);
    const std::int32_t bytesPerFrame = self->format_.BytesPerFrame();
    const std::int32_t frames = length / bytesPerFrame;
    self->renderer_.RenderAudio(stream, frames, nullptr);
    // A length that is not a whole number of frames (never asked for) keeps
    // its tail silent rather than stale.
    const std::int32_t tail = length - frames * bytesPerFrame;
    if (tail > 0) std::memset(stream + frames * bytesPerFrame, 0, static_cast<std::size_t>(tail));
  }

  AudioFormat format_;
  IAudioRenderer& renderer_;
  bool subsystem_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::string driver_;
};

}  // namespace

std::unique_ptr<AudioDevice> OpenAudioDeviceSDL(const AudioFormat& format, IAudioRenderer& renderer) {
  return std::make_unique<AudioDeviceSDL>(format, renderer);
}

}  // namespace gd::platform
