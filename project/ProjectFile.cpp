// Loading and saving whole projects: the section readers and writers in
// order, clearing, combine mode, music and module, progress reports.
#include "project/ProjectFile.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <span>

#include "base/ArchiveZIP.h"
#include "base/Stream.h"
#include "base/TarvoJSON.h"
#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "project/Globals.h"
#include "project/Music.h"
#include "project/ProjectFileSections.h"
#include "project/ProjectHousekeeping.h"
#include "project/TrackerModule.h"

namespace gd {

using namespace projectfile;

namespace {

using TBytes = std::vector<std::uint8_t>;

std::array<TIDRemap*, kProjectElementKinds> GlobalRemaps() {
  // In the order of TProjectElementKind.
  return {&ShaderIDRemap, &SceneIDRemap, &FBOIDRemap, &SSBOIDRemap, &GLTFSceneIDRemap};
}

void ResetGlobalRemaps() {
  for (TIDRemap* remap : GlobalRemaps()) {
    for (std::size_t i = 0; i < kIDMapSize; ++i) (*remap)[i] = static_cast<std::uint16_t>(i);
  }
}

// The base name with its extension replaced (or appended when it has none).
std::string ChangeExtension(std::string_view baseName, std::string_view extension) {
  const std::size_t slash = baseName.find_last_of("/\\");
  const std::size_t dot = baseName.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    baseName = baseName.substr(0, dot);
  return std::string(baseName) + std::string(extension);
}

// Music and module files as found next to the project or in the archive,
// read before the project changes so that an unreadable file fails the load
// as a whole.
struct TMusicFiles {
  std::optional<TBytes> Music;
  std::string MusicName;  // the file's path or the archive entry's name
  std::optional<TBytes> Module;
};

std::optional<TBytes> ExtractEntry(TdkArchiveZIP& archive, std::string_view name) {
  TdkArchiveZIPEntry* entry = archive.Entries().Find(name);
  if (entry == nullptr) return std::nullopt;
  MemoryStream extracted;
  entry->SaveToStream(&extracted);
  return std::move(extracted.Bytes());
}

std::optional<TBytes> ReadFileIfPresent(const std::filesystem::path& path) {
  if (!platform::FileExists(path)) return std::nullopt;
  return platform::ReadWholeFile(path);
}

// linkName: the name of the link a project was opened through (with
// options.LinkFolder), where its music lay before saves through a link
// went beside the link's target.
TMusicFiles FetchMusicFiles(const TProjectReadOptions& options, std::string_view baseName, std::string_view linkName,
                            bool song, bool module) {
  TMusicFiles files;
  const std::string prefix = options.Folder.empty() ? std::string() : options.Folder + "/";
  const bool named = !baseName.empty();
  if (options.Archive) {
    TdkArchiveZIP& archive = *options.Archive;
    std::vector<std::string> names{kMusicArchiveEntry};
    if (named) {
      names.push_back(prefix + ChangeExtension(baseName, ".wav"));
      names.push_back(prefix + ChangeExtension(baseName, ".ogg"));
    }
    for (const std::string& name : names) {
      if (files.Music) break;
      files.Music = ExtractEntry(archive, name);
      if (files.Music) files.MusicName = name;
    }
    files.Module = ExtractEntry(archive, kModuleArchiveEntry);
    if (!files.Module && named) files.Module = ExtractEntry(archive, prefix + ChangeExtension(baseName, ".kxm"));
    return files;
  }
  if (!named) return files;
  // A file put where the reader looked and found none would be read the
  // next time, so no output of this run may make one there.
  const std::string project = (options.Folder.empty() ? std::filesystem::path(baseName)
                                                      : std::filesystem::path(options.Folder) / baseName)
                                  .string();
  const auto fetchOne = [&](std::optional<TBytes>& bytes, const std::filesystem::path& path, const char* role) {
    bytes = ReadFileIfPresent(path);
    if (!bytes) platform::NoteFileLookedFor(path, "the project " + project + " would read it as its own " + role);
    return bytes.has_value();
  };
  // A project saved without a song or module says so: a file of that name
  // beside it belongs to another project and is left alone.
  const auto fetch = [&](const TProjectMusicPaths& paths) {
    if (song && !files.Music) {
      if (fetchOne(files.Music, paths.Wave, "song")) {
        files.MusicName = paths.Wave.string();
      } else if (fetchOne(files.Music, paths.Ogg, "song")) {
        files.MusicName = paths.Ogg.string();
      }
    }
    if (module && !files.Module) fetchOne(files.Module, paths.Module, "tracker module");
  };
  fetch(ProjectMusicPaths(options.Folder, baseName));
  if (options.LinkFolder) fetch(ProjectMusicPaths(*options.LinkFolder, linkName));
  return files;
}

// The file a symbolic link ends at, its folder spelt as the kernel finds it
// (no "out/../real" in names shown to the user). A folder that cannot be
// resolved is left as the link spells it: the read or write then fails
// with its own message.
std::filesystem::path WithCanonicalFolder(const std::filesystem::path& target) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::canonical(target.has_parent_path() ? target.parent_path() : ".", error);
  return error ? target : folder / target.filename();
}

template <class Records>
void Append(Records& to, Records& from) {
  to.reserve(to.size() + from.size());
  for (auto& record : from) to.push_back(std::move(record));
  from.clear();
}

// Hands the items of an owning list over to another; each slot is emptied
// as its item moves, so that no item ever belongs to both.
void MoveItems(TEngineClassList& from, TEngineClassList& to) {
  for (std::int32_t i = 0; i < from.Count(); ++i) {
    TVexaClass* item = from.GetItem(i);
    if (item == nullptr) continue;
    to.Add(item);
    from.SetItem(i, nullptr);
  }
  from.ClearNoFree();
}

// Puts a completely read file into the project. Nothing here reads input,
// so nothing here fails for a damaged file.
void ApplyContent(TProjectFileContent& c, bool combine) {
  TProject& p = Project;
  if (!combine) ClearProject();

  // The mono bitmaps are not part of the file; every load discards them.
  p.MonoBitmapData.clear();
  p.MonoBitmapSize = p.MonoBitmapWidth = p.MonoBitmapHeight = 0;
  p.Mono3DBitmapData.clear();
  p.Mono3DBitmapSize = p.Mono3DBitmapWidth = p.Mono3DBitmapHeight = 0;

  const auto globals = GlobalRemaps();
  for (std::size_t k = 0; k < kProjectElementKinds; ++k) *globals[k] = *c.Remaps[k];

  if (c.HasProperties) {
    p.ProjectType = c.ProjectType;
    p.RenderUpdateInterval = c.RenderUpdateInterval;
    p.DefaultPresentWidth = c.DefaultPresentWidth;
    p.DefaultPresentHeight = c.DefaultPresentHeight;
  }
  if (c.HasHTTPServer) {
    p.HTTPServerEnabled = c.HTTPServerEnabled;
    p.HTTPServerHost = c.HTTPServerHost;
    p.HTTPServerPort = c.HTTPServerPort;
  }
  if (c.HasMusic) {
    p.BPM = c.BPM;
    p.InaccurateBPM = c.InaccurateBPM;
    p.EmbedRawAudio = c.EmbedRawAudio;
    p.TicksPerRow = c.TicksPerRow;
    p.RowsPerBeat = c.RowsPerBeat;
    p.BeatsPerBar = c.BeatsPerBar;
    p.RowsPerPattern = c.RowsPerPattern;
  }
  if (c.HasFBOSettings) {
    p.FBODivFactor = c.FBODivFactor;
    p.FBOBaseWidth = c.FBOBaseWidth;
    p.FBOBaseHeight = c.FBOBaseHeight;
  }
  Append(p.FBOs, c.FBOs);
  Append(p.SSBOs, c.SSBOs);
  Append(p.GLTFScenes, c.GLTFScenes);
  Append(p.Shaders, c.Shaders);
  Append(p.Scenes, c.Scenes);

  // The open project's patterns (combine mode) can no longer be named by
  // identifier; the file's orders were resolved against its own patterns.
  for (std::int32_t i = 0; i < p.Patterns->Count(); ++i) {
    if (TEnginePattern* pattern = p.Patterns->GetPattern(i)) pattern->ID = -1;
  }
  if (combine) {
    // The file's patterns name its scenes, which may have moved to other
    // identifiers above; kept as read they would draw the open project's.
    const TIDRemap& scenes = c.Remap(TProjectElementKind::Scene);
    for (std::int32_t i = 0; i < c.Patterns.Count(); ++i) {
      if (TEnginePattern* pattern = c.Patterns.GetPattern(i)) pattern->SceneID = scenes[pattern->SceneID];
    }
  }
  MoveItems(c.Patterns, *p.Patterns);
  MoveItems(c.Tracks, *p.Tracks);

  p.NonReplaceList = c.NonReplaceList;
  p.AllShadersDirty = true;
  p.ShaderUpdatePending = true;
  // A combined project exists only in memory until it is saved.
  p.Modified = combine;
  p.Changed = true;
  RebuildIDMaps();
}

TProjectLoadResult LoadProject(Stream& stream, const TProjectReadOptions& given, std::string_view baseName,
                               std::string_view linkName = {}) {
  std::scoped_lock lock(ProjectLock);
  ResetGlobalRemaps();
  TProjectLoadResult result;
  TProjectReadOptions options = given;
  options.BaseName = std::string(baseName);
  options.MissingSideFiles = &result.MissingSideFiles;

  const std::int64_t size = stream.Size() - stream.Position();
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  if (!text.empty() && stream.Read(text.data(), text.size()) != text.size()) FailLoad("the stream ended early");

  std::unique_ptr<TProjectFileContent> content;
  if (!text.empty()) {
    ReportLoadingProgress(0.0f, 1);
    const TTarvoJSONItemPtr tree = TarvoJSON::parse(text);
    std::string().swap(text);
    const TTarvoJSONItemObject* root = AsObject(tree.get());
    if (root == nullptr) FailLoad("the document is not a JSON object");
    content = std::make_unique<TProjectFileContent>();
    ReadScalarSections(*root, options, *content);
    ReadResourceSections(*root, options, Project, *content);
    ReadShaderAndSceneSections(*root, options, Project, *content);
    ReadPatternAndTrackSections(*root, *content);
    ReportLoadingProgress(0.475f, 4);
    content->NonReplaceList = GetString(*root, "nonreplacelist", "");
  }

  TMusicFiles music;
  const bool songSaved = !content || content->SongSaved;
  if (!options.Combine)
    music = FetchMusicFiles(options, baseName, linkName, songSaved, !content || content->ModuleSaved);
  ReportLoadingProgress(0.475f, 4);

  // Everything is read: from here on the project changes.
  if (content) ApplyContent(*content, options.Combine);

  if (!options.Combine) {
    Project.SongDeclaredAbsent = !songSaved;
    Project.SongFailure.clear();
    if (music.Music) {
      result.MusicFound = true;
      result.MusicFile = music.MusicName;
      // A file that does not decode leaves the song as it was (cleared by
      // the load); the project opens without music, yet its bytes stay the
      // project's song file: a save writes them back and an archive carries
      // them, as the user gave them.
      result.MusicLoaded =
          LoadMusicFromStream(*music.Music, Project.WaveSampleValues, Project.OggData, &result.MusicFailure);
      if (!result.MusicLoaded) {
        Project.SongFailure = music.MusicName + " does not decode: " + result.MusicFailure;
        if (MusicDataStream) *MusicDataStream = std::move(*music.Music);
      }
    }
    Project.MusicPatternData.clear();
    if (music.Module) {
      result.ModuleFound = true;
      if (MusicModuleStream) *MusicModuleStream = *music.Module;
      result.ModuleLoaded =
          LoadMusicPatternDataFromModule(*music.Module, TMusicPatternDataView(Project.MusicPatternData));
    }
  }
  ReportLoadingProgress(0.5f, 4);
  return result;
}

std::string BuildProjectText(TProject& project, const TProjectWriteOptions& options) {
  TTarvoJSONItemObject root;
  WriteScalarSections(root, project, options);
  WriteResourceSections(root, project, options);
  WriteShaderAndSceneSections(root, project);
  WritePatternAndTrackSections(root, project);
  AddString(root, "nonreplacelist", project.NonReplaceList);
  return TarvoJSONStringify(&root, true);
}

void WriteText(Stream& stream, const std::string& text) {
  if (!text.empty() && stream.Write(text.data(), text.size()) != text.size())
    throw EProjectFileError(kProjectSaveError, "the stream took fewer bytes than the project text holds");
}

}  // namespace

std::string MusicLoadWarning(const TProjectLoadResult& result) {
  if (!result.MusicFound || result.MusicLoaded) return "";
  return "the song " + result.MusicFile + " does not decode: " + result.MusicFailure +
         "; the project has no music (a save or an archive keeps the file)";
}

TProjectLoadResult LoadProjectFromStream(Stream& stream, std::string_view folder, std::string_view baseName,
                                         bool combine) {
  TProjectReadOptions options;
  options.Combine = combine;
  options.Folder = std::string(folder);
  // A trailing delimiter is the caller's habit, not part of the folder.
  while (options.Folder.size() > 1 && (options.Folder.back() == '/' || options.Folder.back() == '\\'))
    options.Folder.pop_back();
  options.Archive = CurrentZIP;
  return LoadProject(stream, options, baseName);
}

TProjectMusicPaths ProjectMusicPaths(const std::filesystem::path& folder, std::string_view baseName) {
  return {folder / ChangeExtension(baseName, ".wav"), folder / ChangeExtension(baseName, ".ogg"),
          folder / ChangeExtension(baseName, ".kxm")};
}

TProjectLoadResult LoadProjectFromFile(const std::filesystem::path& file, bool combine) {
  // What a load of the project reads is the open document's: a save writes
  // it back in place (SaveProjectToFile), no other output may replace it. A
  // combined file is an input, like any other file read.
  std::optional<platform::DocumentRead> document;
  if (!combine) document.emplace("a file the project reads");
  MemoryStream stream(platform::ReadWholeFile(file));
  // Side files and music lie beside the file the project text is in and
  // are named after it, also when it is opened through a symbolic link
  // (SaveProjectToFile puts them there), so the project opens the same
  // either way.
  std::filesystem::path target = platform::FollowLinks(file);
  if (target != file) target = WithCanonicalFolder(target);
  TProjectReadOptions options;
  options.Combine = combine;
  options.Folder = target.parent_path().string();
  if (target != file) options.LinkFolder = file.parent_path().string();
  options.Archive = nullptr;
  TProjectLoadResult result = LoadProject(stream, options, target.filename().string(), file.filename().string());
  if (document) document->Keep();
  return result;
}

void SaveProjectToStream(Stream& stream, std::string_view folder, std::string_view baseName) {
  std::scoped_lock lock(ProjectLock);
  TProjectWriteOptions options;
  options.Folder = std::string(folder);
  options.BaseName = std::string(baseName);
  options.Archive = CurrentZIP;
  options.CompressAssets = CompressAssets;
  WriteText(stream, BuildProjectText(Project, options));
}

TProjectSaveResult SaveProjectToFile(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != kProjectFileExtension)
    throw EProjectFileError(kProjectSaveError, "project files are saved with the extension .vlq, not \"" +
                                                   file.extension().string() + "\"");
  // A device, a folder or a read-only file in the project's place is
  // refused before a side file or the song is written beside it.
  // Side files, song and module go beside the file that receives the
  // project text and take its name, where the reader looks for them: a
  // project saved through a symbolic link (dangling or not) lies whole
  // beside the link's target and opens the same through the link and
  // directly.
  std::filesystem::path target = platform::ResolveOutputFile(file).Path;
  if (target != file) target = WithCanonicalFolder(target);
  std::scoped_lock lock(ProjectLock);
  // A save puts the open project back in place: its own files (read when it
  // was opened) are the save's to replace, no other file this run read.
  const platform::DocumentSave documentSave;
  const std::filesystem::path folder = target.parent_path();
  const std::string baseName = target.filename().string();
  // The song and the tracker module travel beside the project under its
  // name, where the reader looks for them (FetchMusicFiles): a project
  // saved elsewhere, or given a song since it was read, keeps its music.
  // A song goes under its own format's extension; the reader takes a
  // ".wav" before an ".ogg", so a ".wav" of another song in the way
  // stops the save before anything is written instead of being replaced
  // or silently read in the song's place.
  const bool haveSong = MusicDataStream && !MusicDataStream->empty();
  // The format of the bytes names the file, whether they decode or not.
  const bool ogg = haveSong && IsOggFile(*MusicDataStream);
  const TProjectMusicPaths music = ProjectMusicPaths(folder, baseName);
  const std::filesystem::path& song = ogg ? music.Ogg : music.Wave;
  if (ogg) {
    const std::filesystem::path& wave = music.Wave;
    if (platform::FileExists(wave))
      throw EProjectFileError(kProjectSaveError, "\"" + wave.string() + "\" would be read as the song in place of the project's own Ogg Vorbis song; move it away first");
  }
  // Every file of the save is made in a work folder beside the project and
  // moved in together with the project text, or not at all: a save that
  // fails (a full disk) leaves no new side file or song behind, and the
  // files that were there as they were.
  platform::StagedFiles staged(folder);
  std::vector<std::string> names;
  const auto stage = [&](const std::string& name, const void* data, std::size_t size) {
    platform::WriteWholeFile(staged.WorkFolder() / name, data, size);
    names.push_back(name);
  };
  TProjectSaveResult result;
  TProjectWriteOptions options;
  options.Folder = folder.string();
  options.BaseName = baseName;
  options.WriteSideFile = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    stage(name, bytes.data(), bytes.size());
  };
  options.DroppedSideFiles = &result.DroppedSideFiles;
  // A project without a song must not take up the song file of another
  // project that lies where the reader would look when it is opened again:
  // the file then says it has none. Only then: every other save keeps the
  // bytes it always wrote. A caller that keeps no byte copies cannot know.
  if (MusicDataStream && !haveSong && (platform::FileExists(music.Wave) || platform::FileExists(music.Ogg)))
    options.HasSong = false;
  if (MusicModuleStream && MusicModuleStream->empty() && platform::FileExists(music.Module))
    options.HasModule = false;
  const std::string text = BuildProjectText(Project, options);
  const auto stageUnlessSame = [&](const std::filesystem::path& path, const TMemoryStream& bytes) {
    if (platform::FileExists(path) && platform::ReadWholeFileUnrecorded(path) == bytes) return;
    stage(path.filename().string(), bytes.data(), bytes.size());
  };
  if (haveSong) stageUnlessSame(song, *MusicDataStream);
  if (MusicModuleStream && !MusicModuleStream->empty()) stageUnlessSame(music.Module, *MusicModuleStream);
  stage(baseName, text.data(), text.size());
  staged.Commit(names);
  return result;
}

std::vector<std::uint8_t> PackProjectArchive(bool compressAssets) {
  std::scoped_lock lock(ProjectLock);
  TdkArchiveZIP archive;
  TProjectWriteOptions options;
  options.BaseName = kProjectArchiveBaseName;
  options.Archive = &archive;
  options.CompressAssets = compressAssets;
  // The side-file entries come first: the writer adds them as it goes.
  const std::string text = BuildProjectText(Project, options);
  MemoryStream document(text.data(), text.size());
  TdkArchiveZIPEntry& project = archive.Entries().Add(kProjectArchiveEntry);
  project.SetStream(document);
  project.CompressionLevel = 5;
  const std::pair<const char*, const TMemoryStream*> music[] = {{kMusicArchiveEntry, MusicDataStream.get()},
                                                                 {kModuleArchiveEntry, MusicModuleStream.get()}};
  for (const auto& [name, bytes] : music) {
    if (bytes == nullptr || bytes->empty()) continue;
    MemoryStream content(bytes->data(), bytes->size());
    TdkArchiveZIPEntry& entry = archive.Entries().Add(name);
    entry.SetStream(content);
    entry.CompressionLevel = 0;
  }
  MemoryStream packed;
  archive.SaveToStream(packed);
  return std::move(packed.Bytes());
}

}  // namespace gd
