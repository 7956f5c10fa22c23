// The section readers and writers of the project file (project/ProjectFile.h
// runs them). Readers fill a TProjectFileContent, never the project itself:
// the loader applies a completely read file in one step, so that a damaged
// file leaves the open project as it was.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TarvoJSON.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"

namespace gd {

class TdkArchiveZIP;

// ---------------------------------------------------------------- reading

// The five element kinds that go through the element intake, in the order
// of the remap tables.
enum class TProjectElementKind : std::uint8_t { Shader = 0, Scene = 1, FBO = 2, SSBO = 3, GLTFScene = 4 };
inline constexpr std::size_t kProjectElementKinds = 5;

// More elements of one kind than identifiers exist are refused: the extra
// ones could never be reached, and each scene carries a 64 Ki-entry map.
inline constexpr std::size_t kMaxProjectElements = kIDMapSize;

// Where payloads come from and how identifiers are taken in.
struct TProjectReadOptions {
  bool Combine = false;
  std::string Folder;                // side files; empty: the current directory
  std::string BaseName;              // the project file's name (TMissingSideFile::Stem)
  // A second folder for side files not found in Folder: the folder of the
  // symbolic link a project was opened through, where side files lay
  // before saves through a link went beside the link's target.
  std::optional<std::string> LinkFolder;
  TdkArchiveZIP* Archive = nullptr;  // when set, side files are its entries
  // When set, one line for each side file named in the document and found
  // neither beside it nor inline ("FBO 3 data: dir/P_fbo3.bin is missing").
  std::vector<std::string>* MissingSideFiles = nullptr;
};

// Everything a project file carries, as read. Sections missing from the
// file (or of the wrong JSON kind) are marked absent and change nothing.
struct TProjectFileContent {
  TProjectFileContent();
  ~TProjectFileContent();
  TProjectFileContent(const TProjectFileContent&) = delete;
  TProjectFileContent& operator=(const TProjectFileContent&) = delete;

  bool HasProperties = false;
  std::int32_t ProjectType = 0;
  std::int32_t RenderUpdateInterval = 10;
  std::int32_t DefaultPresentWidth = 1280;
  std::int32_t DefaultPresentHeight = 720;

  bool HasHTTPServer = false;
  bool HTTPServerEnabled = false;
  std::string HTTPServerHost = "127.0.0.1";
  std::int32_t HTTPServerPort = 8842;

  bool HasMusic = false;
  std::int32_t BPM = 12500;
  bool InaccurateBPM = false;
  bool EmbedRawAudio = false;
  std::int32_t TicksPerRow = 6;
  std::int32_t RowsPerBeat = 4;
  std::int32_t BeatsPerBar = 4;
  std::int32_t RowsPerPattern = 64;
  // "hassong" and "hasmodule": false when the project was saved without one
  // (a file of that name beside it is another project's); files written
  // before the members existed say nothing and the reader looks as before.
  bool SongSaved = true;
  bool ModuleSaved = true;

  bool HasFBOSettings = false;
  std::int32_t FBODivFactor = 1;
  std::int32_t FBOBaseWidth = 1;
  std::int32_t FBOBaseHeight = 1;

  // The elements taken in from the file, in file order.
  TFBOs FBOs;
  TSSBOs SSBOs;
  TGLTFScenes GLTFScenes;
  TShaders Shaders;
  TScenes Scenes;
  TEnginePatternList Patterns;  // owns its items until they are handed over
  TEngineTrackList Tracks;

  std::string NonReplaceList;

  // File identifier -> identifier given, per kind (identity where the file
  // has no element of that identifier or nothing clashed).
  std::array<std::unique_ptr<TIDRemap>, kProjectElementKinds> Remaps;
  TIDRemap& Remap(TProjectElementKind kind) { return *Remaps[static_cast<std::size_t>(kind)]; }
};

// The element intake: range test of "id", combine-mode moves of clashing
// identifiers to the lowest free one, the remap entry. One per kind and load.
class TElementIntake {
 public:
  // taken: identifiers the open project already uses (combine mode only).
  TElementIntake(TIDRemap& remap, bool combine, const std::vector<std::uint16_t>& taken);
  // The identifier the element gets; raises the load error for an "id" that
  // is missing or outside 0..65535.
  std::uint16_t Take(const TTarvoJSONItemObject& item, std::string_view kindName);

 private:
  TIDRemap& remap_;
  bool combine_;
  std::vector<bool> used_;
  std::uint32_t lowestFreeCandidate_ = 1;
};

// Progress of a load, reported through UpdateLoadingProgress.
void ReportLoadingProgress(float fraction, std::int32_t frames);

// The sections (each looks its member up in root and skips it when absent).
void ReadScalarSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                        TProjectFileContent& content);
void ReadResourceSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                          const TProject& open, TProjectFileContent& content);
void ReadShaderAndSceneSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                                const TProject& open, TProjectFileContent& content);
void ReadPatternAndTrackSections(const TTarvoJSONItemObject& root, TProjectFileContent& content);

// ---------------------------------------------------------------- writing

struct TProjectWriteOptions {
  std::string Folder;                // side files; empty: the current directory
  std::string BaseName;              // the project file's name; its extension is dropped
  TdkArchiveZIP* Archive = nullptr;  // when set, side files become its entries
  bool CompressAssets = false;       // archive entries of side files at level 4
  // Written as "hassong" / "hasmodule" when set (a file save sets them to
  // false where another project's song or module lies beside the file);
  // unset: not written.
  std::optional<bool> HasSong, HasModule;
  // When set, side files for the folder go here (name, stored bytes)
  // instead of straight into Folder: a file save stages them so that a
  // failed save leaves none behind.
  std::function<void(const std::string&, const std::vector<std::uint8_t>&)> WriteSideFile;
  // When set, one line for each side file that was missing when the project
  // was read and that this save cannot name again (it writes another
  // project file): the saved project holds that payload empty.
  std::vector<std::string>* DroppedSideFiles = nullptr;
};

// Each adds its member(s) to root in file order; the resource writers write
// side files or archive entries, the pattern writer renumbers the patterns.
void WriteScalarSections(TTarvoJSONItemObject& root, const TProject& project, const TProjectWriteOptions& options);
void WriteResourceSections(TTarvoJSONItemObject& root, TProject& project, const TProjectWriteOptions& options);
void WriteShaderAndSceneSections(TTarvoJSONItemObject& root, const TProject& project);
void WritePatternAndTrackSections(TTarvoJSONItemObject& root, TProject& project);

// ---------------------------------------------------------------- shared rules

namespace projectfile {

// Reading rule 4: truncation toward zero to a 64-bit integer, saturating
// (NaN gives 0); and rounding to the nearest integer, ties to even.
std::int64_t Truncate(double value);
std::int64_t RoundHalfEven(double value);
// The low 32, 16 and 8 bits of a truncated value.
inline std::int32_t TruncInt32(double v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Truncate(v))); }
inline std::uint16_t TruncUInt16(double v) { return static_cast<std::uint16_t>(Truncate(v)); }
inline std::uint8_t TruncUInt8(double v) { return static_cast<std::uint8_t>(Truncate(v)); }
inline std::int8_t TruncInt8(double v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(Truncate(v))); }
// Rounded to single precision; magnitudes beyond the float range become
// infinities (a plain conversion would be undefined).
float ToSingle(double value);

// Reading rule 3: the member's value when it has the expected kind, else
// the default. Text comes back as UTF-8.
const TTarvoJSONItem* Member(const TTarvoJSONItemObject& object, const char* key);
double GetNumber(const TTarvoJSONItemObject& object, const char* key, double defaultValue);
bool GetBoolean(const TTarvoJSONItemObject& object, const char* key, bool defaultValue);
std::string GetString(const TTarvoJSONItemObject& object, const char* key, std::string_view defaultValue);
const TTarvoJSONItemObject* GetObject(const TTarvoJSONItemObject& object, const char* key);
const TTarvoJSONItemArray* GetArray(const TTarvoJSONItemObject& object, const char* key);
inline const TTarvoJSONItemObject* AsObject(const TTarvoJSONItem* item) {
  return item && item->Kind() == TTarvoJSONKind::Object ? static_cast<const TTarvoJSONItemObject*>(item) : nullptr;
}

// Writers of members; text is UTF-8 (bytes that are not become the
// characters U+0080..U+00FF).
void AddNumber(TTarvoJSONItemObject& object, const char* key, double value);
void AddBoolean(TTarvoJSONItemObject& object, const char* key, bool value);
void AddString(TTarvoJSONItemObject& object, const char* key, std::string_view utf8);
TTarvoJSONItemObject& AddObject(TTarvoJSONItemObject& object, const char* key);
TTarvoJSONItemArray& AddArray(TTarvoJSONItemObject& object, const char* key);
TTarvoJSONItemObject& AppendObject(TTarvoJSONItemArray& array);

// The load error with a detail.
[[noreturn]] void FailLoad(std::string detail);

// Whether two folder names ("" for the current one) are one folder: the
// same folder when both exist, else the same absolute name.
bool IsSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace projectfile

}  // namespace gd
