// Time from start to the first frame of a demo, step by step: unscrambling
// the blob, checking it, unzipping "project.xml", loading the project (with
// its payloads and music), building resources and shaders, the
// precalculation pass and the first frame, at 1920x1080 on a headless
// context. The player runs the same functions; only its window, dialog and
// loading bar are left out.
//
// usage: bench_player [PROJECT.vlq] [RUNS]   (default: the bundled example, 5 runs)
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/DemoData.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitStandalonePlayer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gd;
  const std::filesystem::path project =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(GD_SOURCE_DIR) / "examples" / "glimmer" / "glimmer.vlq";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  constexpr int kWidth = 1920, kHeight = 1080;

  // The demo blob as an export writes it (the song's file bytes travel in
  // the archive).
  MusicDataStream = std::make_unique<TMemoryStream>();
  MusicModuleStream = std::make_unique<TMemoryStream>();
  LoadProjectFromFile(project);
  const auto zip = PackProjectArchive(false);
  std::vector<std::uint8_t> scrambled =
      MakeDemoBlob(Project.DefaultPresentWidth, Project.DefaultPresentHeight, zip);
  ScrambleDemoData(scrambled.data(), static_cast<std::int64_t>(scrambled.size()), false);
  std::printf("demo %s: blob %zu bytes, %d runs at %dx%d\n", project.filename().c_str(), scrambled.size(), runs,
              kWidth, kHeight);

  platform::HeadlessGLContext context({.pbufferWidth = kWidth, .pbufferHeight = kHeight});
  std::printf("renderer: %s\n", context.Renderer().c_str());

  const char* names[] = {"unscramble",     "check blob",     "unzip project.xml", "load project",
                         "resources+shaders", "precalculation", "first frame",       "total"};
  std::vector<std::vector<double>> times(std::size(names));
  for (int run = 0; run < runs; ++run) {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
    CreateGLCore();
    GLCore->InitializeGL();
    GLCore->WindowWidth = kWidth;
    GLCore->WindowHeight = kHeight;
    GLCore->UpdateViewport();
    GLCore->CreateBuiltinResources();
    glFinish();

    std::vector<std::uint8_t> blob = scrambled;
    const auto start = Clock::now();
    auto t = Clock::now();
    ScrambleDemoData(blob.data(), static_cast<std::int64_t>(blob.size()), true);
    times[0].push_back(Since(t));
    t = Clock::now();
    const TDemoBlob demo = ReadDemoBlob(blob);
    times[1].push_back(Since(t));
    TDemoLoadTimings steps;
    LoadDemoArchive(demo.zip, &steps);
    times[2].push_back(steps.Unzip);
    times[3].push_back(steps.ProjectLoad);
    times[4].push_back(steps.Build);
    times[5].push_back(steps.Precalculation);
    t = Clock::now();
    UpdateSamplesPerTick();
    GLCore->Render(0.0, true);
    glFinish();
    times[6].push_back(Since(t));
    times[7].push_back(Since(start));
    if (!GLCore->ShaderErrorLog.empty()) std::fprintf(stderr, "%s\n", GLCore->ShaderErrorLog.c_str());

    GLCore->FreeBuiltinResources();
    GLCore->ReleaseGPUResources();
    FreeGLCore();
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::printf("%-18s %9.2f ms (median)\n", names[i], Median(times[i]) * 1000.0);
  }
  return 0;
}
