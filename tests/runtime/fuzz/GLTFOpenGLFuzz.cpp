// libFuzzer target: the glTF renderer from arbitrary bytes: load, upload,
// one frame (update, storage-buffer writes, shadow maps, draw) on a
// headless context. No root folder: nothing outside the input is opened.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "assets/Scenova.h"
#include "platform/HeadlessGL.h"
#include "runtime/UnitGLTFOpenGL.h"
#include "runtime/UnitOpenGLShadingShader.h"
#include "runtime/UnitOpenGLShadowMapBlurShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace {

struct Programs {
  gd::platform::HeadlessGLContext context{gd::platform::HeadlessGLOptions{.pbufferWidth = 16, .pbufferHeight = 16}};
  std::unique_ptr<gd::TShadingShader> colour[4], shadow[4];
  gd::TShadowMapMultisampleResolveShader resolve;
  gd::TShadowMapBlurShader blur;
  Programs() {
    for (int i = 0; i < 4; ++i) {
      colour[i] = std::make_unique<gd::TShadingShader>(i >= 2, i % 2 == 1, false);
      shadow[i] = std::make_unique<gd::TShadingShader>(i >= 2, i % 2 == 1, true);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Programs* programs = new Programs();
  gd::TGLTFOpenGL scene;
  scene.ShadowMapSize = 16;
  try {
    gd::MemoryStream stream(data, size);
    scene.LoadFromStream(stream);
    scene.AddDefaultDirectionalLight(0.33333334f, -0.6666667f, -0.6666667f, 1.7f, 1.15f, 0.7f);
    scene.Upload();
  } catch (const std::exception&) {
    // Every failure is a named exception of the reader or the renderer.
    return 0;
  }
  auto instance = scene.AcquireInstance();
  instance->SetAnimation(0);
  instance->Time = 0.5f;
  instance->Update();
  instance->UploadGPUData();
  const gd::TGLTFMatrix4x4 identity = gd::GLTFMatrix4x4Identity();
  gd::TGLTFMatrix4x4 projection{};
  projection[0] = projection[5] = 1;
  projection[11] = -1;
  projection[14] = 0.01f;
  instance->RenderShadowMaps(identity, identity, projection, &programs->resolve, &programs->blur,
                             programs->shadow[0].get(), programs->shadow[1].get(), programs->shadow[2].get(),
                             programs->shadow[3].get(), 3);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 16, 16);
  instance->Draw(identity, identity, projection, programs->colour[0].get(), programs->colour[1].get(),
                 programs->colour[2].get(), programs->colour[3].get(), 0);
  glFinish();
  return 0;
}
