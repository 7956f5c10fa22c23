/*
 * Checks the start values of the global project state and of single records, the recursive project
 * lock, and the table of texture formats. ProjectGlobalsInit creates the object lists and
 * ProjectGlobalsDone frees them, so the lists may be used only between the two calls. The tests
 * share the one global Project; those that call ProjectGlobalsDone call ProjectGlobalsInit
 * afterwards, so that later tests find the lists in place.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "project/Globals.h"

namespace {

using namespace gd;

// True for an empty map as well, so it says nothing about the size.
bool AllMinusOne(const TIDMap& map) {
  for (std::size_t id = 0; id < map.size(); ++id)
    if (map[id] != -1) return false;
  return true;
}

TEST(ProjectGlobals, StartValues) {
  // A fresh start, as the module's start-up gives it.
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  const TProject& p = Project;
  EXPECT_TRUE(AllMinusOne(p.ShaderIDMap));
  EXPECT_TRUE(AllMinusOne(p.SceneIDMap));
  EXPECT_TRUE(AllMinusOne(p.FBOIDMap));
  EXPECT_TRUE(AllMinusOne(p.SSBOIDMap));
  EXPECT_TRUE(AllMinusOne(p.GLTFSceneIDMap));
  // Stops the test on a null list, since the lines below dereference all three.
  ASSERT_TRUE(p.EngineClasses && p.Patterns && p.Tracks);
  EXPECT_EQ(p.EngineClasses->Count(), 0);
  EXPECT_EQ(p.Patterns->Count(), 0);
  EXPECT_EQ(p.Tracks->Count(), 0);
  EXPECT_TRUE(p.EngineClasses->OwnsObjects && p.Patterns->OwnsObjects && p.Tracks->OwnsObjects);
  EXPECT_TRUE(p.FBOs.empty() && p.RemovedFBOs.empty() && p.SSBOs.empty() && p.GLTFScenes.empty());
  EXPECT_TRUE(p.Shaders.empty() && p.Scenes.empty() && p.WaveSampleValues.empty());
  EXPECT_EQ(p.FBODivFactor, 1);
  EXPECT_EQ(p.FBOBaseWidth, 0);
  EXPECT_EQ(p.BPM, 0);
  EXPECT_EQ(p.HTTPServerHost, "");
  EXPECT_EQ(p.OggData, nullptr);
  EXPECT_FALSE(p.Modified || p.Changed || p.AllShadersDirty || p.ShaderUpdatePending);
  // The camera starts at the origin with the identity rotation. Its angle starts at 0, unlike a
  // TCameraPath, which starts at 45.
  EXPECT_EQ(p.Camera.Position.x, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.x, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.y, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.z, 0.0f);
  EXPECT_EQ(p.Camera.Orientation.w, 1.0f);
  EXPECT_EQ(p.Camera.FieldOfViewAngle, 0.0);
  EXPECT_TRUE(std::all_of(p.MusicPatternData.begin(), p.MusicPatternData.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// Changes a list, a number and a buffer with its size, so that each kind of state can be seen to
// reset. Needs an initialised Project on entry, because it adds to Tracks at once.
TEST(ProjectGlobals, DoneFreesTheListsAndInitStartsAgain) {
  Project.Tracks->Add(std::make_unique<TEngineTrack>());
  Project.BPM = 999;
  Project.MonoBitmapData.assign(10, 0xFF);
  Project.MonoBitmapSize = 10;
  ProjectGlobalsDone();
  // Null and not merely empty: between the two calls a list access would dereference a null
  // pointer.
  EXPECT_EQ(Project.Tracks, nullptr);
  EXPECT_EQ(Project.Patterns, nullptr);
  EXPECT_TRUE(Project.MonoBitmapData.empty());
  EXPECT_EQ(Project.MonoBitmapSize, 0);
  ProjectGlobalsInit();
  // The 999 set above must not survive the restart.
  EXPECT_EQ(Project.BPM, 0);
  EXPECT_EQ(Project.Tracks->Count(), 0);
}

TEST(ProjectGlobals, ProjectLockIsRecursive) {
  // Held until the end of the test, so the try_lock below comes from a thread that already owns
  // the lock.
  std::scoped_lock outer(ProjectLock);
  EXPECT_TRUE(ProjectLock.try_lock());
  // Balances the try_lock; the scoped lock releases its own hold later.
  ProjectLock.unlock();
}

TEST(ProjectGlobals, TextureFormatTable) {
  // One expected table row; the four enums stand in the order image, internal, pixel format and
  // pixel type.
  struct Row {
    const char* name;
    GLenum image, internal, format, type;
    int bits;
  };
  // The values of the OpenGL headers, row by row.
  const Row rows[] = {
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
  };
  // Must hold before the loop, which indexes both tables with the same counter. The order counts
  // as well as the content: a format is known by its position, as with 4 for RGBA32F.
  ASSERT_EQ(std::size(rows), TTextureFormats.size());
  // Collects the names to show that none occurs twice; a duplicate would leave the set smaller
  // than the table.
  std::set<std::string> names;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const TTextureFormat& f = TTextureFormats[i];
    EXPECT_EQ(f.Name, rows[i].name) << i;
    EXPECT_EQ(f.ImageFormat, rows[i].image) << f.Name;
    EXPECT_EQ(f.InternalFormat, rows[i].internal) << f.Name;
    EXPECT_EQ(f.PixelFormat, rows[i].format) << f.Name;
    EXPECT_EQ(f.PixelType, rows[i].type) << f.Name;
    EXPECT_EQ(f.BitsPerPixel, rows[i].bits) << f.Name;
    names.insert(std::string(f.Name));
  }
  EXPECT_EQ(names.size(), TTextureFormats.size());
  // The default is an index into the table, so inserting a row before it would make it name
  // another format.
  EXPECT_EQ(TTextureFormats[kDefaultFBOFormat].Name, "RGBA32F");
}

// Default-constructed records must hold these values without any set-up call. Handles, formats and
// the allocated size start at -1, since 0 would pass for a real value: it is the index of RGBA8UB,
// for example.
TEST(ProjectGlobals, RecordsStartAtTheirRunTimeValues) {
  const TShader shader;
  EXPECT_EQ(shader.ProgramHandle, -1);
  for (std::int32_t h : shader.StageHandles) EXPECT_EQ(h, -1);
  EXPECT_FALSE(shader.Dirty);
  const TScene scene;
  // Checked first because the next lines index the map, up to 65535, the largest 16-bit number.
  ASSERT_EQ(scene.EnvelopeIDMap.size(), kIDMapSize);
  EXPECT_EQ(scene.EnvelopeIDMap[0], -1);
  EXPECT_EQ(scene.EnvelopeIDMap[65535], -1);
  const TFBO fbo;
  // A new record starts as changed but not yet created.
  EXPECT_EQ(fbo.GPUChanged, kLongTrue);
  EXPECT_EQ(fbo.GPUCreated, 0);
  for (std::int32_t f : fbo.TargetFormats) EXPECT_EQ(f, -1);
  const TSSBO ssbo;
  EXPECT_EQ(ssbo.AllocatedSize, -1);
  const TCameraPath path;
  // The emulation is on by default, so a path that should do without it has to clear the flag.
  EXPECT_TRUE(path.KochanekBartelsSplineBugEmulation);
  EXPECT_EQ(path.FieldOfViewAngle, 45.0);
}

}  // namespace
