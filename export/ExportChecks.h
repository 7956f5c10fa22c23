// What every export checks before it writes, shared by the tool's export
// commands and the editor's export menu so both refuse and warn alike:
// - a target that is the project file or a file the project reads (an
//   export must never destroy what it exports): the one output check of
//   project/OutputChecks.h;
// - a project whose song is missing (the video and the C intro are silent,
//   an executable would end one second after its start);
// - what the C intro leaves out of a project (it has no glTF renderer, no
//   video decoder and no tracker engine).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/CSourceExport.h"

namespace gd {

// An export refused before anything was written; what() says why and names
// the file.
class EExportRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EExportRefused when target may not be written: CheckOutputFile
// (project/OutputChecks.h) with the project as the export's input, so an
// export never writes over the project file, a file the project reads or a
// name its reader looks for beside it, nor over one of `inputs` (the
// executable a demo is copied from). An empty projectFile (a project never
// saved) reads no files.
void CheckExportTarget(const std::filesystem::path& target, const std::filesystem::path& projectFile,
                       const std::vector<std::filesystem::path>& inputs = {});

// "" when the open project has its song (the caller holds ProjectLock);
// otherwise what is wrong, naming the music file: "no music: P.ogg (or
// P.wav) is missing" or "no music: P.ogg does not decode: WHY".
std::string MissingMusicMessage(const std::filesystem::path& projectFile);

// Throws EExportRefused when the open project has no song: the exported
// player plays until one second after the song's end, so without one it
// would end after a second. Caller holds ProjectLock.
void RequireMusicForExecutable(const std::filesystem::path& projectFile);

// One warning for each element of the open project that the C intro leaves
// out: every glTF scene, every FBO's video, and a tracker module (the intro
// plays the decoded song's samples). Caller holds ProjectLock;
// ExportProjectAsCSource puts them into its result.
std::vector<std::string> CSourceExportOmissions();

// Every warning of a finished C export, in this order: what the intro leaves
// out, an Ogg Vorbis song carried as PCM and why (SoundNote), a missing song
// (naming its file: the intro is silent), then the shader check's
// (CheckShaderPrograms). The tool prints them, the editor shows them.
std::vector<std::string> CSourceExportWarnings(const TCSourceExportResult& result,
                                               const std::filesystem::path& projectFile);

}  // namespace gd
