// Drawing a glTF instance (opaque, mask and blend passes) and its moment
// shadow maps: a multisampled depth pass per light or cube face, a resolve
// to quantised moments and two blur passes into the light's layer.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/UnitGLTFOpenGL.h"
#include "runtime/UnitOpenGLShadingShader.h"
#include "runtime/UnitOpenGLShadowMapBlurShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace gd {

namespace {

// GL state cached for one RenderPasses; -1 unknown.
struct TDrawState {
  // No real setting equals -1, so the first call of each setter in a RenderPasses run reaches GL
  // whatever the caller left enabled. After that, repeated values are dropped.
  int blend = -1, depthMask = -1, cull = -1;
  // programSet separates "nothing bound yet" from a null program, which RenderPasses accepts for a
  // pass the caller wants left out. A null check on program alone could not tell the two apart.
  TShadingShader* program = nullptr;
  bool programSet = false;
  // Buffer last bound to storage binding 2, with 0 for none so far. GL never hands out 0 as a
  // buffer name, so the first real skin differs and gets bound.
  GLuint skinBuffer = 0;
  // Colour uses ordinary source-alpha blending, while alpha uses GL_ONE as source factor so that
  // coverage adds up in the target. Source alpha 0.5 over stored alpha 0.5 gives 0.5 + 0.5 * 0.5 =
  // 0.75; with GL_SRC_ALPHA it would drop to 0.5.
  void Blend(bool on) {
    if (blend == int(on)) return;
    blend = on;
    if (on) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
  }
  // The cached value has a second use: the end of RenderPasses compares it with the mask saved at
  // the start to decide whether a restore is needed.
  void DepthMask(bool on) {
    if (depthMask == int(on)) return;
    depthMask = on;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
  }
  void Cull(bool on) {
    if (cull == int(on)) return;
    cull = on;
    if (on) glEnable(GL_CULL_FACE);
    else glDisable(GL_CULL_FACE);
  }
};

// Matrices are column-major, so column c starts at element c * 4: c = 2 reads elements 8, 9 and
// 10, the transformed z axis. The fourth element is dropped.
TGLTFVector3 Column(const TGLTFMatrix4x4& m, int c) {
  return {m[std::size_t(c * 4)], m[std::size_t(c * 4 + 1)], m[std::size_t(c * 4 + 2)]};
}

// Draws one triangle without vertex buffers. A core profile still demands a bound vertex array for
// such a draw, hence the handle passed in.
void DrawFullScreen(GLuint vertexArray) {
  glBindVertexArray(vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

// Prepares a pass that overwrites a whole colour target. The clear takes the clear colour
// currently set in GL, and blending must be off so the moments land unmixed. The depth test stays
// off with GL_ALWAYS afterwards, so each depth pass sets both again, and so must whoever draws
// after RenderShadowMaps.
void FullScreenState(GLuint framebuffer, GLsizei size) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &drawBuffer);
  glViewport(0, 0, size, size);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDepthFunc(GL_ALWAYS);
}

}  // namespace

// Gives light i its position and direction from the node that carried it in the last Update,
// through LightNodes. Call Update first, or the matrices and light nodes used here are stale.
void TGLTFOpenGL::TInstance::LightFrame(std::size_t i, TGLTFVector3& position, TGLTFVector3& direction) const {
  const TGLTFOpenGL& p = *parent_;
  const std::int64_t n = LightNodes[i];
  if (n >= 0 && n < std::int64_t(Nodes.size())) {
    // Works on a copy and scales its three axes to length 1, so node scale does not leak into the
    // light: a z column of (0, 0, 2) becomes (0, 0, 1). The translation in elements 12 to 14 is
    // kept.
    TGLTFMatrix4x4 m = Nodes[std::size_t(n)].WorldMatrix;
    for (int c = 0; c < 3; ++c) {
      const TGLTFVector3 axis = GLTFVector3Normalize(Column(m, c));
      for (int r = 0; r < 3; ++r) m[std::size_t(c * 4 + r)] = axis[std::size_t(r)];
    }
    position = GLTFVector3TransformAffine(m, {0, 0, 0});
    // A glTF light shines along its local -Z. Transforming (0, 0, -1) and subtracting the position
    // cancels the translation and leaves the rotated direction.
    direction = GLTFVector3Normalize(GLTFVector3Sub(GLTFVector3TransformAffine(m, {0, 0, -1}), position));
  } else {
    // No node of the walked scene carries the light. A nodeless light supplies its own direction,
    // passed on exactly as stored and so not necessarily of length 1; others fall back to -Z.
    position = {0, 0, 0};
    direction = p.Lights[i].Node == kGLTFLightNodeless ? p.Lights[i].Direction : TGLTFVector3{0, 0, -1};
  }
}

// Wraps RenderPasses with the shadow maps bound to units 2 and 3. RenderShadowMaps calls
// RenderPasses directly instead, so the maps are not bound here while they are being rendered.
// Both units are emptied again and unit 0 is left active.
void TGLTFOpenGL::TInstance::Draw(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
                                  const TGLTFMatrix4x4& ProjectionMatrix, TShadingShader* Shader,
                                  TShadingShader* ShaderAlphaTest, TShadingShader* SkinnedShader,
                                  TShadingShader* SkinnedShaderAlphaTest, std::uint8_t PassMask) {
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D_ARRAY, parent_->NormalShadowMapArrayTexture);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, parent_->CubeMapShadowMapArrayTexture);
  glActiveTexture(GL_TEXTURE0);
  RenderPasses(ModelMatrix, ViewMatrix, ProjectionMatrix, Shader, ShaderAlphaTest, SkinnedShader,
               SkinnedShaderAlphaTest, PassMask);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, 0);
  glActiveTexture(GL_TEXTURE0);
}

// Uploads the frame and light data, then goes through the node list once per alpha mode: opaque,
// mask, blend. World matrices, weights and joints are read from buffers that UploadGPUData filled,
// so Update and UploadGPUData must come first. Within a pass primitives are drawn in walk order,
// without sorting by depth.
void TGLTFOpenGL::TInstance::RenderPasses(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
                                          const TGLTFMatrix4x4& ProjectionMatrix, TShadingShader* Shader,
                                          TShadingShader* ShaderAlphaTest, TShadingShader* SkinnedShader,
                                          TShadingShader* SkinnedShaderAlphaTest, std::uint8_t PassMask) {
  const TScene* scene = GetScene();
  if (!scene) return;
  TGLTFOpenGL& p = *parent_;

  // Frame globals.
  glBindBuffer(GL_UNIFORM_BUFFER, p.FrameGlobalsUniformBufferObjectHandle);
  // Invalidating lets the driver hand out fresh storage instead of waiting for draws that still
  // read the old contents. If mapping fails the write is skipped and drawing goes on.
  if (void* mapped = glMapBufferRange(GL_UNIFORM_BUFFER, 0, kGLTFFrameGlobalsSize,
                                      GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)) {
    // Order in the block: inverse view, model, projection times view, normal matrix. In a shadow
    // pass the view is the identity and the light matrix arrives as the projection, so the third
    // entry is the light matrix itself.
    TGLTFMatrix4x4 block[4];
    block[0] = GLTFMatrix4x4Inverse(ViewMatrix);
    block[1] = ModelMatrix;
    block[2] = GLTFMatrixProduct(ProjectionMatrix, ViewMatrix);
    // The inverse transpose keeps normals perpendicular under uneven scale: a scale of 2 along x
    // becomes 0.5. Elements 3, 7 and 11 are the bottom row. The translation stays in, but after
    // the transpose it sits in that bottom row and cannot change the xyz of a transformed normal.
    TGLTFMatrix4x4 rotation = ModelMatrix;
    rotation[3] = rotation[7] = rotation[11] = 0;
    rotation[15] = 1;
    block[3] = GLTFMatrix4x4Transpose(GLTFMatrix4x4Inverse(rotation));
    std::memcpy(mapped, block, sizeof block);
    glUnmapBuffer(GL_UNIFORM_BUFFER);
  }
  // Binding points used here: uniform buffers 0 frame and 1 material; storage buffers 2 joints, 3
  // morph vertices, 4 node and primitive data, 5 lights. They must agree with the shaders.
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, p.FrameGlobalsUniformBufferObjectHandle);

  // Lights.
  if (!p.Lights.empty() && !p.LightShaderStorageBufferObjectData.empty()) {
    // Patches just the fields that change per frame in the CPU copy. Each 12-byte copy stops
    // before the fourth float: the one after the position is left alone, the one after the
    // direction receives zFar. Matrix and zFar come from the last RenderShadowMaps call, so that
    // has to precede Draw for shadows to match the frame.
    for (std::size_t i = 0; i < p.Lights.size(); ++i) {
      TGLTFVector3 position, direction;
      LightFrame(i, position, direction);
      std::uint8_t* entry = p.LightShaderStorageBufferObjectData.data() + kGLTFLightHeaderSize + i * sizeof(TGLTFLightBlock);
      std::memcpy(entry + offsetof(TGLTFLightBlock, PositionRange), position.data(), 12);
      std::memcpy(entry + offsetof(TGLTFLightBlock, DirectionZFar), direction.data(), 12);
      std::memcpy(entry + offsetof(TGLTFLightBlock, DirectionZFar) + 12, &LightShadowMapZFar[i], 4);
      std::memcpy(entry + offsetof(TGLTFLightBlock, ShadowMapMatrix), LightShadowMapMatrices[i].data(), 64);
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.LightShaderStorageBufferObjectHandle);
    // Respecifying the whole store lets draws already queued keep the old contents, which matters
    // because this runs several times a frame when shadow maps are rendered.
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(p.LightShaderStorageBufferObjectSize),
                 p.LightShaderStorageBufferObjectData.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  }

  GLboolean savedDepthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &savedDepthMask);
  glBindVertexArray(p.VertexArrayHandle);
  glBindBuffer(GL_ARRAY_BUFFER, p.VertexBufferObjectHandle);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.IndexBufferObjectHandle);
  glCullFace(GL_BACK);
  TDrawState state;
  // One walk serves all three passes. It refills walk_, the list Update also uses.
  p.WalkScene(*scene, walk_);
  const std::int64_t textureCount = std::int64_t(p.Textures.size());
  for (int pass = 0; pass < 3; ++pass) {
    // Bit n of the mask enables pass n and 0 enables all three. A mask of 5 (binary 101) draws
    // opaque and blend and skips the alpha-tested pass.
    if (PassMask != 0 && (PassMask & (1 << pass)) == 0) continue;
    TShadingShader* plain = pass == 1 ? ShaderAlphaTest : Shader;
    TShadingShader* skinned = pass == 1 ? SkinnedShaderAlphaTest : SkinnedShader;
    for (const TWalkEntry& e : walk_) {
      const TGLTFOpenGL::TNode& node = p.Nodes[std::size_t(e.Node)];
      if (node.Mesh < 0 || node.Mesh >= std::int64_t(p.Meshes.size())) continue;
      TShadingShader* program = plain;
      // Skinning needs a selected animation as well as a skin. Update and UploadGPUData test for
      // an animation too, so keep the three in step: otherwise the skinned program could read
      // joint matrices that were not written this frame.
      if (Animation >= 0 && node.Skin >= 0 && node.Skin < std::int64_t(p.Skins.size()) &&
          p.Skins[std::size_t(node.Skin)].SkinShaderStorageBufferObjectIndex >= 0) {
        program = skinned;
        const GLuint buffer = p.SkinShaderStorageBufferObjects[std::size_t(
                                  p.Skins[std::size_t(node.Skin)].SkinShaderStorageBufferObjectIndex)]
                                  .ShaderStorageBufferObjectHandle;
        if (buffer != state.skinBuffer) {
          glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, buffer);
          state.skinBuffer = buffer;
        }
      }
      if (!state.programSet || program != state.program) {
        state.program = program;
        state.programSet = true;
        if (program) program->Bind();
      }
      // Comes after the bind step so that the cache also records a null program. The next node
      // with a real program then differs from it and is bound again.
      if (!program) continue;
      const TMesh& mesh = p.Meshes[std::size_t(node.Mesh)];
      for (std::size_t pi = 0; pi < mesh.Primitives.size(); ++pi) {
        const TPrimitive& primitive = mesh.Primitives[pi];
        std::vector<int> boundUnits;
        const bool hasMaterial = primitive.Material >= 0 && primitive.Material < std::int64_t(p.Materials.size());
        // Primitives without a valid material count as opaque and single-sided and read the block
        // at offset 0 of the first material buffer. The pass test keeps them from being drawn
        // three times.
        if (!hasMaterial) {
          if (pass != 0) continue;
          state.Blend(false);
          state.DepthMask(true);
          state.Cull(true);
          glBindBufferRange(GL_UNIFORM_BUFFER, 1, p.MaterialUniformBufferObjects[0].UniformBufferObjectHandle, 0,
                            kGLTFMaterialBlockSize);
        } else {
          const TMaterial& m = p.Materials[std::size_t(primitive.Material)];
          if (m.AlphaMode != pass) continue;
          state.Blend(m.AlphaMode == 2);
          // Blended surfaces are depth-tested by whatever test is set but write no depth, so one
          // drawn early does not hide another drawn later behind it.
          state.DepthMask(m.AlphaMode != 2);
          state.Cull(!m.DoubleSided);
          // Slot k goes to texture unit 4 + k, so the normal map in slot 2 is on unit 6. Units 0
          // to 3 stay out of the way of the shadow maps on 2 and 3. A shading model other than 0
          // or 1 gets a base colour texture and leaves slot 1 empty.
          const TTextureReference* slots[9] = {nullptr};
          if (m.ShadingModel == 1) {
            slots[0] = &m.PBRSpecularGlossiness.DiffuseTexture;
            slots[1] = &m.PBRSpecularGlossiness.SpecularGlossinessTexture;
          } else {
            slots[0] = &m.PBRMetallicRoughness.BaseColorTexture;
            if (m.ShadingModel == 0) slots[1] = &m.PBRMetallicRoughness.MetallicRoughnessTexture;
          }
          slots[2] = &m.NormalTexture;
          slots[3] = &m.OcclusionTexture;
          slots[4] = &m.EmissiveTexture;
          slots[5] = &m.PBRSheen.ColorIntensityTexture;
          slots[6] = &m.PBRClearCoat.Texture;
          slots[7] = &m.PBRClearCoat.RoughnessTexture;
          slots[8] = &m.PBRClearCoat.NormalTexture;
          for (int k = 0; k < 9; ++k) {
            // A missing or out-of-range texture leaves its unit untouched. Since every primitive
            // empties the units it used, no texture of an earlier primitive shows up there.
            if (!slots[k] || slots[k]->Index < 0 || slots[k]->Index >= textureCount) continue;
            const TTexture& t = p.Textures[std::size_t(slots[k]->Index)];
            glActiveTexture(GLenum(GL_TEXTURE4 + k));
            glBindTexture(GL_TEXTURE_2D, t.OverrideHandle != 0 ? t.OverrideHandle : t.Handle);
            boundUnits.push_back(4 + k);
          }
          glActiveTexture(GL_TEXTURE0);
          glBindBufferRange(GL_UNIFORM_BUFFER, 1,
                            p.MaterialUniformBufferObjects[std::size_t(m.UniformBufferObjectIndex)].UniformBufferObjectHandle,
                            GLintptr(m.UniformBufferObjectOffset), kGLTFMaterialBlockSize);
        }
        if (primitive.MorphTargetVertexShaderStorageBufferObjectIndex >= 0)
          glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3,
                            p.MorphTargetVertexShaderStorageBufferObjects[std::size_t(
                                 primitive.MorphTargetVertexShaderStorageBufferObjectIndex)]
                                .ShaderStorageBufferObjectHandle,
                            GLintptr(primitive.MorphTargetVertexShaderStorageBufferObjectByteOffset),
                            GLsizeiptr(primitive.MorphTargetVertexShaderStorageBufferObjectByteSize));
        // The metadata array runs parallel to the mesh's primitives, so pi indexes both. Its byte
        // offset has to meet GL's storage buffer offset alignment, or the bind fails.
        const TMeshPrimitiveMetaData& meta = node.MeshPrimitiveMetaDataArray[pi];
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 4,
                          p.NodeMeshPrimitiveShaderStorageBufferObjects[std::size_t(meta.ShaderStorageBufferObjectIndex)]
                              .ShaderStorageBufferObjectHandle,
                          GLintptr(meta.ShaderStorageBufferObjectByteOffset),
                          GLsizeiptr(meta.ShaderStorageBufferObjectByteSize));
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 5, p.LightShaderStorageBufferObjectHandle, 0,
                          GLsizeiptr(p.LightShaderStorageBufferObjectSize));
        // The start offset counts indices while GL wants bytes, and each index is a 32-bit
        // integer: start 36 becomes byte 144.
        if (primitive.CountIndices > 0)
          glDrawElements(primitive.PrimitiveMode, GLsizei(primitive.CountIndices), GL_UNSIGNED_INT,
                         reinterpret_cast<const void*>(std::uintptr_t(primitive.StartBufferIndexOffset * 4)));
        for (int unit : boundUnits) {
          glActiveTexture(GLenum(GL_TEXTURE0 + unit));
          glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (!boundUnits.empty()) glActiveTexture(GL_TEXTURE0);
      }
    }
  }
  glUseProgram(0);
  // The vertex array is released before the element buffer, because the element buffer binding
  // belongs to the vertex array. In the other order, binding 0 would detach the index buffer from
  // it.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  // Restores the depth mask if a primitive changed it. Blending and culling stay as the last
  // primitive set them, so a caller must set its own.
  if (state.depthMask >= 0 && bool(state.depthMask) != bool(savedDepthMask)) glDepthMask(savedDepthMask);
}

// Renders the shadow map of each casting light and records the matrix and far distance that the
// next RenderPasses uploads. Light positions come from the last Update. On return, framebuffer 0
// is bound and, if a map was drawn, the viewport still has the map's size.
void TGLTFOpenGL::TInstance::RenderShadowMaps(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
                                              const TGLTFMatrix4x4& ProjectionMatrix,
                                              TShadowMapMultisampleResolveShader* ResolveShader,
                                              TShadowMapBlurShader* BlurShader, TShadingShader* Shader,
                                              TShadingShader* ShaderAlphaTest, TShadingShader* SkinnedShader,
                                              TShadingShader* SkinnedShaderAlphaTest, std::uint8_t PassMask) {
  (void)ProjectionMatrix;
  TGLTFOpenGL& p = *parent_;
  if (p.Lights.empty() || !GetScene() || !ResolveShader || !BlurShader) return;
  p.EnsureShadowTargets();
  const TGLTFBoundingBox& box = p.BoundingBox;
  const GLsizei size = GLsizei(p.ShadowMapSize);
  float diagonal = 0;
  for (std::size_t k = 0; k < 3; ++k) diagonal += (box.Max[k] - box.Min[k]) * (box.Max[k] - box.Min[k]);
  // Box diagonal, used as far distance for lights without a range: a 3 by 4 by 0 box gives 5.
  // Extents that are not finite give 0, which the lower limit of 1 further down replaces.
  diagonal = std::isfinite(diagonal) ? std::sqrt(diagonal) : 0.0f;
  TShadingShader* const programs[4] = {Shader, ShaderAlphaTest, SkinnedShader, SkinnedShaderAlphaTest};
  // Uniform values persist in each program, so the point light must be set before cube faces and
  // zeroed for other lights. All four programs are covered because one depth pass may switch
  // between them; a negative location means the program lacks the uniform.
  auto setPointLight = [&](float x, float y, float z, float w) {
    for (TShadingShader* s : programs)
      if (s && s->uShadowPointLight >= 0) {
        s->Bind();
        glUniform4f(s->uShadowPointLight, x, y, z, w);
      }
    glUseProgram(0);
  };
  // Renders the scene with light matrix M, then resolves and blurs it into target. A target of 0
  // sends the last blur to blur framebuffer 1 instead of the default framebuffer.
  auto depthPassAndResolve = [&](const TGLTFMatrix4x4& M, GLuint target) {
    glBindFramebuffer(GL_FRAMEBUFFER, p.ShadowMapMultisampleFramebuffer);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    glEnable(GL_MULTISAMPLE);
    glViewport(0, 0, size, size);
    // White is the far end of the depth range. This clear colour stays set and also serves the
    // clears in FullScreenState.
    glClearColor(1, 1, 1, 1);
    glClearDepth(1.0);
    // glClear obeys the write masks, so both must be open beforehand or old depth and colour would
    // survive into this map.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The light matrices below map near to -1 and far to 1, so the clip range is set to match. A
    // caller drawing with a 0 to 1 range has to set it again afterwards.
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    RenderPasses(ModelMatrix, GLTFMatrix4x4Identity(), M, Shader, ShaderAlphaTest, SkinnedShader,
                 SkinnedShaderAlphaTest, PassMask);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_MULTISAMPLE);
    // Resolve into blur target 1.
    FullScreenState(p.ShadowMapBlurFramebuffers[1], size);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, p.ShadowMapMultisampleTexture);
    ResolveShader->Bind();
    glUniform1i(ResolveShader->uTexture, 0);
    glUniform1i(ResolveShader->uSamples, p.ShadowMapSampleCount);
    DrawFullScreen(p.EmptyVertexArrayHandle);
    ResolveShader->Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    // Two blur passes: vertical into target 0, horizontal into the layer.
    const struct {
      GLuint source, target;
      float dx, dy;
    } blurs[2] = {{p.ShadowMapBlurTextures[1], p.ShadowMapBlurFramebuffers[0], 0, 1},
                  {p.ShadowMapBlurTextures[0], target != 0 ? target : p.ShadowMapBlurFramebuffers[1], 1, 0}};
    // The chain alternates between the two blur targets because sampling a texture while rendering
    // into it is undefined. Splitting the blur by axis needs far fewer samples than a square
    // kernel.
    for (const auto& b : blurs) {
      FullScreenState(b.target, size);
      glBindTexture(GL_TEXTURE_2D, b.source);
      BlurShader->Bind();
      glUniform1i(BlurShader->uTexture, 0);
      glUniform2f(BlurShader->uDirection, b.dx, b.dy);
      DrawFullScreen(p.EmptyVertexArrayHandle);
      BlurShader->Unbind();
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  };

  for (std::size_t i = 0; i < p.Lights.size(); ++i) {
    const TLight& light = p.Lights[i];
    // Lights that cast no shadow keep zFar 1 and the identity, and these are stored too, so values
    // from a frame in which the light did cast do not linger.
    float zFar = 1.0f;
    TGLTFMatrix4x4 M = GLTFMatrix4x4Identity();
    if (light.ShadowMapIndex >= 0 && light.CastShadows) {
      TGLTFVector3 P, D;
      LightFrame(i, P, D);
      // Needed for nodeless lights, whose stored direction LightFrame returns unnormalised.
      D = GLTFVector3Normalize(D);
      if (light.Type_ == 1) {
        // Light rotation: rows v, u, z with z = -D.
        const TGLTFVector3 z = GLTFVector3Negate(D);
        // Picks the world axis least aligned with z so that the cross product cannot vanish. For D
        // = (0, -1, 0), z is (0, 1, 0) and the x axis wins, giving u = (0, 0, -1) and v = (1, 0,
        // 0).
        TGLTFVector3 axis{0, 0, 0};
        const float ax = std::fabs(z[0]), ay = std::fabs(z[1]), az = std::fabs(z[2]);
        if (ax <= ay && ax <= az) axis = {1, 0, 0};
        else if (ay <= ax && ay <= az) axis = {0, 1, 0};
        else axis = {0, 0, 1};
        const TGLTFVector3 u =
            GLTFVector3Normalize(GLTFVector3Cross(z, GLTFVector3Sub(axis, GLTFVector3Scale(z, GLTFVector3Dot(z, axis)))));
        const TGLTFVector3 v = GLTFVector3Normalize(GLTFVector3Cross(u, z));
        TGLTFMatrix4x4 R = {v[0], u[0], z[0], 0, v[1], u[1], z[1], 0, v[2], u[2], z[2], 0, 0, 0, 0, 1};
        const TGLTFMatrix4x4 inverseView = GLTFMatrix4x4Inverse(ViewMatrix);
        // The camera's backward axis in world space; c is the same vector seen in the light's
        // frame.
        const TGLTFVector3 backward = Column(inverseView, 2);
        const TGLTFVector3 c = {R[0] * backward[0] + R[4] * backward[1] + R[8] * backward[2],
                                R[1] * backward[0] + R[5] * backward[1] + R[9] * backward[2],
                                R[2] * backward[0] + R[6] * backward[1] + R[10] * backward[2]};
        TGLTFMatrix4x4 L = R;
        // Turns the frame about the light axis until the camera's viewing direction, seen from the
        // light, runs along the map's y axis: c = (1, 0, 0) gives Y = (1, 0, 0). Within about 1.4
        // degrees of the light axis the cross product is too short to be reliable, so R is kept.
        if (std::fabs(c[2]) < 0.9997f) {
          const TGLTFVector3 X = GLTFVector3Normalize(GLTFVector3Cross(c, {0, 0, 1}));
          const TGLTFVector3 Y = GLTFVector3Normalize(GLTFVector3Cross({0, 0, 1}, X));
          const TGLTFMatrix4x4 Q = {X[0], X[1], X[2], 0, Y[0], Y[1], Y[2], 0, 0, 0, 1, 0, 0, 0, 0, 1};
          L = GLTFMatrixProduct(GLTFMatrix4x4Transpose(Q), R);
        }
        const TGLTFBoundingBox lb = GLTFBoundingBoxTransform(box, L);
        // The light looks down -z, so near and far are negated bounds. A box from z = -7 to -3
        // gives near 3 and far 7, Z[10] = -0.5 and Z[14] = -2.5, which sends -3 to -1 and -7 to 1.
        // Near may be negative, which an orthographic projection allows.
        const float nearZ = -lb.Max[2], farZ = -lb.Min[2];
        TGLTFMatrix4x4 Z = GLTFMatrix4x4Identity();
        Z[10] = -2.0f / (farZ - nearZ);
        Z[14] = -(farZ + nearZ) / (farZ - nearZ);
        zFar = farZ;
        const TGLTFMatrix4x4 ZL = GLTFMatrixProduct(Z, L);
        const TGLTFBoundingBox fb = GLTFBoundingBoxTransform(box, ZL);
        // Fits the box to the full map: x from 1 to 5 gives scale 0.5 and offset -1.5, so 1 goes
        // to -1 and 5 to 1.
        const float sx = 2.0f / (fb.Max[0] - fb.Min[0]), sy = 2.0f / (fb.Max[1] - fb.Min[1]);
        float ox = -(fb.Min[0] + fb.Max[0]) / 2 * sx, oy = -(fb.Min[1] + fb.Max[1]) / 2 * sy;
        // Rounds the offset up to a multiple of 1 / size, so it moves in fixed steps as the fit
        // changes. With size 512, 0.3 becomes 154 / 512, about 0.3008.
        ox = std::ceil(ox * float(size)) / float(size);
        oy = std::ceil(oy * float(size)) / float(size);
        TGLTFMatrix4x4 C = GLTFMatrix4x4Identity();
        C[0] = sx;
        C[5] = sy;
        C[12] = ox;
        C[13] = oy;
        M = GLTFMatrixProduct(C, ZL);
        setPointLight(0, 0, 0, 0);
        depthPassAndResolve(M, p.NormalShadowMapFramebuffers[std::size_t(light.ShadowMapIndex)]);
      } else if (light.Type_ == 3 || light.Type_ == 0) {
        // Type 0 also reaches this branch but renders nothing and keeps the identity and zFar 1.
        if (light.Type_ == 3) {
          float farZ = light.Range > 0.0001f ? light.Range : diagonal;
          // The lower limit of 1 keeps far beyond the near plane at 0.1, so the divisions by farZ
          // - nearZ stay valid.
          farZ = std::max(farZ, 1.0f);
          const float nearZ = 0.1f;
          zFar = farZ;
          TGLTFVector3 up{0, 1, 0};
          // A look-at matrix breaks down when up is parallel to the view direction, so
          // near-vertical lights use z as up instead.
          if (std::fabs(GLTFVector3Dot(up, D)) > 0.9f) up = {0, 0, 1};
          const TGLTFMatrix4x4 V = GLTFMatrix4x4LookAt(P, GLTFVector3Add(P, D), up);
          // The cone angle is a half angle in radians, doubled here to a full one in degrees: pi /
          // 4 gives 90 and f = 1. The cap at 170 keeps f from reaching 0 for a half angle of pi /
          // 2.
          const double fov = std::clamp(double(light.OuterConeAngle) * 57.29577951308232 * 2, 10.0, 170.0);
          const float f = float(1.0 / std::tan(fov * 0.017453292519943295 * 0.5));
          TGLTFMatrix4x4 proj{};
          proj[0] = f;
          proj[5] = f;
          proj[10] = -(farZ + nearZ) / (farZ - nearZ);
          proj[11] = -1;
          proj[14] = -(2 * nearZ * farZ) / (farZ - nearZ);
          M = GLTFMatrixProduct(proj, V);
          setPointLight(0, 0, 0, 0);
          depthPassAndResolve(M, p.NormalShadowMapFramebuffers[std::size_t(light.ShadowMapIndex)]);
        }
      } else if (light.Type_ == 2) {
        float farZ = light.Range > 0.0001f ? std::max(light.Range, 1.0f) : std::max(diagonal, 1.0f);
        zFar = farZ;
        // Row-major view rotations in GL's cube face order +X, -X, +Y, -Y, +Z, -Z. The third row
        // is the backward axis: (-1, 0, 0) in the first entry means looking along +X.
        static const float kFaces[6][9] = {{0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, 0, 1, 0, -1, 0, 1, 0, 0},
                                           {1, 0, 0, 0, 0, 1, 0, -1, 0},   {1, 0, 0, 0, 0, -1, 0, 1, 0},
                                           {1, 0, 0, 0, -1, 0, 0, 0, -1},  {-1, 0, 0, 0, -1, 0, 0, 0, 1}};
        TGLTFMatrix4x4 proj{};
        // A factor of 1 is a 90 degree field of view, so the six faces meet without gap or
        // overlap.
        proj[0] = 1;
        proj[5] = 1;
        proj[10] = -(farZ + 0.1f) / (farZ - 0.1f);
        proj[11] = -1;
        proj[14] = -(0.2f * farZ) / (farZ - 0.1f);
        setPointLight(P[0], P[1], P[2], farZ);
        for (int f = 0; f < 6; ++f) {
          TGLTFMatrix4x4 F = GLTFMatrix4x4Identity();
          // Moves the row-major table into column-major storage: row r, column c goes to element c
          // * 4 + r.
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) F[std::size_t(c * 4 + r)] = kFaces[f][r * 3 + c];
          const TGLTFMatrix4x4 view = GLTFMatrixProduct(F, GLTFMatrix4x4Translate(GLTFVector3Negate(P)));
          depthPassAndResolve(GLTFMatrixProduct(proj, view),
                              p.CubeMapShadowMapFramebuffers[std::size_t(light.ShadowMapIndex * 6 + f)]);
        }
        // Cleared at once because the value would otherwise stay in the programs after this light.
        setPointLight(0, 0, 0, 0);
        M = GLTFMatrix4x4Identity();
      }
    }
    LightShadowMapZFar[i] = zFar;
    LightShadowMapMatrices[i] = M;
  }
}

}  // namespace gd
