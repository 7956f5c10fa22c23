// C source export speed: ExportProjectAsCSource on the example demo and on
// the example with 64 MiB of FBO and SSBO contents, against liblzma's
// LZMA-alone encoder with the same settings (32 KiB dictionary, 32 fast
// bytes, BT4, normal mode) over the same blobs in the same run, compression
// being the dominant cost. Prints seconds and the ratio ours / liblzma
// (above 1: ours is slower). Then the stripped size of the example's intro
// (build.sh with gcc -Os -s, and with tcc) against the `export-exe` file of
// the same project.
#include <lzma.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "export/CSourceExport.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// liblzma's LZMA-alone encoder over data; returns the compressed size.
std::size_t PeerCompress(const std::vector<std::uint8_t>& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = 32768;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = 32;
  options.mf = LZMA_MF_BT4;
  options.depth = 0;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) return 0;
  std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) r = lzma_code(&s, LZMA_FINISH);
  const std::size_t size = out.size() - s.avail_out;
  lzma_end(&s);
  return r == LZMA_STREAM_END ? size : 0;
}

// Pseudo-random bytes with repeats: compressible, not trivially.
std::vector<std::uint8_t> Contents(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (seed >> 28) < 6 && i >= 64 ? v[i - 64 + (seed >> 26 & 7)] : static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

double TimeExport(const fs::path& folder, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> lines;
    std::lock_guard lock(gd::ProjectLock);
    gd::ExportProjectAsCSource(folder, "intro.c", lines);
  }
  return Seconds(start) / runs;
}

std::uintmax_t FileSize(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The example exported into folder, built with gcc and tcc, and the
// executable export of the same project: their sizes in bytes.
void CompareIntroSizes(const fs::path& folder) {
  const fs::path project = fs::path(GD_SOURCE_DIR) / "examples/glimmer/glimmer.vlq";
  const std::string tool = GD_TOOL_PATH;
  const std::string sizes = (folder / "sizes").string();
  fs::create_directories(sizes);
  const auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  if (!run("'" + tool + "' export-c '" + project.string() + "' '" + sizes + "/intro.c'") ||
      !run("'" + tool + "' export-exe '" + project.string() + "' '" + sizes + "/intro.exe'")) {
    std::printf("intro size: export failed\n");
    return;
  }
  const std::uintmax_t exe = FileSize(fs::path(sizes) / "intro.exe");
  for (const char* cc : {"gcc", "tcc"}) {
    if (!run("sh '" + sizes + "/build.sh' " + cc)) {
      std::printf("intro size (%s): build failed\n", cc);
      continue;
    }
    run(std::string("strip '") + sizes + "/intro'");
    const std::uintmax_t intro = FileSize(fs::path(sizes) / "intro");
    std::printf("example intro built by %s, stripped: %ju bytes; export-exe: %ju bytes; ratio intro/export-exe %.3f\n",
                cc, intro, exe, exe ? static_cast<double>(intro) / static_cast<double>(exe) : 0.0);
  }
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("bench_cexport_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  gd::LoadProjectFromFile(fs::path(GD_SOURCE_DIR) / "examples/glimmer/glimmer.vlq");
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::ResetProjectRuntimeState();
  }
  const double example = TimeExport(folder, 5);
  std::printf("example: ExportProjectAsCSource %.4f s\n", example);
  CompareIntroSizes(folder);

  std::vector<std::uint8_t> fboData = Contents(48u << 20, 1), ssboData = Contents(16u << 20, 2);
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::Project.FBOs.at(0).Data = fboData;
    gd::Project.SSBOs.at(0).Data = ssboData;
  }
  const double ours = TimeExport(folder, 1);
  const auto start = std::chrono::steady_clock::now();
  const std::size_t peerSize = PeerCompress(fboData) + PeerCompress(ssboData);
  const double peer = Seconds(start);
  std::printf("64 MiB of FBO/SSBO contents: ExportProjectAsCSource %.3f s, liblzma alone encoder %.3f s "
              "(%zu bytes), ratio ours/liblzma %.3f\n",
              ours, peer, peerSize, ours / peer);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
