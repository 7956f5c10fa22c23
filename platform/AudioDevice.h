// Audio output devices: one small interface over the back ends the audio
// output tries in order (ALSA, PortAudio, SDL2). A device is opened with a
// renderer that it asks for PCM frames; "pull" back ends (PortAudio, SDL2)
// call it on their own thread, the "push" back end (ALSA) calls it from
// Pump on the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace gd::platform {

class EAudioDevice : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AudioBackend { ALSA, PortAudio, SDL2 };

struct AudioFormat {
  std::int32_t sampleRate = 44100;
  std::int32_t channels = 2;
  // 8 unsigned, 16 and 24 signed little-endian (24 packed in 3 bytes),
  // 32 and 64 IEEE float; what a back end cannot take makes it fail to open.
  std::int32_t bitsPerSample = 16;
  std::int32_t framesPerBuffer = 4096;

  std::int32_t BytesPerFrame() const { return (bitsPerSample * channels + 7) / 8; }
};

// The stream clock a back end reports with a buffer, in seconds: when the
// callback was invoked and when the buffer's first frame will be heard.
// Either may be 0 when the host does not know it.
struct AudioBufferTime {
  double current = 0;
  double outputDac = 0;
};

class IAudioRenderer {
 public:
  // Writes `frames` interleaved frames at `buffer` (the whole buffer: what it
  // leaves untouched plays as whatever was there). Runs on the back end's
  // thread; must not throw. `time` is null when the back end has no clock.
  virtual void RenderAudio(void* buffer, std::int32_t frames, const AudioBufferTime* time) noexcept = 0;

 protected:
  ~IAudioRenderer() = default;
};

class AudioDevice {
 public:
  AudioDevice() = default;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  // Stops and closes the device; once it returns the renderer is never
  // called again.
  virtual ~AudioDevice() = default;

  virtual AudioBackend Backend() const = 0;
  // Back end and, where it has one, the driver or device: "ALSA default",
  // "PortAudio", "SDL2 disk".
  virtual std::string Name() const = 0;

  // Begins delivery (pull back ends start calling the renderer).
  virtual void Start() = 0;
  // Keeps a push device fed: waits at most `timeoutMs` for room and renders
  // into all the room there is. Pull devices just sleep for `timeoutMs`.
  virtual void Pump(std::int32_t timeoutMs) = 0;
  // Drops the audio queued in the device, so the next rendered frame is the
  // next one heard, and restarts PlayedFrames at 0. Safe to call from any
  // thread, also while Pump runs.
  virtual void Reset() {}
  // Frames heard since the device started or since the last Reset, when the
  // device can tell.
  virtual std::optional<std::int64_t> PlayedFrames() { return std::nullopt; }
  // The back end's stream clock in seconds, when it has one.
  virtual std::optional<double> StreamTime() { return std::nullopt; }
  // The output latency the back end reports, in seconds (0: unknown).
  virtual double OutputLatency() const { return 0; }
};

// Each opens its back end's default output or throws EAudioDevice saying
// why. `renderer` must outlive the device.
// ALSA: the "default" PCM (ALSA_CONFIG_PATH and ~/.asoundrc apply).
std::unique_ptr<AudioDevice> OpenAudioDeviceALSA(const AudioFormat& format, IAudioRenderer& renderer);
// PortAudio: "libportaudio.so.2" loaded at run time; its default output.
std::unique_ptr<AudioDevice> OpenAudioDevicePortAudio(const AudioFormat& format, IAudioRenderer& renderer);
// SDL2: the default audio driver (SDL_AUDIODRIVER applies) and, when it
// cannot open a device, each further driver SDL knows, so that "dummy" is
// reached.
std::unique_ptr<AudioDevice> OpenAudioDeviceSDL(const AudioFormat& format, IAudioRenderer& renderer);

// alsa-lib prints its own diagnostics to stderr (also when PortAudio probes
// it); the back ends report through their exceptions instead.
void QuietALSADiagnostics();

}  // namespace gd::platform
