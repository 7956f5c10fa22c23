// The minifier over a corpus of GLSL 4.30 programs (tests/data/minify): the
// minified texts must still compile and link under the reference compiler,
// and must compute exactly the same pixels and buffers as the originals on the
// headless GL context.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/HeadlessGL.h"
#include "shadersource/GLSLMinifier.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// One minifier run over every corpus file, as the export runs it over a project.
struct Corpus {
  // Kept beside the texts because its rename table is needed after the run: Built::Uniform asks it
  // for the short name of a uniform.
  gd::TGLSLMinifier minifier;
  // Both maps use the bare file name as key, for example "raymarch.vert", which is also how
  // kPrograms refers to a file.
  std::map<std::string, std::string> original;
  std::map<std::string, std::string> minified;
};

// The function-local static runs the minifier once, on first use, and every test then reads the
// same const result, so texts and rename table cannot drift apart.
const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(gd::test::DataDir() / "minify")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) c.original[f.filename().string()] = gd::test::ReadText(f);
    // Names are collected from every text before the first short one is assigned, and only then is
    // any text rewritten. The stages of a program are linked together, so a name they share needs
    // the same replacement in each of them.
    for (const auto& [name, text] : c.original) c.minifier.CollectShaderIdentifiers(text);
    c.minifier.AssignShortIdentifierNames();
    for (const auto& [name, text] : c.original) c.minified[name] = c.minifier.MinifyShaderSource(text);
    return c;
  }();
  return corpus;
}

// Each inner list holds the stages that are linked into one program. A corpus file missing from
// this table fails CorpusIsComplete; a name listed here without a file makes the at() lookups
// throw.
const std::vector<std::vector<std::string>> kPrograms = {
    {"raymarch.vert", "raymarch.frag"},
    {"instanced.vert", "instanced.frag"},
    {"particles.comp"},
    {"blur.comp"},
};

TEST(ShaderSourceGLSLMinifierCorpus, CorpusIsComplete) {
  const Corpus& c = TheCorpus();
  std::set<std::string> listed;
  for (const auto& program : kPrograms) listed.insert(program.begin(), program.end());
  for (const auto& [name, text] : c.original) EXPECT_TRUE(listed.count(name)) << name << " belongs to no program";
  for (const auto& [name, text] : c.minified) {
    // Integer arithmetic, strictly less: an original of 1000 bytes gives a bound of 750, so its
    // minified text may have at most 749.
    EXPECT_LT(text.size(), c.original.at(name).size() * 3 / 4) << name;
    EXPECT_NE(text, c.original.at(name)) << name << " was not compacted";
  }
}

TEST(ShaderSourceGLSLMinifierCorpus, MinifiedProgramsCompileAndLink) {
  if (!gd::test::HaveProgram("glslangValidator")) GTEST_SKIP() << "glslangValidator missing";
  const Corpus& c = TheCorpus();
  // The originals go through the same check first, so a failure in the second pass alone points to
  // the minifier and not to the corpus or the compiler.
  for (const auto* texts : {&c.original, &c.minified}) {
    // A fresh directory for each pass, since both passes write files under the same names. Those
    // names must keep their extensions, from which glslangValidator takes the stage.
    gd::test::TempDir dir;
    for (const auto& program : kPrograms) {
      // With -l the files of one call are also linked, so a name that was changed in one stage but
      // not in its partner is reported too.
      std::vector<std::string> argv = {"glslangValidator", "-l"};
      for (const auto& name : program) {
        gd::test::WriteText(dir / name, texts->at(name));
        argv.push_back((dir / name).string());
      }
      const auto r = gd::test::RunProgram(argv);
      EXPECT_EQ(r.exitCode, 0) << program[0] << (texts == &c.minified ? " (minified)\n" : "\n") << r.out << r.err;
    }
  }
}

// --- GL side -------------------------------------------------------------

GLuint CompileProgram(const std::vector<std::pair<GLenum, std::string>>& stages) {
  // Needs a current GL context. A compile or link error is recorded as a test failure with its
  // log, but the function carries on and still returns the program name, which the caller has to
  // delete.
  const GLuint program = glCreateProgram();
  for (const auto& [stage, source] : stages) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    // The null length array tells GL that the text ends at its NUL.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[4096];
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      ADD_FAILURE() << log << "\n" << source;
    }
    glAttachShader(program, shader);
    // GL only marks an attached shader for deletion and frees it together with the program, so
    // callers have nothing but the program to delete.
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    ADD_FAILURE() << log;
  }
  return program;
}

// Every extension other than .vert and .frag counts as compute, so a corpus file of another stage
// needs its own case here.
GLenum StageOf(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".vert") return GL_VERTEX_SHADER;
  if (ext == ".frag") return GL_FRAGMENT_SHADER;
  return GL_COMPUTE_SHADER;
}

// The program built from the original or the minified texts, with uniform
// lookups by original name.
struct Built {
  GLuint program = 0;
  bool minified = false;
  GLint Uniform(const char* name) const {
    const std::string actual = minified ? std::string(TheCorpus().minifier.RenameOf(name)) : name;
    const GLint location = glGetUniformLocation(program, actual.c_str());
    // GL reports an unknown or inactive name as -1, and the glUniform calls silently ignore that
    // location. Without this check a wrong rename would surface only as an unexplained difference
    // in the output.
    EXPECT_GE(location, 0) << name << " as " << actual;
    return location;
  }
};

Built Build(const std::vector<std::string>& names, bool minified) {
  std::vector<std::pair<GLenum, std::string>> stages;
  for (const auto& n : names) {
    stages.emplace_back(StageOf(n), (minified ? TheCorpus().minified : TheCorpus().original).at(n));
  }
  return {CompileProgram(stages), minified};
}

// A fixed pseudo-random byte sequence.
std::vector<std::uint8_t> NoiseBytes(std::size_t n, std::uint32_t seed) {
  // Equal n and seed give equal bytes, so the original and the minified program get identical
  // input. The seed wraps modulo 2^32 by unsigned arithmetic, and the top byte is taken because
  // the low bits of such a generator repeat after short periods.
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

GLuint MakeTexture(GLenum format, int w, int h, const void* pixels, GLenum pixelFormat, GLenum type) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // The texture stays bound to the active unit on return; RenderRaymarch relies on this when it
  // sets the wrap modes right after the call.
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
  if (pixels != nullptr) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, pixelFormat, type, pixels);
  // The default minifying filter reads mipmaps; linear keeps to the single level allocated above.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return tex;
}

GLuint MakeBuffer(GLenum target, GLuint binding, const void* data, std::size_t size) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  glBufferData(target, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_COPY);
  // Only indexed targets such as uniform and storage buffers have binding points. For
  // GL_ARRAY_BUFFER the binding argument is ignored.
  if (target != GL_ARRAY_BUFFER) glBindBufferBase(target, binding, buffer);
  return buffer;
}

// After shader writes the caller must first issue a barrier with GL_BUFFER_UPDATE_BARRIER_BIT, or
// this read may miss them.
std::vector<std::uint8_t> ReadBuffer(GLuint buffer, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(size), bytes.data());
  return bytes;
}

// Renders into an RGBA8 target of w x h and returns its pixels.
template <typename Draw>
std::vector<std::uint8_t> RenderPixels(int w, int h, Draw draw) {
  // No pixels are passed, so MakeTexture only allocates storage and the two zero format arguments
  // are never used.
  GLuint color = MakeTexture(GL_RGBA8, w, h, nullptr, 0, 0);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, w, h);
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The callback runs with the framebuffer bound, the viewport set and the target cleared;
  // choosing the program and setting its uniforms is its own job.
  draw();
  // Four bytes a pixel make each row a multiple of 4, so the default pack alignment adds no
  // padding: 96 pixels take 384 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  return pixels;
}

// Guards the picture comparison against empty drawings: a target that was only cleared yields 1.
std::size_t DistinctPixels(const std::vector<std::uint8_t>& pixels) {
  std::set<std::uint32_t> values;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, &pixels[i], 4);
    values.insert(v);
  }
  return values.size();
}

std::vector<std::uint8_t> RenderRaymarch(bool minified) {
  const Built b = Build({"raymarch.vert", "raymarch.frag"}, minified);
  constexpr int kW = 96, kH = 54;
  // 64 + 16 + 8 + 8 = 96 bytes; the padding brings the size to a multiple of 16, to which std140
  // rounds a block.
  struct {
    float inverseView[16];
    float eyePosition[4];
    float resolution[2];
    float pad[2];
  } camera = {{1, 0, 0, 0, 0, 0.98f, 0.2f, 0, 0, -0.2f, 0.98f, 0, 0, 0, 0, 1}, {0, 1.2f, 4.0f, 50.0f}, {kW, kH}, {}};
  const GLuint ubo = MakeBuffer(GL_UNIFORM_BUFFER, 0, &camera, sizeof camera);
  const auto noise = NoiseBytes(64 * 64 * 4, 7);
  glActiveTexture(GL_TEXTURE0);
  const GLuint tex = MakeTexture(GL_RGBA8, 64, 64, noise.data(), GL_RGBA, GL_UNSIGNED_BYTE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // A core profile refuses to draw without a bound vertex array object, even when no attribute
  // array is enabled, as here.
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  auto pixels = RenderPixels(kW, kH, [&] {
    glUseProgram(b.program);
    // Location 0 is used directly, so it does not depend on renaming, while the next two uniforms
    // go through the lookup by original name. All of them act on the program made current just
    // before.
    glUniform1f(0, 0.7f);
    glUniform3f(b.Uniform("lightDirection"), -0.4f, -1.0f, -0.3f);
    glUniform1i(b.Uniform("materialCount"), 3);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  });
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(1, &tex);
  glDeleteBuffers(1, &ubo);
  glDeleteProgram(b.program);
  // GL keeps an error flag until it is read, so this one check covers the calls of the whole
  // function.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return pixels;
}

std::vector<std::uint8_t> RenderInstanced(bool minified) {
  const Built b = Build({"instanced.vert", "instanced.frag"}, minified);
  struct Instance {
    float rotationScale[4];
    float offset[2];
    std::uint32_t packedColor;
    std::uint32_t flags;
  };
  std::vector<Instance> instances;
  // A grid of 4 columns and 3 rows. For i = 5 the scale is 0.26, the angle 2.0, the offset (-0.25,
  // 0), the colour 0x80C185A0 and the flags 5. From i = 7 on the colour product exceeds 24 bits,
  // and the mask keeps it out of the top byte.
  for (int i = 0; i < 12; ++i) {
    const float s = 0.22f + 0.02f * static_cast<float>(i % 3);
    const float angle = 0.4f * static_cast<float>(i);
    instances.push_back({{s * std::cos(angle), s * std::sin(angle), -s * std::sin(angle), s * std::cos(angle)},
                         {-0.75f + 0.5f * static_cast<float>(i % 4), -0.6f + 0.6f * static_cast<float>(i / 4)},
                         0x80000000u | (0x2040F0u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFFu),
                         static_cast<std::uint32_t>(i % 8)});
  }
  static_assert(sizeof(Instance) == 32, "std430 layout of Instance");
  const GLuint ssbo = MakeBuffer(GL_SHADER_STORAGE_BUFFER, 2, instances.data(), instances.size() * sizeof(Instance));
  const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  // Bound before the attribute calls below, because the vertex array object records the pointer
  // and the enabled state.
  glBindVertexArray(vao);
  const GLuint vbo = MakeBuffer(GL_ARRAY_BUFFER, 0, corners, sizeof corners);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // The null pointer means offset 0 in the buffer bound to GL_ARRAY_BUFFER at this moment.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  auto pixels = RenderPixels(80, 64, [&] {
    glUseProgram(b.program);
    const float view[9] = {1.0f, 0.1f, 0, -0.1f, 1.0f, 0, 0.05f, 0, 1};
    glUniformMatrix3fv(b.Uniform("viewTransform"), 1, GL_FALSE, view);
    glUniform1i(1, 6);
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(instances.size()));
  });
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glDeleteBuffers(1, &ssbo);
  glDeleteProgram(b.program);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return pixels;
}

// llvmpipe's worker threads do not all round alike (a ray marcher amplifies
// the difference), so the comparisons run it on one thread, where the same
// program gives the same bits every time.
void SingleThreadedRasteriser() { setenv("LP_NUM_THREADS", "1", 1); }

TEST(ShaderSourceGLSLMinifierCorpus, MinifiedDrawingsGiveTheSamePixels) {
  // Must come before the context is created, since the driver reads the variable when it starts
  // up. Each GL test does this itself, so it can also run alone.
  SingleThreadedRasteriser();
  gd::platform::HeadlessGLContext context;
  for (auto render : {&RenderRaymarch, &RenderInstanced}) {
    const auto original = render(false);
    const auto minified = render(true);
    // Two blank pictures would compare equal, so the original has to show some variety first.
    EXPECT_GT(DistinctPixels(original), 20u);
    EXPECT_TRUE(original == minified);
  }
}

TEST(ShaderSourceGLSLMinifierCorpus, MinifiedComputeGivesTheSameBuffers) {
  SingleThreadedRasteriser();
  gd::platform::HeadlessGLContext context;
  // Particles: a few integration steps over 1000 particles.
  constexpr std::uint32_t kParticles = 1000, kGroups = (kParticles + 63) / 64;
  // Index 0 holds the original's results, index 1 the minified ones. Both are filled in the same
  // order: particles, statistics, blurred picture, histogram counts.
  std::vector<std::vector<std::uint8_t>> results[2];
  for (int m = 0; m < 2; ++m) {
    const Built b = Build({"particles.comp"}, m == 1);
    std::vector<float> particles;
    const auto noise = NoiseBytes(kParticles * 8, 11);
    // Eight noise bytes become eight floats per particle. Ages run from 0 to about 1.99 against a
    // lifetime of 1.5, so some particles start past it.
    for (std::uint32_t i = 0; i < kParticles; ++i) {
      const std::uint8_t* r = &noise[i * 8];
      particles.insert(particles.end(), {r[0] / 64.0f, r[1] / 128.0f, r[2] / 64.0f, r[3] / 128.0f,  // position, age
                                         r[4] / 16.0f - 8.0f, r[5] / 32.0f - 4.0f, r[6] / 16.0f - 8.0f, 1.5f});  // velocity, lifetime
    }
    const GLuint particleBuffer =
        MakeBuffer(GL_SHADER_STORAGE_BUFFER, 0, particles.data(), particles.size() * sizeof(float));
    // Two leading 32-bit counters, read back below as alive and bounces, then one word for each
    // work group: 8 + 4 * 16 = 72 bytes.
    const std::size_t statsSize = 8 + 4 * kGroups;
    const std::vector<std::uint8_t> zeros(statsSize, 0);
    const GLuint stats = MakeBuffer(GL_SHADER_STORAGE_BUFFER, 1, zeros.data(), statsSize);
    glUseProgram(b.program);
    glUniform1f(0, 1.0f / 30.0f);
    glUniform1ui(b.Uniform("particleCount"), kParticles);
    for (int step = 0; step < 6; ++step) {
      glDispatchCompute(kGroups, 1, 1);
      // The storage bit lets the next step see this step's writes; the buffer-update bit is for
      // the reads through ReadBuffer after the loop.
      glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    }
    results[m].push_back(ReadBuffer(particleBuffer, particles.size() * sizeof(float)));
    results[m].push_back(ReadBuffer(stats, statsSize));
    std::uint32_t alive = 0, bounces = 0;
    std::memcpy(&alive, results[m].back().data(), 4);
    std::memcpy(&bounces, results[m].back().data() + 4, 4);
    EXPECT_GT(alive, 0u);
    EXPECT_GT(bounces, 0u);
    glDeleteBuffers(1, &particleBuffer);
    glDeleteBuffers(1, &stats);
    glDeleteProgram(b.program);
  }
  // Blur: a 37 x 21 picture (not a multiple of the tile) through images.
  constexpr int kW = 37, kH = 21;
  for (int m = 0; m < 2; ++m) {
    const Built b = Build({"blur.comp"}, m == 1);
    const auto source = NoiseBytes(kW * kH * 4, 5);
    const GLuint src = MakeTexture(GL_RGBA8, kW, kH, source.data(), GL_RGBA, GL_UNSIGNED_BYTE);
    const GLuint dst = MakeTexture(GL_RGBA32F, kW, kH, nullptr, 0, 0);
    // Storage from glTexStorage2D starts with undefined contents, so the histogram is explicitly
    // cleared before it counts.
    const std::vector<std::uint32_t> zeros(16, 0);
    const GLuint histogram = MakeTexture(GL_R32UI, 16, 1, zeros.data(), GL_RED_INTEGER, GL_UNSIGNED_INT);
    std::vector<float> weights(25);
    // The weights repeat 1, 3, 5, 2, 4.
    for (int i = 0; i < 25; ++i) weights[i] = 1.0f + static_cast<float>((i * 7) % 5);
    const GLuint weightBuffer = MakeBuffer(GL_SHADER_STORAGE_BUFFER, 3, weights.data(), weights.size() * 4);
    glBindImageTexture(0, src, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    glBindImageTexture(1, dst, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glBindImageTexture(2, histogram, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    glUseProgram(b.program);
    // Rounded up to whole tiles of 8: 5 x 3 groups span 40 x 24 positions, which covers the right
    // and bottom edges of the picture.
    glDispatchCompute((kW + 7) / 8, (kH + 7) / 8, 1);
    // This bit is the one that makes image writes visible to glGetTexImage.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    std::vector<std::uint8_t> blurred(kW * kH * 16), counts(16 * 4);
    glBindTexture(GL_TEXTURE_2D, dst);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, blurred.data());
    glBindTexture(GL_TEXTURE_2D, histogram);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, counts.data());
    std::uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
      std::uint32_t v;
      std::memcpy(&v, &counts[i * 4], 4);
      total += v;
    }
    // The counts must add up to 37 * 21 = 777, so positions of the edge tiles outside the picture
    // may not be counted.
    EXPECT_EQ(total, static_cast<std::uint32_t>(kW * kH));
    results[m].push_back(std::move(blurred));
    results[m].push_back(std::move(counts));
    GLuint textures[] = {src, dst, histogram};
    glDeleteTextures(3, textures);
    glDeleteBuffers(1, &weightBuffer);
    glDeleteProgram(b.program);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Stops the test on unequal lengths, because the loop below indexes both lists by the size of
  // the first.
  ASSERT_EQ(results[0].size(), results[1].size());
  for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_TRUE(results[0][i] == results[1][i]) << "buffer " << i;
}

}  // namespace
