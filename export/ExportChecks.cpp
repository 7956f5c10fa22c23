/*
 * Decides whether an export may go ahead and words what the user is told about it.
 * CheckExportTarget guards the output path, and RequireMusicForExecutable refuses an executable
 * without a song. The two CSource functions gather warnings, which never stop an export. The song
 * and omission checks read the global Project, so it must still hold the project being exported
 * when they run.
 */
#include "export/ExportChecks.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>

#include "platform/Files.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "runtime/ShaderProgramBuild.h"

namespace gd {

namespace {

namespace fs = std::filesystem;

// A bare file name has an empty parent path, so "intro.prj" gives "." and the music is looked for
// in the current folder.
fs::path InputFolder(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The music files the project loader looks for, in its order: beside the
// file the project text is in, under that file's name (a project opened
// through a link of another name has its target's song).
std::vector<fs::path> MusicCandidates(const fs::path& projectFile) {
  fs::path end = projectFile;
  try {
    end = platform::FollowLinks(projectFile);
  } catch (const std::exception&) {
    // Links that loop or cannot be read: named as given.
  }
  const TProjectMusicPaths paths = ProjectMusicPaths(InputFolder(end), end.filename().string());
  // NoMusicMessage relies on this order: index 0 is the wave file, index 1 the Ogg file.
  return {paths.Wave, paths.Ogg};
}

// The error_code overload makes an unreadable path count as absent instead of throwing; a folder
// of that name does not count either.
bool InputExists(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

}  // namespace

void CheckExportTarget(const fs::path& named, const fs::path& projectFile, const std::vector<fs::path>& inputs) {
  try {
    // Only EOutputRefused is turned into the export's own exception type, with its text kept;
    // other exceptions pass through unchanged.
    CheckOutputFile(named, TCommandInputs{.Project = projectFile, .Files = inputs});
  } catch (const platform::EOutputRefused& e) {
    throw EExportRefused(e.what());
  }
}

namespace {

// Why a project has no song, from its files alone.
std::string NoMusicMessage(const fs::path& projectFile) {
  if (projectFile.empty()) return "no music: the project has no music file";
  // The order matters: a song left out on purpose or a recorded load failure explains more than
  // the state of the files, which is looked at last.
  if (Project.SongDeclaredAbsent) return "no music: the project was saved without a song";
  if (!Project.SongFailure.empty()) return "no music: " + Project.SongFailure;
  const std::vector<fs::path> candidates = MusicCandidates(projectFile);
  for (const fs::path& music : candidates)
    if (InputExists(music)) return "no music: " + music.string() + " does not decode";
  return "no music: " + candidates[1].string() + " (or " + candidates[0].filename().string() + ") is missing";
}

}  // namespace

std::string MissingMusicMessage(const fs::path& projectFile) {
  // Either decoded samples or non-empty Ogg data is enough to count as having a song.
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
  // Builds labels such as: FBO 3 "Title", or just FBO 3 when the element has no name.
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
  if (!result.SoundNote.empty()) warnings.push_back(result.SoundNote);
  if (result.SoundVariant == "none") warnings.push_back(NoMusicMessage(projectFile) + "; the intro is silent");
  // Reuses the result's shader check if it has already run, so the programs are not built a second
  // time.
  const std::vector<std::string> shaderWarnings =
      result.ShadersChecked ? result.ShaderWarnings : CheckShaderPrograms(result.Shaders);
  warnings.insert(warnings.end(), shaderWarnings.begin(), shaderWarnings.end());
  return warnings;
}

}  // namespace gd
