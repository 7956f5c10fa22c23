/*
 * Brings up an EGL context on Mesa's surfaceless platform and leaves it current on the
 * constructing thread. The constructor goes from display to config to context, adds a pbuffer when
 * both sizes are positive, and ends in MakeCurrent. The handles live in State, which the other
 * methods and the destructor share. A failed step on the way up throws EHeadlessGL.
 */
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "platform/HeadlessGL.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

namespace gd::platform {

// Each handle starts at EGL's "none" value. surface keeps it when no pbuffer was asked for, and
// MakeCurrent and SwapBuffers rely on that.
struct HeadlessGLContext::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

namespace {
// Formats the thread's EGL error as hex: 0x3005 after eglChooseConfig reads "eglChooseConfig: EGL
// error 0x3005". The buffer has room for eight digits.
[[noreturn]] void Fail(const char* call) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
  throw EHeadlessGL(std::string(call) + ": EGL error " + code);
}
// Mesa opens its driver with dlopen in eglInitialize and closes it again in
// eglTerminate. The driver's process-wide caches then lose their last
// reference and LeakSanitizer reports them at addresses of the unmapped
// driver, which no suppression can name. Keeping the drivers mapped for the
// life of the process keeps those caches reachable.
void KeepDriversLoaded() {
  // Must run after eglInitialize, when the driver is mapped. RTLD_NOLOAD loads nothing new; it
  // only lets RTLD_NODELETE be added to a library already present.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.ends_with("_dri.so") || name.find("libgallium") != std::string_view::npos) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(name);
        }
        return 0;
      },
      &drivers);
  // Outside the iteration, which holds the loader's lock.
  for (const auto& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
}  // namespace

HeadlessGLContext::HeadlessGLContext(const HeadlessGLOptions& options)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (s.display == EGL_NO_DISPLAY) Fail("eglGetPlatformDisplayEXT");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(s.display, &major, &minor)) Fail("eglInitialize");
  KeepDriversLoaded();
  // EGL's default API is OpenGL ES; without this call eglCreateContext would not make a desktop GL
  // context.
  if (!eglBindAPI(EGL_OPENGL_API)) Fail("eglBindAPI");

  // Both sizes must be positive: 640 by 0 gives no pbuffer. The surface type is then 0, stated
  // outright because EGL's default would demand window support.
  const bool pbuffer = options.pbufferWidth > 0 && options.pbufferHeight > 0;
  const EGLint configAttribs[] = {
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_SURFACE_TYPE, pbuffer ? EGL_PBUFFER_BIT : 0,
      EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
      EGL_DEPTH_SIZE, pbuffer ? 24 : 0,
      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed and match nothing, so the count is tested as well.
  if (!eglChooseConfig(s.display, configAttribs, &config, 1, &count) || count < 1) {
    // No destructor runs for a constructor that throws, so this branch ends the display itself.
    eglTerminate(s.display);
    Fail("eglChooseConfig");
  }
  const EGLint contextAttribs[] = {
      EGL_CONTEXT_MAJOR_VERSION, options.major,
      EGL_CONTEXT_MINOR_VERSION, options.minor,
      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
      EGL_NONE};
  s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttribs);
  if (s.context == EGL_NO_CONTEXT) {
    eglTerminate(s.display);
    Fail("eglCreateContext");
  }
  if (pbuffer) {
    const EGLint surfaceAttribs[] = {EGL_WIDTH, options.pbufferWidth, EGL_HEIGHT,
                                     options.pbufferHeight, EGL_NONE};
    s.surface = eglCreatePbufferSurface(s.display, config, surfaceAttribs);
    if (s.surface == EGL_NO_SURFACE) {
      eglDestroyContext(s.display, s.context);
      eglTerminate(s.display);
      Fail("eglCreatePbufferSurface");
    }
  }
  MakeCurrent();
}

// Unbinds first, because EGL puts off destroying a context or surface that is still current.
HeadlessGLContext::~HeadlessGLContext() {
  auto& s = *state_;
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
  eglDestroyContext(s.display, s.context);
  eglTerminate(s.display);
}

void HeadlessGLContext::MakeCurrent() {
  auto& s = *state_;
  if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context)) Fail("eglMakeCurrent");
}

void HeadlessGLContext::SwapBuffers() {
  auto& s = *state_;
  if (s.surface != EGL_NO_SURFACE) eglSwapBuffers(s.display, s.surface);
}

// Asks whichever context is current on the calling thread; glGetString gives null when there is
// none, returned as "".
std::string HeadlessGLContext::Renderer() const {
  const auto* text = glGetString(GL_RENDERER);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::string HeadlessGLContext::Version() const {
  const auto* text = glGetString(GL_VERSION);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace gd::platform
