// The render engine: turns the project record into OpenGL draw and
// dispatch calls for one music time, in an OpenGL 4.3 core context (plus
// glClipControl from OpenGL 4.5 or GL_ARB_clip_control).
//
// The engine does not know who made its context: the player, the editor's
// preview window, tests and tools hand it a current context and, when they
// want the engine to present frames, a swap function. Every entry point
// runs on the thread whose context is current.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/Globals.h"
#include "project/VectorMath.h"

namespace gd {

class TShadingShader;
class TShadowMapMultisampleResolveShader;
class TShadowMapBlurShader;
class TBRDFLUTShader;

// The context lacks what the engine needs (raised by InitializeGL).
class EGLCoreUnsupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// GPU time of one shader, collected into a ring of 1024 slots that the
// editor's profiler advances.
struct TQueryCounter {
  std::uint32_t Query = 0;
  std::int32_t Pending = 0;
  std::array<std::int32_t, 1024> Valid{};
  std::array<std::uint64_t, 1024> Time{};
};

// Per-frame state shared by the frame driver and the track walk.
struct TRenderFrameState {
  double Ticks = 0.0;
  double Seconds = 0.0;
  bool Playing = false;
  bool ProfilerActive = false;
  bool CameraChanged = true;
  bool GLTFCameraUsed = false;
  TMatrix4x4 ProjectionMatrix;
  TMatrix4x4 ViewMatrix;
  TMatrix4x4 ModelMatrix;
  TMatrix4x4 CameraMatrix;
  std::array<float, 9> CameraMatrix3x3{};
};

// Row indices of the wrap and filter tables of FBO settings.
std::uint32_t FBOWrapMode(std::int32_t index);    // 0 and unknown: GL_CLAMP_TO_EDGE
std::uint32_t FBOFilterMode(std::int32_t index);  // unknown: GL_NEAREST

// Texture target that an FBO's textures are bound to.
std::uint32_t FBOTextureTarget(const TFBO& fbo);
// Texture k of an FBO's GPU objects (colour targets, then the depth
// texture), 0 outside.
std::uint32_t FBOTexture(const TFBO& fbo, std::int32_t k);
// Format row of texture k as applied (a target format of -1 resolved).
std::int32_t FBOResolvedFormat(const TFBO& fbo, std::int32_t k);
// Index of the first frame whose time is not below t (or the last frame),
// searching on from start while time runs forward.
std::int32_t ChooseVideoFrame(const TVideoFrames& frames, std::int32_t start, double t);
// Seconds into an FBO's video at a music time (looped when it loops).
double VideoTime(const TFBO& fbo, double ticks);
// floor(log2(m)) for m >= 1, 0 below.
std::int32_t FloorLog2(std::int64_t m);
// Bytes that an upload of width x height x layers pixels in a pixel format
// and type reads from client memory, each row padded to the unpack
// alignment; UINT64_MAX for a pair it does not know. Picture data is
// checked against this before it reaches glTexImage*.
std::uint64_t PixelTransferBytes(std::uint32_t format, std::uint32_t type, std::int64_t width,
                                 std::int64_t height, std::int64_t layers, std::int32_t alignment);

class TGLCore {
 public:
  TGLCore();
  ~TGLCore();
  TGLCore(const TGLCore&) = delete;
  TGLCore& operator=(const TGLCore&) = delete;

  // Checks the current context (4.3 core, glClipControl) and raises
  // EGLCoreUnsupported before calling anything it lacks; then sets up the
  // empty vertex array and seamless cube maps.
  void InitializeGL();
  // The start state and DefaultSSBO. The glTF renderer's programs and BRDF
  // table are made on first need, when a glTF scene slot is created.
  void CreateBuiltinResources();
  // DefaultSSBO and, if they were made, the glTF renderer's programs and
  // BRDF table.
  void FreeBuiltinResources();
  // Builds the glTF renderer's programs and renders the BRDF table unless
  // they exist; all or nothing, raises EShaderException. Changes the GL
  // state a frame sets anew (framebuffer 0, blend, depth test, culling).
  void CreateGLTFBuiltinResources();
  void FreeGLTFBuiltinResources();
  // Deletes every GL object the engine made for project elements, current
  // and removed, the glTF renderer's programs and BRDF table, and the empty
  // vertex array.
  void ReleaseGPUResources();
  void UpdateViewport();
  // One frame at music time ticks; a negative time runs the precalculation
  // pass that draws static resources. Takes ProjectLock.
  void Render(double ticks, bool playing);
  void UpdateResources();
  // Puts the video frame of the music time into every video FBO's texture.
  void UpdateVideoTextures(double ticks);
  void UpdateShaders();
  void RenderTracks(TRenderFrameState& frame);

  // Creates and frees the GL objects of one element. CreateFBOGLObjects
  // refuses sizes the context cannot hold (an error-log block, no objects).
  void CreateFBOGLObjects(TFBO& fbo, std::int32_t width, std::int32_t height, std::int32_t depth,
                          std::int32_t targets, std::int32_t format);
  void FreeFBOGLObjects(TFBO& fbo);
  void CreateSSBOBuffer(TSSBO& ssbo);
  void FreeSSBOBuffer(TSSBO& ssbo);
  // A glTF scene slot: its own document (loaded from its file bytes and
  // uploaded) and the instance it draws with. A document that fails to
  // load or upload leaves one ResourceErrorLog block and no object; the
  // slot stays created (and draws nothing) until its data or settings
  // change.
  void CreateGLTFSceneGLObject(TGLTFScene& slot, std::size_t index);
  void FreeGLTFSceneGLObject(TGLTFScene& slot);
  // Makes the instance the slot draws with (slot.Instance, a
  // TGLTFOpenGL::TInstance) on first use: from its own document, or from
  // its parent's when it has none. False when neither exists.
  bool EnsureGLTFSceneInstance(TGLTFScene& slot, std::size_t index);

  // Image format glBindImageTexture uses for an FBO texture: one that
  // matches the storage the driver gave it; 0 when the storage has no
  // image format (three-component and depth storage).
  std::uint32_t ImageFormatOf(std::uint32_t texture) const;

  // Appends a titled block to ShaderErrorLog and passes it to OnShaderLog.
  void AppendShaderLog(const std::string& title, const std::string& text);
  // The same for ResourceErrorLog (elements refused by UpdateResources).
  void AppendResourceLog(const std::string& title, const std::string& text);

  std::uint32_t TargetFBOFlags = 0;
  // Makes the engine's context current (false when it cannot); empty when
  // the caller keeps it current (player, tools).
  std::function<bool()> MakeCurrent;
  // Presents a finished frame; called for times >= 0. Empty in the player,
  // which swaps itself.
  std::function<void()> SwapBuffers;
  bool HasLastTime = false;
  double LastTime = 0.0;
  double DeltaTime = 0.0;
  std::int32_t LastWindowWidth = -322420947;
  std::int32_t LastWindowHeight = -322420947;
  std::int32_t WindowWidth = 0;
  std::int32_t WindowHeight = 0;
  std::int32_t OutputWidth = 0;
  std::int32_t OutputHeight = 0;
  std::int32_t OutputX = 0;
  std::int32_t OutputY = 0;
  // Reads the drawable size into WindowWidth/Height at UpdateViewport
  // (the editor's preview window); empty when the caller sets them.
  std::function<void(std::int32_t& width, std::int32_t& height)> QueryWindowSize;
  TEnvelope* EditedEnvelope = nullptr;
  TCameraPath* EditedCameraPath = nullptr;
  // The envelope and camera path the editor's editors show; null none.
  std::function<const TEnvelope*()> ShownEnvelope;
  std::function<const TCameraPath*()> ShownCameraPath;
  // True while the editor plays (camera paths then drive the camera even
  // when Render is called with playing false).
  std::function<bool()> EditorPlaying;
  bool EditorPresent = false;  // camera paths only drive the camera while playing
  std::array<float, 4> Mouse{0.0f, 0.0f, -1024.0f, -1024.0f};
  std::int32_t ObjectIndex = 0;
  std::function<void()> OnAfterRender;
  // The shader build's error log (blocks framed by 46 "=" characters).
  // Emptied at the start of every shader-build pass that runs.
  std::string ShaderErrorLog;
  // Elements whose GPU objects were refused (sizes the context cannot
  // hold); the caller empties it.
  std::string ResourceErrorLog;
  std::function<void(const std::string& title, const std::string& text)> OnShaderLog;
  // Called when a shader-build pass begins, right after ShaderErrorLog was
  // emptied (the editor clears and hides its error view).
  std::function<void()> OnShaderBuildStart;
  // Whether GPU timer queries are taken (the editor's profiler page shows).
  std::function<bool()> ProfilerShown;
  std::vector<TQueryCounter> QueryCounters;
  std::int32_t QueryCountersInUse = 0;
  std::int32_t ProfilerRingPosition = 0;
  // The glTF renderer's programs (CreateGLTFBuiltinResources): ShadingShaders
  // holds the colour variants (skinned, alpha test) = (no, no), (no, yes),
  // (yes, no), (yes, yes), then the shadow-map variants in the same order.
  std::unique_ptr<TShadowMapMultisampleResolveShader> ResolveShader;
  std::unique_ptr<TShadowMapBlurShader> BlurShader;
  std::array<std::unique_ptr<TShadingShader>, 8> ShadingShaders;
  std::unique_ptr<TBRDFLUTShader> BRDFLUTShader;
  std::uint32_t BRDFLUTTexture = 0;
  std::uint32_t DefaultSSBO = 0;
  std::uint32_t EmptyVertexArray = 0;

 private:
  void BuildShader(TShader& shader, std::size_t index);
  void BuildShaderTables(TShader& shader);
  void DrawOrder(TRenderFrameState& frame, TEngineTrack& track, TEnginePatternOrder& order,
                 TScene& scene, TShader& shader, std::int32_t level, std::int32_t levels,
                 bool fboTarget, std::int32_t targetWidth, std::int32_t targetHeight,
                 bool& drew);
  void SetUniforms(TRenderFrameState& frame, TScene& scene, TShader& shader, double localTime,
                   std::int32_t level, std::int32_t targetWidth, std::int32_t targetHeight);
  void RememberImageFormat(std::uint32_t texture, std::uint32_t target);
  void AnimateGLTFScene(TRenderFrameState& frame, TScene& scene, TGLTFScene& slot, std::size_t index, double localTime);
  void RenderGLTFShadowMaps(TRenderFrameState& frame, TScene& scene, TGLTFScene& slot, std::size_t index);
  // The shader's origin and depth range, depth test and write, colour mask
  // and culling (blending is the caller's).
  void ApplyShaderRasterState(const TShader& shader);
  void DrawGLTFScene(TRenderFrameState& frame, TScene& scene, TShader& shader, TGLTFScene& slot, std::size_t index);
  std::uint32_t GLTFExternalDataSSBO(const TGLTFScene& slot) const;

  std::unordered_map<std::uint32_t, std::uint32_t> imageFormats_;
  // Limits of the context, read once by InitializeGL.
  std::int32_t maxTextureUnits_ = 16;
  std::int32_t maxImageUnits_ = 8;
  std::int32_t maxPatchVertices_ = 32;
  std::int32_t maxStorageBindings_ = 8;
};

// The process-wide instance.
extern std::unique_ptr<TGLCore> GLCore;
// Frame counter, modulo 2^24; every Render adds one.
extern std::uint32_t FrameNumber;

TGLCore* CreateGLCore();
void FreeGLCore();

}  // namespace gd
