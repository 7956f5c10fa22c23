#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HeadlessGL.h"
#include "project/EnvelopeEvaluation.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"
#include "project/ResampleImageRGBA.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLShader.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

constexpr const char* kFullScreenVertex = R"(#version 430
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(p, 0.0, 1.0);
})";

constexpr std::uint32_t kAllColour = ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen |
                                     ShaderFlagColorWriteBlue | ShaderFlagColorWriteAlpha;

constexpr std::int32_t kR32UINS = 20;  // integer red channel

// A project built in memory, a headless context and an engine on it.
class UnitGLCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
    context_ = std::make_unique<platform::HeadlessGLContext>(
        platform::HeadlessGLOptions{.pbufferWidth = 64, .pbufferHeight = 48});
    SamplesPerTick = 882.0;  // 125 BPM, 24 ticks per beat
    FrameNumber = 0;
    core_ = std::make_unique<TGLCore>();
    core_->WindowWidth = 64;
    core_->WindowHeight = 48;
    core_->InitializeGL();
    core_->CreateBuiltinResources();
  }
  void TearDown() override {
    core_->FreeBuiltinResources();
    core_->ReleaseGPUResources();
    core_.reset();
    ProjectGlobalsDone();
    ProjectGlobalsInit();
    context_.reset();
  }

  TShader& AddShader(std::uint16_t id, std::string fragment, std::string compute = {}) {
    TShader shader;
    shader.ID = id;
    shader.Flags = kAllColour;
    shader.PrimitiveType = -1;
    shader.IterationCount = 1;
    shader.OriginMode = GL_LOWER_LEFT;
    shader.DepthMode = GL_NEGATIVE_ONE_TO_ONE;
    shader.DepthFunction = GL_LEQUAL;
    if (compute.empty()) {
      shader.VertexShader = kFullScreenVertex;
      shader.FragmentShader = std::move(fragment);
    } else {
      shader.ComputeShader = std::move(compute);
      shader.ComputeShaderCountGroupsX = shader.ComputeShaderCountGroupsY = shader.ComputeShaderCountGroupsZ = 1;
    }
    Project.Shaders.push_back(std::move(shader));
    Project.ShaderUpdatePending = true;
    return Project.Shaders.back();
  }
  TScene& AddScene(std::uint16_t id, std::uint16_t shaderID) {
    TScene scene;
    scene.ID = id;
    scene.ShaderID = shaderID;
    scene.Name = "scene" + std::to_string(id);
    Project.Scenes.push_back(std::move(scene));
    return Project.Scenes.back();
  }
  TFBO& AddFBO(std::uint16_t id, std::int32_t w, std::int32_t h, std::int32_t format, std::int32_t targets = 1,
               std::uint32_t flags = 0) {
    TFBO fbo;
    fbo.ID = id;
    fbo.Width = w;
    fbo.Height = h;
    fbo.Format = format;
    fbo.Targets = targets;
    fbo.Flags = flags;
    fbo.MinFilterMode = 0;
    fbo.MagFilterMode = 0;
    Project.FBOs.push_back(std::move(fbo));
    return Project.FBOs.back();
  }
  TSSBO& AddSSBO(std::uint16_t id, std::int32_t size) {
    TSSBO ssbo;
    ssbo.ID = id;
    ssbo.Size = size;
    Project.SSBOs.push_back(std::move(ssbo));
    return Project.SSBOs.back();
  }
  // A track with one order of a pattern showing the scene.
  TEngineTrack* AddTrack(std::int32_t target, std::uint16_t sceneID, std::int32_t time, std::int32_t duration,
                         std::int32_t clearMode = 0) {
    auto* pattern = new TEnginePattern;
    pattern->SceneID = sceneID;
    pattern->Duration = duration;
    Project.Patterns->Add(std::unique_ptr<TVexaClass>(pattern));
    auto* track = new TEngineTrack;
    track->Target = target;
    track->ClearMode = clearMode;
    Project.Tracks->Add(std::unique_ptr<TVexaClass>(track));
    auto* order = new TEnginePatternOrder(track);
    order->Time = time;
    order->Duration = duration;
    order->Pattern = pattern;
    track->Orders.Add(std::unique_ptr<TVexaClass>(order));
    return track;
  }
  TFBO& FBO(std::uint16_t id) { return Project.FBOs[static_cast<std::size_t>(Project.FBOIDMap[id])]; }

  // Texture k of an FBO at a level, read back as 32-bit integers.
  std::vector<std::uint32_t> ReadUInt(const TFBO& fbo, std::int32_t k, std::int32_t level = 0) {
    const std::int32_t w = std::max(1, fbo.Applied.Width >> level), h = std::max(1, fbo.Applied.Height >> level);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
    glBindTexture(GL_TEXTURE_2D, FBOTexture(fbo, k));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RED_INTEGER, GL_UNSIGNED_INT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
  }

  std::unique_ptr<platform::HeadlessGLContext> context_;
  std::unique_ptr<TGLCore> core_;
};

TEST(UnitGLCoreViewport, OutputRectangles) {
  struct Case {
    int w, h, ow, oh, ox, oy;
  };
  const Case cases[] = {{1920, 1080, 1920, 1080, 0, 0}, {1920, 1200, 1920, 1080, 0, 60},
                        {2560, 1080, 1920, 1080, 320, 0}, {1000, 1000, 1000, 562, 0, 219},
                        {900, 1600, 900, 506, 0, 547},   {800, 600, 800, 450, 0, 75},
                        {10, 5, 16, 9, 0, 0}};
  for (const Case& c : cases) {
    TGLCore core;
    core.WindowWidth = c.w;
    core.WindowHeight = c.h;
    core.UpdateViewport();
    EXPECT_EQ(core.OutputWidth, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(core.OutputHeight, c.oh) << c.w << "x" << c.h;
    EXPECT_EQ(core.OutputX, c.ox) << c.w << "x" << c.h;
    EXPECT_EQ(core.OutputY, c.oy) << c.w << "x" << c.h;
    // A second call with the same size changes nothing.
    core.OutputWidth = -1;
    core.UpdateViewport();
    EXPECT_EQ(core.OutputWidth, -1);
  }
}

TEST(UnitGLCoreFormats, WrapIndexZeroIsClampToEdgeAndLog2IsExact) {
  EXPECT_EQ(FBOWrapMode(0), static_cast<std::uint32_t>(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(FBOWrapMode(4), static_cast<std::uint32_t>(GL_REPEAT));
  EXPECT_EQ(FBOWrapMode(99), static_cast<std::uint32_t>(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(FBOFilterMode(5), static_cast<std::uint32_t>(GL_LINEAR_MIPMAP_LINEAR));
  for (std::int64_t m = 1; m < 5000; ++m) {
    EXPECT_EQ(FloorLog2(m), static_cast<std::int32_t>(std::floor(std::log2(static_cast<double>(m))))) << m;
  }
}

TEST_F(UnitGLCoreTest, FBOSizesAndLevels) {
  core_->WindowWidth = 1920;
  core_->WindowHeight = 1080;
  Project.FBODivFactor = 2;
  AddFBO(1, 0, 0, 0);                      // window-sized / 2
  AddFBO(2, 0, 0, 0).DivFactor = 200;      // at least 16
  TFBO& resized = AddFBO(3, 1000, 700, 0);
  resized.Resize = kLongTrue;
  resized.DivFactor = 3;
  const std::uint32_t levelWise = FBOFlagMipMap | FBOFlagMipMapLevelWiseFill;
  AddFBO(4, 256, 128, 0, 1, levelWise);
  AddFBO(5, 100, 100, 0, 1, levelWise);
  AddFBO(6, 8, 8, 0, 1, levelWise);
  AddFBO(7, 64, 64, 0, 1, levelWise);
  RebuildIDMaps();
  core_->UpdateResources();
  EXPECT_EQ(FBO(1).Applied.Width, 960);
  EXPECT_EQ(FBO(1).Applied.Height, 540);
  EXPECT_EQ(FBO(2).Applied.Width, 16);
  EXPECT_EQ(FBO(2).Applied.Height, 16);
  EXPECT_EQ(FBO(3).Applied.Width, 334);
  EXPECT_EQ(FBO(3).Applied.Height, 234);
  EXPECT_EQ(FBO(4).Applied.Levels, 7);
  EXPECT_EQ(FBO(5).Applied.Levels, 6);
  EXPECT_EQ(FBO(6).Applied.Levels, 3);
  EXPECT_EQ(FBO(7).Applied.Levels, 6);
  for (std::int32_t l = 0; l <= 7; ++l) EXPECT_TRUE(glIsFramebuffer(FBO(4).FramebufferHandles[l])) << l;
  EXPECT_EQ(FBO(4).FramebufferHandles[8], 0u);
  EXPECT_TRUE(Project.ShaderUpdatePending);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Built-in uniforms written as bit patterns into an integer FBO with eight
// targets, compared with the values the frame is defined to pass.
TEST_F(UnitGLCoreTest, BuiltinUniformsReachShaders) {
  AddFBO(1, 4, 4, kR32UINS, 8);
  AddShader(1, R"(#version 430
uniform float time; uniform float deltaTime; uniform vec2 resolution; uniform vec3 tc;
uniform float frameNumber; uniform int mipMapLevel; uniform float e1; uniform float eLevel;
layout(location = 0) out uint o0; layout(location = 1) out uint o1; layout(location = 2) out uint o2;
layout(location = 3) out uint o3; layout(location = 4) out uint o4; layout(location = 5) out uint o5;
layout(location = 6) out uint o6; layout(location = 7) out uint o7;
void main() {
  o0 = floatBitsToUint(time); o1 = floatBitsToUint(deltaTime); o2 = floatBitsToUint(resolution.x);
  o3 = floatBitsToUint(tc.z); o4 = floatBitsToUint(frameNumber); o5 = uint(mipMapLevel);
  o6 = floatBitsToUint(e1); o7 = floatBitsToUint(eLevel);
})");
  TScene& scene = AddScene(1, 1);
  TEnvelope envelope;
  envelope.ID = 1;
  envelope.Name = "Level";
  envelope.Nodes = {{0, 0, eiNone}, {200, 255, eiLinear}};
  envelope.NodeCount = 2;
  scene.Envelopes.push_back(envelope);
  AddTrack(1, 1, 100, 500);
  core_->Render(130.0, true);
  core_->Render(150.0, true);
  ASSERT_EQ(core_->ShaderErrorLog, "");
  const TFBO& fbo = FBO(1);
  auto at = [&](int k) { return ReadUInt(fbo, k)[5]; };
  // Values the frame passes, computed the way the frame is defined.
  const float time = static_cast<float>(150.0 * 882.0 / 44100.0);
  const float delta = static_cast<float>(150.0 * 882.0 / 44100.0 - 130.0 * 882.0 / 44100.0);
  EXPECT_EQ(at(0), std::bit_cast<std::uint32_t>(time));
  EXPECT_EQ(std::bit_cast<float>(at(0)), 3.0f);
  EXPECT_EQ(at(1), std::bit_cast<std::uint32_t>(delta));
  EXPECT_EQ(at(2), std::bit_cast<std::uint32_t>(4.0f));
  EXPECT_EQ(at(3), std::bit_cast<std::uint32_t>(50.0f));
  EXPECT_EQ(at(4), std::bit_cast<std::uint32_t>(1.0f));  // the second frame
  EXPECT_EQ(at(5), 0u);
  const float e1 = EvaluateEnvelope(&Project.Scenes[0].Envelopes[0], 50.0);
  EXPECT_NEAR(e1, 0.25f, 1e-6f);
  EXPECT_EQ(at(6), std::bit_cast<std::uint32_t>(e1));
  EXPECT_EQ(at(7), std::bit_cast<std::uint32_t>(e1));  // by name
  EXPECT_EQ(FrameNumber, 2u);
}

// A level-wise FBO runs its pattern once per level with the level's size,
// counted by an atomic counter in an SSBO.
TEST_F(UnitGLCoreTest, LevelWiseFBODrawsEveryLevel) {
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    TearDown();
    SetUp();
    const std::uint32_t flags = FBOFlagMipMap | FBOFlagMipMapLevelWiseFill | (reverse ? FBOFlagReverseMipMap : 0u);
    AddFBO(3, 16, 16, kR32UINS, 2, flags);
    AddSSBO(5, 64);
    AddShader(1, R"(#version 430
uniform int mipMapLevel; uniform vec2 resolution;
layout(std430) buffer ssbo5 { uint calls[16]; };
layout(location = 0) out uint level; layout(location = 1) out uint width;
void main() {
  if (gl_FragCoord.x < 1.0 && gl_FragCoord.y < 1.0) { atomicAdd(calls[0], 1u); calls[1 + mipMapLevel] = uint(resolution.y); }
  level = uint(mipMapLevel) + 100u; width = uint(resolution.x);
})");
    AddScene(1, 1);
    AddTrack(3, 1, 0, 100);
    core_->Render(10.0, true);
    ASSERT_EQ(core_->ShaderErrorLog, "");
    const TFBO& fbo = FBO(3);
    ASSERT_EQ(fbo.Applied.Levels, 4);
    for (std::int32_t l = 0; l <= 4; ++l) {
      const auto levels = ReadUInt(fbo, 0, l);
      const auto widths = ReadUInt(fbo, 1, l);
      EXPECT_EQ(levels[0], 100u + static_cast<std::uint32_t>(l)) << l;
      EXPECT_EQ(widths[0], 16u >> l) << l;
    }
    std::array<std::uint32_t, 16> calls{};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(Project.SSBOs[0].BufferHandle));
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof calls, calls.data());
    EXPECT_EQ(calls[0], 5u);
    for (std::uint32_t l = 0; l <= 4; ++l) EXPECT_EQ(calls[1 + l], 16u >> l) << l;
  }
}

// Binding points follow the SSBO array, not the order of declaration.
TEST_F(UnitGLCoreTest, ComputeTrackBindsStorageBlocksByIdentifier) {
  AddSSBO(4, 16);
  AddSSBO(9, 16);
  AddShader(2, "", R"(#version 430
layout(local_size_x = 1) in;
layout(std430) buffer ssbo9 { uint nine[4]; };
layout(std430) buffer ssbo4 { uint four[4]; };
uniform int iteration;
void main() { nine[iteration] = 9u; four[iteration] = 4u; })").IterationCount = 3;
  AddScene(1, 2);
  AddTrack(kTrackTargetCompute, 1, 0, 10, 1);
  core_->Render(5.0, true);
  ASSERT_EQ(core_->ShaderErrorLog, "");
  const TShader& shader = Project.Shaders[0];
  ASSERT_EQ(shader.UsedSSBOs.size(), 2u);
  EXPECT_EQ(shader.UsedSSBOs[0].SSBOIndex, 0);
  EXPECT_EQ(shader.UsedSSBOs[0].BindingPoint, 0);
  EXPECT_EQ(shader.UsedSSBOs[1].SSBOIndex, 1);
  EXPECT_EQ(shader.UsedSSBOs[1].BindingPoint, 1);
  for (const TSSBO& ssbo : Project.SSBOs) {
    std::array<std::uint32_t, 4> values{};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(ssbo.BufferHandle));
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values.data());
    EXPECT_EQ(values, (std::array<std::uint32_t, 4>{ssbo.ID, ssbo.ID, ssbo.ID, 0u})) << ssbo.ID;
  }
}

// Units go only to samplers the shader uses: FBO 7's second texture alone
// gets unit 0.
TEST_F(UnitGLCoreTest, SamplerUnitsFollowUse) {
  AddFBO(2, 8, 8, 0, 3);
  AddFBO(7, 8, 8, 0, 2);
  AddFBO(1, 4, 4, kR32UINS);
  AddShader(1, R"(#version 430
uniform sampler2D fbo7b;
out uint o;
void main() { o = uint(texture(fbo7b, vec2(0.5)).r * 255.0 + 0.5) + 1000u; })");
  AddScene(1, 1);
  AddTrack(1, 1, 0, 10);
  core_->Render(1.0, true);
  ASSERT_EQ(core_->ShaderErrorLog, "");
  const TShader& shader = Project.Shaders[0];
  GLint unit = -1;
  glGetUniformiv(static_cast<GLuint>(shader.ProgramHandle), shader.FBOUniformLocations[7][1], &unit);
  EXPECT_EQ(unit, 0);
  EXPECT_LT(shader.FBOUniformLocations[7][0], 0);
  glActiveTexture(GL_TEXTURE0);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), FBOTexture(FBO(7), 1));
  EXPECT_EQ(ReadUInt(FBO(1), 0)[0], 1000u);  // the FBO's texture starts cleared
}

// Clear mode 2 clears depth to 0, mode 1 to 1, colour to 0 in both.
TEST_F(UnitGLCoreTest, ClearModes) {
  const std::uint32_t flags = FBOFlagDepthBuffer | FBOFlagDepthBufferTexture;
  AddFBO(1, 4, 4, 22, 1, flags);  // R32F
  AddFBO(2, 4, 4, 22, 1, flags);
  AddFBO(3, 4, 4, 22, 1, flags);
  AddShader(1, R"(#version 430
out float o; void main() { o = 0.5; })").Flags = 0;  // writes nothing
  AddScene(1, 1);
  AddTrack(1, 1, 0, 10, 1);
  AddTrack(2, 1, 0, 10, 2);
  AddTrack(3, 1, 0, 10, 0);
  RebuildIDMaps();
  core_->UpdateResources();
  // Fill every texture with 0.25 first, so clearing shows.
  for (const TFBO& fbo : Project.FBOs) {
    const float quarter = 0.25f;
    glClearTexImage(FBOTexture(fbo, 0), 0, GL_RED, GL_FLOAT, &quarter);
    glClearTexImage(FBOTexture(fbo, 1), 0, GL_DEPTH_COMPONENT, GL_FLOAT, &quarter);
  }
  core_->Render(1.0, true);
  const float expectedDepth[3] = {1.0f, 0.0f, 0.25f};
  const float expectedColour[3] = {0.0f, 0.0f, 0.25f};
  for (int i = 0; i < 3; ++i) {
    const TFBO& fbo = FBO(static_cast<std::uint16_t>(i + 1));
    ASSERT_EQ(fbo.Applied.Attachments, 2);
    std::vector<float> colour(16), depth(16);
    glBindTexture(GL_TEXTURE_2D, FBOTexture(fbo, 0));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, colour.data());
    glBindTexture(GL_TEXTURE_2D, FBOTexture(fbo, 1));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    EXPECT_EQ(colour[7], expectedColour[i]) << i;
    EXPECT_EQ(depth[7], expectedDepth[i]) << i;
  }
}

// The screen target draws into the 16:9 rectangle of the window; an
// invisible track evaluates its envelopes but draws nothing.
TEST_F(UnitGLCoreTest, ScreenAndInvisibleTargets) {
  AddShader(1, R"(#version 430
out vec4 o; void main() { o = vec4(1.0, 0.5, 0.0, 1.0); })");
  AddShader(2, R"(#version 430
out vec4 o; void main() { o = vec4(0.0, 0.0, 1.0, 1.0); })");
  AddScene(1, 1);
  TScene& hidden = AddScene(2, 2);
  TEnvelope envelope;
  envelope.ID = 0;
  envelope.Nodes = {{0, 255, eiNone}};
  envelope.NodeCount = 1;
  hidden.Envelopes.push_back(envelope);
  AddTrack(kTrackTargetScreen, 1, 0, 10);
  AddTrack(kTrackTargetInvisible, 2, 0, 10);
  core_->Render(2.0, true);
  ASSERT_EQ(core_->ShaderErrorLog, "");
  EXPECT_EQ(core_->OutputHeight, 36);
  EXPECT_EQ(core_->OutputY, 6);
  std::vector<std::uint8_t> pixels(64 * 48 * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  auto pixel = [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>((y * 64 + x) * 4);
    return std::array<int, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  };
  EXPECT_EQ(pixel(10, 3), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(10, 6), (std::array<int, 4>{255, 128, 0, 255}));
  EXPECT_EQ(pixel(63, 41), (std::array<int, 4>{255, 128, 0, 255}));
  EXPECT_EQ(pixel(10, 42), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(Project.Scenes[1].Envelopes[0].CurrentValue, 1.0f);
  EXPECT_EQ(Project.Scenes[1].Envelopes[0].LastEvaluatedTick, 2.0);
}

// A broken shader is reported in the error log and the rest still renders.
TEST_F(UnitGLCoreTest, BrokenShaderLogAndTheRestRenders) {
  AddFBO(1, 4, 4, kR32UINS);
  AddShader(3, "#version 430\nout uint o;\nvoid main() { o = undeclared; }\n");
  AddShader(4, "#version 430\nout uint o;\nvoid main() { o = 77u; }\n");
  AddScene(1, 3);
  AddScene(2, 4);
  AddTrack(1, 1, 0, 10);
  AddTrack(1, 2, 0, 10);
  core_->Render(1.0, true);
  EXPECT_EQ(core_->ShaderErrorLog, test::ReadText(test::DataDir() / "runtime" / "broken_shader_log.txt"));
  EXPECT_EQ(Project.Shaders[0].ProgramHandle, -1);
  EXPECT_EQ(ReadUInt(FBO(1), 0)[0], 77u);
  // Not retried until something asks for a shader pass.
  core_->Render(2.0, true);
  EXPECT_EQ(Project.Shaders[0].ProgramHandle, -1);
}

// Every GL object of an element is gone once the element is.
TEST_F(UnitGLCoreTest, RemovedElementsReleaseTheirObjects) {
  AddFBO(1, 8, 8, 0, 2, FBOFlagDepthBuffer | FBOFlagDepthBufferTexture | FBOFlagMipMap | FBOFlagMipMapLevelWiseFill);
  AddFBO(2, 8, 8, 0, 1, FBOFlagDepthBuffer);
  AddSSBO(3, 100);
  RebuildIDMaps();
  core_->UpdateResources();
  std::vector<GLuint> textures, framebuffers, renderbuffers;
  for (const TFBO& fbo : Project.FBOs) {
    for (std::int32_t k = 0; k < fbo.Applied.Attachments; ++k) textures.push_back(FBOTexture(fbo, k));
    for (std::int32_t l = 0; l <= fbo.Applied.Levels; ++l) framebuffers.push_back(fbo.FramebufferHandles[l]);
    if (fbo.DepthBufferHandle != 0) renderbuffers.push_back(fbo.DepthBufferHandle);
  }
  const GLuint buffer = static_cast<GLuint>(Project.SSBOs[0].BufferHandle);
  ASSERT_EQ(textures.size(), 4u);
  ASSERT_EQ(framebuffers.size(), 5u);
  ASSERT_EQ(renderbuffers.size(), 1u);
  for (GLuint t : textures) ASSERT_TRUE(glIsTexture(t));
  ASSERT_TRUE(glIsBuffer(buffer));
  // The editor moves deleted elements to the removed arrays.
  Project.RemovedFBOs.push_back(std::move(Project.FBOs[0]));
  Project.FBOs.erase(Project.FBOs.begin());
  Project.RemovedSSBOs.push_back(std::move(Project.SSBOs[0]));
  Project.SSBOs.clear();
  RebuildIDMaps();
  core_->UpdateResources();
  EXPECT_TRUE(Project.RemovedFBOs.empty());
  EXPECT_TRUE(Project.RemovedSSBOs.empty());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(glIsTexture(textures[i])) << i;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(glIsFramebuffer(framebuffers[i])) << i;
  EXPECT_FALSE(glIsBuffer(buffer));
  EXPECT_TRUE(glIsTexture(textures[3]));
  core_->ReleaseGPUResources();
  EXPECT_FALSE(glIsTexture(textures[3]));
  EXPECT_FALSE(glIsFramebuffer(framebuffers[4]));
  EXPECT_FALSE(glIsRenderbuffer(renderbuffers[0]));
}

// Sizes from a project never reach GL unchecked: an empty, negative or
// huge FBO is an error for that FBO, and a track drawing into it draws
// nothing (not onto the screen).
TEST_F(UnitGLCoreTest, ImpossibleFBOSizesAreRefused) {
  AddFBO(1, 100000, 100000, 0);
  AddFBO(2, -5, 10, 0);
  AddFBO(3, 16384, 16384, 4, 8);  // 16 GiB
  AddSSBO(9, 0x7FFFFFFF);
  AddShader(1, R"(#version 430
out vec4 o; void main() { o = vec4(1.0); })");
  AddScene(1, 1);
  AddTrack(1, 1, 0, 10);
  AddTrack(3, 1, 0, 10);
  core_->Render(1.0, true);
  EXPECT_NE(core_->ResourceErrorLog.find("FBO (FBO ID 1)"), std::string::npos);
  EXPECT_NE(core_->ResourceErrorLog.find("FBO (FBO ID 2)"), std::string::npos);
  EXPECT_NE(core_->ResourceErrorLog.find("FBO (FBO ID 3)"), std::string::npos);
  EXPECT_NE(core_->ResourceErrorLog.find("SSBO (SSBO ID 9)"), std::string::npos);
  EXPECT_EQ(Project.SSBOs[0].BufferHandle, 0);
  for (const TFBO& fbo : Project.FBOs) {
    EXPECT_EQ(fbo.Applied.Attachments, 0);
    EXPECT_EQ(fbo.FramebufferHandles[0], 0u);
  }
  std::array<std::uint8_t, 4> pixel{};
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadPixels(30, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// Every row of the format table binds as an image without a GL error,
// with a format matching the storage, or is left unbound where the storage
// has none (three-component rows).
TEST_F(UnitGLCoreTest, ImageFormatsMatchStorage) {
  for (std::int32_t row = 0; row < static_cast<std::int32_t>(kTextureFormatCount); ++row) {
    if (row >= 23) continue;  // depth rows are not colour-renderable targets
    AddFBO(static_cast<std::uint16_t>(row + 1), 4, 4, row);
  }
  RebuildIDMaps();
  core_->UpdateResources();
  while (glGetError() != GL_NO_ERROR) {
  }
  for (const TFBO& fbo : Project.FBOs) {
    const GLuint texture = FBOTexture(fbo, 0);
    const GLenum format = core_->ImageFormatOf(texture);
    const std::string_view name = TTextureFormats[static_cast<std::size_t>(fbo.Format)].Name;
    if ((name.starts_with("RGB") && !name.starts_with("RGBA")) || name == "R5G6B5") {
      EXPECT_EQ(format, 0u) << name;
      continue;
    }
    ASSERT_NE(format, 0u) << name;
    glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_WRITE, format);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << name;
  }
}

// Bytes per pixel that GL reads for an upload in each row's pixel format and
// type (OpenGL 4.6 tables 8.2, 8.3 and 8.5): components x component size, or
// the packed type's size. Written out here, apart from the engine's helper.
constexpr std::array<std::size_t, kTextureFormatCount> kUploadPixelBytes = {
    4, 8, 16, 8, 16, 3, 6, 12, 12, 6, 12, 2, 2, 4, 8, 4, 8, 1, 2, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4};

// Picture data for a format row, `bytes` long, of values that any storage of
// that row's kind holds exactly: bytes; 16- and 32-bit values that repeat
// one byte (exact through 8-bit storage); small binary fractions for half
// floats and floats (exact in 11- and 10-bit floats); for depth, 0 and full
// scale only.
std::vector<std::uint8_t> PictureData(std::int32_t row, std::size_t bytes, std::uint32_t seed) {
  const TTextureFormat& f = TTextureFormats[static_cast<std::size_t>(row)];
  const bool depth = f.PixelFormat == GL_DEPTH_COMPONENT;
  static constexpr float kFloats[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f};
  static constexpr std::uint16_t kHalves[6] = {0x0000, 0x3400, 0x3800, 0x3A00, 0x3C00, 0x4000};
  std::vector<std::uint8_t> data(bytes);
  std::uint32_t state = seed;
  auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 24; };
  std::size_t i = 0;
  auto put = [&](const void* value, std::size_t size) {
    std::memcpy(data.data() + i, value, std::min(size, bytes - i));
    i += size;
  };
  while (i < bytes) {
    const std::uint32_t k = next();
    switch (f.PixelType) {
      case GL_UNSIGNED_BYTE: {
        const auto v = static_cast<std::uint8_t>(k);
        put(&v, 1);
        break;
      }
      case GL_UNSIGNED_SHORT: {
        const auto v = static_cast<std::uint16_t>(depth ? (k & 1) * 0xFFFFu : k * 0x0101u);
        put(&v, 2);
        break;
      }
      case GL_UNSIGNED_SHORT_5_6_5: {
        const auto v = static_cast<std::uint16_t>(k << 8 | next());
        put(&v, 2);
        break;
      }
      case GL_UNSIGNED_INT: {
        const std::uint32_t v = depth ? (k & 1) * 0xFFFFFFFFu : k * 0x01010101u;
        put(&v, 4);
        break;
      }
      case GL_HALF_FLOAT: put(&kHalves[k % 6], 2); break;
      default: {
        const float v = depth ? static_cast<float>(k & 1) : kFloats[k % 6];
        put(&v, 4);
        break;
      }
    }
  }
  return data;
}

// Texture 0 of an FBO read back whole (all layers, or one cube face) in the
// format row's own pixel format and type.
std::vector<std::uint8_t> ReadTexture(const TFBO& fbo, std::size_t bytes, GLenum face = 0) {
  const TTextureFormat& f = TTextureFormats[static_cast<std::size_t>(fbo.Applied.Format)];
  std::vector<std::uint8_t> pixels(bytes + 64, 0xEE);
  const GLenum target = FBOTextureTarget(fbo);
  glBindTexture(target, FBOTexture(fbo, 0));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(face != 0 ? face : target, 0, f.PixelFormat, f.PixelType, pixels.data());
  glBindTexture(target, 0);
  EXPECT_EQ(pixels[bytes], 0xEE) << "read back more than " << bytes << " bytes";
  pixels.resize(bytes);
  return pixels;
}

bool LogNames(const std::string& log, std::uint16_t id) {
  return log.find("FBO (FBO ID " + std::to_string(id) + ")") != std::string::npos;
}

// Every row of the format table with picture data of exactly the size GL
// reads: uploaded, and read back equal. One byte short: nothing uploaded
// and one log entry. Rows whose upload type is wider than their bits
// ("R11G11B10F" as RGB floats, the float and 24-bit depth rows) used to be
// checked against the bits and read past the data.
TEST_F(UnitGLCoreTest, FBOPictureDataOfEveryFormat) {
  constexpr std::int32_t kW = 5, kH = 3;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::int32_t row = 0; row < static_cast<std::int32_t>(kTextureFormatCount); ++row) {
    const std::size_t bytes = kW * kH * kUploadPixelBytes[static_cast<std::size_t>(row)];
    pictures.push_back(PictureData(row, bytes, static_cast<std::uint32_t>(row)));
    AddFBO(static_cast<std::uint16_t>(2 * row + 1), kW, kH, row).Data = pictures.back();
    AddFBO(static_cast<std::uint16_t>(2 * row + 2), kW, kH, row).Data.assign(pictures.back().begin(),
                                                                          pictures.back().end() - 1);
  }
  // Data sized by the bits column, at a size where reading past it faults.
  constexpr std::int32_t kBig = 512;
  const std::int32_t wide[] = {8, 24, 26, 27};  // R11G11B10F, D24UI, D16F, D24F
  for (const std::int32_t row : wide) {
    AddFBO(static_cast<std::uint16_t>(100 + row), kBig, kBig, row)
        .Data.assign(static_cast<std::size_t>(kBig) * kBig * TTextureFormats[static_cast<std::size_t>(row)].BitsPerPixel / 8, 0x55);
  }
  RebuildIDMaps();
  core_->UpdateResources();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::string& log = core_->ResourceErrorLog;
  for (std::int32_t row = 0; row < static_cast<std::int32_t>(kTextureFormatCount); ++row) {
    SCOPED_TRACE(TTextureFormats[static_cast<std::size_t>(row)].Name);
    const auto& picture = pictures[static_cast<std::size_t>(row)];
    const TFBO& exact = FBO(static_cast<std::uint16_t>(2 * row + 1));
    const TFBO& shorter = FBO(static_cast<std::uint16_t>(2 * row + 2));
    EXPECT_FALSE(LogNames(log, exact.ID));
    EXPECT_EQ(ReadTexture(exact, picture.size()), picture);
    EXPECT_TRUE(LogNames(log, shorter.ID));
    // The storage is there, without the picture (Mesa's fresh storage reads as zero).
    EXPECT_NE(shorter.Applied.Attachments, 0);
    EXPECT_EQ(ReadTexture(shorter, picture.size()), std::vector<std::uint8_t>(picture.size(), 0));
  }
  for (const std::int32_t row : wide) EXPECT_TRUE(LogNames(log, static_cast<std::uint16_t>(100 + row))) << row;
}

// Picture data of 3D textures, 2D arrays and cube maps holds one block per
// layer or face, each of the size GL reads; a cube map's face f takes block f.
// With "resize", an RGBA8 picture at the FBO's own size is resampled first.
TEST_F(UnitGLCoreTest, FBOPictureDataLayersFacesAndResize) {
  constexpr std::int32_t kRGBA8UB = 0, kR11G11B10F = 8, kRGB32F = 10;
  struct Case {
    std::uint16_t id;
    std::int32_t format, depth;
    std::uint32_t flags;
    std::size_t blocks;
  };
  const Case cases[] = {
      {1, kRGBA8UB, 0, FBOFlagCubeMap, 6},
      {2, kR11G11B10F, 0, FBOFlagCubeMap, 6},
      {3, kR11G11B10F, 3, 0, 3},
      {4, kRGB32F, 2, FBOFlagArrayTexture, 2},
  };
  constexpr std::int32_t kSize = 4;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const Case& c : cases) {
    const std::size_t block = kSize * kSize * kUploadPixelBytes[static_cast<std::size_t>(c.format)];
    pictures.push_back(PictureData(c.format, block * c.blocks, c.id));
    TFBO& fbo = AddFBO(c.id, kSize, kSize, c.format, 1, c.flags);
    fbo.Depth = c.depth;
    fbo.Data = pictures.back();
    TFBO& shorter = AddFBO(static_cast<std::uint16_t>(c.id + 10), kSize, kSize, c.format, 1, c.flags);
    shorter.Depth = c.depth;
    shorter.Data.assign(pictures.back().begin(), pictures.back().end() - 1);
  }
  // 8 x 8 resized to 4 x 4, a plain picture and a cube map.
  std::vector<std::uint8_t> source = PictureData(kRGBA8UB, 8 * 8 * 4 * 6, 99);
  for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(FBOFlagCubeMap)}) {
    TFBO& fbo = AddFBO(flags == 0 ? 30 : 31, 8, 8, kRGBA8UB, 1, flags);
    fbo.Resize = kLongTrue;
    fbo.DivFactor = 2;
    fbo.Data.assign(source.begin(), source.begin() + (flags == 0 ? 8 * 8 * 4 : 8 * 8 * 4 * 6));
  }
  RebuildIDMaps();
  core_->UpdateResources();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::string& log = core_->ResourceErrorLog;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    const auto& picture = pictures[i];
    const std::size_t block = picture.size() / c.blocks;
    EXPECT_FALSE(LogNames(log, c.id));
    EXPECT_TRUE(LogNames(log, static_cast<std::uint16_t>(c.id + 10)));
    if ((c.flags & FBOFlagCubeMap) != 0) {
      for (std::size_t f = 0; f < 6; ++f) {
        const std::vector<std::uint8_t> expected(picture.begin() + static_cast<std::ptrdiff_t>(f * block),
                                                 picture.begin() + static_cast<std::ptrdiff_t>((f + 1) * block));
        EXPECT_EQ(ReadTexture(FBO(c.id), block, GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f)), expected)
            << "face " << f;
      }
    } else {
      EXPECT_EQ(ReadTexture(FBO(c.id), picture.size()), picture);
    }
  }
  for (const std::uint16_t id : {30, 31}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(LogNames(log, id));
    ASSERT_EQ(FBO(id).Applied.Width, 4);
    const std::size_t faces = id == 30 ? 1 : 6;
    for (std::size_t f = 0; f < faces; ++f) {
      std::vector<std::uint8_t> expected(4 * 4 * 4);
      ResampleImageRGBA(source.data() + f * 8 * 8 * 4, 8, 8, expected.data(), 4, 4);
      const GLenum face = id == 30 ? 0 : GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f);
      EXPECT_EQ(ReadTexture(FBO(id), expected.size(), face), expected) << "face " << f;
    }
  }
}

TEST_F(UnitGLCoreTest, PrecalculationDrawsStaticResourcesOnce) {
  AddFBO(1, 4, 4, kR32UINS);
  AddSSBO(2, 16);
  TShader& shader = AddShader(1, R"(#version 430
layout(std430) buffer ssbo2 { uint count; };
out uint o;
void main() { if (gl_FragCoord.x < 1.0 && gl_FragCoord.y < 1.0) atomicAdd(count, 1u); o = 5u; })");
  shader.Flags |= ShaderFlagStaticResource;
  AddScene(1, 1);
  AddTrack(1, 1, 500, 10);  // its time does not matter for the static pass
  Project.Changed = true;   // just loaded
  core_->Render(-1.0, false);
  core_->Render(-1.0, false);
  core_->Render(505.0, true);  // static resources are never drawn at T >= 0
  std::uint32_t count = 0;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(Project.SSBOs[0].BufferHandle));
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof count, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ReadUInt(FBO(1), 0)[0], 5u);
}

TEST(UnitGLCoreVideo, FrameChoiceAndLooping) {
  TVideoFrames frames(3);
  frames[0].Time = 0.0;
  frames[1].Time = 0.04;
  frames[2].Time = 0.08;
  EXPECT_EQ(ChooseVideoFrame(frames, 0, 0.05), 2);
  EXPECT_EQ(ChooseVideoFrame(frames, 0, 0.0), 0);
  EXPECT_EQ(ChooseVideoFrame(frames, 2, 0.01), 1);  // backwards: restart at 0
  EXPECT_EQ(ChooseVideoFrame(frames, 7, 9.0), 2);   // past the end: the last frame
  EXPECT_EQ(ChooseVideoFrame(frames, -3, 0.04), 1);
  SamplesPerTick = 44100.0;  // one tick per second
  TFBO fbo;
  fbo.VideoDuration = 10.0;
  fbo.Flags = FBOFlagLoopVideo;
  EXPECT_DOUBLE_EQ(VideoTime(fbo, 25.0), 5.0);
  fbo.VideoStartTick = 30;
  EXPECT_EQ(VideoTime(fbo, 25.0), 0.0);  // before the start: frame 0
}

// Frames (PNG pictures made by Pillow) reach the FBO's texture bottom row
// first; the same time twice uploads nothing the second time.
TEST_F(UnitGLCoreTest, VideoFramesReachTheTexture) {
  test::TempDir dir;
  const auto run = test::RunProgram(
      {test::kPython, "-c",
       "from PIL import Image\n"
       "import sys\n"
       "for i, (top, bottom) in enumerate([((1, 2, 3), (4, 5, 6)), ((200, 0, 0), (0, 0, 250))]):\n"
       "    im = Image.new('RGB', (2, 2)); im.putpixel((0, 0), top); im.putpixel((1, 0), top)\n"
       "    im.putpixel((0, 1), bottom); im.putpixel((1, 1), bottom); im.save(sys.argv[1] + f'/f{i}.png')\n",
       dir.Path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  TFBO& fbo = AddFBO(1, 2, 2, 0);
  fbo.VideoData = {1};
  fbo.VideoDuration = 1.0;
  for (int i = 0; i < 2; ++i) {
    TVideoFrame frame;
    frame.Time = i * 0.5;
    frame.FrameWidth = frame.FrameHeight = 2;
    const std::string bytes = test::ReadText(dir / ("f" + std::to_string(i) + ".png"));
    frame.ImageData.assign(bytes.begin(), bytes.end());
    fbo.VideoFrames.push_back(std::move(frame));
  }
  RebuildIDMaps();
  SamplesPerTick = 4410.0;  // 0.1 s per tick
  core_->Render(4.0, true);  // 0.4 s: frame 1
  auto read = [&] {
    std::array<std::uint8_t, 16> pixels{};
    glBindTexture(GL_TEXTURE_2D, FBOTexture(FBO(1), 0));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  const auto pixels = read();
  EXPECT_EQ(FBO(1).VideoFrameCursor, 1);
  EXPECT_EQ((std::array<int, 4>{pixels[0], pixels[1], pixels[2], pixels[3]}), (std::array<int, 4>{0, 0, 250, 255}));
  EXPECT_EQ((std::array<int, 4>{pixels[8], pixels[9], pixels[10], pixels[11]}), (std::array<int, 4>{200, 0, 0, 255}));
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  glClearTexImage(FBOTexture(FBO(1), 0), 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
  core_->Render(4.0, true);
  EXPECT_EQ(read()[0], 0);
  core_->Render(0.0, true);  // frame 0
  EXPECT_EQ(read()[0], 4);
}

// A vertex stage that fails stops the build: one block, the later stages
// are not compiled.
TEST_F(UnitGLCoreTest, FailingVertexStageStopsTheBuild) {
  TShader& shader = AddShader(3, "#version 430\nvoid main() { also broken }\n");
  shader.VertexShader = "#version 430\nvoid main() { broken }\n";
  core_->UpdateShaders();
  const std::string& log = core_->ShaderErrorLog;
  EXPECT_EQ(log.rfind(std::string(46, '=') + "\r\nVertex shader (Shader ID 3)\r\n", 0), 0u) << log;
  EXPECT_EQ(log.find("Fragment"), std::string::npos) << log;
  EXPECT_EQ(Project.Shaders[0].ProgramHandle, -1);
  EXPECT_EQ(Project.Shaders[0].StageHandles, (std::array<std::int32_t, 6>{-1, -1, -1, -1, -1, -1}));
}

// Envelope uniforms: ID form, name form from the last scene using the
// shader, and the cross forms of any scene.
TEST_F(UnitGLCoreTest, EnvelopeUniformForms) {
  AddFBO(1, 2, 2, kR32UINS, 5);
  AddShader(2, R"(#version 430
uniform float e3; uniform float eBright; uniform float eDark; uniform float e9_3; uniform float escene9_Other;
layout(location = 0) out uint o0; layout(location = 1) out uint o1; layout(location = 2) out uint o2;
layout(location = 3) out uint o3; layout(location = 4) out uint o4;
void main() {
  o0 = floatBitsToUint(e3); o1 = floatBitsToUint(eBright); o2 = floatBitsToUint(eDark);
  o3 = floatBitsToUint(e9_3); o4 = floatBitsToUint(escene9_Other);
})");
  auto constant = [](std::uint16_t id, std::string name, std::uint8_t value) {
    TEnvelope e;
    e.ID = id;
    e.Name = std::move(name);
    e.Nodes = {{0, value, eiNone}};
    e.NodeCount = 1;
    return e;
  };
  AddScene(1, 2).Envelopes = {constant(3, "Dark", 51)};     // index 0
  AddScene(9, 7).Envelopes = {constant(3, "Other", 102)};   // another shader's scene
  AddScene(5, 2).Envelopes = {constant(3, "Bright", 204)};  // the last scene of shader 2
  AddTrack(kTrackTargetInvisible, 9, 0, 10);                // evaluates scene 9 first
  AddTrack(1, 1, 0, 10);
  core_->Render(1.0, true);
  ASSERT_EQ(core_->ShaderErrorLog, "");
  const TFBO& fbo = FBO(1);
  auto value = [&](int k) { return std::bit_cast<float>(ReadUInt(fbo, k)[0]); };
  EXPECT_EQ(value(0), 51.0f / 255.0f);  // the drawn scene's envelope 3
  EXPECT_EQ(value(1), 51.0f / 255.0f);  // "Bright" names envelope 3 of the last scene
  EXPECT_EQ(value(2), 0.0f);            // "Dark" is a name of the first scene only
  EXPECT_EQ(value(3), 102.0f / 255.0f);
  EXPECT_EQ(value(4), 102.0f / 255.0f);
}

// FBO 7's sampler without suffix wins over the one with "a".
TEST_F(UnitGLCoreTest, SamplerWithoutSuffixWins) {
  AddFBO(7, 2, 2, 0);
  AddShader(1, R"(#version 430
uniform sampler2D fbo7; uniform sampler2D fbo7a; out vec4 o;
void main() { o = texture(fbo7, vec2(0.5)) + texture(fbo7a, vec2(0.5)); })");
  RebuildIDMaps();
  core_->UpdateResources();
  core_->UpdateShaders();
  ASSERT_EQ(core_->ShaderErrorLog, "");
  const TShader& shader = Project.Shaders[0];
  EXPECT_EQ(shader.FBOUniformLocations[7][0],
            glGetUniformLocation(static_cast<GLuint>(shader.ProgramHandle), "fbo7"));
}

TEST_F(UnitGLCoreTest, StorageBufferSizesAndRefill) {
  AddSSBO(1, 0);
  AddSSBO(2, 2);
  AddSSBO(3, 100).FillWithMusicPatternData = kLongTrue;
  TSSBO& data = AddSSBO(4, 8);
  data.Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // longer than the buffer
  TSSBO& cleared = AddSSBO(5, 8);
  cleared.ClearOnEveryFrame = kLongTrue;
  cleared.Data = {9, 9, 9, 9, 9, 9, 9, 9};
  Project.MusicPatternData[0] = 42;
  Project.MusicPatternData[kMusicPatternDataSize - 1] = 43;
  RebuildIDMaps();
  core_->UpdateResources();
  auto bytes = [](const TSSBO& ssbo) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ssbo.AllocatedSize));
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(ssbo.BufferHandle));
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(out.size()), out.data());
    return out;
  };
  EXPECT_EQ(Project.SSBOs[0].AllocatedSize, 4);
  EXPECT_EQ(Project.SSBOs[1].AllocatedSize, 4);
  EXPECT_EQ(Project.SSBOs[2].AllocatedSize, 4194304);
  const auto music = bytes(Project.SSBOs[2]);
  EXPECT_EQ(music.front(), 42);
  EXPECT_EQ(music.back(), 43);
  EXPECT_EQ(bytes(Project.SSBOs[3]), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(bytes(Project.SSBOs[4]), (std::vector<std::uint8_t>(8, 9)));
  // The same buffers from frame to frame.
  const GLint first = Project.SSBOs[0].BufferHandle;
  Project.ShaderUpdatePending = false;
  core_->UpdateResources();
  EXPECT_EQ(Project.SSBOs[0].BufferHandle, first);
  EXPECT_FALSE(Project.ShaderUpdatePending);
  // An edit refills and asks for the shader tables again.
  Project.SSBOs[3].Data = {7, 7};
  Project.SSBOs[3].GPUChanged = kLongTrue;
  core_->UpdateResources();
  EXPECT_EQ(bytes(Project.SSBOs[3]), (std::vector<std::uint8_t>{7, 7, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Project.ShaderUpdatePending);
  // Cleared at the start of every frame.
  core_->Render(0.0, true);
  EXPECT_EQ(bytes(Project.SSBOs[4]), (std::vector<std::uint8_t>(8, 0)));
}

// A preparation error is logged under the stage and the exception's class;
// the stage keeps its previous prepared text.
TEST_F(UnitGLCoreTest, PreparationErrorIsLoggedPerStage) {
  TShader& shader = AddShader(6, "#version 430\nout vec4 o;\nvoid main() { o = vec4(1); }\n");
  core_->UpdateShaders();
  ASSERT_GE(Project.Shaders[0].ProgramHandle, 0);
  const std::string previous = Project.Shaders[0].PreparedSources[ssFragment];
  Project.Shaders[0].FragmentShader = "$error broken\n";
  Project.Shaders[0].Dirty = true;
  Project.ShaderUpdatePending = true;
  core_->UpdateShaders();
  const std::string rule(46, '=');
  EXPECT_EQ(core_->ShaderErrorLog.rfind(rule + "\r\n[Fragment shader (Shader ID 6)] gd::EPreprocessorError\r\n" + rule + "\r\n", 0), 0u)
      << core_->ShaderErrorLog;
  EXPECT_EQ(Project.Shaders[0].PreparedSources[ssFragment], previous);
  (void)shader;
}

// A "processonce" pattern in a level-wise FBO draws every level once and is
// then skipped while it stays the track's last processed order.
TEST_F(UnitGLCoreTest, ProcessOnceDrawsAllLevelsOnce) {
  AddFBO(3, 16, 16, kR32UINS, 1, FBOFlagMipMap | FBOFlagMipMapLevelWiseFill);
  AddSSBO(5, 16);
  AddShader(1, R"(#version 430
layout(std430) buffer ssbo5 { uint calls; };
out uint o;
void main() { if (gl_FragCoord.x < 1.0 && gl_FragCoord.y < 1.0) atomicAdd(calls, 1u); o = 1u; })").Flags |=
      ShaderFlagProcessOnce;
  AddScene(1, 1);
  TEngineTrack* track = AddTrack(3, 1, 0, 100);
  core_->Render(1.0, true);
  core_->Render(2.0, true);
  std::uint32_t calls = 0;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(Project.SSBOs[0].BufferHandle));
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof calls, &calls);
  EXPECT_EQ(calls, 5u);
  EXPECT_EQ(track->LastProcessedOrder, track->Orders.GetOrder(0));
}

// While the profiler shows, each shader's GPU time lands in the ring slot.
TEST_F(UnitGLCoreTest, ProfilerCollectsShaderTimes) {
  AddShader(4, R"(#version 430
out vec4 o; void main() { o = vec4(1.0); })");
  AddScene(1, 4);
  AddTrack(kTrackTargetScreen, 1, 0, 100);
  core_->ProfilerShown = [] { return true; };
  core_->Render(1.0, true);
  ASSERT_EQ(core_->QueryCountersInUse, 5);
  EXPECT_EQ(core_->QueryCounters[4].Pending, -1);
  core_->Render(2.0, true);  // collects the first frame's time
  EXPECT_EQ(core_->QueryCounters[4].Valid[0], -1);
  EXPECT_NE(core_->QueryCounters[0].Query, 0u);
  EXPECT_EQ(core_->QueryCounters[0].Valid[0], 0);
}

TEST(UnitGLCoreFrameNumber, WrapsAt24Bits) {
  platform::HeadlessGLContext context;
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  SamplesPerTick = 882.0;
  TGLCore core;
  core.InitializeGL();
  FrameNumber = 0xFFFFFF;
  core.Render(0.0, true);
  EXPECT_EQ(FrameNumber, 0u);
  EXPECT_EQ(core.DeltaTime, 0.0);  // the first frame
  core.Render(-10.0, true);
  EXPECT_LT(core.DeltaTime, 0.0);
  core.ReleaseGPUResources();
}

// The engine's own programs.
TEST(UnitOpenGLShaderTest, FailuresNameTheStageAndLeaveNoObjects) {
  platform::HeadlessGLContext context;
  try {
    TOpenGLShader shader(kFullScreenVertex, "#version 430\nvoid main() { broken }\n");
    FAIL() << "compiled";
  } catch (const EShaderException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to compile fragment shader program: ", 0), 0u) << e.what();
  }
  try {
    TOpenGLShader shader("#version 430\nvoid main() { broken }\n", "#version 430\nout vec4 o; void main() { o = vec4(1); }\n");
    FAIL() << "compiled";
  } catch (const EShaderException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to compile vertex shader program: ", 0), 0u) << e.what();
  }
  // Names 1 and 2 went to the first attempt's shader objects; every one is gone.
  for (GLuint name = 1; name < 8; ++name) EXPECT_FALSE(glIsShader(name)) << name;
  for (GLuint name = 1; name < 8; ++name) EXPECT_FALSE(glIsProgram(name)) << name;
  TOpenGLShader good(kFullScreenVertex, "#version 430\nout vec4 o; void main() { o = vec4(1); }\n");
  EXPECT_GE(good.ProgramHandle, 0);
  good.Bind();
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, good.ProgramHandle);
  good.Unbind();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

// One triangle, with an animation that moves it.
constexpr const char* kTriangleGLTF = R"({"asset":{"version":"2.0"},
  "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
  "bufferViews":[{"buffer":0,"byteLength":36}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],
  "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
  "nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";

TGLTFScene& AddGLTFScene(std::uint16_t id, std::string_view file, std::uint16_t parent = 0) {
  TGLTFScene slot;
  slot.ID = id;
  slot.ParentID = parent;
  slot.ShadowMapSize = 16;
  slot.Data.assign(file.begin(), file.end());
  Project.GLTFScenes.push_back(std::move(slot));
  return Project.GLTFScenes.back();
}

TGLTFScene& GLTFSlot(std::uint16_t id) {
  return Project.GLTFScenes[static_cast<std::size_t>(Project.GLTFSceneIDMap[id])];
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// glTF scene slots through UpdateResources and the frame: the renderer's
// programs and BRDF table are made for the first slot with a document (a
// project without one never builds them) and go with the GPU resources; a
// slot without a file shares its parent's document with an instance of its own; a
// document that does not load is logged once, not once per frame, and is
// tried again when the slot changes; freeing the parent leaves no
// instance behind in the child; removed slots and ClearProject release
// everything (the leak checker watches).
TEST_F(UnitGLCoreTest, GLTFSceneSlotsShareLogOnceAndRelease) {
  AddShader(1, "#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  AddScene(1, 1).GLTFSceneID = 2;
  AddTrack(kTrackTargetScreen, 1, 0, 1000);
  AddGLTFScene(2, "", 1);
  RebuildIDMaps();
  core_->Render(0.0, false);
  EXPECT_EQ(core_->BRDFLUTTexture, 0u);
  for (const auto& shader : core_->ShadingShaders) EXPECT_EQ(shader, nullptr);
  EXPECT_EQ(core_->ResolveShader, nullptr);
  Project.GLTFScenes.insert(Project.GLTFScenes.begin(), TGLTFScene{});
  Project.GLTFScenes.front().ID = 1;
  Project.GLTFScenes.front().ShadowMapSize = 16;
  Project.GLTFScenes.front().Data.assign(kTriangleGLTF, kTriangleGLTF + std::strlen(kTriangleGLTF));
  Project.GLTFScenes.front().Translation = {1.0f, 2.0f, 3.0f};
  AddGLTFScene(3, "{\"asset\":");
  RebuildIDMaps();
  core_->Render(0.0, false);
  core_->Render(1.0, false);
  ASSERT_NE(core_->BRDFLUTTexture, 0u);
  EXPECT_TRUE(glIsTexture(core_->BRDFLUTTexture));
  for (const auto& shader : core_->ShadingShaders) EXPECT_NE(shader, nullptr);
  EXPECT_NE(core_->BlurShader, nullptr);
  const TGLTFScene& owner = GLTFSlot(1);
  const TGLTFScene& child = GLTFSlot(2);
  ASSERT_NE(owner.GLTFObject, nullptr);
  EXPECT_EQ(owner.ModelMatrix[12], 1.0f);
  EXPECT_EQ(owner.ModelMatrix[14], 3.0f);
  EXPECT_EQ(child.GLTFObject, nullptr);
  EXPECT_EQ(child.GLTFObjectInUse, owner.GLTFObject);
  ASSERT_NE(child.Instance, nullptr);
  EXPECT_NE(child.Instance, owner.Instance);
  ASSERT_EQ(owner.Instances.size(), 2u);
  EXPECT_EQ(owner.Instances[1].UserID, 2);
  EXPECT_EQ(owner.Instances[1].InstancePointer, child.Instance);
  EXPECT_EQ(GLTFSlot(3).GLTFObject, nullptr);
  EXPECT_TRUE(GLTFSlot(3).GPUCreated);
  EXPECT_EQ(Count(core_->ResourceErrorLog, "glTF scene (glTF scene ID 3)"), 1u) << core_->ResourceErrorLog;
  EXPECT_EQ(Count(core_->ResourceErrorLog, "glTF scene (glTF scene ID"), 1u) << core_->ResourceErrorLog;

  GLTFSlot(3).GPUChanged = kLongTrue;
  core_->Render(2.0, false);
  EXPECT_EQ(Count(core_->ResourceErrorLog, "glTF scene (glTF scene ID 3)"), 2u);

  // The owner is rebuilt: the child's instance went with the old document
  // and is made again from the new one when the child draws.
  GLTFSlot(1).GPUChanged = kLongTrue;
  core_->UpdateResources();
  EXPECT_EQ(child.Instance, nullptr);
  EXPECT_EQ(child.GLTFObjectInUse, nullptr);
  core_->Render(3.0, false);
  ASSERT_NE(child.Instance, nullptr);
  EXPECT_EQ(child.GLTFObjectInUse, owner.GLTFObject);

  // A removed slot is freed at the next update.
  Project.RemovedGLTFScenes.push_back(std::move(Project.GLTFScenes[2]));
  Project.GLTFScenes.pop_back();
  RebuildIDMaps();
  core_->UpdateResources();
  EXPECT_TRUE(Project.RemovedGLTFScenes.empty());

  // ClearProject releases the slots through the engine's hook at once.
  GLCore = std::move(core_);
  ClearProject();
  for (const TGLTFScene& slot : Project.RemovedGLTFScenes) {
    EXPECT_FALSE(slot.GPUCreated);
    EXPECT_EQ(slot.GLTFObject, nullptr);
    EXPECT_EQ(slot.Instance, nullptr);
  }
  EXPECT_EQ(Project.RemovedGLTFScenes.size(), 2u);
  core_ = std::move(GLCore);
  const GLuint table = core_->BRDFLUTTexture;
  core_->ReleaseGPUResources();
  EXPECT_EQ(core_->BRDFLUTTexture, 0u);
  EXPECT_FALSE(glIsTexture(table));
  EXPECT_EQ(core_->ShadingShaders[0], nullptr);
}

}  // namespace
}  // namespace gd
