/*
 * Makes an OpenGL context without a window in each test and proves it works by reading results
 * back: version and profile, a buffer filled by a compute shader, then pixels drawn to a texture
 * and cleared in the default framebuffer. Shaders go through Compile into Link, whose program the
 * test deletes. The context comes first, since the GL calls need it.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/HeadlessGL.h"

namespace {

// A compile error is recorded with the driver's log but does not stop the test: the shader is
// still returned and Link then fails as well.
GLuint Compile(GLenum stage, const char* source) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ADD_FAILURE() << log;
  }
  return shader;
}

GLuint Link(std::initializer_list<GLuint> shaders) {
  const GLuint program = glCreateProgram();
  for (GLuint s : shaders) glAttachShader(program, s);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  EXPECT_TRUE(ok);
  // An attached shader is only marked for deletion here and goes with its program, so callers have
  // one object to free.
  for (GLuint s : shaders) glDeleteShader(s);
  return program;
}

TEST(PlatformHeadlessGL, ContextIsCore43OrLater) {
  gd::platform::HeadlessGLContext context;
  GLint major = 0, minor = 0, mask = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_GE(major * 10 + minor, 43) << context.Version();
  EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
  EXPECT_FALSE(context.Renderer().empty());
}

TEST(PlatformHeadlessGL, ComputeShaderWritesStorageBuffer) {
  gd::platform::HeadlessGLContext context;
  const GLuint program = Link({Compile(GL_COMPUTE_SHADER, R"(#version 430
layout(local_size_x = 64) in;
layout(std430, binding = 3) buffer Out { uint values[]; };
void main() { uint i = gl_GlobalInvocationID.x; values[i] = i * i + 7u; })")});
  constexpr int kCount = 256;
  GLuint ssbo = 0;
  glGenBuffers(1, &ssbo);
  // The index must match the shader's binding = 3. This also binds the general target that
  // glBufferData uses.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, ssbo);
  glBufferData(GL_SHADER_STORAGE_BUFFER, kCount * sizeof(GLuint), nullptr, GL_DYNAMIC_READ);
  glUseProgram(program);
  // 256 / 64 = 4 groups of 64 invocations; a count that is no multiple of 64 would leave the tail
  // unwritten.
  glDispatchCompute(kCount / 64, 1, 1);
  // The bit names the later access, glGetBufferSubData, not the shader's write; without it the
  // read may see old data.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  std::array<GLuint, kCount> values{};
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values.data());
  for (GLuint i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i * i + 7u) << i;
  glDeleteBuffers(1, &ssbo);
  glDeleteProgram(program);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(PlatformHeadlessGL, DrawsIntoFramebufferAndReadsPixels) {
  gd::platform::HeadlessGLContext context({.pbufferWidth = 16, .pbufferHeight = 16});
  constexpr int kSize = 32;
  GLuint tex = 0, fbo = 0, vao = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // A full-screen triangle coloured by the pixel's half of the target.
  const GLuint program = Link({Compile(GL_VERTEX_SHADER, R"(#version 430
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})"),
                               Compile(GL_FRAGMENT_SHADER, R"(#version 430
out vec4 color;
void main() { color = gl_FragCoord.x < 16.0 ? vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1); })")});
  glGenVertexArrays(1, &vao);
  // The core profile refuses to draw without a vertex array, even with no attributes.
  glBindVertexArray(vao);
  glViewport(0, 0, kSize, kSize);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  // Vertex IDs 0, 1, 2 give the corners (-1,-1), (3,-1), (-1,3), which cover the whole viewport,
  // so no green from the clear remains.
  glDrawArrays(GL_TRIANGLES, 0, 3);

  std::array<unsigned char, kSize * kSize * 4> pixels{};
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  auto at = [&](int x, int y) { return &pixels[(y * kSize + x) * 4]; };
  EXPECT_EQ(at(3, 5)[0], 255);
  EXPECT_EQ(at(3, 5)[2], 0);
  EXPECT_EQ(at(28, 30)[0], 0);
  EXPECT_EQ(at(28, 30)[2], 255);
  EXPECT_EQ(at(28, 30)[3], 255);

  // Framebuffer 0 is the pbuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0.5f, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  // 0.5 * 255 = 127.5 may be stored as 127 or 128.
  EXPECT_NEAR(px[0], 128, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
}

}  // namespace
