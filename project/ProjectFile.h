// Project files: the JSON document (".vlq") that holds a project, its side
// files, and the ZIP form in which an exported demo carries it.
//
// The document is an object with the members "properties", "httpserver",
// "music", "fbos", "ssbos", "gltfscenes", "shaders", "scenes", "patterns",
// "tracks" and "nonreplacelist", written in that order with CR LF line
// breaks and two-space indentation. Binary payloads of FBOs, SSBOs and glTF
// scenes travel inline (Base64 of an LZMA stream), as side files next to the
// project ("<stem>_fbo3.bin", "<stem>_fbo3_video.bin", "<stem>_ssbo3.bin",
// "<stem>_gltfscene3.bin") or as entries of the archive CurrentZIP.
//
// Loading is all or nothing for the project record: the whole document and
// every payload are read and checked before the open project is cleared and
// replaced (or, when combining, extended). A file that fails to load leaves
// the open project exactly as it was, Modified flag included.
//
// Callers hold ProjectLock (the file forms take it themselves) and run
// RebuildIDMaps (or ResetProjectRuntimeState) after a load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReadError.h"

namespace gd {

class Stream;

inline constexpr const char* kProjectLoadError = "Fatal error at loading project";
inline constexpr const char* kProjectSaveError = "Fatal error at saving project";

// The extension of project files; saving under another one is refused.
inline constexpr std::string_view kProjectFileExtension = ".vlq";

// The default present size a project file keeps (the reader clamps to it).
inline constexpr std::int32_t kMinPresentSize = 16;
inline constexpr std::int32_t kMaxPresentSize = 16384;

// A project that cannot be read or written. what() is the fixed message
// (kProjectLoadError or kProjectSaveError); Detail() says what was wrong.
class EProjectFileError : public EReadError {
 public:
  EProjectFileError(const char* message, std::string detail)
      : EReadError(message), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// What a load found besides the document. Music and module that are present
// but do not decode are not errors: the project opens without them (and
// keeps their bytes, so that a save or an archive carries them on).
struct TProjectLoadResult {
  bool MusicFound = false;
  bool MusicLoaded = false;
  // The song file read (its path, or its entry in the archive) and, when it
  // does not decode, why ("the song P.wav does not decode: ..." is shown
  // by every caller: MusicLoadWarning).
  std::string MusicFile;
  std::string MusicFailure;
  bool ModuleFound = false;
  bool ModuleLoaded = false;
  // One line per side file the document names and that is found neither
  // beside it nor inline ("FBO 3 data: dir/P_fbo3.bin is missing"): the
  // element opens empty. Not an error, but every caller shows them.
  std::vector<std::string> MissingSideFiles;
};

// "" when the song decoded or none was found; otherwise "the song FILE does
// not decode: WHY; the project has no music (a save or an archive keeps the
// file)", the line every command that reads a project shows.
std::string MusicLoadWarning(const TProjectLoadResult& result);

// Reads the project text from the stream (from its position to its end).
// folder holds side files, music and module (empty: the current directory;
// with CurrentZIP set, entries of that archive are used instead); baseName
// is the project file's name, with or without extension. Outside combine
// mode the project is replaced and the music ("<base>.wav", else
// "<base>.ogg"; in an archive "music.dat" first) and tracker module
// ("<base>.kxm"; "music.kxm") are loaded. In combine mode the file's
// elements, patterns and tracks are appended, clashing identifiers moved to
// the lowest free ones (ShaderIDRemap and the other remap tables say
// where), and the open project keeps its settings, music and module.
// Raises EProjectFileError (kProjectLoadError), ETarvoJSONSyntaxError,
// the platform's file errors, EdkArchiveZIP, and EDemoAbort from the
// player's progress hook; in every case the project is unchanged.
TProjectLoadResult LoadProjectFromStream(Stream& stream, std::string_view folder, std::string_view baseName,
                                         bool combine);

// Loads a project file; side files, music and module are looked up next to
// it, under its own name, in combine mode too. Opened through a symbolic
// link, "it" is the link's final target (then, for files not found there,
// beside the link, where older saves put them).
TProjectLoadResult LoadProjectFromFile(const std::filesystem::path& file, bool combine = false);

// Writes the project text at the stream's position; side files go into
// folder (empty: the current directory) named after baseName, or into
// CurrentZIP when it is set (level 4 when CompressAssets is set, else 0).
// Every save, pack and export refuses (kProjectSaveError, before anything
// is written) to give two different payloads one side-file or entry name,
// as two elements of one kind sharing an identifier would; the detail
// names both elements. Payloads of the same stored bytes share the name.
// Pattern identifiers are renumbered to their list positions. Raises
// EProjectFileError (kProjectSaveError) when the stream takes fewer bytes
// than the text holds. Does not change Modified.
void SaveProjectToStream(Stream& stream, std::string_view folder, std::string_view baseName);

// What a file save could not keep: one line per side file that was missing
// when the project was read and that the saved file cannot name (it is
// another project file than the one that named it, or another element's
// payload is saved under that name now), so that element is saved empty.
// Every caller shows them.
struct TProjectSaveResult {
  std::vector<std::string> DroppedSideFiles;
};

// Saves the project as a ".vlq" file (any other extension is refused with
// kProjectSaveError before anything is written) and its side files next to
// it, with the song (MusicDataStream, as "<base>.ogg" when its bytes are an
// Ogg file, else as "<base>.wav"; also when it does not decode: a save never
// drops the song the user gave) and the tracker module ("<base>.kxm") where
// the reader finds them.
// Through a symbolic link, "next to it" is beside the link's target and
// under the target's name. The project text, new side files and music land
// together or not at all (platform::StagedFiles): a failed save leaves the
// folder as it was. An element whose side file was missing when the
// project was read keeps naming that file when the project is saved as
// itself; saved as another file it is saved empty and the result says so.
// An Ogg song is refused (before anything is written) when a "<base>.wav"
// beside the file would be read in its place. A project without a song (or
// module) saved where such a file lies says so in its "music" section
// ("hassong": false, "hasmodule": false), and the reader then leaves that
// file alone; files without the members are read as before.
TProjectSaveResult SaveProjectToFile(const std::filesystem::path& file);

// The song and module files read beside a project file: a ".wav" is tried
// before an ".ogg", the tracker module is "<stem>.kxm".
struct TProjectMusicPaths {
  std::filesystem::path Wave, Ogg, Module;
};
TProjectMusicPaths ProjectMusicPaths(const std::filesystem::path& folder, std::string_view baseName);

// The ZIP archive an exported demo carries: the side files of externally
// stored elements as "project_*.bin" entries, "project.xml" (the project
// text written with base name "project", level 5), then "music.dat" and
// "music.kxm" from MusicDataStream and MusicModuleStream when they hold
// bytes (stored). Side-file entries use level 4 when compressAssets is set.
std::vector<std::uint8_t> PackProjectArchive(bool compressAssets);

// The archive entry names the player looks for.
inline constexpr const char* kProjectArchiveEntry = "project.xml";
inline constexpr const char* kProjectArchiveBaseName = "project";
inline constexpr const char* kMusicArchiveEntry = "music.dat";
inline constexpr const char* kModuleArchiveEntry = "music.kxm";

}  // namespace gd
