// An OpenGL 4.3 core context without a window or display server (EGL on
// Mesa's surfaceless platform), for tests and command-line tools. GL entry
// points come through libepoxy: include <epoxy/gl.h> before any GL header.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace gd::platform {

class EHeadlessGL : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeadlessGLOptions {
  int major = 4;
  int minor = 3;
  // Width and height of an RGBA8 pbuffer that becomes framebuffer 0; with 0
  // the context is made current without a default framebuffer.
  int pbufferWidth = 0;
  int pbufferHeight = 0;
};

class HeadlessGLContext {
 public:
  // Creates the context and makes it current on the calling thread.
  explicit HeadlessGLContext(const HeadlessGLOptions& options = {});
  ~HeadlessGLContext();
  HeadlessGLContext(const HeadlessGLContext&) = delete;
  HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

  void MakeCurrent();
  void SwapBuffers();
  std::string Renderer() const;  // GL_RENDERER
  std::string Version() const;   // GL_VERSION

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gd::platform
