/*
 * Checks the upkeep of the global Project: rebuilding ID-to-index maps, resetting runtime state,
 * clearing the project, and loading video containers into FBOs. The fixture tears down and
 * recreates the project globals around each test, so tests fill Project directly, call one
 * operation and inspect the result. Hooks that record their calls stand between ClearProject and
 * the editor or GL, and LockIsFree probes ProjectLock from a second thread. The video tests build
 * containers byte by byte with Container from pictures that a Python script generates once, then
 * compare the load with MarkedFBO, whose settings reveal what a load touched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "base/ReadError.h"
#include "platform/Files.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;
using Bytes = std::vector<std::uint8_t>;

class ProjectHousekeeping : public ::testing::Test {
 protected:
  // Done runs before Init so that a test starts from new globals even if something else in the
  // process has already initialised or filled them.
  void SetUp() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
  }
  // Runs after the test body has returned, when a RecordingEditor declared in that body is already
  // destroyed. The editor pointer is therefore cleared first, before the globals are taken down,
  // so nothing can call through it.
  void TearDown() override {
    SetEditorProjectHooks(nullptr);
    SetGLObjectReleaseHooks({});
    MusicDataStream.reset();
    MusicModuleStream.reset();
    ProjectGlobalsDone();
    ProjectGlobalsInit();
  }
};

// Only the ID is set; the other fields keep the record's defaults, so a test can treat them as
// untouched.
template <class Record>
Record WithID(std::uint16_t id) {
  Record r;
  r.ID = id;
  return r;
}

// Whether another thread could take ProjectLock right now.
bool LockIsFree() {
  // ProjectLock is recursive, so try_lock on the calling thread would succeed even while that
  // thread holds it. launch::async forces a separate thread, which sees the lock as others do, and
  // get() waits for the answer. A successful try_lock is undone at once, leaving the lock as it
  // was found.
  return std::async(std::launch::async, [] {
           if (!ProjectLock.try_lock()) return false;
           ProjectLock.unlock();
           return true;
         }).get();
}

// Maps go from a 16-bit ID to an array index, with -1 for an ID nobody has. A later record with
// the same ID wins: shaders 5, 0, 5 sit at indices 0, 1, 2, so ID 5 maps to 2. ID 0 is treated by
// kind: shaders and scenes map it, FBOs, SSBOs and GLTF scenes do not.
TEST_F(ProjectHousekeeping, RebuildIDMaps) {
  TProject& p = Project;
  for (std::uint16_t id : {5, 0, 5}) p.Shaders.push_back(WithID<TShader>(id));
  for (std::uint16_t id : {0, 9, 9, 4}) p.FBOs.push_back(WithID<TFBO>(id));
  for (std::uint16_t id : {0, 65535}) p.SSBOs.push_back(WithID<TSSBO>(id));
  for (std::uint16_t id : {3, 0}) p.GLTFScenes.push_back(WithID<TGLTFScene>(id));
  TScene withEnvelopes;
  withEnvelopes.ID = 0;
  // Indices 0 to 3 hold IDs 7, 65535, 2 and 7, so ID 7 must end at index 3. 65535 is the largest
  // 16-bit ID and checks the upper end of both the map and HighestEnvelopeID.
  for (std::uint16_t id : {7, 65535, 2, 7}) withEnvelopes.Envelopes.push_back(WithID<TEnvelope>(id));
  withEnvelopes.EnvelopeIDMap[1234] = 5;  // stale entries go
  p.Scenes.push_back(withEnvelopes);
  TScene bare;
  bare.ID = 12;
  // A leftover maximum and map entry on a scene without envelopes; the rebuild must bring them to
  // 0 and to an empty map instead of skipping the scene.
  bare.HighestEnvelopeID = 77;
  bare.EnvelopeIDMap[3] = 1;
  p.Scenes.push_back(bare);
  // No shader has ID 100, so this entry must return to -1.
  p.ShaderIDMap[100] = 3;

  RebuildIDMaps();

  EXPECT_EQ(p.ShaderIDMap[5], 2);  // the later of two shaders with one ID
  EXPECT_EQ(p.ShaderIDMap[0], 1);  // shader ID 0 is mapped
  EXPECT_EQ(p.ShaderIDMap[100], -1);
  std::size_t unmapped = 0;
  // Each comparison adds 0 or 1. Three shaders share two distinct IDs, 0 and 5, so 65534 of the
  // 65536 entries must be -1.
  for (std::size_t id = 0; id < p.ShaderIDMap.size(); ++id) unmapped += p.ShaderIDMap[id] == -1;
  EXPECT_EQ(unmapped, 65536u - 2);
  EXPECT_EQ(p.FBOIDMap[0], -1);  // FBO ID 0 never
  EXPECT_EQ(p.FBOIDMap[9], 2);
  EXPECT_EQ(p.FBOIDMap[4], 3);
  EXPECT_EQ(p.SSBOIDMap[0], -1);
  EXPECT_EQ(p.SSBOIDMap[65535], 1);
  EXPECT_EQ(p.GLTFSceneIDMap[3], 0);
  EXPECT_EQ(p.GLTFSceneIDMap[0], -1);
  EXPECT_EQ(p.SceneIDMap[0], 0);
  EXPECT_EQ(p.SceneIDMap[12], 1);

  const TScene& s = p.Scenes[0];
  EXPECT_EQ(s.EnvelopeIDMap[7], 3);
  EXPECT_EQ(s.EnvelopeIDMap[2], 2);
  EXPECT_EQ(s.EnvelopeIDMap[65535], 1);
  EXPECT_EQ(s.EnvelopeIDMap[1234], -1);
  EXPECT_EQ(s.HighestEnvelopeID, 65535);
  const TScene& b = p.Scenes[1];
  EXPECT_EQ(b.HighestEnvelopeID, 0);
  EXPECT_TRUE(b.EnvelopeIDMap.empty());  // no envelopes, no map to allocate
  EXPECT_TRUE(std::all_of(b.EnvelopeIDMap.begin(), b.EnvelopeIDMap.end(), [](std::int32_t v) { return v == -1; }));
}

TEST_F(ProjectHousekeeping, ResetRuntimeStateAndMarkShadersDirty) {
  auto track = std::make_unique<TEngineTrack>();
  // Project.Tracks takes ownership of the track below, so this raw pointer is how the test still
  // reaches it. It stays valid while the track remains in the list.
  TEngineTrack* t = track.get();
  TEnginePatternOrder order(t);
  t->LastProcessedOrder = &order;
  Project.Tracks->Add(std::move(track));
  Project.FBOs.push_back(WithID<TFBO>(4));
  // Neither value is the one expected after the reset. The cursor returns to 0, the first frame,
  // while VideoFrameUploaded goes to -1, which no frame index can equal.
  Project.FBOs[0].VideoFrameCursor = 7;
  Project.FBOs[0].VideoFrameUploaded = 3;
  ResetProjectRuntimeState();
  EXPECT_EQ(t->LastProcessedOrder, nullptr);
  EXPECT_EQ(Project.FBOs[0].VideoFrameCursor, 0);
  EXPECT_EQ(Project.FBOs[0].VideoFrameUploaded, -1);
  // The test does not call RebuildIDMaps itself; after the reset the FBO at index 0 must already
  // be found by its ID.
  EXPECT_EQ(Project.FBOIDMap[4], 0);

  Project.Shaders.resize(3);
  MarkAllShadersDirty();
  EXPECT_TRUE(std::all_of(Project.Shaders.begin(), Project.Shaders.end(), [](const TShader& s) { return s.Dirty; }));
  EXPECT_TRUE(Project.Modified && Project.ShaderUpdatePending && Project.AllShadersDirty);
}

// Writes each callback down as one string with the lock state, and for the second also the scene
// count at that moment. Comparing the list then checks order, locking and project contents
// together.
struct RecordingEditor : IEditorProjectHooks {
  std::vector<std::string> calls;
  void ClearTimelineUndo() override {
    calls.push_back(std::string("undo:") + (LockIsFree() ? "unlocked" : "locked"));
  }
  void DropSceneReferences() override {
    calls.push_back(std::string("drop:") + (LockIsFree() ? "unlocked" : "locked") +
                    ":scenes=" + std::to_string(Project.Scenes.size()));
  }
};

// Kept at namespace scope because the release hooks are free functions with no object to record
// into. It outlives a test, so a test that reads it clears it first.
std::vector<std::string> deletedObjects;
void DeleteProgram(std::uint32_t name) { deletedObjects.push_back("program " + std::to_string(name)); }
void DeleteShader(std::uint32_t name) { deletedObjects.push_back("shader " + std::to_string(name)); }

// Fields are given recognisable values first, so the expectations can sort them into three groups:
// kept settings, GPU-backed records moved to the Removed lists, and data emptied or put back to
// defaults.
TEST_F(ProjectHousekeeping, ClearProject) {
  TProject& p = Project;
  p.ProjectType = 3;
  p.BPM = 14000;
  p.TicksPerRow = 3;
  p.RowsPerBeat = 8;
  p.BeatsPerBar = 3;
  p.RowsPerPattern = 32;
  p.InaccurateBPM = true;
  p.Mark1Tick = 11;
  p.Mark2Tick = 22;
  p.PatternNameCounter = 42;
  p.Mono3DBitmapDepth = 9;
  p.MusicPatternData[12345] = 0x5A;
  p.HTTPServerEnabled = true;
  p.HTTPServerHost = "0.0.0.0";
  p.HTTPServerPort = 1;
  p.RenderUpdateInterval = 500;
  p.DefaultPresentWidth = 1;
  p.DefaultPresentHeight = 2;
  p.FBODivFactor = 4;
  p.FBOBaseWidth = 640;
  p.FBOBaseHeight = 480;
  p.NonReplaceList = "main\r\n";
  p.MonoBitmapData.assign(8, 1);
  p.MonoBitmapSize = 8;
  p.MonoBitmapWidth = p.MonoBitmapHeight = 8;
  p.Mono3DBitmapData.assign(8, 1);
  p.Mono3DBitmapSize = 8;
  p.Mono3DBitmapWidth = p.Mono3DBitmapHeight = 4;
  p.Camera = {{1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f}, 60.0};
  p.WaveSampleValues.resize(100);
  p.OggData = std::make_unique<TMemoryStream>(10);
  p.Modified = true;
  // An FBO already waiting for release. Clearing must append to this list, not replace it: 99
  // followed by 1, 2, 3 gives four entries, with ID 3 last.
  p.RemovedFBOs.push_back(WithID<TFBO>(99));
  for (std::uint16_t id : {1, 2, 3}) {
    p.FBOs.push_back(WithID<TFBO>(id));
    // Handles 101, 102 and 103 show that the whole record moves to RemovedFBOs, handle included,
    // since the handle is what a later release needs.
    p.FBOs.back().TextureHandle = id + 100u;
  }
  p.SSBOs.push_back(WithID<TSSBO>(5));
  p.GLTFScenes.push_back(WithID<TGLTFScene>(6));
  p.Patterns->Add(std::make_unique<TEnginePattern>());
  p.Tracks->Add(std::make_unique<TEngineTrack>());
  p.EngineClasses->Add(std::make_unique<TEngineTrack>());
  TShader built;
  built.ID = 8;
  built.ProgramHandle = 10;
  // -1 marks a stage without a shader object and is skipped, while 0 is still passed to the delete
  // hook. The expected calls are therefore the program, then 11, 0 and 14 in stage order. The
  // second shader, with default handles, adds no call.
  built.StageHandles = {11, -1, -1, 0, 14, -1};
  p.Shaders.push_back(built);
  p.Shaders.push_back(WithID<TShader>(3));
  p.Scenes.push_back(WithID<TScene>(1));
  MusicDataStream = std::make_unique<TMemoryStream>(5);
  MusicModuleStream = std::make_unique<TMemoryStream>(6);
  RebuildIDMaps();

  RecordingEditor editor;
  SetEditorProjectHooks(&editor);
  deletedObjects.clear();
  SetGLObjectReleaseHooks({DeleteProgram, DeleteShader});

  ClearProject();

  // ClearTimelineUndo runs before ClearProject holds ProjectLock. DropSceneReferences runs under
  // the lock while the scene still exists, so the editor can let go of its references before the
  // scenes are destroyed.
  EXPECT_EQ(editor.calls, (std::vector<std::string>{"undo:unlocked", "drop:locked:scenes=1"}));
  EXPECT_EQ(deletedObjects, (std::vector<std::string>{"program 10", "shader 11", "shader 0", "shader 14"}));
  EXPECT_TRUE(LockIsFree());
  // The stream objects survive and only their contents go; these calls go through the pointers,
  // which must not be null.
  EXPECT_TRUE(MusicDataStream->empty());
  EXPECT_TRUE(MusicModuleStream->empty());

  // Kept.
  EXPECT_EQ(p.ProjectType, 3);
  EXPECT_EQ(p.BPM, 14000);
  EXPECT_EQ(p.TicksPerRow, 3);
  EXPECT_EQ(p.RowsPerBeat, 8);
  EXPECT_EQ(p.BeatsPerBar, 3);
  EXPECT_EQ(p.RowsPerPattern, 32);
  EXPECT_TRUE(p.InaccurateBPM);
  EXPECT_EQ(p.Mark1Tick, 11);
  EXPECT_EQ(p.Mark2Tick, 22);
  EXPECT_EQ(p.PatternNameCounter, 42);
  EXPECT_EQ(p.Mono3DBitmapDepth, 9);
  EXPECT_EQ(p.MusicPatternData[12345], 0x5A);
  // Only part of the camera is reset: the field of view stays, while position goes to the origin
  // and orientation to the identity rotation, with w = 1.
  EXPECT_EQ(p.Camera.FieldOfViewAngle, 60.0);

  // Retired, not lost: the render engine still releases their GPU objects.
  EXPECT_TRUE(p.FBOs.empty());
  ASSERT_EQ(p.RemovedFBOs.size(), 4u);
  EXPECT_EQ(p.RemovedFBOs[0].ID, 99);
  EXPECT_EQ(p.RemovedFBOs[3].ID, 3);
  EXPECT_EQ(p.RemovedFBOs[3].TextureHandle, 103u);
  EXPECT_TRUE(p.SSBOs.empty());
  EXPECT_EQ(p.RemovedSSBOs.size(), 1u);
  EXPECT_TRUE(p.GLTFScenes.empty());
  EXPECT_EQ(p.RemovedGLTFScenes.size(), 1u);

  // Emptied and reset.
  EXPECT_EQ(p.Patterns->Count(), 0);
  EXPECT_EQ(p.Tracks->Count(), 0);
  EXPECT_EQ(p.EngineClasses->Count(), 0);
  EXPECT_TRUE(p.Shaders.empty() && p.Scenes.empty());
  EXPECT_EQ(p.FBODivFactor, 1);
  EXPECT_EQ(p.FBOBaseWidth, 0);
  EXPECT_EQ(p.FBOBaseHeight, 0);
  EXPECT_EQ(p.NonReplaceList, "");
  EXPECT_TRUE(p.MonoBitmapData.empty() && p.Mono3DBitmapData.empty());
  // One sum covers three fields; as sizes are not negative, it is 0 only if each of them is.
  EXPECT_EQ(p.MonoBitmapSize + p.MonoBitmapWidth + p.MonoBitmapHeight, 0);
  EXPECT_EQ(p.Mono3DBitmapSize + p.Mono3DBitmapWidth + p.Mono3DBitmapHeight, 0);
  EXPECT_EQ(p.Camera.Position.x, 0.0f);
  EXPECT_EQ(p.Camera.Position.z, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.x, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.w, 1.0f);
  EXPECT_TRUE(p.WaveSampleValues.empty());
  EXPECT_EQ(p.OggData, nullptr);
  // Changed is set although Modified is cleared: the shaders still need an update after clearing,
  // but the emptied project does not count as having unsaved edits.
  EXPECT_TRUE(p.AllShadersDirty && p.ShaderUpdatePending && p.Changed);
  EXPECT_FALSE(p.Modified);
  EXPECT_FALSE(p.HTTPServerEnabled);
  EXPECT_EQ(p.HTTPServerHost, "127.0.0.1");
  EXPECT_EQ(p.HTTPServerPort, 8842);
  EXPECT_EQ(p.RenderUpdateInterval, 10);
  EXPECT_EQ(p.DefaultPresentWidth, 1280);
  EXPECT_EQ(p.DefaultPresentHeight, 720);

  // The maps were rebuilt before the arrays were emptied; callers rebuild
  // them again before the next lookup.
  EXPECT_EQ(p.ShaderIDMap[8], 0);
  EXPECT_EQ(p.FBOIDMap[2], 1);
  RebuildIDMaps();
  EXPECT_EQ(p.ShaderIDMap[8], -1);
}

TEST_F(ProjectHousekeeping, ClearProjectWithoutEditorOrContext) {
  TShader built;
  built.ProgramHandle = 3;
  built.StageHandles[0] = 4;
  Project.Shaders.push_back(built);
  std::scoped_lock held(ProjectLock);  // the lock is recursive: callers may hold it
  ClearProject();  // nothing registered: handles are forgotten, nothing is called
  EXPECT_TRUE(Project.Shaders.empty());
  EXPECT_EQ(Project.HTTPServerPort, 8842);
}

// ---------------------------------------------------------------- video containers

struct Pictures {
  gd::test::TempDir dir;
  Bytes jpeg0, jpeg1, png0;
  Bytes jpeg0Pixels, png0Pixels;  // RGBA as Pillow decodes them, top row first

  Pictures() {
    const auto result = gd::test::RunProgram(
        {gd::test::kPython, (gd::test::DataDir() / "project" / "make_pictures.py").string(), dir.Path().string()});
    if (result.exitCode != 0) throw std::runtime_error("make_pictures.py failed: " + result.err);
    jpeg0 = platform::ReadWholeFile(dir / "frame0.jpg");
    jpeg1 = platform::ReadWholeFile(dir / "frame1.jpg");
    png0 = platform::ReadWholeFile(dir / "frame0.png");
    jpeg0Pixels = platform::ReadWholeFile(dir / "frame0.jpg.rgba");
    png0Pixels = platform::ReadWholeFile(dir / "frame0.png.rgba");
  }
};

// The script runs at the first call, and later calls share the result. If the constructor throws,
// the static stays uninitialised and the next call tries again.
const Pictures& TestPictures() {
  static const Pictures pictures;
  return pictures;
}

// Appends the value's bytes as they lie in memory, in the host's byte order. Callers name T
// explicitly because it decides the field's width: Put<std::int64_t>(out, 3) adds eight bytes,
// whatever the argument's own type.
template <class T>
void Put(Bytes& out, T value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// One frame for Container. The default of -2 leaves other wrong sizes, such as -5, free to be
// written exactly as given.
struct FrameSpec {
  double time;
  Bytes picture;
  std::int64_t declaredSize = -2;  // -2: the picture's size
};

// The header takes 36 bytes: a 4-byte tag, an 8-byte field, the frame count, another 8-byte field
// and the duration. Each frame adds 8 bytes of time, 8 of picture size, then the picture. The
// count is written as given and never compared with frames, which lets tests build headers that
// claim too much or too little.
Bytes Container(std::int64_t count, double duration, const std::vector<FrameSpec>& frames) {
  Bytes out = {'V', 'I', 'D', 0};
  Put<std::uint64_t>(out, 0x1111111111111111u);
  Put<std::int64_t>(out, count);
  Put<std::uint64_t>(out, 0x2222222222222222u);
  Put<double>(out, duration);
  for (const FrameSpec& f : frames) {
    Put<double>(out, f.time);
    Put<std::int64_t>(out, f.declaredSize == -2 ? static_cast<std::int64_t>(f.picture.size()) : f.declaredSize);
    out.insert(out.end(), f.picture.begin(), f.picture.end());
  }
  return out;
}

// Turns top-row-first pixels into the bottom-row-first order the loader stores. For 13 by 7 pixels
// a row is 52 bytes, so row 0 moves to offset 6 * 52 = 312 and row 3 stays in place. The input
// must hold width * height * 4 bytes.
Bytes FlipRows(const Bytes& rgba, std::size_t width, std::size_t height) {
  Bytes out(rgba.size());
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(&out[(height - 1 - y) * width * 4], &rgba[y * width * 4], width * 4);
  }
  return out;
}

// An FBO with recognisable settings, to see what a load changed.
TFBO MarkedFBO() {
  TFBO fbo;
  fbo.ID = 7;
  fbo.Width = 64;
  fbo.Height = 32;
  fbo.Depth = 2;
  fbo.Format = 4;
  fbo.DivFactor = 3;
  fbo.Data = {1, 2, 3};
  fbo.VideoData = {9, 9};
  fbo.VideoDuration = 1.5;
  fbo.VideoFrames.resize(2);
  fbo.GPUChanged = 0;
  return fbo;
}

// Compares with a fresh MarkedFBO, so the two functions must be kept in step when a field is
// added. Video frames are compared by number only, and the ID is not checked.
void ExpectUnchanged(const TFBO& fbo) {
  const TFBO marked = MarkedFBO();
  EXPECT_EQ(fbo.Width, marked.Width);
  EXPECT_EQ(fbo.Height, marked.Height);
  EXPECT_EQ(fbo.Depth, marked.Depth);
  EXPECT_EQ(fbo.Format, marked.Format);
  EXPECT_EQ(fbo.DivFactor, marked.DivFactor);
  EXPECT_EQ(fbo.Data, marked.Data);
  EXPECT_EQ(fbo.VideoData, marked.VideoData);
  EXPECT_EQ(fbo.VideoDuration, marked.VideoDuration);
  EXPECT_EQ(fbo.VideoFrames.size(), marked.VideoFrames.size());
  EXPECT_EQ(fbo.GPUChanged, marked.GPUChanged);
}

// Only the first frame is decoded during the load: its pixels fill both Data and
// VideoFrames[0].Pixels. Later frames keep their encoded bytes and share the first one's size, 13
// by 7, with Pixels left empty. Depth, Format and DivFactor drop to 0, and GPUChanged is set.
TEST_F(ProjectHousekeeping, VideoContainerWithJPEGFrames) {
  const Pictures& pics = TestPictures();
  Project.FBOs.push_back(TFBO{});
  Project.FBOs.push_back(MarkedFBO());
  const Bytes data = Container(3, 2.5, {{0.0, pics.jpeg0}, {0.04, pics.jpeg1}, {0.08, pics.jpeg0}});
  ASSERT_TRUE(LoadFBOVideoData(1, data));
  const TFBO& fbo = Project.FBOs[1];
  EXPECT_EQ(fbo.ID, 7);
  EXPECT_EQ(fbo.Width, 13);
  EXPECT_EQ(fbo.Height, 7);
  EXPECT_EQ(fbo.Depth, 0);
  EXPECT_EQ(fbo.Format, 0);
  EXPECT_EQ(fbo.DivFactor, 0);
  EXPECT_EQ(fbo.GPUChanged, kLongTrue);
  EXPECT_EQ(fbo.VideoData, data);
  EXPECT_EQ(fbo.VideoDuration, 2.5);
  ASSERT_EQ(fbo.VideoFrames.size(), 3u);
  const Bytes expected = FlipRows(pics.jpeg0Pixels, 13, 7);
  EXPECT_EQ(fbo.Data, expected);
  EXPECT_EQ(fbo.VideoFrames[0].Pixels, expected);
  const double times[] = {0.0, 0.04, 0.08};
  for (std::size_t i = 0; i < 3; ++i) {
    const TVideoFrame& frame = fbo.VideoFrames[i];
    EXPECT_EQ(frame.Time, times[i]);
    EXPECT_EQ(frame.FrameWidth, 13);
    EXPECT_EQ(frame.FrameHeight, 7);
    EXPECT_EQ(frame.ImageData, i == 1 ? pics.jpeg1 : pics.jpeg0);
    if (i > 0) {
      EXPECT_TRUE(frame.Pixels.empty());
    }
  }
  EXPECT_TRUE(Project.FBOs[0].VideoFrames.empty());  // only the given FBO changes
}

TEST_F(ProjectHousekeeping, VideoContainerWithAPNGFrameKeepsAlpha) {
  const Pictures& pics = TestPictures();
  Project.FBOs.push_back(MarkedFBO());
  ASSERT_TRUE(LoadFBOVideoData(0, Container(1, 0.5, {{0.0, pics.png0}})));
  // The comparison covers all four bytes of each pixel, so a changed alpha value would fail it as
  // much as a changed colour.
  EXPECT_EQ(Project.FBOs[0].Data, FlipRows(pics.png0Pixels, 13, 7));
}

TEST_F(ProjectHousekeeping, VideoFrameCountsAreClaimsBoundedByTheData) {
  const Pictures& pics = TestPictures();
  struct Case {
    std::int64_t count;
    std::size_t framesPresent, framesRead;
  };
  // The loader reads the smaller of the claimed and the present frames: 10 claimed with 3 present
  // gives 3, and 2 claimed with 3 present gives 2. At 16 bytes a frame, a claim of 2^62 would need
  // 2^66 bytes, which no 64-bit size can hold, so the claim cannot be used for sizing.
  const Case cases[] = {
      {10, 3, 3},
      {2, 3, 2},
      {std::int64_t{1} << 62, 2, 2},
      {INT64_MAX, 1, 1},
      {0, 2, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    // assign replaces the whole array, so each case starts from the marked FBO and not from the
    // previous result.
    Project.FBOs.assign(1, MarkedFBO());
    std::vector<FrameSpec> frames;
    for (std::size_t i = 0; i < c.framesPresent; ++i) frames.push_back({0.1 * static_cast<double>(i), pics.jpeg0});
    const Bytes data = Container(c.count, 1.0, frames);
    ASSERT_TRUE(LoadFBOVideoData(0, data)) << c.count;
    const TFBO& fbo = Project.FBOs[0];
    EXPECT_EQ(fbo.VideoFrames.size(), c.framesRead) << c.count;
    // The table was sized by the bytes present (a frame takes at least 16), not by the claim.
    EXPECT_LE(fbo.VideoFrames.capacity(), std::max<std::size_t>((data.size() - 36) / 16, 1)) << c.count;
    // A container without frames still loads successfully; the FBO then becomes 1 by 1 with no
    // pixel data.
    if (c.framesRead == 0) {
      EXPECT_EQ(fbo.Width, 1);
      EXPECT_EQ(fbo.Height, 1);
      EXPECT_TRUE(fbo.Data.empty());
    } else {
      EXPECT_EQ(fbo.Width, 13);
    }
  }
}

TEST_F(ProjectHousekeeping, DamagedVideoContainersLeaveTheFBOUntouched) {
  const Pictures& pics = TestPictures();
  const Bytes good = Container(2, 1.0, {{0.0, pics.jpeg0}, {0.5, pics.jpeg1}});
  // The container will declare this shortened size correctly, so the framing is consistent and
  // only decoding the picture can reveal the damage.
  Bytes truncatedJPEG(pics.jpeg0.begin(), pics.jpeg0.begin() + static_cast<std::ptrdiff_t>(pics.jpeg0.size() / 2));
  Bytes corruptPNG = pics.png0;
  corruptPNG[corruptPNG.size() / 2] ^= 0xFF;  // the CRC no longer matches
  struct Case {
    const char* name;
    Bytes data;
  };
  // The first seven cases break the framing: a cut at 35 bytes is one short of the header, and a
  // frame whose declared size exceeds the bytes left is an error, unlike a container that ends
  // after a whole frame. The last four are framed correctly but hold a first picture that cannot
  // be decoded; it is the first because later ones are not decoded during the load.
  const std::vector<Case> cases = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 20)},
      {"header only, count 0 bytes short", Bytes(good.begin(), good.begin() + 35)},
      {"second picture cut short", Bytes(good.begin(), good.end() - 1)},
      {"negative count", Container(-1, 1.0, {{0.0, pics.jpeg0}})},
      {"negative picture size", Container(1, 1.0, {{0.0, pics.jpeg0, -5}})},
      {"huge picture size", Container(1, 1.0, {{0.0, pics.jpeg0, std::int64_t{1} << 62}})},
      {"picture size one too many", Container(1, 1.0, {{0.0, pics.jpeg0, static_cast<std::int64_t>(pics.jpeg0.size()) + 1}})},
      {"first picture truncated", Container(1, 1.0, {{0.0, truncatedJPEG}})},
      {"first picture corrupt", Container(1, 1.0, {{0.0, corruptPNG}})},
      {"first picture not a picture", Container(1, 1.0, {{0.0, Bytes(100, 0x41)}})},
      {"first picture empty", Container(2, 1.0, {{0.0, {}}, {0.1, pics.jpeg0}})},
  };
  for (const Case& c : cases) {
    Project.FBOs.assign(1, MarkedFBO());
    // The exception must arrive before any checked field of the FBO is written, and ProjectLock
    // must be released on the way out.
    EXPECT_THROW(LoadFBOVideoData(0, c.data), EReadError) << c.name;
    ExpectUnchanged(Project.FBOs[0]);
    EXPECT_TRUE(LockIsFree()) << c.name;
  }
}

// A file loaded into an FBO must give every frame it counts, and at least
// one; a saved project's container still loads what it holds (above).
TEST_F(ProjectHousekeeping, VideoFilesThatCannotGiveTheirFramesAreRefusedWhole) {
  const Pictures& pics = TestPictures();
  // Both hold the same two frames; only the header count differs, so the second claims one frame
  // that is not there.
  const Bytes two = Container(2, 1.0, {{0.0, pics.jpeg0}, {0.5, pics.jpeg1}});
  const Bytes three = Container(3, 1.0, {{0.0, pics.jpeg0}, {0.5, pics.jpeg1}});
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  // Cutting the second picture's size plus 16 bytes removes that frame entirely. Cutting its size
  // plus 5 leaves 11 bytes of the 16-byte frame head, and that remnant does not count as a frame,
  // so both report 1 of 2.
  const std::vector<Case> cases = {
      {"header only", Bytes(two.begin(), two.begin() + 36), "the video ends after 0 of the 2 frames its header counts"},
      {"count 0", Container(0, 1.0, {}), "the video counts no frames (its header gives 0)"},
      {"count 0, frames follow", Container(0, 1.0, {{0.0, pics.jpeg0}}), "the video counts no frames"},
      {"count -1", Container(-1, 1.0, {{0.0, pics.jpeg0}}), "the video counts no frames (its header gives -1)"},
      {"cut after a whole frame", Bytes(two.begin(), two.end() - static_cast<std::ptrdiff_t>(pics.jpeg1.size() + 16)),
       "the video ends after 1 of the 2 frames its header counts"},
      {"cut inside the next frame's head", Bytes(two.begin(), two.end() - static_cast<std::ptrdiff_t>(pics.jpeg1.size() + 5)),
       "the video ends after 1 of the 2 frames"},
      {"count above the frames", three, "the video ends after 2 of the 3 frames its header counts"},
  };
  for (const Case& c : cases) {
    TFBO fbo = MarkedFBO();
    try {
      // This overload works on an FBO passed directly, so no entry in Project.FBOs is needed.
      LoadFBOVideoData(fbo, c.data, TVideoFrameCheck::EveryCounted);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const EReadError& e) {
      // The expected text is searched for as a part of the message, so a case may give only its
      // beginning.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    ExpectUnchanged(fbo);
  }
  // Whole containers load, bytes after the counted frames included.
  for (const Bytes& whole : {two, Container(1, 1.0, {{0.0, pics.jpeg0}, {0.5, pics.jpeg1}})}) {
    TFBO fbo = MarkedFBO();
    ASSERT_TRUE(LoadFBOVideoData(fbo, whole, TVideoFrameCheck::EveryCounted));
    // The second container counts one frame but carries two; the extra bytes are ignored and one
    // frame is loaded.
    EXPECT_EQ(fbo.VideoFrames.size(), whole == two ? 2u : 1u);
    EXPECT_EQ(fbo.Width, 13);
  }
}

// A wrong tag or an index outside Project.FBOs gives false, whereas damage behind a correct tag
// throws EReadError. Callers have to handle both outcomes.
TEST_F(ProjectHousekeeping, VideoContainersThatAreNotOnesAreRefused) {
  Project.FBOs.assign(1, MarkedFBO());
  Bytes wrong = Container(0, 1.0, {});
  // Changes the last of the four tag bytes, which shows that the closing zero is compared too.
  wrong[3] = 'X';
  EXPECT_FALSE(LoadFBOVideoData(0, wrong));
  ExpectUnchanged(Project.FBOs[0]);
  EXPECT_FALSE(LoadFBOVideoData(1, Container(0, 1.0, {})));
  EXPECT_FALSE(LoadFBOVideoData(-1, Container(0, 1.0, {})));
  ExpectUnchanged(Project.FBOs[0]);
}

TEST_F(ProjectHousekeeping, VideoContainerReadFromTheFBOsOwnData) {
  const Pictures& pics = TestPictures();
  Project.FBOs.assign(1, TFBO{});
  Project.FBOs[0].VideoData = Container(2, 3.0, {{0.0, pics.jpeg0}, {1.0, pics.jpeg1}});
  const Bytes copy = Project.FBOs[0].VideoData;
  // Source and destination are the same vector here. The load must not lose the bytes it is still
  // reading when it stores VideoData, and the copy taken above proves that they come through
  // unchanged.
  ASSERT_TRUE(LoadFBOVideoData(0, Project.FBOs[0].VideoData));
  EXPECT_EQ(Project.FBOs[0].VideoData, copy);
  EXPECT_EQ(Project.FBOs[0].VideoFrames.size(), 2u);
}

}  // namespace
