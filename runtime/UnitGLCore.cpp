/*
 * Manages the OpenGL side of a project: checks the context, creates and frees the core's GL
 * objects, and draws one frame per Render call. InitializeGL has to come first, since it verifies
 * the context, makes the shared vertex array and installs the release hooks. Render holds
 * ProjectLock while it updates resources and shaders, sets a known GL state, draws the tracks and
 * presents the picture. ReleaseGPUResources and FreeBuiltinResources together undo the creation
 * and need the context to be current.
 */
#include <epoxy/gl.h>

#include "runtime/UnitGLCore.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "project/MusicTiming.h"
#include "project/ProjectServices.h"
#include "runtime/UnitOpenGLBRDFLUTShader.h"
#include "runtime/UnitOpenGLShadingShader.h"
#include "runtime/UnitOpenGLShadowMapBlurShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace gd {

std::unique_ptr<TGLCore> GLCore;
std::uint32_t FrameNumber = 0;

TGLCore* CreateGLCore() {
  GLCore = std::make_unique<TGLCore>();
  return GLCore.get();
}

// reset clears the pointer before it destroys the core, so ReleaseGLTFScene finds null from then
// on and makes no GL call.
void FreeGLCore() { GLCore.reset(); }

namespace {

void ReleaseProgram(std::uint32_t program) { glDeleteProgram(program); }
void ReleaseShader(std::uint32_t shader) { glDeleteShader(shader); }
void ReleaseGLTFScene(TGLTFScene& slot) {
  if (GLCore && slot.GPUCreated) {
    GLCore->FreeGLTFSceneGLObject(slot);
    slot.GPUCreated = 0;
  }
}

}  // namespace

TGLCore::TGLCore() = default;

// GL names held as plain numbers, such as EmptyVertexArray and DefaultSSBO, are not deleted here;
// the release methods have to run earlier.
TGLCore::~TGLCore() = default;

void TGLCore::InitializeGL() {
  // Check before any call that a missing entry point would turn into a jump
  // through a null pointer.
  const int version = epoxy_gl_version();
  // epoxy reports ten times the major version plus the minor, so 43 means 4.3. This test goes
  // first because the profile mask queried next exists only from 3.2 on.
  if (epoxy_is_desktop_gl() == 0 || version < 43) {
    throw EGLCoreUnsupported("OpenGL 4.3 or later is required");
  }
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  if ((mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
    throw EGLCoreUnsupported("An OpenGL core profile context is required");
  }
  if (version < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    throw EGLCoreUnsupported("glClipControl is required (OpenGL 4.5 or GL_ARB_clip_control)");
  }
  // GL_GENERATE_MIPMAP_HINT exists only in compatibility profiles.
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxTextureUnits_);
  glGetIntegerv(GL_MAX_IMAGE_UNITS, &maxImageUnits_);
  glGetIntegerv(GL_MAX_PATCH_VERTICES, &maxPatchVertices_);
  glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &maxStorageBindings_);
  // A core profile refuses to draw without a bound vertex array object.
  glGenVertexArrays(1, &EmptyVertexArray);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  // Comes last, so a failed check above leaves no hooks installed.
  SetGLObjectReleaseHooks({&ReleaseProgram, &ReleaseShader, &ReleaseGLTFScene});
}

void TGLCore::CreateBuiltinResources() {
  glClearDepth(1.0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glCullFace(GL_BACK);

  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glGenBuffers(1, &DefaultSSBO);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, DefaultSSBO);
  glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof kIdentity, kIdentity, GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void TGLCore::CreateGLTFBuiltinResources() {
  // The texture is made last, so a non-zero name means the whole set exists and a repeated call
  // has nothing to do.
  if (BRDFLUTTexture != 0) return;
  try {
    ResolveShader = std::make_unique<TShadowMapMultisampleResolveShader>();
    BlurShader = std::make_unique<TShadowMapBlurShader>();
    // Shadow-map variants first, then the colour variants (slots 4-7, 0-3).
    for (std::size_t k = 0; k < 8; ++k) {
      const std::size_t i = (k + 4) % 8;
      // The slot number carries the arguments: bit 1, bit 0, and 4 or above for a shadow map. Slot
      // 6 gives true, false, true.
      ShadingShaders[i] = std::make_unique<TShadingShader>((i & 2) != 0, (i & 1) != 0, i >= 4);
    }
    BRDFLUTShader = std::make_unique<TBRDFLUTShader>();
    glActiveTexture(GL_TEXTURE0);
    BRDFLUTTexture = RenderBRDFLUT(*BRDFLUTShader);
  } catch (...) {
    // All or nothing: the draw passes test for the programs.
    FreeGLTFBuiltinResources();
    throw;
  }
}

// Also works on a half-built set, since empty pointers and a zero texture name need no release.
// Zeroing the name lets CreateGLTFBuiltinResources build the set again.
void TGLCore::FreeGLTFBuiltinResources() {
  if (BRDFLUTTexture != 0) glDeleteTextures(1, &BRDFLUTTexture);
  BRDFLUTTexture = 0;
  ResolveShader.reset();
  BlurShader.reset();
  for (auto& shader : ShadingShaders) shader.reset();
  BRDFLUTShader.reset();
}

void TGLCore::FreeBuiltinResources() {
  if (DefaultSSBO != 0) glDeleteBuffers(1, &DefaultSSBO);
  DefaultSSBO = 0;
  FreeGLTFBuiltinResources();
}

// Handles and GPUCreated flags are cleared along with their objects, so a second call or a later
// release hook does not delete them again. DefaultSSBO is left to FreeBuiltinResources.
void TGLCore::ReleaseGPUResources() {
  for (std::int32_t i = 0; i < QueryCountersInUse; ++i) {
    if (QueryCounters[static_cast<std::size_t>(i)].Query != 0) {
      glDeleteQueries(1, &QueryCounters[static_cast<std::size_t>(i)].Query);
    }
  }
  QueryCounters.clear();
  QueryCountersInUse = 0;
  if (EmptyVertexArray != 0) {
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &EmptyVertexArray);
    EmptyVertexArray = 0;
  }
  // The Removed lists are walked too, because their records can still hold GL objects.
  for (TFBOs* fbos : {&Project.FBOs, &Project.RemovedFBOs}) {
    for (TFBO& fbo : *fbos) {
      if (fbo.GPUCreated) {
        FreeFBOGLObjects(fbo);
        fbo.GPUCreated = 0;
      }
    }
  }
  for (TSSBOs* ssbos : {&Project.SSBOs, &Project.RemovedSSBOs}) {
    for (TSSBO& ssbo : *ssbos) {
      if (ssbo.GPUCreated) {
        FreeSSBOBuffer(ssbo);
        ssbo.GPUCreated = 0;
      }
    }
  }
  for (TGLTFScenes* slots : {&Project.GLTFScenes, &Project.RemovedGLTFScenes}) {
    for (TGLTFScene& slot : *slots) {
      if (slot.GPUCreated) {
        FreeGLTFSceneGLObject(slot);
        slot.GPUCreated = 0;
      }
    }
  }
  FreeGLTFBuiltinResources();
  // Programs of shader records.
  for (TShader& shader : Project.Shaders) {
    if (shader.ProgramHandle >= 0) glDeleteProgram(static_cast<GLuint>(shader.ProgramHandle));
    shader.ProgramHandle = -1;
    for (std::int32_t& stage : shader.StageHandles) {
      if (stage >= 0) glDeleteShader(static_cast<GLuint>(stage));
      stage = -1;
    }
  }
}

// Fits a 16:9 picture into the window and centres it. For a window of 1600 by 800 the full width
// would need a height of 900, so the scale is 800 / 900 and the picture becomes 1422 by 800 at x
// 89. A window taller than wide starts from its height instead: 600 by 800 gives 600 by 338 at y
// 231.
void TGLCore::UpdateViewport() {
  if (QueryWindowSize) QueryWindowSize(WindowWidth, WindowHeight);
  WindowWidth = std::max(WindowWidth, 16);
  WindowHeight = std::max(WindowHeight, 9);
  // The output rectangle depends on the window size alone, so an unchanged size keeps the last
  // result.
  if (WindowWidth == LastWindowWidth && WindowHeight == LastWindowHeight) return;
  LastWindowWidth = WindowWidth;
  LastWindowHeight = WindowHeight;
  const std::int64_t w = WindowWidth;
  const std::int64_t h = WindowHeight;
  const std::uint64_t one = std::uint64_t{1} << 32;
  std::uint64_t scale = one;
  std::int64_t cw = 0;
  std::int64_t ch = 0;
  // 32.32 fixed point keeps the rounding identical on every machine.
  if (w < h) {
    cw = h * 16 / 9;
    ch = h;
    if (w < cw) scale = ((static_cast<std::uint64_t>(w) << 32) + static_cast<std::uint64_t>(cw / 2)) /
                        static_cast<std::uint64_t>(cw);
  } else {
    cw = w;
    ch = w * 9 / 16;
    if (h < ch) scale = ((static_cast<std::uint64_t>(h) << 32) + static_cast<std::uint64_t>(ch / 2)) /
                        static_cast<std::uint64_t>(ch);
  }
  if (scale < one) {
    cw = static_cast<std::int64_t>((static_cast<std::uint64_t>(cw) * scale + (one >> 1)) >> 32);
    ch = static_cast<std::int64_t>((static_cast<std::uint64_t>(ch) * scale + (one >> 1)) >> 32);
  }
  OutputWidth = static_cast<std::int32_t>(std::max<std::int64_t>(cw, 16));
  OutputHeight = static_cast<std::int32_t>(std::max<std::int64_t>(ch, 9));
  // The added 1 rounds an odd remainder up: 179 spare pixels give an offset of 90.
  OutputX = static_cast<std::int32_t>((w - OutputWidth + 1) / 2);
  OutputY = static_cast<std::int32_t>((h - OutputHeight + 1) / 2);
}

// A negative `ticks` draws a frame that is not presented: the buffers are not swapped, and mipmaps
// are generated for the flagged FBOs at the end.
void TGLCore::Render(double ticks, bool playing) {
  EditedEnvelope = nullptr;
  EditedCameraPath = nullptr;
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  TRenderFrameState frame;
  frame.Ticks = ticks;
  frame.Playing = playing;
  frame.Seconds = ticks * SamplesPerTick / 44100.0;
  if (Project.Changed) {
    if (Project.Tracks) {
      for (std::int32_t i = 0; i < Project.Tracks->Count(); ++i) {
        if (TEngineTrack* track = Project.Tracks->GetTrack(i)) track->ResourcesDirty = true;
      }
    }
    Project.Changed = false;
  }
  // Zero on the first frame, and negative after a jump back in time.
  DeltaTime = HasLastTime ? frame.Seconds - LastTime : 0.0;
  LastTime = frame.Seconds;
  HasLastTime = true;
  frame.ProfilerActive = ProfilerShown && ProfilerShown();

  UpdateResources();
  UpdateVideoTextures(ticks);

  for (TSSBO& ssbo : Project.SSBOs) {
    if (ssbo.GPUCreated && ssbo.BufferHandle != 0 && ssbo.ClearOnEveryFrame && ssbo.AllocatedSize > 0) {
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(ssbo.BufferHandle));
      // With a null data pointer GL fills the buffer with zeros.
      glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
  }

  // Default state. The perspective-correction hint and colour material of
  // compatibility profiles do not exist in a core context.
  glClearDepth(1.0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glDepthFunc(GL_LEQUAL);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, WindowWidth, WindowHeight);
  // glClear obeys the write masks, so both are opened before it; a mask left closed by earlier
  // drawing would keep old contents.
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glUseProgram(0);

  UpdateShaders();

  const TEnvelope* shownEnvelope = ShownEnvelope ? ShownEnvelope() : nullptr;
  const TCameraPath* shownPath = ShownCameraPath ? ShownCameraPath() : nullptr;
  for (TScene& scene : Project.Scenes) {
    for (TEnvelope& envelope : scene.Envelopes) {
      envelope.CurrentValue = 0.0f;
      // The tick goes back to -1 here in each frame, so a value of zero or more marks an envelope
      // used since then. The shown envelope becomes EditedEnvelope only in that case, and the
      // camera path below follows the same rule.
      if (envelope.LastEvaluatedTick >= 0.0) {
        envelope.LastEvaluatedTick = -1.0;
        if (&envelope == shownEnvelope) EditedEnvelope = &envelope;
      }
    }
    if (scene.CameraPath.LastEvaluatedTick >= 0.0) {
      scene.CameraPath.LastEvaluatedTick = -1.0;
      if (&scene.CameraPath == shownPath) EditedCameraPath = &scene.CameraPath;
    }
  }

  frame.CameraChanged = true;
  RenderTracks(frame);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);

  if (ticks < 0.0) {
    for (TFBO& fbo : Project.FBOs) {
      // FBOs with the level-wise flag are left out, since glGenerateMipmap would overwrite the
      // levels below the base.
      if (!fbo.GPUCreated || (fbo.Flags & FBOFlagMipMap) == 0 || (fbo.Flags & FBOFlagMipMapLevelWiseFill) != 0)
        continue;
      const GLenum target = FBOTextureTarget(fbo);
      glActiveTexture(GL_TEXTURE0);
      for (std::int32_t k = 0; k < fbo.Applied.Attachments; ++k) {
        glBindTexture(target, FBOTexture(fbo, k));
        glGenerateMipmap(target);
      }
      glBindTexture(target, 0);
    }
  }

  if (OnAfterRender) OnAfterRender();
  if (SwapBuffers && ticks >= 0.0) SwapBuffers();
  // Stays within 24 bits: 0xFFFFFF is followed by 0.
  FrameNumber = (FrameNumber + 1) & 0xFFFFFFu;
}

// The stored log gets a framed title and CRLF line ends, while OnShaderLog receives the two plain
// strings.
void TGLCore::AppendShaderLog(const std::string& title, const std::string& text) {
  const std::string rule(46, '=');
  ShaderErrorLog += rule + "\r\n" + title + "\r\n" + rule + "\r\n" + text + "\r\n\r\n";
  if (OnShaderLog) OnShaderLog(title, text);
}

// Keeps a separate text but reports through the same OnShaderLog, so a listener cannot tell from
// the call which log has grown.
void TGLCore::AppendResourceLog(const std::string& title, const std::string& text) {
  const std::string rule(46, '=');
  ResourceErrorLog += rule + "\r\n" + title + "\r\n" + rule + "\r\n" + text + "\r\n\r\n";
  if (OnShaderLog) OnShaderLog(title, text);
}

}  // namespace gd
