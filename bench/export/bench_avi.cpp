// AVI writing speed at 1280x720: TVexaAVIWriter per codec (frames from
// memory into a file, audio slices included) against ffmpeg writing the same
// frames from a pipe (`-f rawvideo -pix_fmt rgba ... -c:v rawvideo|mjpeg
// -q:v 2 -f avi`), timed in the same run; then the command line's whole
// export (`glimmerdock-tool export-video` of the example demo at 1280x720,
// headless llvmpipe rendering included). Prints frames per second and the
// ratio of ffmpeg's fps to ours (above 1: ours is slower).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/VexaAVIWriter.h"
#include "platform/FileStream.h"

namespace {

// Measures how fast frames already in memory become a finished AVI file, codec by codec. Frames
// prepares 8 pictures before any clock starts, and both OursFPS and FFmpegFPS cycle through them
// to write 120 frames, so each side gets identical input. Both time from opening the output to
// completing it, and FFmpegFPS returns 0 when ffmpeg can't be run or fails. All output goes to a
// per-process temporary directory that main removes at the end.
constexpr int kW = 1280, kH = 720, kFrames = 120;

std::vector<std::vector<std::uint8_t>> Frames() {
  // Each frame takes 1280 * 720 * 4 = 3686400 bytes, so 8 of them keep memory near 30 MB; frame n
  // of the video is picture n % 8.
  std::vector<std::vector<std::uint8_t>> frames(8);
  std::uint32_t seed = 3;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    auto& p = frames[f];
    p.resize(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Unsigned overflow wraps, and the fixed start value gives the same noise on every run.
        // The seed carries on across frames, so their noise differs.
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t* q = &p[(static_cast<std::size_t>(y) * kW + x) * 4];
        // The sine keeps this between 28 and 228, within a byte, and the pattern shifts by 9
        // pixels from one frame to the next.
        q[0] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + 9.0 * f) / 31.0));
        q[1] = static_cast<std::uint8_t>((x / 40 + y / 40 + f) % 2 ? 200 : 40);
        // A vertical ramp plus noise of 0 to 7, wrapped to a byte: on row 719, 254 + 7 = 261
        // becomes 5.
        q[2] = static_cast<std::uint8_t>((y * 255 / kH + (seed >> 29)) & 255);
        q[3] = 255;
      }
    }
  }
  return frames;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double OursFPS(int codec, bool turbo, const std::vector<std::vector<std::uint8_t>>& frames, const std::string& path) {
  gd::TVexaAVIWriterSettings s;
  s.Codec = codec;
  s.Width = kW;
  s.Height = kH;
  s.AudioRate = 44100;
  s.AudioChannels = 2;
  s.AudioBits = 16;
  s.UseTurboJPEG = turbo;
  // One video frame's worth of silence: 44100 / 60 = 735 samples, times 2 channels of 2 bytes, or
  // 2940 bytes.
  std::vector<std::uint8_t> frame(frames[0].size()), slice(735 * 4, 0);
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block destroys the writer and then the file before the clock is read, so closing
    // the file is included in the time.
    gd::platform::FileStream file(path, gd::platform::FileStream::Mode::Create);
    gd::TVexaAVIWriter writer(file, s);
    for (int n = 0; n < kFrames; ++n) {
      frame = frames[static_cast<std::size_t>(n) % frames.size()];  // the writer may change it in place
      writer.AddVideoFrame(frame.data(), kW, kH, static_cast<std::uint32_t>(n));
      writer.AddAudio(slice.data(), static_cast<std::uint32_t>(slice.size()), static_cast<std::uint32_t>(n));
    }
    writer.Finish();
  }
  return kFrames / Seconds(start);
}

// The time includes starting the ffmpeg process, and unlike OursFPS no audio is sent.
double FFmpegFPS(const char* codec, const std::vector<std::vector<std::uint8_t>>& frames, const std::string& path) {
  const std::string command = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 1280x720 -r 60 -i - -c:v ") +
                              codec + " -q:v 2 -f avi " + path;
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(command.c_str(), "w");
  if (p == nullptr) return 0;
  for (int n = 0; n < kFrames; ++n) {
    const auto& f = frames[static_cast<std::size_t>(n) % frames.size()];
    if (std::fwrite(f.data(), 1, f.size(), p) != f.size()) break;
  }
  // pclose waits for ffmpeg to exit, so the remaining encoding and writing is counted; a failed
  // exit discards the result.
  if (pclose(p) != 0) return 0;
  return kFrames / Seconds(start);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("bench_avi." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto frames = Frames();
  struct Case {
    const char* name;
    int codec;
    bool turbo;
    const char* ffmpeg;
  };
  // A null last field means no ffmpeg run, so only our speed is printed. Both MJPG cases are set
  // against the same ffmpeg encoder.
  const Case cases[] = {{"RGB2", gd::acRGB2, false, "rawvideo"},
                        {"I420", gd::acI420, false, nullptr},
                        {"MJPG TurboJPEG", gd::acMJPG, true, "mjpeg"},
                        {"MJPG built-in", gd::acMJPG, false, "mjpeg"}};
  for (const Case& c : cases) {
    const double ours = OursFPS(c.codec, c.turbo, frames, (dir / "ours.avi").string());
    if (c.ffmpeg == nullptr) {
      std::printf("%-16s ours %7.1f fps\n", c.name, ours);
      continue;
    }
    const double theirs = FFmpegFPS(c.ffmpeg, frames, (dir / "ffmpeg.avi").string());
    // When ffmpeg failed, theirs is 0 and the ratio prints as 0.00.
    std::printf("%-16s ours %7.1f fps  ffmpeg -c:v %-8s %7.1f fps  ratio %.2f\n", c.name, ours, c.ffmpeg, theirs,
                ours > 0 ? theirs / ours : 0.0);
  }
#ifdef GD_SOURCE_DIR
  // The tool is looked for in the directory of this executable, with links resolved, so the
  // working directory doesn't matter.
  const std::string tool = (std::filesystem::canonical("/proc/self/exe").parent_path() / "glimmerdock-tool").string();
  const std::string out = (dir / "export.avi").string();
  const auto start = std::chrono::steady_clock::now();
  const std::string command = tool + " export-video " GD_SOURCE_DIR "/examples/glimmer/glimmer.vlq " + out +
                              " --codec mjpeg --size 1280x720 --max-seconds 2 > /dev/null";
  if (std::system(command.c_str()) == 0) {
    // The 121 is a fixed count and isn't read back from the file, so it has to be changed together
    // with --max-seconds.
    std::printf("export-video glimmer 1280x720 MJPEG: %.1f fps end to end (121 frames, rendering included)\n",
                121 / Seconds(start));
  }
#endif
  std::filesystem::remove_all(dir);
  return 0;
}
