#include "export/ExportChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/Files.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "runtime/ShaderProgramBuild.h"

namespace gd {

namespace {

namespace fs = std::filesystem;

fs::path InputFolder(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The music files the project loader looks for, in its order.
std::vector<fs::path> MusicCandidates(const fs::path& projectFile) {
  const TProjectMusicPaths paths = ProjectMusicPaths(InputFolder(projectFile), projectFile.filename().string());
  return {paths.Wave, paths.Ogg};
}

bool InputExists(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

}  // namespace

std::vector<fs::path> ProjectInputFiles(const fs::path& projectFile) {
  std::vector<fs::path> files;
  if (projectFile.empty()) return files;
  files.push_back(projectFile);
  const std::string stem = projectFile.stem().string();
  for (const fs::path& music : MusicCandidates(projectFile)) files.push_back(music);
  files.push_back(ProjectMusicPaths(InputFolder(projectFile), projectFile.filename().string()).Module);
  // Side files: "<stem>_fbo3.bin", "<stem>_fbo3_video.bin", "<stem>_ssbo2.bin",
  // "<stem>_gltfscene2.bin" as the project writer names them.
  std::error_code error;
  for (fs::directory_iterator it(InputFolder(projectFile), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > stem.size() + 5 && name.starts_with(stem + "_") && name.ends_with(".bin"))
      files.push_back(it->path());
  }
  std::erase_if(files, [](const fs::path& f) { return !InputExists(f); });
  return files;
}

namespace {

// True when `name` is one the project reader looks for beside the project
// file: its song and module, or a side file "<stem>_*.bin".
bool IsProjectFileName(const fs::path& projectFile, const std::string& name) {
  const TProjectMusicPaths music = ProjectMusicPaths(".", projectFile.filename().string());
  if (name == music.Wave.filename() || name == music.Ogg.filename() || name == music.Module.filename()) return true;
  const std::string stem = projectFile.stem().string();
  return name.size() > stem.size() + 5 && name.starts_with(stem + "_") && name.ends_with(".bin");
}

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

void CheckExportTarget(const fs::path& named, const fs::path& projectFile) {
  // Through its links, never over a device, a FIFO or a read-only file.
  fs::path target;
  try {
    target = platform::ResolveOutputFile(named).Path;
  } catch (const platform::EOutputRefused& e) {
    throw EExportRefused(e.what());
  }
  for (const fs::path& input : ProjectInputFiles(projectFile)) {
    if (!SameFile(input, target)) continue;
    if (input == projectFile)
      throw EExportRefused("refusing to write " + named.string() + ": it is the project file " + input.string());
    throw EExportRefused("refusing to write " + named.string() + ": it is " + input.string() +
                         ", a file the project reads");
  }
  // A new file under a name the reader looks for would become the
  // project's song, module or picture the next time it is opened.
  if (projectFile.empty() || !SameFile(InputFolder(target), InputFolder(projectFile))) return;
  const std::string name = target.filename().string();
  if (IsProjectFileName(projectFile, name))
    throw EExportRefused("refusing to write " + named.string() + ": the project " + projectFile.string() +
                         " would read it as its own " +
                         (name.ends_with(".bin") ? "side file" : name.ends_with(".kxm") ? "tracker module" : "song"));
}

namespace {

// Why a project has no song, from its files alone.
std::string NoMusicMessage(const fs::path& projectFile) {
  if (projectFile.empty()) return "no music: the project has no music file";
  if (Project.SongDeclaredAbsent) return "no music: the project was saved without a song";
  const std::vector<fs::path> candidates = MusicCandidates(projectFile);
  for (const fs::path& music : candidates)
    if (InputExists(music)) return "no music: " + music.string() + " does not decode";
  return "no music: " + candidates[1].string() + " (or " + candidates[0].filename().string() + ") is missing";
}

}  // namespace

std::string MissingMusicMessage(const fs::path& projectFile) {
  if (!Project.WaveSampleValues.empty() || (Project.OggData && !Project.OggData->empty())) return "";
  return NoMusicMessage(projectFile);
}

void RequireMusicForExecutable(const fs::path& projectFile) {
  const std::string missing = MissingMusicMessage(projectFile);
  if (!missing.empty())
    throw EExportRefused(missing + "; a demo plays until one second after its music ends, so nothing was written");
}

std::vector<std::string> CSourceExportOmissions() {
  std::vector<std::string> warnings;
  const auto named = [](const char* kind, std::uint16_t id, const std::string& name) {
    return std::string(kind) + " " + std::to_string(id) + (name.empty() ? "" : " \"" + name + "\"");
  };
  for (const TGLTFScene& scene : Project.GLTFScenes)
    warnings.push_back(named("glTF scene", scene.ID, scene.Name) + " is left out: the intro draws no glTF scenes");
  for (const TFBO& fbo : Project.FBOs)
    if (!fbo.VideoData.empty())
      warnings.push_back(named("FBO", fbo.ID, fbo.Name) +
                         ": its video is left out: the intro plays no videos (the FBO keeps its picture)");
  if (MusicModuleStream && !MusicModuleStream->empty())
    warnings.push_back(
        "the tracker module is not played as a module: the intro plays the decoded song's samples");
  return warnings;
}

std::vector<std::string> CSourceExportWarnings(const TCSourceExportResult& result, const fs::path& projectFile) {
  std::vector<std::string> warnings = result.Omissions;
  if (result.SoundVariant == "none") warnings.push_back(NoMusicMessage(projectFile) + "; the intro is silent");
  for (std::string& warning : CheckShaderPrograms(result.Shaders)) warnings.push_back(std::move(warning));
  return warnings;
}

}  // namespace gd
