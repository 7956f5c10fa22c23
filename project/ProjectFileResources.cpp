// The sections "fbos", "ssbos" and "gltfscenes" and their binary payloads:
// inline (Base64 of an LZMA stream), side files next to the project (raw,
// or an LZMA stream for compressed FBOs and SSBOs) and archive entries.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ArchiveZIP.h"
#include "base/Base64.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "project/GLEnumNames.h"
#include "project/ProjectFileSections.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

using namespace projectfile;

namespace {

using TPayload = std::vector<std::uint8_t>;

// A side-file name must name a file inside the project's folder: no folder
// part, no "." or "..". Anything else could reach files the project does
// not own ("../x", "/etc/passwd").
bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

TPayload DecompressPayload(const std::uint8_t* data, std::size_t size, const std::string& what) {
  TPayload out;
  if (!LZMADecodeToVector(data, size, out)) FailLoad(what + ": the LZMA stream does not decode");
  return out;
}

// The stored form of a payload: raw, or an LZMA stream.
TPayload StoredPayload(const TPayload& payload, bool compressed) {
  if (!compressed) return payload;
  MemoryStream source(payload.data(), payload.size());
  MemoryStream packed;
  if (!LZMACompressStream(source, packed, 0)) throw EProjectFileError(kProjectSaveError, "LZMA compression failed");
  return std::move(packed.Bytes());
}

std::filesystem::path InFolder(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::filesystem::path(name) : std::filesystem::path(folder) / name;
}

// The side-file stem: the base name without folder and extension.
std::string SideFileStem(std::string_view baseName) {
  const std::size_t slash = baseName.find_last_of("/\\");
  if (slash != std::string_view::npos) baseName.remove_prefix(slash + 1);
  const std::size_t dot = baseName.rfind('.');
  if (dot != std::string_view::npos) baseName = baseName.substr(0, dot);
  return std::string(baseName);
}

// A side file's payload when the file is there (decompressed when the
// element is compressed; an empty file gives an empty payload).
std::optional<TPayload> ReadSideFile(const std::filesystem::path& path, bool compressed, const std::string& what) {
  if (!platform::FileExists(path)) return std::nullopt;
  TPayload bytes = platform::ReadWholeFile(path);
  if (bytes.empty() || !compressed) return bytes;
  return DecompressPayload(bytes.data(), bytes.size(), what);
}

// One payload of an element (the picture or video data of an FBO, the
// contents of an SSBO, the file of a glTF scene). what names it in errors.
// A side file named and found nowhere is remembered in `missing`.
TPayload ReadPayload(const TTarvoJSONItemObject& item, const char* nameKey, const char* textKey, bool compressed,
                     const TProjectReadOptions& options, const std::string& what, std::uint16_t id,
                     TMissingSideFile& missing) {
  const std::string name = GetString(item, nameKey, "");
  if (!name.empty()) {
    if (!IsBareFileName(name)) FailLoad(what + ": side-file name \"" + name + "\" is not a plain file name");
    if (options.Archive) {
      TdkArchiveZIPEntries& entries = options.Archive->Entries();
      TdkArchiveZIPEntry* entry = nullptr;
      if (!options.Folder.empty()) entry = entries.Find(options.Folder + "/" + name);
      if (entry == nullptr) entry = entries.Find(name);
      if (entry) {
        MemoryStream extracted;
        entry->SaveToStream(&extracted);
        TPayload bytes = std::move(extracted.Bytes());
        if (bytes.empty() || !compressed) return bytes;
        return DecompressPayload(bytes.data(), bytes.size(), what);
      }
    } else {
      // A file put where the reader looked would be read the next time,
      // so no output of this run may make one there.
      const auto lookedFor = [&](const std::filesystem::path& path) {
        platform::NoteFileLookedFor(path, "the project " + InFolder(options.Folder, options.BaseName).string() +
                                              " would read it as its own side file");
      };
      const std::filesystem::path beside = InFolder(options.Folder, name);
      if (auto bytes = ReadSideFile(beside, compressed, what)) return std::move(*bytes);
      lookedFor(beside);
      if (options.LinkFolder) {
        const std::filesystem::path besideLink = InFolder(*options.LinkFolder, name);
        if (auto bytes = ReadSideFile(besideLink, compressed, what)) return std::move(*bytes);
        lookedFor(besideLink);
      }
    }
    // A side file that is not there falls back to the inline text.
  }
  const TTarvoJSONItem* text = item.GetValue(textKey);
  if (text && text->Kind() == TTarvoJSONKind::String) {
    const std::u16string& base64 = static_cast<const TTarvoJSONItemString*>(text)->Value;
    if (!base64.empty()) {
      // Inline payloads are always LZMA streams, whatever "compressed" says.
      const TPayload packed = DecodeBase64(base64);
      return DecompressPayload(packed.data(), packed.size(), what);
    }
  }
  // Named and found nowhere: the element opens empty, which the user must
  // hear about. The name stays with the element, so that a save keeps
  // naming the file and putting it back restores the payload.
  if (!name.empty()) {
    if (options.MissingSideFiles) {
      const std::string where =
          options.Archive ? "the archive entry " + name : InFolder(options.Folder, name).string();
      options.MissingSideFiles->push_back(what + ": " + where + " is missing");
    }
    if (!options.Archive) missing = {name, options.Folder, SideFileStem(options.BaseName), id};
  }
  return {};
}

// True when the file at path reads back as the payload. An unchanged
// payload is not written again over its own side file; a file of that name
// holding anything else (an older copy where a project is saved back, or
// another project's file in the folder of a Save As) is replaced, or the
// saved project would read that instead.
bool SideFileHolds(const std::filesystem::path& path, const TPayload& payload, bool compressed) {
  if (!platform::FileExists(path)) return false;
  // What the save is about to replace, not an input of the run.
  const TPayload bytes = platform::ReadWholeFileUnrecorded(path);
  if (!compressed || bytes.empty()) return bytes == payload;
  try {
    return DecompressPayload(bytes.data(), bytes.size(), path.string()) == payload;
  } catch (const EProjectFileError&) {
    return false;  // not an LZMA stream of ours: written again
  }
}

// An empty payload whose side file was missing when the project was read
// (the element's own record, not one a copy inherited) is named again only
// by a write of that same project file: another file cannot take the side
// file along, nor can an archive.
bool NamesMissingFile(const TMissingSideFile& missing, std::uint16_t id, const TProjectWriteOptions& options) {
  return !missing.Empty() && missing.ID == id && !options.Archive;
}
bool KeepsMissingName(const TMissingSideFile& missing, const TProjectWriteOptions& options) {
  return missing.Stem == SideFileStem(options.BaseName) && IsSameFolder(missing.Folder, options.Folder);
}

// Which element a payload belongs to, for messages: "FBO 3 \"Sky\" (entry 2
// of the FBO list)".
std::string ElementText(const char* kind, std::uint16_t id, const std::string& name, std::size_t index) {
  return std::string(kind) + " " + std::to_string(id) + " \"" + name + "\" (entry " + std::to_string(index + 1) +
         " of the " + kind + " list)";
}

// One name a write gives a payload: a side file (or archive entry) it
// writes, or the name of a missing side file it names again.
struct TSideFileUse {
  const TPayload* Payload = nullptr;  // null for a name named again
  bool Compressed = false;
  const TMissingSideFile* Missing = nullptr;  // the name named again
  std::string What;     // "FBO 3 data"
  std::string Element;  // ElementText
  std::string Kind;     // "FBO"
};

// Gathers the names every payload of the write goes under and makes sure
// no name is given to two different payloads: two elements of one kind that
// share an identifier would otherwise have one side file (or archive entry)
// written twice, the later payload replacing the earlier, or (staged) both
// lost. Such a write is refused before anything is written. Two payloads
// that store the same bytes share the name, as they always did. A name
// named again for an empty element gives way to a payload written under
// it; that element is then saved empty, which DroppedSideFiles says.
class TSideFilePlan {
 public:
  void Add(const std::string& name, TSideFileUse use) { uses_[name].push_back(std::move(use)); }

  void Check(const TProjectWriteOptions& options) {
    for (const auto& [name, uses] : uses_) {
      const TSideFileUse* written = nullptr;
      for (const TSideFileUse& use : uses) {
        if (use.Payload == nullptr) continue;
        if (written == nullptr) {
          written = &use;
          continue;
        }
        if (SameStored(*written, use)) continue;
        const std::string where =
            options.Archive ? "the archive entry " + name : InFolder(options.Folder, name).string();
        const std::string kinds =
            written->Kind == use.Kind ? written->Kind + "s" : written->Kind + " and " + use.Kind;
        throw EProjectFileError(kProjectSaveError, "two " + kinds + " would save different data as " + where + ": " +
                                                       written->Element + " and " + use.Element +
                                                       "; give one of them another ID (nothing was saved)");
      }
      if (written == nullptr) continue;
      for (const TSideFileUse& use : uses) {
        if (use.Payload != nullptr) continue;
        givenWay_.insert(use.Missing);
        if (options.DroppedSideFiles)
          options.DroppedSideFiles->push_back(use.What + ": " + InFolder(use.Missing->Folder, name).string() +
                                              " was missing when the project was read, and " + written->Element +
                                              " is saved under that name now: the element is saved empty");
      }
    }
  }

  // The name named again gave way to a payload written under it.
  bool GaveWay(const TMissingSideFile& missing) const { return givenWay_.count(&missing) != 0; }
  // True the first time a name is written in this write: a payload that
  // shares it with an earlier one (the same bytes) is not written twice.
  bool FirstWrite(const std::string& name) { return written_.insert(name).second; }

 private:
  static bool SameStored(const TSideFileUse& a, const TSideFileUse& b) {
    if (a.Compressed == b.Compressed && *a.Payload == *b.Payload) return true;
    // A compressed payload and a raw one can still store the same bytes,
    // which then read back as each element's own.
    return a.Compressed != b.Compressed &&
           StoredPayload(*a.Payload, a.Compressed) == StoredPayload(*b.Payload, b.Compressed);
  }

  std::map<std::string, std::vector<TSideFileUse>> uses_;
  std::set<const TMissingSideFile*> givenWay_;
  std::set<std::string> written_;
};

// Notes the name one payload goes under, when it goes under one.
void PlanPayload(TSideFilePlan& plan, const TPayload& payload, bool external, bool compressed,
                 const std::string& sideName, const TProjectWriteOptions& options, std::uint16_t id,
                 const TMissingSideFile& missing, const std::string& what, const std::string& element,
                 const char* kind) {
  if (!payload.empty()) {
    if (external) plan.Add(sideName, {&payload, compressed, nullptr, what, element, kind});
  } else if (NamesMissingFile(missing, id, options) && KeepsMissingName(missing, options)) {
    plan.Add(missing.Name, {nullptr, false, &missing, what, element, kind});
  }
}

// Writes "data"/"datafile" (or the video pair) of one payload. Returns true
// when the payload went to a side file in the folder (written or kept).
// An empty payload whose side file was missing when the project was read
// names that file again when the same project file is written; another
// file cannot (the side file is not there to take along), which the
// DroppedSideFiles list says.
bool WritePayload(TTarvoJSONItemObject& object, const char* textKey, const char* nameKey, const TPayload& payload,
                  bool external, bool compressed, bool dataModified, const std::string& sideName,
                  const TProjectWriteOptions& options, bool video, std::uint16_t id, TMissingSideFile& missing,
                  const std::string& what, TSideFilePlan& plan) {
  if (payload.empty()) {
    std::string kept;
    if (NamesMissingFile(missing, id, options)) {
      if (!KeepsMissingName(missing, options)) {
        if (options.DroppedSideFiles)
          options.DroppedSideFiles->push_back(what + ": " + InFolder(missing.Folder, missing.Name).string() +
                                              " was missing when the project was read, and " +
                                              InFolder(options.Folder, options.BaseName).string() +
                                              " cannot name it: the element is saved empty");
      } else if (!plan.GaveWay(missing)) {
        kept = missing.Name;
      }
    }
    AddString(object, textKey, "");
    AddString(object, nameKey, kept);
    return false;
  }
  // The payload holds data now: the file named before no longer matters.
  missing = {};
  if (!external) {
    AddString(object, textKey, EncodeBase64(StoredPayload(payload, true)));
    AddString(object, nameKey, "");
    return false;
  }
  AddString(object, textKey, "");
  AddString(object, nameKey, sideName);
  // An earlier element of the same identifier wrote these bytes already.
  const bool first = plan.FirstWrite(sideName);
  if (options.Archive) {
    if (!first) return false;
    MemoryStream stored(StoredPayload(payload, compressed));
    TdkArchiveZIPEntry& entry = options.Archive->Entries().Add(sideName);
    entry.SetStream(stored);
    // Video containers hold compressed pictures already.
    entry.CompressionLevel = (options.CompressAssets && !video) ? 4 : 0;
    return false;
  }
  const std::filesystem::path path = InFolder(options.Folder, sideName);
  if (first && (dataModified || !SideFileHolds(path, payload, compressed))) {
    const TPayload stored = StoredPayload(payload, compressed);
    if (options.WriteSideFile)
      options.WriteSideFile(sideName, stored);
    else
      platform::WriteWholeFile(path, stored.data(), stored.size());
  }
  return true;
}

template <class Records>
std::vector<std::uint16_t> IDsOf(const Records& records) {
  std::vector<std::uint16_t> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

void CheckElementCount(std::size_t open, std::size_t read, const char* kindName) {
  if (open + read >= kMaxProjectElements)
    FailLoad(std::string("more ") + kindName + " elements than identifiers");
}

float Progress(float start, float span, std::size_t i, std::size_t n) {
  return start + span * static_cast<float>(i) / static_cast<float>(n);
}

const char* const kTargetFormatKeys[kFBOMaxTargets] = {"targetformat0", "targetformat1", "targetformat2",
                                                       "targetformat3", "targetformat4", "targetformat5",
                                                       "targetformat6", "targetformat7"};

struct TFlagKey {
  const char* key;
  std::uint32_t bit;
};
constexpr TFlagKey kFBOFlagKeys[] = {
    {"repeat", FBOFlagRepeat},
    {"mipmap", FBOFlagMipMap},
    {"depthbuffer", FBOFlagDepthBuffer},
    {"mipmaplevelwisefill", FBOFlagMipMapLevelWiseFill},
    {"reversemipmap", FBOFlagReverseMipMap},
    {"depthbuffertexture", FBOFlagDepthBufferTexture},
    {"cubemap", FBOFlagCubeMap},
    {"array", FBOFlagArrayTexture},
    {"loopvideo", FBOFlagLoopVideo},
};

LongBool ToLongBool(bool value) { return value ? kLongTrue : 0; }

void ReadFBO(const TTarvoJSONItemObject& item, std::uint16_t id, const TProjectReadOptions& options, TFBO& fbo) {
  fbo = TFBO{};
  fbo.ID = id;
  fbo.GPUCreated = 0;
  fbo.GPUChanged = kLongTrue;
  fbo.DataModified = 0;
  fbo.Name = GetString(item, "name", "FBO " + std::to_string(id));
  fbo.Width = TruncInt32(GetNumber(item, "width", 0));
  fbo.Height = TruncInt32(GetNumber(item, "height", 0));
  fbo.Depth = TruncInt32(GetNumber(item, "depth", 0));
  fbo.Format = NameToTextureFormat(GetString(item, "format", "RGBA32F"));
  fbo.SWrapMode = static_cast<TGLValue>(NameToTextureWrap(GetString(item, "swrapmode", "GL_CLAMP_TO_EDGE")));
  fbo.TWrapMode = static_cast<TGLValue>(NameToTextureWrap(GetString(item, "twrapmode", "GL_CLAMP_TO_EDGE")));
  fbo.RWrapMode = static_cast<TGLValue>(NameToTextureWrap(GetString(item, "rwrapmode", "GL_CLAMP_TO_EDGE")));
  const bool mipmap = GetBoolean(item, "mipmap", false);
  fbo.MinFilterMode = static_cast<TGLValue>(
      NameToTextureFilter(GetString(item, "minfiltermode", mipmap ? "GL_LINEAR_MIPMAP_LINEAR" : "GL_LINEAR")));
  fbo.MagFilterMode = static_cast<TGLValue>(NameToTextureFilter(GetString(item, "magfiltermode", "GL_LINEAR")));
  fbo.DivFactor = TruncUInt16(GetNumber(item, "divfactor", 0));
  fbo.Flags = 0;
  for (const TFlagKey& flag : kFBOFlagKeys) {
    if (GetBoolean(item, flag.key, false)) fbo.Flags |= flag.bit;
  }
  fbo.ExternalStorage = ToLongBool(GetBoolean(item, "externalstorage", false));
  fbo.Compressed = ToLongBool(GetBoolean(item, "compressed", false));
  fbo.Resize = ToLongBool(GetBoolean(item, "resize", false));
  fbo.Targets = TruncInt32(GetNumber(item, "targets", 1));
  if (fbo.Targets < 1) fbo.Targets = 1;
  fbo.VideoStartTick = Truncate(GetNumber(item, "videostarttick", 0));
  for (std::size_t t = 0; t < kFBOMaxTargets; ++t)
    fbo.TargetFormats[t] = NameToTextureFormat(GetString(item, kTargetFormatKeys[t], "DEFAULT"));

  const std::string what = "FBO " + std::to_string(id);
  fbo.Data = ReadPayload(item, "datafile", "data", fbo.Compressed != 0, options, what + " data", id, fbo.MissingData);
  fbo.VideoData = ReadPayload(item, "videodatafile", "videodata", fbo.Compressed != 0, options, what + " video data",
                              id, fbo.MissingVideoData);
  if (!fbo.VideoData.empty()) {
    try {
      LoadFBOVideoData(fbo, fbo.VideoData);
    } catch (const EReadError& e) {
      FailLoad(what + " video data: " + e.what());
    }
  }
}

void ReadSSBO(const TTarvoJSONItemObject& item, std::uint16_t id, const TProjectReadOptions& options, TSSBO& ssbo) {
  ssbo = TSSBO{};
  ssbo.ID = id;
  ssbo.AllocatedSize = -1;
  ssbo.GPUCreated = 0;
  ssbo.GPUChanged = kLongTrue;
  ssbo.DataModified = 0;
  ssbo.Name = GetString(item, "name", "SSBO " + std::to_string(id));
  ssbo.Size = TruncInt32(GetNumber(item, "size", 0));
  ssbo.IndexSSBOID = TruncInt32(GetNumber(item, "indexssboid", 0));
  ssbo.SphereSSBOID = TruncInt32(GetNumber(item, "spheressboid", 0));
  ssbo.LineSSBOID = TruncInt32(GetNumber(item, "linessboid", 0));
  ssbo.ExternalStorage = ToLongBool(GetBoolean(item, "externalstorage", false));
  ssbo.Compressed = ToLongBool(GetBoolean(item, "compressed", false));
  ssbo.DeltaCoded = ToLongBool(GetBoolean(item, "deltacoded", false));
  ssbo.ClearOnEveryFrame = ToLongBool(GetBoolean(item, "clearoneveryframe", false));
  ssbo.FillWithMusicPatternData = ToLongBool(GetBoolean(item, "fillwithmusicpatterndata", false));
  ssbo.Data = ReadPayload(item, "datafile", "data", ssbo.Compressed != 0, options,
                          "SSBO " + std::to_string(id) + " data", id, ssbo.MissingData);
}

void ReadGLTFScene(const TTarvoJSONItemObject& item, std::uint16_t id, const TProjectReadOptions& options,
                   TGLTFScene& scene) {
  scene = TGLTFScene{};
  scene.ID = id;
  scene.GPUCreated = 0;
  scene.GPUChanged = kLongTrue;
  scene.DataModified = 0;
  scene.ReloadPending = kLongTrue;
  scene.Name = GetString(item, "name", "GLTF scene " + std::to_string(id));
  scene.TimeSecondToMusicTickScale = TruncInt32(GetNumber(item, "timesecondtomusictickscale", 0));
  scene.EnvMapFBOID = TruncInt32(GetNumber(item, "envmapfboid", 0));
  scene.ParentID = TruncUInt16(GetNumber(item, "parentid", 0));
  scene.ShadowMapSize = TruncInt32(GetNumber(item, "shadowmapsize", 2048));
  scene.ExternalDataSSBOID = TruncInt32(GetNumber(item, "externaldatassboid", 0));
  scene.TimeOffset = GetNumber(item, "timeoffset", 0);
  scene.Translation = {ToSingle(GetNumber(item, "tx", 0)), ToSingle(GetNumber(item, "ty", 0)),
                       ToSingle(GetNumber(item, "tz", 0))};
  scene.Rotation = {ToSingle(GetNumber(item, "rx", 0)), ToSingle(GetNumber(item, "ry", 0)),
                    ToSingle(GetNumber(item, "rz", 0))};
  scene.Scale = {ToSingle(GetNumber(item, "sx", 1)), ToSingle(GetNumber(item, "sy", 1)),
                 ToSingle(GetNumber(item, "sz", 1))};
  scene.ExternalStorage = ToLongBool(GetBoolean(item, "externalstorage", false));
  // glTF side files and entries always hold the raw file.
  scene.Data = ReadPayload(item, "datafile", "data", false, options, "glTF scene " + std::to_string(id) + " data", id,
                           scene.MissingData);
}

// Runs the element reading steps over one array: progress, intake, reader.
template <class Records, class Reader>
void ReadElements(const TTarvoJSONItemArray& array, const Records& open, Records& read, TIDRemap& remap,
                  const TProjectReadOptions& options, const char* kindName, float progressStart,
                  float progressSpan, Reader reader) {
  TElementIntake intake(remap, options.Combine, IDsOf(open));
  const std::size_t n = array.Items.size();
  for (std::size_t i = 0; i < n; ++i) {
    ReportLoadingProgress(Progress(progressStart, progressSpan, i, n), 1);
    const TTarvoJSONItemObject* item = AsObject(array.Items[i].get());
    if (item == nullptr) continue;
    CheckElementCount(options.Combine ? open.size() : 0, read.size(), kindName);
    const std::uint16_t id = intake.Take(*item, kindName);
    read.emplace_back();
    reader(*item, id, options, read.back());
  }
}

}  // namespace

void ReadResourceSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                          const TProject& open, TProjectFileContent& content) {
  ReportLoadingProgress(0.05f, 4);
  if (const TTarvoJSONItemObject* fbos = GetObject(root, "fbos")) {
    // The FBO-wide settings replace the open project's also when combining.
    content.HasFBOSettings = true;
    content.FBODivFactor = TruncInt32(GetNumber(*fbos, "divfactor", 1));
    content.FBOBaseWidth = TruncInt32(GetNumber(*fbos, "basewidth", 1));
    content.FBOBaseHeight = TruncInt32(GetNumber(*fbos, "baseheight", 1));
    if (const TTarvoJSONItemArray* array = GetArray(*fbos, "fbos"))
      ReadElements(*array, open.FBOs, content.FBOs, content.Remap(TProjectElementKind::FBO), options, "FBO", 0.05f,
                   0.05f, ReadFBO);
  }

  ReportLoadingProgress(0.1f, 4);
  if (const TTarvoJSONItemObject* ssbos = GetObject(root, "ssbos")) {
    if (const TTarvoJSONItemArray* array = GetArray(*ssbos, "ssbos"))
      ReadElements(*array, open.SSBOs, content.SSBOs, content.Remap(TProjectElementKind::SSBO), options, "SSBO",
                   0.1f, 0.1f, ReadSSBO);
  }

  ReportLoadingProgress(0.2f, 4);
  if (const TTarvoJSONItemObject* scenes = GetObject(root, "gltfscenes")) {
    if (const TTarvoJSONItemArray* array = GetArray(*scenes, "GLTFScenes"))
      ReadElements(*array, open.GLTFScenes, content.GLTFScenes, content.Remap(TProjectElementKind::GLTFScene),
                   options, "glTF scene", 0.2f, 0.1f, ReadGLTFScene);
  }
}

void WriteResourceSections(TTarvoJSONItemObject& root, TProject& project, const TProjectWriteOptions& options) {
  const std::string stem = SideFileStem(options.BaseName);
  const auto fboSide = [&](const TFBO& fbo) { return stem + "_fbo" + std::to_string(fbo.ID); };
  const auto ssboSide = [&](const TSSBO& ssbo) { return stem + "_ssbo" + std::to_string(ssbo.ID) + ".bin"; };
  const auto gltfSide = [&](const TGLTFScene& scene) {
    return stem + "_gltfscene" + std::to_string(scene.ID) + ".bin";
  };
  const auto what = [](const char* kind, std::uint16_t id, const char* payload) {
    return std::string(kind) + " " + std::to_string(id) + " " + payload;
  };

  // Every name the write gives a payload, checked before anything is written.
  TSideFilePlan plan;
  for (std::size_t i = 0; i < project.FBOs.size(); ++i) {
    const TFBO& fbo = project.FBOs[i];
    const std::string element = ElementText("FBO", fbo.ID, fbo.Name, i);
    PlanPayload(plan, fbo.Data, fbo.ExternalStorage != 0, fbo.Compressed != 0, fboSide(fbo) + ".bin", options,
                fbo.ID, fbo.MissingData, what("FBO", fbo.ID, "data"), element, "FBO");
    PlanPayload(plan, fbo.VideoData, fbo.ExternalStorage != 0, fbo.Compressed != 0, fboSide(fbo) + "_video.bin",
                options, fbo.ID, fbo.MissingVideoData, what("FBO", fbo.ID, "video data"), element, "FBO");
  }
  for (std::size_t i = 0; i < project.SSBOs.size(); ++i) {
    const TSSBO& ssbo = project.SSBOs[i];
    PlanPayload(plan, ssbo.Data, ssbo.ExternalStorage != 0, ssbo.Compressed != 0, ssboSide(ssbo), options, ssbo.ID,
                ssbo.MissingData, what("SSBO", ssbo.ID, "data"), ElementText("SSBO", ssbo.ID, ssbo.Name, i), "SSBO");
  }
  for (std::size_t i = 0; i < project.GLTFScenes.size(); ++i) {
    const TGLTFScene& scene = project.GLTFScenes[i];
    PlanPayload(plan, scene.Data, scene.ExternalStorage != 0, false, gltfSide(scene), options, scene.ID,
                scene.MissingData, what("glTF scene", scene.ID, "data"),
                ElementText("glTF scene", scene.ID, scene.Name, i), "glTF scene");
  }
  plan.Check(options);

  TTarvoJSONItemObject& fboSection = AddObject(root, "fbos");
  AddNumber(fboSection, "divfactor", project.FBODivFactor);
  AddNumber(fboSection, "basewidth", project.FBOBaseWidth);
  AddNumber(fboSection, "baseheight", project.FBOBaseHeight);
  TTarvoJSONItemArray& fbos = AddArray(fboSection, "fbos");
  for (TFBO& fbo : project.FBOs) {
    TTarvoJSONItemObject& o = AppendObject(fbos);
    AddNumber(o, "id", fbo.ID);
    AddString(o, "name", fbo.Name);
    AddNumber(o, "width", fbo.Width);
    AddNumber(o, "height", fbo.Height);
    AddNumber(o, "depth", fbo.Depth);
    AddString(o, "format", TextureFormatToName(fbo.Format));
    AddString(o, "swrapmode", TextureWrapToName(static_cast<std::int32_t>(fbo.SWrapMode)));
    AddString(o, "twrapmode", TextureWrapToName(static_cast<std::int32_t>(fbo.TWrapMode)));
    AddString(o, "rwrapmode", TextureWrapToName(static_cast<std::int32_t>(fbo.RWrapMode)));
    AddString(o, "minfiltermode", TextureFilterToName(static_cast<std::int32_t>(fbo.MinFilterMode)));
    AddString(o, "magfiltermode", TextureFilterToName(static_cast<std::int32_t>(fbo.MagFilterMode)));
    AddNumber(o, "divfactor", fbo.DivFactor);
    for (const TFlagKey& flag : kFBOFlagKeys) AddBoolean(o, flag.key, (fbo.Flags & flag.bit) != 0);
    AddBoolean(o, "externalstorage", fbo.ExternalStorage != 0);
    AddBoolean(o, "compressed", fbo.Compressed != 0);
    AddBoolean(o, "resize", fbo.Resize != 0);
    AddNumber(o, "targets", fbo.Targets);
    AddNumber(o, "videostarttick", static_cast<double>(fbo.VideoStartTick));
    for (std::size_t t = 0; t < kFBOMaxTargets; ++t)
      AddString(o, kTargetFormatKeys[t], TextureFormatToName(fbo.TargetFormats[t]));
    // Both payloads see the shared flag as it was before the FBO was written.
    const bool modified = fbo.DataModified != 0;
    const std::string side = fboSide(fbo);
    bool inFolder = WritePayload(o, "data", "datafile", fbo.Data, fbo.ExternalStorage != 0, fbo.Compressed != 0,
                                 modified, side + ".bin", options, false, fbo.ID, fbo.MissingData,
                                 what("FBO", fbo.ID, "data"), plan);
    inFolder |= WritePayload(o, "videodata", "videodatafile", fbo.VideoData, fbo.ExternalStorage != 0,
                             fbo.Compressed != 0, modified, side + "_video.bin", options, true, fbo.ID,
                             fbo.MissingVideoData, what("FBO", fbo.ID, "video data"), plan);
    if (inFolder) fbo.DataModified = 0;
  }

  TTarvoJSONItemArray& ssbos = AddArray(AddObject(root, "ssbos"), "ssbos");
  for (TSSBO& ssbo : project.SSBOs) {
    TTarvoJSONItemObject& o = AppendObject(ssbos);
    AddNumber(o, "id", ssbo.ID);
    AddString(o, "name", ssbo.Name);
    AddNumber(o, "size", ssbo.Size);
    AddNumber(o, "indexssboid", ssbo.IndexSSBOID);
    AddNumber(o, "spheressboid", ssbo.SphereSSBOID);
    AddNumber(o, "linessboid", ssbo.LineSSBOID);
    AddBoolean(o, "externalstorage", ssbo.ExternalStorage != 0);
    AddBoolean(o, "compressed", ssbo.Compressed != 0);
    AddBoolean(o, "deltacoded", ssbo.DeltaCoded != 0);
    AddBoolean(o, "clearoneveryframe", ssbo.ClearOnEveryFrame != 0);
    AddBoolean(o, "fillwithmusicpatterndata", ssbo.FillWithMusicPatternData != 0);
    if (WritePayload(o, "data", "datafile", ssbo.Data, ssbo.ExternalStorage != 0, ssbo.Compressed != 0,
                     ssbo.DataModified != 0, ssboSide(ssbo), options, false, ssbo.ID, ssbo.MissingData,
                     what("SSBO", ssbo.ID, "data"), plan))
      ssbo.DataModified = 0;
  }

  TTarvoJSONItemArray& gltfScenes = AddArray(AddObject(root, "gltfscenes"), "GLTFScenes");
  for (TGLTFScene& scene : project.GLTFScenes) {
    TTarvoJSONItemObject& o = AppendObject(gltfScenes);
    AddNumber(o, "id", scene.ID);
    AddString(o, "name", scene.Name);
    AddNumber(o, "timesecondtomusictickscale", scene.TimeSecondToMusicTickScale);
    AddNumber(o, "envmapfboid", scene.EnvMapFBOID);
    AddNumber(o, "parentid", scene.ParentID);
    AddNumber(o, "shadowmapsize", scene.ShadowMapSize);
    AddNumber(o, "externaldatassboid", scene.ExternalDataSSBOID);
    AddNumber(o, "timeoffset", scene.TimeOffset);
    AddNumber(o, "tx", scene.Translation.x);
    AddNumber(o, "ty", scene.Translation.y);
    AddNumber(o, "tz", scene.Translation.z);
    AddNumber(o, "rx", scene.Rotation.x);
    AddNumber(o, "ry", scene.Rotation.y);
    AddNumber(o, "rz", scene.Rotation.z);
    AddNumber(o, "sx", scene.Scale.x);
    AddNumber(o, "sy", scene.Scale.y);
    AddNumber(o, "sz", scene.Scale.z);
    AddBoolean(o, "externalstorage", scene.ExternalStorage != 0);
    if (WritePayload(o, "data", "datafile", scene.Data, scene.ExternalStorage != 0, false, scene.DataModified != 0,
                     gltfSide(scene), options, false, scene.ID, scene.MissingData,
                     what("glTF scene", scene.ID, "data"), plan))
      scene.DataModified = 0;
  }
}

}  // namespace gd
