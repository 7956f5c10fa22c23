// Milliseconds per frame of the render engine for N tracks x M pattern
// orders of full-screen triangles at 1920x1080, against a bare GL loop that
// draws the same triangles with the same program.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/base/BenchRatio.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitGLCore.h"

namespace {

constexpr int kTracks = 4;
// Both sides of the comparison draw 4 x 8 = 32 triangles a frame.
constexpr int kOrders = 8;

// Vertex numbers 0, 1 and 2 give the corners (-1,-1), (3,-1) and (-1,3): one triangle that covers
// the whole screen without a vertex buffer.
constexpr const char* kVertex = R"(#version 430
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(p, 0.0, 1.0);
})";
constexpr const char* kFragment = R"(#version 430
uniform float time; uniform vec2 resolution; uniform float e0;
out vec4 o;
void main() { o = vec4(gl_FragCoord.xy / resolution, fract(time) + e0, 1.0); })";

// Must outlive core, whose GL objects are freed through it; main resets core first.
std::unique_ptr<gd::platform::HeadlessGLContext> context;
std::unique_ptr<gd::TGLCore> core;

void BuildProject() {
  using namespace gd;
  TShader shader;
  shader.ID = 1;
  shader.Flags = ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen | ShaderFlagColorWriteBlue |
                 ShaderFlagColorWriteAlpha | ShaderFlagBlending;
  shader.BlendEquation = GL_FUNC_ADD;
  // Additive blending, the same as the bare loop's glBlendFunc.
  shader.BlendSource = GL_ONE;
  shader.BlendDestination = GL_ONE;
  shader.PrimitiveType = -1;
  shader.IterationCount = 1;
  shader.OriginMode = GL_LOWER_LEFT;
  shader.DepthMode = GL_NEGATIVE_ONE_TO_ONE;
  shader.VertexShader = kVertex;
  shader.FragmentShader = kFragment;
  Project.Shaders.push_back(shader);
  TScene scene;
  scene.ID = 1;
  scene.ShaderID = 1;
  TEnvelope envelope;
  envelope.Nodes = {{0, 0, eiNone}, {1000, 255, eiLinear}};
  envelope.NodeCount = 2;
  scene.Envelopes.push_back(envelope);
  Project.Scenes.push_back(scene);
  // The raw pointer stays in use after the project takes ownership: every order below refers to
  // this one pattern.
  auto* pattern = new TEnginePattern;
  pattern->SceneID = 1;
  Project.Patterns->Add(std::unique_ptr<TVexaClass>(pattern));
  for (int t = 0; t < kTracks; ++t) {
    auto* track = new TEngineTrack;
    track->Target = kTrackTargetScreen;
    // The first track alone gets a nonzero clear mode; the bare loop likewise clears once a frame.
    track->ClearMode = t == 0 ? 1 : 0;
    Project.Tracks->Add(std::unique_ptr<TVexaClass>(track));
    for (int o = 0; o < kOrders; ++o) {
      auto* order = new TEnginePatternOrder(track);
      // All orders start at 0 and have the same long duration, so they overlap and each of them is
      // drawn in every frame.
      order->Time = 0;
      order->Duration = 1000000;
      order->Pattern = pattern;
      track->Orders.Add(std::unique_ptr<TVexaClass>(order));
    }
  }
  Project.ShaderUpdatePending = true;
}

void Engine(benchmark::State& state) {
  double tick = 0.0;
  for (auto _ : state) {
    core->Render(tick, true);
    // Waits until the drawing is done; without it the time could cover little more than issuing
    // the commands.
    glFinish();
    tick += 1.0;
  }
  state.counters["triangles"] = kTracks * kOrders;
}

void BareLoop(benchmark::State& state) {
  // The program the engine built, which exists only after main's first Render. Sharing it keeps
  // the shader work equal on both sides.
  const GLuint program = static_cast<GLuint>(gd::Project.Shaders[0].ProgramHandle);
  // A core-profile context cannot draw without a bound vertex array, even when the shader reads no
  // attributes.
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  const GLint time = glGetUniformLocation(program, "time");
  const GLint resolution = glGetUniformLocation(program, "resolution");
  const GLint e0 = glGetUniformLocation(program, "e0");
  float t = 0.0f;
  for (auto _ : state) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 1920, 1080);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glUseProgram(program);
    glBindVertexArray(vao);
    for (int i = 0; i < kTracks * kOrders; ++i) {
      // Set again before each draw, so that the loop pays for uniforms per triangle and not per
      // frame.
      glUniform1f(time, t);
      glUniform2f(resolution, 1920.0f, 1080.0f);
      glUniform1f(e0, 0.5f);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glFinish();
    t += 0.02f;
  }
  glDeleteVertexArrays(1, &vao);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  context = std::make_unique<gd::platform::HeadlessGLContext>(
      gd::platform::HeadlessGLOptions{.pbufferWidth = 1920, .pbufferHeight = 1080});
  gd::SamplesPerTick = 882.0;
  core = std::make_unique<gd::TGLCore>();
  core->WindowWidth = 1920;
  core->WindowHeight = 1080;
  core->InitializeGL();
  core->CreateBuiltinResources();
  BuildProject();
  core->Render(0.0, true);  // builds the program
  // Wall time, because a software renderer or a driver may work in threads of its own.
  benchmark::RegisterBenchmark("GLCore/Render", Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("GLCore/BareLoop", BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("GLCore/Render/real_time", "GLCore/BareLoop/real_time");
  // GL objects go first, then core, and the context last, since deleting the objects needs a
  // current context.
  core->FreeBuiltinResources();
  core->ReleaseGPUResources();
  core.reset();
  context.reset();
  return 0;
}
