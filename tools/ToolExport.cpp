// export-exe: a project file exported as a standalone demo executable.
// export-blob: an executable that carries a ZIP archive as its demo.
// unscramble: the ZIP archive back out of such an executable.
// export-c: a project file exported as C source with its data object.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "export/CSourceExport.h"
#include "export/ExportChecks.h"
#include "platform/ExecutableImage.h"
#include "platform/Files.h"
#include "platform/SignalCleanup.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/ShaderProgramBuild.h"
#include "runtime/UnitEXEExport.h"
#include "tools/ToolRegistry.h"

namespace {

// The shader check's warnings on stderr; the export is written all the same.
void PrintShaderWarnings(const char* command, const std::vector<gd::TShaderStageTexts>& shaders) {
  for (const std::string& warning : gd::CheckShaderPrograms(shaders)) {
    std::fprintf(stderr, "glimmerdock-tool %s: warning: %s\n", command, warning.c_str());
  }
}

// The glimmerdock executable next to this tool: what an export copies.
std::filesystem::path DefaultExportSource() {
  return gd::platform::ExecutablePath().parent_path() / "glimmerdock";
}

// Loads the project as the editor holds it before an export (the music
// file's bytes kept for "music.dat"), packs it and writes the demo with the
// project's preferred screen size.
int ExportExe(const gd::tool::Arguments& args) {
  const bool compress = args.Has("--compress-assets");
  const std::vector<std::string>& files = args.Words();
  gd::MusicDataStream = std::make_unique<gd::TMemoryStream>();
  gd::MusicModuleStream = std::make_unique<gd::TMemoryStream>();
  try {
    gd::CheckExportTarget(files[1], files[0], {DefaultExportSource()});
    gd::tool::LoadProjectWithWarnings("export-exe", files[0], false);
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> zip;
    std::vector<gd::TShaderStageTexts> shaders;
    {
      std::lock_guard lock(gd::ProjectLock);
      gd::RequireMusicForExecutable(files[0]);
      gd::ResetProjectRuntimeState();
      zip = gd::PackProjectArchive(compress);
      width = gd::Project.DefaultPresentWidth;
      height = gd::Project.DefaultPresentHeight;
      shaders = gd::PrepareProjectShaders();
    }
    const gd::platform::SignalCleanupScope signals;
    gd::ExportEXE(files[1], width, height, zip, DefaultExportSource());
    PrintShaderWarnings("export-exe", shaders);
  } catch (const gd::EExportEXE& e) {
    std::fprintf(stderr, "glimmerdock-tool export-exe: %s %s\n", e.what(), e.Detail().c_str());
    return 1;
  } catch (const gd::EExportRefused& e) {
    std::fprintf(stderr, "glimmerdock-tool export-exe: %s\n", e.what());
    return 1;
  } catch (...) {
    return gd::tool::ReportProjectError("export-exe", files[0]);
  }
  return 0;
}

int ExportBlob(const gd::tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  // The project's defaults.
  const auto width = std::int32_t(args.Int("--width", 0, gd::kDemoMaxPresentSize, 1280));
  const auto height = std::int32_t(args.Int("--height", 0, gd::kDemoMaxPresentSize, 720));
  std::filesystem::path source = args.Value("--source");
  // The demo is a copy of the glimmerdock executable next to this tool.
  if (source.empty()) source = DefaultExportSource();
  gd::CheckOutputFile(files[1], {.Files = {files[0], source}});
  const auto zip = gd::platform::ReadWholeFile(files[0]);
  // Any file would be carried, and the demo would only fail when started.
  try {
    gd::CheckDemoArchive(zip);
  } catch (const gd::EDemoData& e) {
    std::fprintf(stderr,
                 "glimmerdock-tool export-blob: %s %s: the player needs a project archive; nothing was written\n",
                 files[0].c_str(), e.what());
    return 1;
  }
  try {
    gd::ExportEXE(files[1], width, height, zip, source);
  } catch (const gd::EExportEXE& e) {
    std::fprintf(stderr, "glimmerdock-tool export-blob: %s %s\n", e.what(), e.Detail().c_str());
    return 1;
  }
  return 0;
}

int Unscramble(const gd::tool::Arguments& args) {
  const std::filesystem::path in = args[0];
  gd::CheckOutputFile(args[1], {.Files = {in}});
  const auto section = gd::platform::FindElfSection(in, gd::kDemoSectionName);
  if (!section) {
    std::fprintf(stderr, "glimmerdock-tool unscramble: %s has no %s section\n", in.c_str(),
                 gd::kDemoSectionName);
    return 1;
  }
  const auto image = gd::platform::ReadWholeFile(in);
  if (section->offset > image.size() || section->size > image.size() - section->offset) {
    std::fprintf(stderr, "glimmerdock-tool unscramble: %s changed while it was read\n", in.c_str());
    return 1;
  }
  std::vector<std::uint8_t> blob(image.begin() + static_cast<std::ptrdiff_t>(section->offset),
                                 image.begin() + static_cast<std::ptrdiff_t>(section->offset + section->size));
  gd::ScrambleDemoData(blob.data(), static_cast<std::int64_t>(blob.size()), true);
  if (blob.size() < gd::kDemoBlobHeaderSize) {
    std::fprintf(stderr, "glimmerdock-tool unscramble: the section is too short for a demo\n");
    return 1;
  }
  const auto word = [&](std::size_t at) {
    return static_cast<std::int32_t>(blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 |
                                     static_cast<std::uint32_t>(blob[at + 3]) << 24);
  };
  std::printf("width %d\nheight %d\n", word(0), word(4));
  gd::platform::WriteWholeFile(args[1], blob.data() + gd::kDemoBlobHeaderSize,
                               blob.size() - gd::kDemoBlobHeaderSize);
  return 0;
}

// Loads the project like export-exe and writes OUT.c with the side files
// (data.asm, data.o, the blobs, build.sh) next to it; --m32 for a 32-bit
// data object and build.
int ExportC(const gd::tool::Arguments& args) {
  const bool elf32 = args.Has("--m32");
  const std::vector<std::string>& files = args.Words();
  const std::filesystem::path out = std::filesystem::absolute(files[1]);
  gd::MusicDataStream = std::make_unique<gd::TMemoryStream>();
  gd::MusicModuleStream = std::make_unique<gd::TMemoryStream>();
  try {
    gd::CheckExportTarget(out, files[0]);
  } catch (const gd::EExportRefused& e) {
    std::fprintf(stderr, "glimmerdock-tool export-c: %s\n", e.what());
    return 1;
  }
  try {
    gd::tool::LoadProjectWithWarnings("export-c", files[0], false);
  } catch (...) {
    return gd::tool::ReportProjectError("export-c", files[0]);
  }
  try {
    std::vector<std::string> lines;
    gd::TCSourceExportResult result;
    {
      std::lock_guard lock(gd::ProjectLock);
      gd::ResetProjectRuntimeState();
      const gd::platform::SignalCleanupScope signals;
      result = gd::ExportProjectAsCSource(out.parent_path(), out.filename().string(), lines, {}, elf32, files[0]);
    }
    for (const std::string& warning : gd::CSourceExportWarnings(result, files[0]))
      std::fprintf(stderr, "glimmerdock-tool export-c: warning: %s\n", warning.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock-tool export-c: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("export-c",
                "[--m32] PROJECT.vlq OUT.c  (C source of the intro player; data.asm, data.o, the blobs and build.sh "
                "beside it)",
                ExportC);
GD_TOOL_COMMAND("export-exe", "PROJECT.vlq OUT [--compress-assets]", ExportExe);
GD_TOOL_COMMAND("export-blob", "IN.zip OUT [--width W] [--height H] [--source EXE]", ExportBlob);
GD_TOOL_COMMAND("unscramble", "IN_EXE OUT.zip", Unscramble);
