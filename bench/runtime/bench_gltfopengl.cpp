// The glTF renderer against its peers, in one run:
// - load and bake of a GLB with 1,000,000 vertices (a 1000 x 1000 grid with
//   texture coordinates, no normals: normals and tangents are generated)
//   against assimp's ReadFileFromMemory with aiProcess_GenSmoothNormals |
//   aiProcess_CalcTangentSpace (Debian: libassimp-dev);
// - one animation step (TInstance::Update + UploadGPUData) of 1000
//   animated mesh nodes and a 64-joint skin against three.js
//   (AnimationMixer.update + Object3D.updateMatrixWorld + Skeleton.update,
//   which computes the joint matrices our step computes), timed inside
//   node on the same file (npm three@0.187.0, `make npm-deps`);
// - the render engine's frame of that animated scene on llvmpipe at
//   1280 x 720, with and without shadow maps;
// - a whole `glimmerdock-tool gltf-render` of a plain box at 320 x 240
//   without shadows, at the default shadow-map size (2048) against the same
//   run with 64-texel shadow maps: wall time and peak memory (median of 3),
//   which show what shadow targets cost a scene that draws no shadows.
// Prints assimp/ours and three/ours (above 1: ours faster), the frame
// times and the box run's ratios (2048/64, at most 1.5 wanted).
#include <epoxy/gl.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.h"
#include "bench/base/BenchProcess.h"
#include "bench/base/BenchRatio.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace {

// ---- GLB writing

struct GLB {
  std::string json;
  std::vector<std::uint8_t> bin;
  std::vector<std::string> views, accessors;

  template <typename T>
  std::size_t View(const std::vector<T>& data) {
    while (bin.size() % 4) bin.push_back(0);
    const std::size_t offset = bin.size();
    bin.resize(offset + data.size() * sizeof(T));
    std::memcpy(bin.data() + offset, data.data(), data.size() * sizeof(T));
    views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                    ",\"byteLength\":" + std::to_string(data.size() * sizeof(T)) + "}");
    return views.size() - 1;
  }
  template <typename T>
  std::size_t Accessor(const std::vector<T>& data, const char* type, int width, int component,
                       const std::string& extra = "") {
    const std::size_t view = View(data);
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                        std::to_string(component) + ",\"count\":" + std::to_string(data.size() / width) +
                        ",\"type\":\"" + type + "\"" + extra + "}");
    return accessors.size() - 1;
  }
  std::vector<std::uint8_t> Bytes(const std::string& members) const {
    std::string text = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                       std::to_string((bin.size() + 3) / 4 * 4) + "}],\"bufferViews\":[";
    for (std::size_t i = 0; i < views.size(); ++i) text += std::string(i ? "," : "") + views[i];
    text += "],\"accessors\":[";
    for (std::size_t i = 0; i < accessors.size(); ++i) text += std::string(i ? "," : "") + accessors[i];
    text += "]," + members + "}";
    while (text.size() % 4) text.push_back(' ');
    std::vector<std::uint8_t> body = bin;
    while (body.size() % 4) body.push_back(0);
    std::vector<std::uint8_t> out;
    auto u32 = [&out](std::uint32_t v) {
      for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(std::uint32_t(12 + 8 + text.size() + 8 + body.size()));
    u32(std::uint32_t(text.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), text.begin(), text.end());
    u32(std::uint32_t(body.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

std::string Floats(std::initializer_list<float> v) {
  std::string s = "[";
  for (float x : v) {
    if (s.size() > 1) s.push_back(',');
    s.append(std::to_string(x));
  }
  s.push_back(']');
  return s;
}

// A 1000 x 1000 grid, gently curved, with texture coordinates.
std::vector<std::uint8_t> MakeGrid() {
  constexpr int n = 1000;
  std::vector<float> positions, uvs;
  positions.reserve(std::size_t(n) * n * 3);
  uvs.reserve(std::size_t(n) * n * 2);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float u = float(x) / (n - 1), v = float(y) / (n - 1);
      positions.insert(positions.end(), {u * 2 - 1, v * 2 - 1, 0.1f * std::sin(u * 12.0f) * std::cos(v * 9.0f)});
      uvs.insert(uvs.end(), {u, v});
    }
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(std::size_t(n - 1) * (n - 1) * 6);
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const std::uint32_t a = std::uint32_t(y * n + x), b = a + 1, c = a + n, d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  }
  GLB g;
  const auto p = g.Accessor(positions, "VEC3", 3, 5126, ",\"min\":[-1,-1,-0.1],\"max\":[1,1,0.1]");
  const auto t = g.Accessor(uvs, "VEC2", 2, 5126);
  const auto i = g.Accessor(indices, "SCALAR", 1, 5125);
  return g.Bytes("\"materials\":[{\"normalTexture\":{\"index\":0}}],\"textures\":[{}],"
                 "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                 ",\"TEXCOORD_0\":" + std::to_string(t) + "},\"indices\":" + std::to_string(i) +
                 ",\"material\":0}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0");
}

constexpr int kAnimatedNodes = 1000;
constexpr int kJoints = 64;

// 1000 mesh nodes on a 40 x 25 grid, each with linear translation and
// rotation channels of 16 keys, and a strip bent by a chain of 64 joints
// whose rotations are animated as well; one animation of 4 seconds.
std::vector<std::uint8_t> MakeAnimated() {
  GLB g;
  // A small box-like triangle pair shared by all nodes.
  const auto cube = g.Accessor(std::vector<float>{-0.3f, -0.3f, 0, 0.3f, -0.3f, 0, 0.3f, 0.3f, 0, -0.3f, 0.3f, 0},
                               "VEC3", 3, 5126, ",\"min\":[-0.3,-0.3,0],\"max\":[0.3,0.3,0]");
  const auto cubeIndices = g.Accessor(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, "SCALAR", 1, 5125);
  std::vector<float> strip;
  std::vector<std::uint8_t> joints;
  std::vector<float> weights;
  std::vector<std::uint32_t> stripIndices;
  for (int r = 0; r <= kJoints; ++r) {
    for (int side = 0; side < 2; ++side) {
      strip.insert(strip.end(), {side ? 0.2f : -0.2f, float(r) * 0.25f, 0.0f});
      const int j = std::min(r, kJoints - 1);
      joints.insert(joints.end(), {std::uint8_t(j), 0, 0, 0});
      weights.insert(weights.end(), {1, 0, 0, 0});
    }
    if (r < kJoints) {
      const std::uint32_t a = std::uint32_t(r * 2);
      stripIndices.insert(stripIndices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
  }
  const auto stripP = g.Accessor(strip, "VEC3", 3, 5126,
                                 ",\"min\":[-0.2,0,0],\"max\":[0.2," + std::to_string(kJoints * 0.25) + ",0]");
  const auto stripJ = g.Accessor(joints, "VEC4", 4, 5121);
  const auto stripW = g.Accessor(weights, "VEC4", 4, 5126);
  const auto stripI = g.Accessor(stripIndices, "SCALAR", 1, 5125);
  std::vector<float> inverse;
  for (int j = 0; j < kJoints; ++j) {
    inverse.insert(inverse.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.25f * j, 0, 1});
  }
  const auto binds = g.Accessor(inverse, "MAT4", 16, 5126);
  constexpr int kKeys = 16;
  std::vector<float> times;
  for (int k = 0; k < kKeys; ++k) times.push_back(4.0f * k / (kKeys - 1));
  const auto input = g.Accessor(times, "SCALAR", 1, 5126, ",\"min\":[0],\"max\":[4]");

  std::string nodes, samplers, channels, children;
  int sampler = 0;
  auto channel = [&](int node, const char* path, std::size_t output) {
    samplers += std::string(sampler ? "," : "") + std::string("{\"input\":") + std::to_string(input) +
                ",\"output\":" + std::to_string(output) + "}";
    channels += std::string(sampler ? "," : "") + std::string("{\"sampler\":") + std::to_string(sampler) +
                ",\"target\":{\"node\":" + std::to_string(node) + ",\"path\":\"" + path + "\"}}";
    ++sampler;
  };
  for (int i = 0; i < kAnimatedNodes; ++i) {
    const float x = float(i % 40) - 19.5f, y = float(i / 40) - 12.0f;
    nodes += std::string(i ? "," : "") + std::string("{\"mesh\":0,\"translation\":") + Floats({x, y, 0}) + "}";
    std::vector<float> t, r;
    for (int k = 0; k < kKeys; ++k) {
      const float a = 0.4f * float(k) + 0.01f * float(i);
      t.insert(t.end(), {x, y + 0.3f * std::sin(a), 0.2f * std::cos(a)});
      r.insert(r.end(), {0, 0, std::sin(a / 2), std::cos(a / 2)});
    }
    channel(i, "translation", g.Accessor(t, "VEC3", 3, 5126));
    channel(i, "rotation", g.Accessor(r, "VEC4", 4, 5126));
  }
  // Joint chain: node kAnimatedNodes + j, each a child of the one before.
  std::string jointList;
  for (int j = 0; j < kJoints; ++j) {
    const int node = kAnimatedNodes + j;
    nodes += ",{\"translation\":" + Floats({0, j ? 0.25f : 0.0f, 0}) +
             (j + 1 < kJoints ? ",\"children\":[" + std::to_string(node + 1) + "]" : "") + "}";
    jointList += std::string(j ? "," : "") + std::to_string(node);
    std::vector<float> r;
    for (int k = 0; k < kKeys; ++k) {
      const float a = 0.05f * std::sin(0.7f * float(k) + 0.2f * float(j));
      r.insert(r.end(), {0, 0, std::sin(a), std::cos(a)});
    }
    channel(node, "rotation", g.Accessor(r, "VEC4", 4, 5126));
  }
  const int skinned = kAnimatedNodes + kJoints;
  nodes += ",{\"mesh\":1,\"skin\":0}";
  std::string roots;
  for (int i = 0; i < kAnimatedNodes; ++i) roots += std::to_string(i) + ",";
  roots += std::to_string(kAnimatedNodes) + "," + std::to_string(skinned);
  return g.Bytes(
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(cube) +
      "},\"indices\":" + std::to_string(cubeIndices) + "}]},{\"primitives\":[{\"attributes\":{\"POSITION\":" +
      std::to_string(stripP) + ",\"JOINTS_0\":" + std::to_string(stripJ) + ",\"WEIGHTS_0\":" +
      std::to_string(stripW) + "},\"indices\":" + std::to_string(stripI) + "}]}],"
      "\"skins\":[{\"joints\":[" + jointList + "],\"inverseBindMatrices\":" + std::to_string(binds) + "}],"
      "\"nodes\":[" + nodes + "],\"scenes\":[{\"nodes\":[" + roots + "]}],\"scene\":0,"
      "\"animations\":[{\"samplers\":[" + samplers + "],\"channels\":[" + channels + "]}]");
}

// The plain box: 24 vertices with normals, 36 indices, one material.
std::vector<std::uint8_t> MakeBox() {
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> indices;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      const std::uint32_t base = std::uint32_t(positions.size() / 3);
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int corner = 0; corner < 4; ++corner) {
        float p[3], n[3] = {0, 0, 0};
        p[axis] = 0.5f * float(sign);
        p[u] = (corner == 1 || corner == 2) ? 0.5f : -0.5f;
        p[v] = corner >= 2 ? 0.5f : -0.5f;
        n[axis] = float(sign);
        positions.insert(positions.end(), p, p + 3);
        normals.insert(normals.end(), n, n + 3);
      }
      if (sign > 0) indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  }
  GLB g;
  const auto p = g.Accessor(positions, "VEC3", 3, 5126, ",\"min\":[-0.5,-0.5,-0.5],\"max\":[0.5,0.5,0.5]");
  const auto n = g.Accessor(normals, "VEC3", 3, 5126);
  const auto i = g.Accessor(indices, "SCALAR", 1, 5125);
  return g.Bytes("\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.8,0,0,1],\"metallicFactor\":0}}],"
                 "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                 ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + std::to_string(i) +
                 ",\"material\":0}]}],\"nodes\":[{\"mesh\":0,\"rotation\":[0.3,0.4,0,0.866]}],"
                 "\"scenes\":[{\"nodes\":[0]}],\"scene\":0");
}

std::vector<std::uint8_t> grid, animated;

// ---- load and bake

void LoadOurs(benchmark::State& state) {
  for (auto _ : state) {
    gd::TGLTFOpenGL document;
    gd::MemoryStream stream(grid.data(), grid.size());
    document.LoadFromStream(stream);
    benchmark::DoNotOptimize(document.Meshes[0].Primitives[0].Vertices.data());
  }
  state.counters["vertices"] = 1e6;
}

void LoadAssimp(benchmark::State& state) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(grid.data(), grid.size(),
                                                       aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace, "glb");
    if (scene == nullptr || scene->mNumMeshes == 0 || scene->mMeshes[0]->mTangents == nullptr) {
      state.SkipWithError(importer.GetErrorString());
      return;
    }
    benchmark::DoNotOptimize(scene->mMeshes[0]->mTangents);
  }
}

// ---- animation step

std::unique_ptr<gd::TGLTFOpenGL> animatedDocument;

void AnimateOurs(benchmark::State& state) {
  auto instance = animatedDocument->AcquireInstance();
  instance->SetScene(0);
  instance->SetAnimation(0);
  double t = 0;
  for (auto _ : state) {
    instance->Time = static_cast<float>(std::fmod(t, 4.0));
    instance->Update();
    instance->UploadGPUData();
    t += 1.0 / 60.0;
  }
  glFinish();
}

// three.js: GLTFLoader.parse, one clip action looping, 200 steps to warm
// up, then the mean of 2000 steps; prints milliseconds per step.
const char* const kThreeScript = R"(
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';
globalThis.ProgressEvent ??= class ProgressEvent { constructor(t, i = {}) { this.type = t; Object.assign(this, i); } };
const [modules, file] = process.argv.slice(2);
const THREE = await import(pathToFileURL(path.join(modules, 'three/build/three.module.js')).href);
const { GLTFLoader } = await import(pathToFileURL(path.join(modules, 'three/examples/jsm/loaders/GLTFLoader.js')).href);
const bytes = fs.readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
const mixer = new THREE.AnimationMixer(gltf.scene);
mixer.clipAction(gltf.animations[0]).play();
const skeletons = [];
gltf.scene.traverse((o) => { if (o.isSkinnedMesh) skeletons.push(o.skeleton); });
const step = () => {
  mixer.update(1 / 60);
  gltf.scene.updateMatrixWorld(true);
  for (const s of skeletons) s.update();
};
for (let i = 0; i < 200; ++i) step();
const n = 2000;
const t0 = process.hrtime.bigint();
for (let i = 0; i < n; ++i) step();
console.log((Number(process.hrtime.bigint() - t0) / 1e6 / n).toFixed(5));
)";

double ThreeMilliseconds(const std::string& modules, const std::string& file) {
  if (!std::filesystem::exists(std::filesystem::path(modules) / "three")) return 0;
  const std::string script = "/tmp/bench_gltfopengl_three.mjs";
  std::ofstream(script) << kThreeScript;
  FILE* p = popen(("node " + script + " " + modules + " " + file).c_str(), "r");
  if (!p) return 0;
  std::string out;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return std::atof(out.c_str());
}

// ---- engine frame

std::unique_ptr<gd::TGLCore> core;

void BuildProject(bool shadows) {
  using namespace gd;
  TShader shader;
  shader.ID = 1;
  shader.Flags = ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen | ShaderFlagColorWriteBlue |
                 ShaderFlagColorWriteAlpha | ShaderFlagDepthTest | ShaderFlagDepthWrite;
  shader.DepthFunction = GL_GREATER;
  shader.PrimitiveType = GL_POINTS;
  shader.VertexCount = 0;
  shader.IterationCount = 1;
  shader.OriginMode = GL_LOWER_LEFT;
  shader.DepthMode = GL_ZERO_TO_ONE;
  shader.VertexShader = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";
  shader.FragmentShader = "#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  Project.Shaders.push_back(shader);
  TScene scene;
  scene.ID = 1;
  scene.ShaderID = 1;
  scene.GLTFSceneID = 1;
  scene.GLTFSceneAnimationLooping = true;
  scene.GLTFSceneShadows = shadows;
  Project.Scenes.push_back(scene);
  TGLTFScene slot;
  slot.ID = 1;
  slot.ShadowMapSize = 1024;
  slot.Data = animated;
  Project.GLTFScenes.push_back(slot);
  Project.Camera.Position = {0.0f, 0.0f, 30.0f};
  Project.Camera.Orientation = {0.0f, 0.0f, 0.0f, 1.0f};
  Project.Camera.FieldOfViewAngle = 60.0;
  auto* pattern = new TEnginePattern;
  pattern->SceneID = 1;
  Project.Patterns->Add(std::unique_ptr<TVexaClass>(pattern));
  auto* track = new TEngineTrack;
  track->Target = kTrackTargetScreen;
  track->ClearMode = 2;
  Project.Tracks->Add(std::unique_ptr<TVexaClass>(track));
  auto* order = new TEnginePatternOrder(track);
  order->Time = 0;
  order->Duration = 100000000;
  order->Pattern = pattern;
  track->Orders.Add(std::unique_ptr<TVexaClass>(order));
  RebuildIDMaps();
  Project.ShaderUpdatePending = true;
}

void Frame(benchmark::State& state) {
  gd::Project.Scenes[0].GLTFSceneShadows = state.range(0) != 0;
  double tick = 1.0;
  // One frame outside the timing: the first frame with shadows makes the
  // shadow targets.
  core->Render(tick, true);
  glFinish();
  tick += 2.0;
  for (auto _ : state) {
    core->Render(tick, true);
    glFinish();
    tick += 2.0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  grid = MakeGrid();
  animated = MakeAnimated();
  const std::string animatedFile = "/tmp/bench_gltfopengl_animated.glb";
  std::ofstream(animatedFile, std::ios::binary).write(reinterpret_cast<const char*>(animated.data()),
                                                      std::streamsize(animated.size()));
  auto context = std::make_unique<gd::platform::HeadlessGLContext>(
      gd::platform::HeadlessGLOptions{.pbufferWidth = 1280, .pbufferHeight = 720});
  animatedDocument = std::make_unique<gd::TGLTFOpenGL>();
  {
    gd::MemoryStream stream(animated.data(), animated.size());
    animatedDocument->ShadowMapSize = 16;
    animatedDocument->LoadFromStream(stream);
    animatedDocument->Upload();
  }
  gd::SamplesPerTick = 882.0;
  core = std::make_unique<gd::TGLCore>();
  core->WindowWidth = 1280;
  core->WindowHeight = 720;
  core->InitializeGL();
  core->CreateBuiltinResources();
  BuildProject(false);
  core->Render(0.0, true);

  // A fixed count for both: the first run of each pays for faulting in a
  // few hundred megabytes, the later ones reuse the process's memory.
  benchmark::RegisterBenchmark("GLTF/LoadBake1MVertices/ours", LoadOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("GLTF/LoadBake1MVertices/assimp", LoadAssimp)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("GLTF/Animate1000Nodes64Joints/ours", AnimateOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GLTF/EngineFrame1280x720/shadows", Frame)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string modules = (std::filesystem::path(GD_SOURCE_DIR) / "build/npm/node_modules").string();
  const double three = ThreeMilliseconds(modules, animatedFile);

  const double ours = reporter.Time("GLTF/LoadBake1MVertices/ours/iterations:5"),
               assimp = reporter.Time("GLTF/LoadBake1MVertices/assimp/iterations:5");
  std::printf("\nload + bake of 1M vertices: ours %.1f ms, assimp %.1f ms, assimp/ours %.2f\n", ours, assimp,
              ours > 0 ? assimp / ours : 0);
  const double step = reporter.Time("GLTF/Animate1000Nodes64Joints/ours") / 1000.0;
  if (three > 0) {
    std::printf("animation step of 1000 nodes + 64 joints: ours %.4f ms, three.js %.4f ms, three/ours %.2f\n", step,
                three, step > 0 ? three / step : 0);
  } else {
    std::printf("animation step of 1000 nodes + 64 joints: ours %.4f ms, three.js not found (make npm-deps)\n", step);
  }
  std::printf("llvmpipe engine frame at 1280x720: %.2f ms without shadow maps, %.2f ms with\n",
              reporter.Time("GLTF/EngineFrame1280x720/shadows/0/real_time"),
              reporter.Time("GLTF/EngineFrame1280x720/shadows/1/real_time"));

  // The box drawn by the tool, as /usr/bin/time -v sees it.
  const std::vector<std::uint8_t> box = MakeBox();
  const std::string boxFile = "/tmp/bench_gltfopengl_box.glb";
  std::ofstream(boxFile, std::ios::binary).write(reinterpret_cast<const char*>(box.data()), std::streamsize(box.size()));
  const std::string tool = gd::bench::ToolPath();
  const gd::bench::ProcessCost full =
      gd::bench::MedianProcessCost({tool, "gltf-render", boxFile, "/tmp/bench_gltfopengl_box.png", "--size", "320x240"});
  const gd::bench::ProcessCost small = gd::bench::MedianProcessCost(
      {tool, "gltf-render", boxFile, "/tmp/bench_gltfopengl_box.png", "--size", "320x240", "--shadow-map-size", "64"});
  if (full.exitCode == 0 && small.exitCode == 0) {
    std::printf("gltf-render of a box at 320x240 without shadows: shadow maps 2048 %.3f s %.1f MB, 64 %.3f s %.1f MB; "
                "2048/64 time %.2f, peak %.2f\n",
                full.seconds, full.peakMB, small.seconds, small.peakMB, full.seconds / small.seconds,
                full.peakMB / small.peakMB);
  } else {
    std::printf("gltf-render of a box: %s failed (build glimmerdock-tool)\n", tool.c_str());
  }
  core->FreeBuiltinResources();
  core->ReleaseGPUResources();
  core.reset();
  animatedDocument->Unload();
  animatedDocument.reset();
  context.reset();
  benchmark::Shutdown();
  return 0;
}
