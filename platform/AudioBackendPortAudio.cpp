// PortAudio output, loaded at run time: the player must start on machines
// without the library. The few types and prototypes used are declared here
// from PortAudio's published C API (portaudio.h, API version 19).
#include <chrono>
#include <thread>

#include "platform/AudioDevice.h"
#include "platform/SharedLibrary.h"

namespace gd::platform {

namespace {

using PaError = int;
using PaSampleFormat = unsigned long;
using PaTime = double;
using PaStream = void;

constexpr PaError paNoError = 0;
constexpr PaSampleFormat paFloat32 = 0x00000001;
constexpr PaSampleFormat paInt24 = 0x00000004;
constexpr PaSampleFormat paInt16 = 0x00000008;
constexpr PaSampleFormat paUInt8 = 0x00000020;
constexpr int paContinue = 0;

struct PaStreamCallbackTimeInfo {
  PaTime inputBufferAdcTime;
  PaTime currentTime;
  PaTime outputBufferDacTime;
};

struct PaStreamInfo {
  int structVersion;
  PaTime inputLatency;
  PaTime outputLatency;
  double sampleRate;
};

using PaStreamCallback = int(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags, void* userData);

struct PortAudioAPI {
  PaError (*Initialize)();
  PaError (*Terminate)();
  const char* (*GetErrorText)(PaError);
  PaError (*OpenDefaultStream)(PaStream** stream, int inputChannels, int outputChannels, PaSampleFormat format,
                               double sampleRate, unsigned long framesPerBuffer, PaStreamCallback* callback,
                               void* userData);
  PaError (*StartStream)(PaStream*);
  PaError (*StopStream)(PaStream*);
  PaError (*AbortStream)(PaStream*);
  PaError (*CloseStream)(PaStream*);
  const PaStreamInfo* (*GetStreamInfo)(PaStream*);
  PaTime (*GetStreamTime)(PaStream*);

  explicit PortAudioAPI(const SharedLibrary& lib) {
    Bind(lib, Initialize, "Pa_Initialize");
    Bind(lib, Terminate, "Pa_Terminate");
    Bind(lib, GetErrorText, "Pa_GetErrorText");
    Bind(lib, OpenDefaultStream, "Pa_OpenDefaultStream");
    Bind(lib, StartStream, "Pa_StartStream");
    Bind(lib, StopStream, "Pa_StopStream");
    Bind(lib, AbortStream, "Pa_AbortStream");
    Bind(lib, CloseStream, "Pa_CloseStream");
    Bind(lib, GetStreamInfo, "Pa_GetStreamInfo");
    Bind(lib, GetStreamTime, "Pa_GetStreamTime");
  }

  template <typename Fn>
  static void Bind(const SharedLibrary& lib, Fn& fn, const char* name) {
    fn = lib.Get<Fn>(name);
    if (fn == nullptr) throw EAudioDevice(std::string("PortAudio: missing entry point ") + name);
  }
};

bool FormatFor(std::int32_t bits, PaSampleFormat& format) {
  switch (bits) {
    case 8: format = paUInt8; return true;
    case 16: format = paInt16; return true;
    case 24: format = paInt24; return true;
    case 32: format = paFloat32; return true;
    default: return false;
  }
}

class AudioDevicePortAudio final : public AudioDevice {
 public:
  AudioDevicePortAudio(const AudioFormat& format, IAudioRenderer& renderer)
      : renderer_(renderer), library_(Load()), api_(library_) {
    PaSampleFormat sampleFormat;
    if (!FormatFor(format.bitsPerSample, sampleFormat) || format.channels < 1 || format.sampleRate < 1 ||
        format.framesPerBuffer < 1)
      throw EAudioDevice("PortAudio: unsupported sample format");
    // PortAudio probes ALSA on start-up.
    QuietALSADiagnostics();
    Check("Pa_Initialize", api_.Initialize());
    // From here on every failure balances Pa_Initialize, so that the
    // library is unloaded with no stream and no host thread left behind.
    PaError err = api_.OpenDefaultStream(&stream_, 0, format.channels, sampleFormat, format.sampleRate,
                                         static_cast<unsigned long>(format.framesPerBuffer), &Callback, this);
    if (err != paNoError || stream_ == nullptr) {
      stream_ = nullptr;
      api_.Terminate();
      Check("Pa_OpenDefaultStream", err != paNoError ? err : -1);
    }
    // Started at once, as a device that opens but cannot run must let the
    // next back end try; the renderer gives silence until playback begins.
    err = api_.StartStream(stream_);
    if (err != paNoError) {
      api_.CloseStream(stream_);
      api_.Terminate();
      Check("Pa_StartStream", err);
    }
    info_ = api_.GetStreamInfo(stream_);
  }

  ~AudioDevicePortAudio() override {
    if (api_.StopStream(stream_) != paNoError) api_.AbortStream(stream_);
    api_.CloseStream(stream_);
    api_.Terminate();
  }

  AudioBackend Backend() const override { return AudioBackend::PortAudio; }
  std::string Name() const override { return "PortAudio"; }

  void Start() override {}

  void Pump(std::int32_t timeoutMs) override { std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs)); }

  std::optional<double> StreamTime() override { return api_.GetStreamTime(stream_); }

  double OutputLatency() const override { return info_ != nullptr ? info_->outputLatency : 0.0; }

 private:
  // Once opened the library stays mapped for the life of the process: its
  // host APIs load further libraries (JACK's client among them) whose
  // threads and exit handlers must not outlive their code. Pa_Terminate
  // still balances every Pa_Initialize.
  static SharedLibrary Load() {
    SharedLibrary lib = SharedLibrary::TryOpen("libportaudio.so.2", true);
    if (!lib.IsOpen()) throw EAudioDevice("PortAudio: libportaudio.so.2 not found");
    return lib;
  }

  void Check(const char* call, PaError err) const {
    if (err == paNoError) return;
    const char* text = api_.GetErrorText(err);
    throw EAudioDevice(std::string("PortAudio: ") + call + ": " + (text != nullptr ? text : "error"));
  }

  static int Callback(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo* timeInfo,
                      unsigned long, void* userData) {
    auto* self = static_cast<AudioDevicePortAudio*>(userData);
    AudioBufferTime time;
    if (timeInfo != nullptr) {
      time.current = timeInfo->currentTime;
      time.outputDac = timeInfo->outputBufferDacTime;
    }
    self->renderer_.RenderAudio(output, static_cast<std::int32_t>(frameCount), timeInfo != nullptr ? &time : nullptr);
    return paContinue;
  }

  IAudioRenderer& renderer_;
  SharedLibrary library_;
  PortAudioAPI api_;
  PaStream* stream_ = nullptr;
  const PaStreamInfo* info_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> OpenAudioDevicePortAudio(const AudioFormat& format, IAudioRenderer& renderer) {
  return std::make_unique<AudioDevicePortAudio>(format, renderer);
}

}  // namespace gd::platform
