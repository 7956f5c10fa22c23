// The process-wide project state: the one project record TProject with its
// element records, the lock that guards it, and the module's other globals.
//
// Access rule: change Project only while holding ProjectLock (start-up and
// shut-down excepted); threads other than the main thread read it only under
// the lock. The render engine holds the lock for a whole frame.
//
// Element records are values. Their stored fields are filled by the project
// file reader; their run-time fields start at the values given here and are
// never stored.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/ProjectTypes.h"
#include "project/VectorMath.h"
#include "project/VexaClass.h"

namespace gd {

class TdkArchiveZIP;  // base/: the ZIP archive in memory
class TGLTFOpenGL;    // runtime/: the render engine's glTF model

// Start and size of the demo-data blob found at start-up; null and 0 when
// there is none. The player unscrambles the blob in place.
extern std::uint8_t* DemoData;
extern std::int64_t DemoSize;

// The editor's byte copies of the last music file and tracker module; null
// in the player. Created and freed by the editor start-up.
using TMemoryStream = std::vector<std::uint8_t>;
extern std::unique_ptr<TMemoryStream> MusicDataStream;
extern std::unique_ptr<TMemoryStream> MusicModuleStream;

using TGLValue = std::uint32_t;  // an OpenGL enumeration value
inline constexpr std::size_t kIDMapSize = 65536;

// ID -> index, -1 none, for every 16-bit ID. The 256 KiB of entries are
// allocated at the first non-const access (thread-safe); until then every ID
// maps to -1 without a byte written, so a process that never opens a project
// (most tool commands) does not pay the project's five maps at start-up.
class TIDMap {
 public:
  TIDMap() = default;
  ~TIDMap();
  TIDMap(const TIDMap&) = delete;
  TIDMap& operator=(const TIDMap&) = delete;

  std::int32_t& operator[](std::size_t id) { return Entries()[id]; }
  std::int32_t operator[](std::size_t id) const {
    const std::int32_t* entries = entries_.load(std::memory_order_acquire);
    return entries ? entries[id] : -1;
  }
  // Every ID to `index` (-1 on a map never written allocates nothing).
  void fill(std::int32_t index);
  static constexpr std::size_t size() { return kIDMapSize; }

 private:
  std::int32_t* Entries() {
    std::int32_t* entries = entries_.load(std::memory_order_acquire);
    return entries ? entries : Allocate();
  }
  std::int32_t* Allocate();

  std::atomic<std::int32_t*> entries_{nullptr};
};
using TIDRemap = std::array<std::uint16_t, kIDMapSize>;

// ---------------------------------------------------------------- shaders

enum TShaderFlag : std::uint32_t {
  ShaderFlagProcessOnce = 1u << 0,
  ShaderFlagBlending = 1u << 1,
  ShaderFlagDepthTest = 1u << 2,
  ShaderFlagDepthWrite = 1u << 3,
  ShaderFlagColorWriteRed = 1u << 4,
  ShaderFlagColorWriteGreen = 1u << 5,
  ShaderFlagColorWriteBlue = 1u << 6,
  ShaderFlagColorWriteAlpha = 1u << 7,
  ShaderFlagCullFace = 1u << 8,
  ShaderFlagStaticResource = 1u << 9,
};

// Stage order of PreparedSources and StageHandles.
enum TShaderStage : std::int32_t {
  ssVertex = 0,
  ssTessellationControl = 1,
  ssTessellationEvaluation = 2,
  ssGeometry = 3,
  ssFragment = 4,
  ssCompute = 5,
};
inline constexpr std::size_t kShaderStageCount = 6;

// Built-in uniforms of a program, in the order of TShader::UniformLocations.
inline constexpr std::array<std::string_view, 17> kShaderUniformNames = {
    "uCameraMatrix3x3", "uCameraMatrix4x4", "uCameraModelMatrix", "uCameraViewMatrix",
    "uCameraProjectionMatrix", "uCameraPosition", "tc", "time", "deltaTime", "mouse", "mouseExt",
    "resolution", "vps", "frameNumber", "mipMapLevel", "iteration", "uObjectIndex"};

// One (scene, envelope) pair of the scenes that use a shader.
struct TShaderEnv {
  std::uint16_t SceneID = 0;
  std::uint16_t EnvelopeID = 0;
  std::int32_t IDUniformLocation = -1;    // "e" + scene ID + "_" + envelope ID
  std::int32_t NameUniformLocation = -1;  // "e" + scene name + "_" + envelope name
};

struct TShaderUsedSSBO {
  std::int32_t InUse = 0;  // nonzero when the entry is bound
  std::int32_t SSBOIndex = 0;  // index in Project.SSBOs
  std::int32_t EngineValue = 0;
  std::int32_t BindingPoint = 0;
};

using TShaderUniformRow = std::array<std::int32_t, 8>;

struct TShader {
  std::uint16_t ID = 0;
  std::string Name;
  std::uint32_t Flags = 0;  // TShaderFlag bits
  std::int32_t PrimitiveType = 0;  // GL primitive mode, -1 the default
  std::int32_t VertexCount = 0;
  std::int32_t PatchVertexCount = 0;
  std::int32_t IterationCount = 0;
  std::int32_t InstanceCount = 0;
  TGLValue BlendEquation = 0;
  TGLValue BlendSource = 0;
  TGLValue BlendDestination = 0;
  TGLValue DepthFunction = 0;
  TGLValue OriginMode = 0;
  TGLValue DepthMode = 0;
  std::int32_t Color = 0;  // 0x00BBGGRR
  std::string VertexShader;
  std::string TessellationControlShader;
  std::string TessellationEvaluationShader;
  std::string GeometryShader;
  std::string FragmentShader;
  std::string ComputeShader;
  std::string SharedShader;
  // Run time.
  std::array<std::string, kShaderStageCount> PreparedSources;
  bool Dirty = false;
  std::int32_t ProgramHandle = -1;
  std::array<std::int32_t, kShaderStageCount> StageHandles{-1, -1, -1, -1, -1, -1};
  // Stored again.
  std::int32_t ComputeShaderCountGroupsX = 0;
  std::int32_t ComputeShaderCountGroupsY = 0;
  std::int32_t ComputeShaderCountGroupsZ = 0;
  // Run time, written by the render engine's shader update.
  std::uint16_t MaxEnvelopeID = 0;
  std::array<std::int32_t, kShaderUniformNames.size()> UniformLocations{};
  std::vector<std::int32_t> EnvelopeUniformLocations;
  std::vector<std::int32_t> EnvelopeNameUniformLocations;
  std::vector<TShaderEnv> Envs;
  std::vector<TShaderUniformRow> FBOUniformLocations;
  std::vector<TShaderUniformRow> ImageFBOUniformLocations;
  std::vector<TShaderUsedSSBO> UsedSSBOs;
};
using TShaders = std::vector<TShader>;

// ---------------------------------------------------------------- scenes

enum TEnvelopeInterpolation : std::uint8_t {
  eiNone = 0,
  eiLinear = 1,
  eiCosine = 2,
  eiCubic = 3,
  eiCatmullRom = 4,         // non-uniform
  eiUniformCatmullRom = 5,
};

struct TEnvelopeNode {
  std::int32_t Tick = 0;
  std::uint8_t Value = 0;  // 0..255 for 0..1
  std::uint8_t Interpolation = eiNone;  // of the segment that ends here
};
using TEnvelopeNodes = std::vector<TEnvelopeNode>;

struct TEnvelope {
  std::uint16_t ID = 0;
  std::string Name;
  std::uint8_t NegValue = 0;  // before the first node
  std::uint8_t PosValue = 0;  // virtual neighbour after the last node
  TEnvelopeNodes Nodes;       // a capacity; the first NodeCount are nodes
  std::int32_t NodeCount = 0;
  // Run time.
  float CurrentValue = 0.0f;
  double LastEvaluatedTick = 0.0;
};
using TEnvelopes = std::vector<TEnvelope>;

enum TCameraPathInterpolation : std::uint8_t {
  cpiNone = 0,  // nearest key frame
  cpiLinear = 1,
  cpiKochanekBartelsSpline = 2,
};

enum TQuaternionQuantizationMode : std::uint8_t {
  qqm8Bit = 0,
  qqm9Bit = 1,
  qqm16Bit = 2,
  qqm32BitFloat = 3,  // no quantisation
};

struct TCameraPathNode {
  std::int32_t Tick = 0;
  std::uint8_t Interpolation = cpiNone;
  std::uint8_t EaseIn = 0;   // /255
  std::uint8_t EaseOut = 0;  // /255
  std::int8_t Tension = 0;     // /126
  std::int8_t Continuity = 0;  // /126
  std::int8_t Bias = 0;        // /126
  TVector3 Position;
  TQuaternion Orientation;
};
using TCameraPathNodes = std::vector<TCameraPathNode>;

struct TCameraPath {
  bool Active = false;
  std::uint16_t ID = 0;
  TCameraPathNodes Nodes;  // a capacity; the first NodeCount are key frames
  std::int32_t NodeCount = 0;
  double LastEvaluatedTick = 0.0;  // run time
  std::uint32_t PositionQuantizationScale = 0;  // 0 off
  std::uint8_t QuaternionQuantizationMode = qqm8Bit;
  bool KochanekBartelsSplineBugEmulation = true;
  double FieldOfViewAngle = 45.0;  // degrees
  std::string Script;
};

struct TScene {
  std::uint16_t ID = 0;
  std::string Name;
  std::uint16_t ShaderID = 0;
  std::uint16_t GLTFSceneID = 0;  // 0 none
  TEnvelopes Envelopes;
  // Run time: envelope ID -> index in Envelopes (RebuildIDMaps).
  std::vector<std::int32_t> EnvelopeIDMap = std::vector<std::int32_t>(kIDMapSize, -1);
  std::uint16_t HighestEnvelopeID = 0;
  TCameraPath CameraPath;
  std::int32_t GLTFSceneScene = 0;
  std::int32_t GLTFSceneAnimation = 0;
  bool GLTFSceneAnimationLooping = false;
  bool GLTFSceneShadows = false;
  std::string GLTFSceneCameraNode;
  double GLTFSceneTimeOffset = 0.0;
};
using TScenes = std::vector<TScene>;

// ---------------------------------------------------------------- FBOs

using TFBOData = std::vector<std::uint8_t>;

enum TFBOFlag : std::uint32_t {
  FBOFlagRepeat = 1u << 0,
  FBOFlagMipMap = 1u << 1,
  FBOFlagDepthBuffer = 1u << 2,
  FBOFlagMipMapLevelWiseFill = 1u << 3,
  FBOFlagReverseMipMap = 1u << 4,
  FBOFlagDepthBufferTexture = 1u << 5,
  FBOFlagCubeMap = 1u << 6,
  FBOFlagArrayTexture = 1u << 7,
  FBOFlagLoopVideo = 1u << 8,
};

inline constexpr std::size_t kFBOMaxTargets = 8;
inline constexpr std::size_t kFBOMaxMipLevels = 33;

struct TVideoFrame {
  double Time = 0.0;  // seconds from the video start, non-decreasing
  std::int32_t FrameWidth = 0;
  std::int32_t FrameHeight = 0;
  TFBOData Pixels;     // decoded RGBA, bottom row first; frame 0 at load, others by the engine
  TFBOData ImageData;  // the frame's encoded picture file
};
using TVideoFrames = std::vector<TVideoFrame>;

// What an FBO's GPU objects were last built from.
struct TFBOAppliedSettings {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Depth = 0;
  std::int32_t Targets = 0;
  std::int32_t Attachments = 0;
  std::array<std::int32_t, kFBOMaxTargets> Formats{};
  std::int32_t SWrapMode = 0;
  std::int32_t TWrapMode = 0;
  std::int32_t RWrapMode = 0;
  std::int32_t MinFilterMode = 0;
  std::int32_t MagFilterMode = 0;
  std::int32_t Format = 0;  // the FBO's format row as applied
  std::int32_t Levels = 0;  // extra mip levels drawn level by level; framebuffers 0..Levels
};

// A side file the project named for a payload and that was not there when
// the project was read: the payload opened empty, but the project still
// names the file, so that putting it back brings the payload back. Folder
// and Stem say which project file named it (the writer names it again only
// when it writes that same file); ID is the element's, so that a copy of
// the element under another identifier does not take the name along.
// The writer forgets it once the payload holds data; the editor forgets it
// when the user replaces or clears the element's graphics or file.
struct TMissingSideFile {
  std::string Name;  // as the project named it, without a folder
  std::string Folder;
  std::string Stem;
  std::uint16_t ID = 0;
  bool Empty() const { return Name.empty(); }
};

struct TFBO {
  std::uint16_t ID = 0;  // 1..65535 to be reachable
  std::string Name;
  TFBOData Data;
  TFBOData VideoData;  // the ".vid" container, empty without video
  double VideoDuration = 0.0;
  TVideoFrames VideoFrames;
  std::int32_t VideoFrameCursor = 0;    // run time
  std::int32_t VideoFrameUploaded = 0;  // run time; -1 none
  std::int64_t VideoStartTick = 0;
  LongBool ExternalStorage = 0;
  LongBool Compressed = 0;
  LongBool Resize = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Depth = 0;
  std::int32_t Format = 0;  // row of TTextureFormats
  TGLValue SWrapMode = 0;
  TGLValue TWrapMode = 0;
  TGLValue RWrapMode = 0;
  TGLValue MinFilterMode = 0;
  TGLValue MagFilterMode = 0;
  std::int32_t Targets = 1;  // colour targets; the render engine clamps it to 1..8
  TFBOAppliedSettings Applied;  // run time
  std::uint16_t DivFactor = 0;  // 0: the project's FBODivFactor
  std::uint32_t Flags = 0;      // TFBOFlag bits
  // Run time: GL object names, 0 none.
  std::array<std::uint32_t, kFBOMaxMipLevels> FramebufferHandles{};
  std::uint32_t TextureHandle = 0;
  std::array<std::uint32_t, kFBOMaxTargets> TargetTextureHandles{};
  std::uint32_t DepthBufferHandle = 0;
  std::uint32_t DepthTextureHandle = 0;
  // Row of each colour target's format, -1 for Format.
  std::array<std::int32_t, kFBOMaxTargets> TargetFormats{-1, -1, -1, -1, -1, -1, -1, -1};
  // Run time.
  LongBool GPUCreated = 0;
  LongBool GPUChanged = kLongTrue;
  LongBool DataModified = 0;
  TMissingSideFile MissingData, MissingVideoData;
};
using TFBOs = std::vector<TFBO>;

// ---------------------------------------------------------------- SSBOs

using TSSBOData = std::vector<std::uint8_t>;

struct TSSBO {
  std::uint16_t ID = 0;  // 1..65535 to be reachable
  std::int32_t IndexSSBOID = 0;
  std::int32_t SphereSSBOID = 0;
  std::int32_t LineSSBOID = 0;
  std::string Name;
  std::int32_t Size = 0;  // bytes
  LongBool ExternalStorage = 0;
  LongBool Compressed = 0;
  LongBool DeltaCoded = 0;
  LongBool ClearOnEveryFrame = 0;
  LongBool FillWithMusicPatternData = 0;
  TSSBOData Data;
  // Run time.
  std::int32_t AllocatedSize = -1;
  std::int32_t BufferHandle = 0;
  LongBool GPUCreated = 0;
  LongBool GPUChanged = kLongTrue;
  LongBool DataModified = 0;
  TMissingSideFile MissingData;
};
using TSSBOs = std::vector<TSSBO>;

// ---------------------------------------------------------------- glTF scenes

using TGLTFSceneData = std::vector<std::uint8_t>;

// An instance of a glTF document handed out to a slot; the pointer is the
// render engine's.
struct TGLTFSceneInstance {
  std::int32_t OwnerID = 0;
  std::int32_t UserID = 0;
  void* InstancePointer = nullptr;
};
using TGLTFSceneInstances = std::vector<TGLTFSceneInstance>;

struct TGLTFScene {
  std::uint16_t ID = 0;  // 1..65535 to be reachable
  std::uint16_t ParentID = 0;  // the slot whose document this one shares, 0 none
  std::string Name;
  LongBool ExternalStorage = 0;
  TGLTFSceneData Data;  // the ".gltf" or ".glb" file
  TMissingSideFile MissingData;
  // Run time; the objects belong to the render engine, which releases them.
  TGLTFOpenGL* GLTFObject = nullptr;
  void* ReservedInstance = nullptr;
  void* Instance = nullptr;
  TGLTFSceneInstances Instances;
  LongBool GPUChanged = kLongTrue;
  LongBool DataModified = 0;
  LongBool ReloadPending = kLongTrue;
  LongBool ReassignFBOsPending = 0;
  LongBool GPUCreated = 0;
  // Stored.
  std::int32_t TimeSecondToMusicTickScale = 0;
  std::int32_t EnvMapFBOID = 0;
  std::int32_t ShadowMapSize = 0;
  std::int32_t ExternalDataSSBOID = 0;
  double TimeOffset = 0.0;  // seconds
  TVector3 Translation;
  TVector3 Rotation;
  TVector3 Scale{1.0f, 1.0f, 1.0f};
  // Run time.
  TMatrix4x4 ModelMatrix;
  // The document the slot draws with: its own GLTFObject or its parent's.
  TGLTFOpenGL* GLTFObjectInUse = nullptr;
};
using TGLTFScenes = std::vector<TGLTFScene>;

// ---------------------------------------------------------------- texture formats

struct TTextureFormat {
  std::string_view Name;
  TGLValue ImageFormat;     // when bound as an image
  TGLValue InternalFormat;  // of the texture's storage
  TGLValue PixelFormat;     // of uploads
  TGLValue PixelType;
  std::int32_t BitsPerPixel;  // w x h x d pixels take (w x h x d x bits + 7) div 8 bytes
};
inline constexpr std::size_t kTextureFormatCount = 29;
inline constexpr std::int32_t kDefaultFBOFormat = 4;  // "RGBA32F", for FBOs read from files
// A format is stored in records as its row and in files as its name.
extern const std::array<TTextureFormat, kTextureFormatCount> TTextureFormats;

// ---------------------------------------------------------------- the project

// One stereo frame of the song; the whole song at 44100 frames per second.
struct TProjectWaveSampleValue {
  std::int16_t Left;
  std::int16_t Right;
};
using TProjectWaveSampleValues = std::vector<TProjectWaveSampleValue>;

// 256 orders x 64 rows x 32 channels x 8-byte cells.
inline constexpr std::size_t kMusicPatternDataSize = 4194304;

// The project's music pattern data: kMusicPatternDataSize bytes, all zero at
// first. The bytes come zeroed from the system (calloc) and clear() swaps in
// a fresh zeroed block, so a process that never writes them (a tool run, a
// test) never touches their 4 MiB; a fixed array inside Project was zeroed
// twice at every start-up.
class TMusicPatternData {
 public:
  TMusicPatternData();
  ~TMusicPatternData();
  TMusicPatternData(const TMusicPatternData&) = delete;
  TMusicPatternData& operator=(const TMusicPatternData&) = delete;

  // Every byte back to zero.
  void clear();

  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  static constexpr std::size_t size() { return kMusicPatternDataSize; }
  std::uint8_t* begin() { return bytes_; }
  std::uint8_t* end() { return bytes_ + kMusicPatternDataSize; }
  const std::uint8_t* begin() const { return bytes_; }
  const std::uint8_t* end() const { return bytes_ + kMusicPatternDataSize; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::uint8_t* bytes_;
};

// Values of a new project in the editor; the player never applies them.
inline constexpr std::int32_t kNewProjectBPM = 12500;  // hundredths: 125.00
inline constexpr std::int32_t kNewProjectTicksPerRow = 6;
inline constexpr std::int32_t kNewProjectRowsPerBeat = 4;
inline constexpr std::int32_t kNewProjectBeatsPerBar = 4;
inline constexpr std::int32_t kNewProjectRowsPerPattern = 64;

struct TProject {
  TProject() = default;
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  std::int32_t ProjectType = 0;  // 0 intro 32-bit, 1 intro 64-bit, 2 demo 32-bit, 3 demo 64-bit
  std::int32_t BPM = 0;          // hundredths of a beat per minute
  std::int32_t TicksPerRow = 0;
  std::int32_t RowsPerBeat = 0;
  std::int32_t BeatsPerBar = 0;
  std::int32_t RowsPerPattern = 0;
  bool InaccurateBPM = false;
  bool EmbedRawAudio = false;
  bool HTTPServerEnabled = false;
  std::string HTTPServerHost;
  std::int32_t HTTPServerPort = 0;
  std::int32_t RenderUpdateInterval = 0;  // ms
  std::int32_t DefaultPresentWidth = 0;
  std::int32_t DefaultPresentHeight = 0;
  TFBOs FBOs;
  TFBOs RemovedFBOs;  // awaiting GPU release by the render engine
  std::int32_t FBODivFactor = 1;
  std::int32_t FBOBaseWidth = 0;
  std::int32_t FBOBaseHeight = 0;
  TSSBOs SSBOs;
  TSSBOs RemovedSSBOs;
  TGLTFScenes GLTFScenes;
  TGLTFScenes RemovedGLTFScenes;
  TShaders Shaders;
  TScenes Scenes;
  bool Modified = false;  // unsaved changes
  bool Changed = false;   // changed since the render state was last reset
  // The project file says it has no song: a song file beside it (another
  // project's) was not read.
  bool SongDeclaredAbsent = false;
  // "FILE does not decode: WHY" when the song file read with the project
  // does not decode (its bytes are kept in MusicDataStream), else "".
  std::string SongFailure;
  TIDMap ShaderIDMap{};
  TIDMap SceneIDMap{};
  TIDMap FBOIDMap{};  // ID 0 never mapped
  TIDMap SSBOIDMap{};  // ID 0 never mapped
  TIDMap GLTFSceneIDMap{};  // ID 0 never mapped
  TProjectWaveSampleValues WaveSampleValues;
  std::unique_ptr<TMemoryStream> OggData;  // the undecoded Ogg Vorbis song, or none
  std::unique_ptr<TEngineClassList> EngineClasses;
  std::unique_ptr<TEnginePatternList> Patterns;
  std::unique_ptr<TEngineTrackList> Tracks;  // in drawing order
  std::int32_t PatternNameCounter = 0;
  bool AllShadersDirty = false;
  bool ShaderUpdatePending = false;
  std::int32_t Mark1Tick = 0;
  std::int32_t Mark2Tick = 0;
  std::string NonReplaceList;  // identifiers the GLSL minifier keeps, one per line
  // Mono bitmaps: 1 bit per pixel (voxel), bit (i and 7) of byte (i div 8).
  std::vector<std::uint8_t> MonoBitmapData;  // empty: none
  std::int32_t MonoBitmapSize = 0;
  std::int32_t MonoBitmapWidth = 0;
  std::int32_t MonoBitmapHeight = 0;
  std::vector<std::uint8_t> Mono3DBitmapData;
  std::int32_t Mono3DBitmapSize = 0;
  std::int32_t Mono3DBitmapWidth = 0;
  std::int32_t Mono3DBitmapHeight = 0;
  std::int32_t Mono3DBitmapDepth = 0;
  TCameraState Camera;
  TMusicPatternData MusicPatternData;
};

// The one project. It lives for the whole process and is never copied.
extern TProject Project;

// Guards Project and the sequencer lists; recursive.
extern std::recursive_mutex ProjectLock;

// Old identifier -> new identifier while a project is combined into the open one.
extern TIDRemap ShaderIDRemap;
extern TIDRemap SceneIDRemap;
extern TIDRemap FBOIDRemap;
extern TIDRemap SSBOIDRemap;
extern TIDRemap GLTFSceneIDRemap;

// The archive the project reader takes side files from (or the writer adds
// them to); null for plain files. Owned by whoever sets it.
extern TdkArchiveZIP* CurrentZIP;
// Side files written into CurrentZIP use compression level 4 instead of 0.
extern bool CompressAssets;
// Set while Open, Open and combine, Save, Save as or one of the exports runs;
// the others return at once while it is set.
extern bool FileOperationBusy;
// Set while a video export renders; the preview and the transport leave the
// render engine alone meanwhile.
extern bool VideoExportActive;

// Brings every process-wide value of this module to its start value: the
// maps to -1, the three sequencer lists created empty, FBODivFactor 1, the
// camera at the origin with the identity orientation. Run by the module's
// start-up; tests may run ProjectGlobalsDone and then this again.
void ProjectGlobalsInit();
// Frees the sequencer lists and what the project still owns.
void ProjectGlobalsDone();

}  // namespace gd
