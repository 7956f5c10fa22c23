// The glTF scene slots of a project: their documents and instances (kept
// in step with the slots' settings by UpdateResources), and the three
// passes of the track walk that use them: animation, shadow maps and the
// draw before a pattern's own shader.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "project/MusicTiming.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitGLTFOpenGL.h"
#include "runtime/UnitOpenGLShadingShader.h"

namespace gd {

namespace {

using TInstance = TGLTFOpenGL::TInstance;

TInstance* InstanceOf(const TGLTFScene& slot) { return static_cast<TInstance*>(slot.Instance); }

TGLTFScene* SlotByID(std::int32_t id) {
  if (id <= 0 || id >= static_cast<std::int32_t>(kIDMapSize)) return nullptr;
  const std::int32_t at = Project.GLTFSceneIDMap[static_cast<std::size_t>(id)];
  if (at < 0 || static_cast<std::size_t>(at) >= Project.GLTFScenes.size()) return nullptr;
  return &Project.GLTFScenes[static_cast<std::size_t>(at)];
}

// Every slot, current or removed, that draws with an instance or a
// document about to be freed forgets it.
void ForgetInstance(const void* instance, const TGLTFOpenGL* document) {
  for (TGLTFScenes* slots : {&Project.GLTFScenes, &Project.RemovedGLTFScenes}) {
    for (TGLTFScene& s : *slots) {
      if ((instance != nullptr && s.Instance == instance) ||
          (document != nullptr && s.GLTFObjectInUse == document)) {
        s.Instance = nullptr;
        s.GLTFObjectInUse = nullptr;
      }
    }
  }
}

}  // namespace

void TGLCore::CreateGLTFSceneGLObject(TGLTFScene& slot, std::size_t index) {
  FreeGLTFSceneGLObject(slot);
  slot.ReloadPending = 0;
  if (!slot.Data.empty()) {
    auto document = std::make_unique<TGLTFOpenGL>();
    document->ShadowMapSize = slot.ShadowMapSize;
    try {
      // The renderer's programs and BRDF table are made for the first
      // slot that has a document; a failure is this slot's log block.
      CreateGLTFBuiltinResources();
      MemoryStream stream(slot.Data);
      document->LoadFromStream(stream);
      document->AddDefaultDirectionalLight(0.33333334f, -0.6666667f, -0.6666667f, 1.7f, 1.15f, 0.7f);
      document->Upload();
      slot.GLTFObject = document.release();
    } catch (const std::exception& e) {
      // Logged once: the slot counts as created without a document, so the
      // next frames do not load the same bytes again. Editing its data or
      // settings (GPUChanged) tries again.
      AppendResourceLog("glTF scene (glTF scene ID " + std::to_string(slot.ID) + ")", e.what());
    }
  }
  EnsureGLTFSceneInstance(slot, index);
  TQuaternion q;
  constexpr float kRadians = 0.017453292f;
  QuaternionFromEuler(q, slot.Rotation.x * kRadians, slot.Rotation.y * kRadians, slot.Rotation.z * kRadians);
  Matrix4x4FromQuaternionAndPosition(slot.ModelMatrix, q, slot.Translation);
  const float scale[3] = {slot.Scale.x, slot.Scale.y, slot.Scale.z};
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) slot.ModelMatrix[column * 4 + row] *= scale[column];
  }
}

void TGLCore::FreeGLTFSceneGLObject(TGLTFScene& slot) {
  for (TGLTFSceneInstance& entry : slot.Instances) {
    auto* instance = static_cast<TInstance*>(entry.InstancePointer);
    if (instance == nullptr) continue;
    ForgetInstance(instance, nullptr);
    delete instance;
    entry.InstancePointer = nullptr;
  }
  slot.Instance = nullptr;
  if (slot.GLTFObject != nullptr) {
    ForgetInstance(nullptr, slot.GLTFObject);
    slot.GLTFObject->Unload();
    delete slot.GLTFObject;
    slot.GLTFObject = nullptr;
  }
  slot.GLTFObjectInUse = nullptr;
}

bool TGLCore::EnsureGLTFSceneInstance(TGLTFScene& slot, std::size_t index) {
  static_cast<void>(index);
  if (slot.Instance != nullptr) return true;
  slot.GLTFObjectInUse = nullptr;
  slot.ReservedInstance = nullptr;
  TGLTFScene* source = &slot;
  if (slot.ParentID != 0 && slot.GLTFObject == nullptr && slot.ParentID != slot.ID) {
    source = SlotByID(slot.ParentID);
  }
  if (source == nullptr || source->GLTFObject == nullptr) return false;
  TGLTFSceneInstance* entry = nullptr;
  for (TGLTFSceneInstance& e : source->Instances) {
    if (e.UserID == slot.ID) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    source->Instances.push_back(TGLTFSceneInstance{source->ID, slot.ID, nullptr});
    entry = &source->Instances.back();
  }
  // A slot that drew with this entry before and was freed on its own left
  // the instance behind: it is replaced, not leaked.
  delete static_cast<TInstance*>(entry->InstancePointer);
  entry->InstancePointer = nullptr;
  std::unique_ptr<TInstance> instance = source->GLTFObject->AcquireInstance();
  instance->UploadGPUData();
  entry->InstancePointer = instance.get();
  slot.Instance = instance.release();
  slot.GLTFObjectInUse = source->GLTFObject;
  return true;
}

std::uint32_t TGLCore::GLTFExternalDataSSBO(const TGLTFScene& slot) const {
  const std::int32_t id = slot.ExternalDataSSBOID;
  if (id > 0 && id < static_cast<std::int32_t>(kIDMapSize)) {
    const std::int32_t at = Project.SSBOIDMap[static_cast<std::size_t>(id)];
    if (at >= 0 && static_cast<std::size_t>(at) < Project.SSBOs.size()) {
      const TSSBO& ssbo = Project.SSBOs[static_cast<std::size_t>(at)];
      if (ssbo.GPUCreated && ssbo.BufferHandle != 0) return static_cast<std::uint32_t>(ssbo.BufferHandle);
    }
  }
  return DefaultSSBO;
}

void TGLCore::AnimateGLTFScene(TRenderFrameState& frame, TScene& scene, TGLTFScene& slot, std::size_t index,
                               double localTime) {
  static_cast<void>(frame);
  if (!EnsureGLTFSceneInstance(slot, index)) return;
  TInstance* instance = InstanceOf(slot);
  instance->SetScene(scene.GLTFSceneScene);
  instance->SetAnimation(scene.GLTFSceneAnimation);
  double a = slot.TimeSecondToMusicTickScale != 0 ? localTime / slot.TimeSecondToMusicTickScale
                                                  : localTime * SamplesPerTick / 44100.0;
  a += slot.TimeOffset + scene.GLTFSceneTimeOffset;
  if (scene.GLTFSceneAnimationLooping && instance->Animation >= 0) {
    const TGLTFOpenGL& document = *instance->Parent();
    const double s = document.GetAnimationStartTime(instance->Animation);
    const double e = document.GetAnimationEndTime(instance->Animation);
    if (s < e) a = s + (a - s) - (e - s) * std::floor((a - s) / (e - s));
  }
  instance->Time = static_cast<float>(a);
  for (std::size_t i = 0; i < 4; ++i) {
    TShadingShader* shader = ShadingShaders[i].get();
    if (shader == nullptr) continue;
    shader->Bind();
    glUniform1i(shader->uEnvMapMaxLevel, 16);
    glUniform1i(shader->uShadows, scene.GLTFSceneShadows ? 1 : 0);
    shader->Unbind();
  }
  instance->Update();
  instance->UploadGPUData();
}

void TGLCore::RenderGLTFShadowMaps(TRenderFrameState& frame, TScene& scene, TGLTFScene& slot, std::size_t index) {
  static_cast<void>(scene);
  if (!EnsureGLTFSceneInstance(slot, index) || ResolveShader == nullptr || BlurShader == nullptr) return;
  TInstance* instance = InstanceOf(slot);
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glCullFace(GL_BACK);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, GLTFExternalDataSSBO(slot));
  instance->RenderShadowMaps(slot.ModelMatrix.m, frame.ViewMatrix.m, frame.ProjectionMatrix.m, ResolveShader.get(),
                             BlurShader.get(), ShadingShaders[4].get(), ShadingShaders[5].get(),
                             ShadingShaders[6].get(), ShadingShaders[7].get(), 3);
}

void TGLCore::DrawGLTFScene(TRenderFrameState& frame, TScene& scene, TShader& shader, TGLTFScene& slot,
                            std::size_t index) {
  static_cast<void>(scene);
  if (!EnsureGLTFSceneInstance(slot, index) || ShadingShaders[0] == nullptr) return;
  TInstance* instance = InstanceOf(slot);
  ApplyShaderRasterState(shader);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, BRDFLUTTexture);
  // The environment map must be a cube map: another kind of texture bound
  // to the cube-map target would be an error and leave the unit as it was.
  GLuint environment = 0;
  const std::int32_t envID = slot.EnvMapFBOID;
  if (envID > 0 && envID < static_cast<std::int32_t>(kIDMapSize)) {
    const std::int32_t at = Project.FBOIDMap[static_cast<std::size_t>(envID)];
    if (at >= 0 && static_cast<std::size_t>(at) < Project.FBOs.size()) {
      const TFBO& fbo = Project.FBOs[static_cast<std::size_t>(at)];
      if (fbo.GPUCreated && FBOTextureTarget(fbo) == GL_TEXTURE_CUBE_MAP) environment = FBOTexture(fbo, 0);
    }
  }
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_CUBE_MAP, environment);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, GLTFExternalDataSSBO(slot));
  glActiveTexture(GL_TEXTURE0);
  instance->Draw(slot.ModelMatrix.m, frame.ViewMatrix.m, frame.ProjectionMatrix.m, ShadingShaders[0].get(),
                 ShadingShaders[1].get(), ShadingShaders[2].get(), ShadingShaders[3].get(), 0);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace gd
