/*
 * Holds the storage for the process-wide project state and runs its life cycle. During static
 * initialisation a module object resets the project record and creates empty sequencer lists; at
 * exit its destructor drops those lists and the larger buffers before the record itself is
 * destroyed. The two bulky members work in opposite ways: an ID map gets its block on first write
 * access, while the pattern data has one from construction and swaps it on clear. Nothing here
 * takes ProjectLock, so a caller that resets the project after start-up must provide the exclusion
 * itself.
 */
#include "project/Globals.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace gd {

std::uint8_t* DemoData = nullptr;
std::int64_t DemoSize = 0;
std::unique_ptr<TMemoryStream> MusicDataStream;
std::unique_ptr<TMemoryStream> MusicModuleStream;

// Rows 25 and 28 keep the 24-bit depth storage: stored projects name them and
// expect what they always got.
const std::array<TTextureFormat, kTextureFormatCount> TTextureFormats = {{
    {"RGBA8UB", GL_RGBA8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32},
    {"RGBA16US", GL_RGBA16, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT, 64},
    {"RGBA32UI", GL_RGBA32UI, GL_RGBA, GL_RGBA, GL_UNSIGNED_INT, 128},
    {"RGBA16F", GL_RGBA16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 64},
    {"RGBA32F", GL_RGBA32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 128},
    {"RGB8UB", GL_RGB8, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24},
    {"RGB16US", GL_RGB16, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT, 48},
    {"RGB32UI", GL_RGB32UI, GL_RGB, GL_RGB, GL_UNSIGNED_INT, 96},
    {"R11G11B10F", GL_R11F_G11F_B10F, GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT, 32},
    {"RGB16F", GL_RGB16F, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 48},
    {"RGB32F", GL_RGB32F, GL_RGB32F, GL_RGB, GL_FLOAT, 96},
    {"R5G6B5", GL_R16UI, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16},
    {"RG8UB", GL_RG8, GL_RG, GL_RG, GL_UNSIGNED_BYTE, 16},
    {"RG16US", GL_RG16, GL_RG, GL_RG, GL_UNSIGNED_SHORT, 32},
    {"RG32UI", GL_RG32UI, GL_RG, GL_RG, GL_UNSIGNED_INT, 64},
    {"RG16F", GL_RG16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, 32},
    {"RG32F", GL_RG32F, GL_RG32F, GL_RG, GL_FLOAT, 64},
    {"R8UB", GL_R8, GL_RED, GL_RED, GL_UNSIGNED_BYTE, 8},
    {"R16US", GL_R16, GL_RED, GL_RED, GL_UNSIGNED_SHORT, 16},
    {"R32UI", GL_R32UI, GL_RED, GL_RED, GL_UNSIGNED_INT, 32},
    {"R32UINS", GL_R32UI, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 32},
    {"R16F", GL_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, 16},
    {"R32F", GL_R32F, GL_R32F, GL_RED, GL_FLOAT, 32},
    {"D16US", GL_R16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 16},
    {"D24UI", GL_R32UI, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 24},
    {"D32UI", GL_R32UI, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 32},
    {"D16F", GL_R16F, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_FLOAT, 16},
    {"D24F", GL_R32UI, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, 24},
    {"D32F", GL_R32F, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, 32},
}};

TIDMap::~TIDMap() { delete[] entries_.load(std::memory_order_acquire); }

// Resetting an untouched map returns early because a missing block already reads as -1. With any
// other index, or once a block exists, all 65536 entries are written in place and the block is
// kept.
void TIDMap::fill(std::int32_t index) {
  if (index == -1 && entries_.load(std::memory_order_acquire) == nullptr) return;
  std::fill_n(Entries(), kIDMapSize, index);
}

std::int32_t* TIDMap::Allocate() {
  auto* fresh = new std::int32_t[kIDMapSize];
  // The entries must hold -1 before the pointer is published, since another thread may read them
  // as soon as the exchange succeeds.
  std::fill_n(fresh, kIDMapSize, -1);
  std::int32_t* expected = nullptr;
  if (entries_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh;
  // Another thread's first access came first: its entries stand.
  delete[] fresh;
  // The failed exchange stored the winning thread's pointer in expected, so both callers end up
  // using the same block.
  return expected;
}

TMusicPatternData::TMusicPatternData()
    : bytes_(static_cast<std::uint8_t*>(std::calloc(kMusicPatternDataSize, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

TMusicPatternData::~TMusicPatternData() { std::free(bytes_); }

// The new block is obtained before the old one is freed, so a failed allocation throws with the
// old bytes still in place. After success, pointers taken earlier from data() or begin() are
// dangling.
void TMusicPatternData::clear() {
  auto* fresh = static_cast<std::uint8_t*>(std::calloc(kMusicPatternDataSize, 1));
  if (!fresh) throw std::bad_alloc();
  std::free(bytes_);
  bytes_ = fresh;
}

TProject Project;
std::recursive_mutex ProjectLock;
// The remap tables start with every old ID mapped to 0, not to itself, and neither
// ProjectGlobalsInit nor ProjectGlobalsDone touches them.
TIDRemap ShaderIDRemap{};
TIDRemap SceneIDRemap{};
TIDRemap FBOIDRemap{};
TIDRemap SSBOIDRemap{};
TIDRemap GLTFSceneIDRemap{};
TdkArchiveZIP* CurrentZIP = nullptr;
bool CompressAssets = false;
bool FileOperationBusy = false;
bool VideoExportActive = false;

namespace {

// Every field of the record at its start value (the all-zero record, with
// what ProjectGlobalsInit sets on top).
void ResetProjectRecord(TProject& p) {
  // Tempo and pattern layout become 0 here, not the kNewProject values.
  p.ProjectType = 0;
  p.BPM = 0;
  p.TicksPerRow = 0;
  p.RowsPerBeat = 0;
  p.BeatsPerBar = 0;
  p.RowsPerPattern = 0;
  p.InaccurateBPM = false;
  p.EmbedRawAudio = false;
  p.HTTPServerEnabled = false;
  p.HTTPServerHost.clear();
  p.HTTPServerPort = 0;
  p.RenderUpdateInterval = 0;
  p.DefaultPresentWidth = 0;
  p.DefaultPresentHeight = 0;
  // The records keep GL object names as plain integers, so clearing these lists releases nothing
  // on the GPU.
  p.FBOs.clear();
  p.RemovedFBOs.clear();
  p.SSBOs.clear();
  p.RemovedSSBOs.clear();
  p.GLTFScenes.clear();
  p.RemovedGLTFScenes.clear();
  p.Shaders.clear();
  p.Scenes.clear();
  p.Modified = false;
  p.Changed = false;
  // At start-up these five fills allocate nothing; after a project has used a map, its fill
  // rewrites 65536 x 4 bytes = 256 KiB.
  p.ShaderIDMap.fill(-1);
  p.SceneIDMap.fill(-1);
  p.FBOIDMap.fill(-1);
  p.SSBOIDMap.fill(-1);
  p.GLTFSceneIDMap.fill(-1);
  p.WaveSampleValues.clear();
  p.OggData.reset();
  p.PatternNameCounter = 0;
  p.AllShadersDirty = false;
  p.ShaderUpdatePending = false;
  p.Mark1Tick = 0;
  p.Mark2Tick = 0;
  p.NonReplaceList.clear();
  p.MonoBitmapData.clear();
  p.MonoBitmapSize = 0;
  p.MonoBitmapWidth = 0;
  p.MonoBitmapHeight = 0;
  p.Mono3DBitmapData.clear();
  p.Mono3DBitmapSize = 0;
  p.Mono3DBitmapWidth = 0;
  p.Mono3DBitmapHeight = 0;
  p.Mono3DBitmapDepth = 0;
  p.Camera = TCameraState{};
  p.MusicPatternData.clear();
}

}  // namespace

// Before a repeated call, run ProjectGlobalsDone: the assignments below replace the patterns
// before the tracks, which would leave old tracks pointing at freed patterns.
void ProjectGlobalsInit() {
  ResetProjectRecord(Project);
  Project.EngineClasses = std::make_unique<TEngineClassList>();
  Project.Patterns = std::make_unique<TEnginePatternList>();
  Project.Tracks = std::make_unique<TEngineTrackList>();
  // ResetProjectRecord leaves the three FBO base settings alone, so they get their start values
  // here.
  Project.FBODivFactor = 1;
  Project.FBOBaseWidth = 0;
  Project.FBOBaseHeight = 0;
  Project.Camera.Position = {0.0f, 0.0f, 0.0f};
  Project.Camera.Orientation = {0.0f, 0.0f, 0.0f, 1.0f};
}

// The three list pointers stay null afterwards until ProjectGlobalsInit runs again. Elements such
// as FBOs, shaders and scenes are left for Project's own destructor or the next reset.
void ProjectGlobalsDone() {
  // Tracks first: their orders point at patterns.
  Project.Tracks.reset();
  Project.Patterns.reset();
  Project.EngineClasses.reset();
  Project.OggData.reset();
  Project.WaveSampleValues.clear();
  Project.NonReplaceList.clear();
  Project.MonoBitmapData.clear();
  Project.MonoBitmapSize = Project.MonoBitmapWidth = Project.MonoBitmapHeight = 0;
  Project.Mono3DBitmapData.clear();
  Project.Mono3DBitmapSize = Project.Mono3DBitmapWidth = Project.Mono3DBitmapHeight = 0;
}

namespace {
// The module's start-up and shut-down. Defined after Project in this file,
// so Project is constructed before and destroyed after it.
struct ProjectModule {
  ProjectModule() { ProjectGlobalsInit(); }
  ~ProjectModule() { ProjectGlobalsDone(); }
} projectModule;
}  // namespace

}  // namespace gd
