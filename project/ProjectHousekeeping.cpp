#include "project/ProjectHousekeeping.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "base/ReadError.h"
#include "platform/ImageCodec.h"
#include "project/ProjectServices.h"

namespace gd {

void RebuildIDMaps() {
  TProject& p = Project;
  p.ShaderIDMap.fill(-1);
  p.SceneIDMap.fill(-1);
  p.FBOIDMap.fill(-1);
  p.SSBOIDMap.fill(-1);
  p.GLTFSceneIDMap.fill(-1);
  for (std::size_t i = 0; i < p.Shaders.size(); ++i) p.ShaderIDMap[p.Shaders[i].ID] = static_cast<std::int32_t>(i);
  for (std::size_t i = 0; i < p.Scenes.size(); ++i) {
    TScene& scene = p.Scenes[i];
    p.SceneIDMap[scene.ID] = static_cast<std::int32_t>(i);
    // The map covers IDs up to the highest one in use; readers treat IDs
    // past its end as unmapped. A full 65536-entry map per scene would make
    // a file of many scenes cost gigabytes here.
    scene.HighestEnvelopeID = 0;
    for (const TEnvelope& envelope : scene.Envelopes) {
      if (envelope.ID > scene.HighestEnvelopeID) scene.HighestEnvelopeID = envelope.ID;
    }
    scene.EnvelopeIDMap.assign(scene.Envelopes.empty() ? 0 : scene.HighestEnvelopeID + 1u, -1);
    for (std::size_t j = 0; j < scene.Envelopes.size(); ++j) {
      scene.EnvelopeIDMap[scene.Envelopes[j].ID] = static_cast<std::int32_t>(j);
    }
  }
  // ID 0 stands for "none" in the fields that name these elements.
  for (std::size_t i = 0; i < p.FBOs.size(); ++i) {
    if (p.FBOs[i].ID > 0) p.FBOIDMap[p.FBOs[i].ID] = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < p.SSBOs.size(); ++i) {
    if (p.SSBOs[i].ID > 0) p.SSBOIDMap[p.SSBOs[i].ID] = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < p.GLTFScenes.size(); ++i) {
    if (p.GLTFScenes[i].ID > 0) p.GLTFSceneIDMap[p.GLTFScenes[i].ID] = static_cast<std::int32_t>(i);
  }
}

void ResetProjectRuntimeState() {
  if (Project.Tracks) {
    for (std::int32_t i = 0; i < Project.Tracks->Count(); ++i) {
      if (TEngineTrack* track = Project.Tracks->GetTrack(i)) track->LastProcessedOrder = nullptr;
    }
  }
  for (TFBO& fbo : Project.FBOs) {
    fbo.VideoFrameUploaded = -1;
    fbo.VideoFrameCursor = 0;
  }
  RebuildIDMaps();
}

void MarkAllShadersDirty() {
  for (TShader& shader : Project.Shaders) shader.Dirty = true;
  Project.Modified = true;
  Project.ShaderUpdatePending = true;
  Project.AllShadersDirty = true;
}

namespace {

// Moves every record to the end of the removed array, where the render
// engine still finds the GPU objects named in its run-time fields.
template <class Records>
void Retire(Records& from, Records& to) {
  to.reserve(to.size() + from.size());
  for (auto& record : from) to.push_back(std::move(record));
  from.clear();
}

void ReleaseShaderObjects(TShader& shader, const TGLObjectReleaseHooks& gl) {
  if (shader.ProgramHandle >= 0) {
    if (gl.DeleteProgram) gl.DeleteProgram(static_cast<std::uint32_t>(shader.ProgramHandle));
    shader.ProgramHandle = -1;
  }
  for (std::int32_t& handle : shader.StageHandles) {
    if (handle >= 0) {
      if (gl.DeleteShader) gl.DeleteShader(static_cast<std::uint32_t>(handle));
      handle = -1;
    }
  }
}

}  // namespace

void ClearProject() {
  if (MusicModuleStream) MusicModuleStream->clear();
  if (MusicDataStream) MusicDataStream->clear();
  IEditorProjectHooks* editor = EditorProjectHooks();
  if (editor) editor->ClearTimelineUndo();

  std::scoped_lock lock(ProjectLock);
  TProject& p = Project;
  ResetProjectRuntimeState();
  if (editor) editor->DropSceneReferences();

  Retire(p.FBOs, p.RemovedFBOs);
  p.FBODivFactor = 1;
  p.FBOBaseWidth = 0;
  p.FBOBaseHeight = 0;
  Retire(p.SSBOs, p.RemovedSSBOs);
  // A document and its instances can be large and belong to the engine:
  // freed now while the engine's context is current, not at some later
  // frame.
  const TGLObjectReleaseHooks gl = GLObjectReleaseHooks();
  if (gl.ReleaseGLTFScene) {
    for (TGLTFScene& scene : p.GLTFScenes) gl.ReleaseGLTFScene(scene);
  }
  Retire(p.GLTFScenes, p.RemovedGLTFScenes);

  if (p.EngineClasses) p.EngineClasses->Clear();
  if (p.Patterns) p.Patterns->Clear();
  if (p.Tracks) p.Tracks->Clear();

  for (TShader& shader : p.Shaders) ReleaseShaderObjects(shader, gl);
  p.Shaders.clear();
  p.Scenes.clear();

  p.NonReplaceList.clear();
  p.MonoBitmapData.clear();
  p.MonoBitmapSize = p.MonoBitmapWidth = p.MonoBitmapHeight = 0;
  p.Mono3DBitmapData.clear();
  p.Mono3DBitmapSize = p.Mono3DBitmapWidth = p.Mono3DBitmapHeight = 0;

  p.Camera.Position = {0.0f, 0.0f, 0.0f};
  p.Camera.Orientation = {0.0f, 0.0f, 0.0f, 1.0f};

  p.WaveSampleValues.clear();
  p.OggData.reset();

  p.AllShadersDirty = true;
  p.ShaderUpdatePending = true;
  p.Modified = false;
  p.Changed = true;
  p.SongDeclaredAbsent = false;
  p.SongFailure.clear();

  SetDefaultServerAndPresentSettings(p);
}

void SetDefaultServerAndPresentSettings(TProject& p) {
  p.HTTPServerEnabled = false;
  p.HTTPServerHost = "127.0.0.1";
  p.HTTPServerPort = 8842;
  p.RenderUpdateInterval = 10;
  p.DefaultPresentWidth = 1280;
  p.DefaultPresentHeight = 720;
}

namespace {

template <class T>
T ReadLittleEndian(std::span<const std::uint8_t> data, std::size_t pos) {
  static_assert(std::endian::native == std::endian::little, "the container is little-endian");
  T value;
  std::memcpy(&value, data.data() + pos, sizeof value);
  return value;
}

struct ParsedVideo {
  double duration = 0.0;
  TVideoFrames frames;
  std::int32_t width = 1;
  std::int32_t height = 1;
  TFBOData firstPixels;  // RGBA, bottom row first
};

// Frame 0's picture as RGBA rows from the last to the first.
void DecodeFirstFrame(const TFBOData& picture, ParsedVideo& video) {
  platform::TDecodedImage image;
  std::string reason;
  if (!platform::DecodeImage(picture, image, &reason)) throw EReadError("Invalid picture (" + reason + ")");
  const std::size_t stride = static_cast<std::size_t>(image.Width) * 4;
  TFBOData flipped(image.Pixels.size());
  for (std::int32_t y = 0; y < image.Height; ++y) {
    std::memcpy(flipped.data() + static_cast<std::size_t>(image.Height - 1 - y) * stride,
                image.Pixels.data() + static_cast<std::size_t>(y) * stride, stride);
  }
  video.width = image.Width;
  video.height = image.Height;
  video.firstPixels = std::move(flipped);
}

// Parses the whole container before anything is committed, so that a
// damaged one leaves the FBO as it was. False for a wrong signature.
bool ParseVideoContainer(std::span<const std::uint8_t> data, ParsedVideo& video, TVideoFrameCheck check) {
  if (data.size() < kVideoHeaderSize) throw EReadError(kStreamReadError);
  static constexpr std::uint8_t kSignature[4] = {'V', 'I', 'D', 0};
  if (std::memcmp(data.data(), kSignature, 4) != 0) return false;
  const auto count = ReadLittleEndian<std::int64_t>(data, 12);
  video.duration = ReadLittleEndian<double>(data, 28);
  const bool everyCounted = check == TVideoFrameCheck::EveryCounted;
  if (everyCounted && count <= 0)
    throw EReadError("the video counts no frames (its header gives " + std::to_string(count) + ")");
  if (count < 0) throw EReadError(kStreamReadError);
  // The count is only a claim: a frame takes at least its 16-byte header,
  // so the bytes present bound the table.
  const std::size_t framesPresent = (data.size() - kVideoHeaderSize) / kVideoFrameHeaderSize;
  video.frames.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), framesPresent));

  std::size_t pos = kVideoHeaderSize;
  for (std::int64_t i = 0; i < count && data.size() - pos >= kVideoFrameHeaderSize; ++i) {
    TVideoFrame frame;
    frame.Time = ReadLittleEndian<double>(data, pos);
    const auto size = ReadLittleEndian<std::int64_t>(data, pos + 8);
    pos += kVideoFrameHeaderSize;
    if (size < 0 || static_cast<std::uint64_t>(size) > data.size() - pos) throw EReadError(kStreamReadError);
    const auto n = static_cast<std::size_t>(size);
    frame.ImageData.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                           data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    if (i == 0) {
      DecodeFirstFrame(frame.ImageData, video);
      frame.Pixels = video.firstPixels;
    }
    // Later frames are decoded by the render engine when they are shown.
    frame.FrameWidth = video.width;
    frame.FrameHeight = video.height;
    video.frames.push_back(std::move(frame));
  }
  if (everyCounted && static_cast<std::uint64_t>(count) > video.frames.size())
    throw EReadError("the video ends after " + std::to_string(video.frames.size()) + " of the " +
                     std::to_string(count) + " frames its header counts");
  return true;
}

}  // namespace

bool LoadFBOVideoData(TFBO& fbo, const TFBOData& data, TVideoFrameCheck check) {
  ParsedVideo video;
  if (!ParseVideoContainer(data, video, check)) return false;
  fbo.Width = video.width;
  fbo.Height = video.height;
  fbo.Depth = 0;
  fbo.Format = 0;  // "RGBA8UB"
  fbo.DivFactor = 0;
  fbo.Data = std::move(video.firstPixels);
  fbo.GPUChanged = kLongTrue;
  if (&fbo.VideoData != &data) fbo.VideoData = data;
  fbo.VideoDuration = video.duration;
  fbo.VideoFrames = std::move(video.frames);
  return true;
}

bool LoadFBOVideoData(std::int32_t index, const TFBOData& data) {
  std::scoped_lock lock(ProjectLock);
  if (index < 0 || static_cast<std::size_t>(index) >= Project.FBOs.size()) return false;
  return LoadFBOVideoData(Project.FBOs[static_cast<std::size_t>(index)], data);
}

}  // namespace gd
