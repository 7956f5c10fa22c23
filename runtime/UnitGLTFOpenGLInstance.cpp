// One animated view of a glTF document: scene and animation selection,
// sampling (glTF 2.0 s. 3.11 and Appendix C: step, linear, cubic spline),
// world matrices, joint matrices, the storage-buffer writes of a frame and
// the cameras (glTF 2.0 s. 3.10 and Appendix: projection matrices).
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

// Returns the index of the first key later than t, or the last key if there is none; an empty list
// gives 0. Times must ascend. For times 0, 1, 2, 3 a t of 1.5 gives 2 and a t of 3 gives 3. cache
// carries the previous answer between calls.
std::int64_t GLTFFindUpperKey(const std::vector<float>& times, float t, std::int64_t& cache) {
  const std::int64_t n = std::int64_t(times.size());
  if (n == 0) return 0;
  std::int64_t j = 0;
  // The old answer is a valid starting point as long as the key before it is not later than t. If
  // time jumped back, as when an animation loops, the search restarts at key 0.
  if (cache >= 1 && cache < n && !(t < times[std::size_t(cache - 1)])) j = cache - 1;
  // Time running forward: the answer is usually within a few keys.
  std::int64_t upper = -1;
  for (std::int64_t k = j; k <= std::min(j + 3, n - 1); ++k)
    if (times[std::size_t(k)] > t) {
      upper = k;
      break;
    }
  // Keys up to j + 3 are known to be no later than t, so the binary search covers the rest.
  // Limiting the start to n keeps the iterator in range near the end of the list.
  if (upper < 0) {
    const auto begin = times.begin() + std::ptrdiff_t(std::min(j + 4, n));
    const auto it = std::upper_bound(begin, times.end(), t);
    upper = it == times.end() ? n - 1 : std::int64_t(it - times.begin());
  }
  cache = upper;
  return upper;
}

// Sizes the state arrays to match the document's nodes, skins and lights, and the same indices are
// used for both. The document must therefore be loaded before an instance is made, and its lists
// must keep their sizes while the instance is in use.
TGLTFOpenGL::TInstance::TInstance(TGLTFOpenGL* aParent) : parent_(aParent) {
  Nodes.resize(parent_->Nodes.size());
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    // The weight count comes from the node and sets how many values per key a weights channel
    // reads.
    Nodes[i].AnimatedWeights.assign(parent_->Nodes[i].Weights.size(), 0.0f);
    Nodes[i].CurrentWeights.assign(parent_->Nodes[i].Weights.size(), 0.0f);
    Nodes[i].WorldMatrix = GLTFMatrix4x4Identity();
  }
  Skins.resize(parent_->Skins.size());
  LightNodes.assign(parent_->Lights.size(), -1);
  LightShadowMapMatrices.assign(parent_->Lights.size(), GLTFMatrix4x4Identity());
  LightShadowMapZFar.assign(parent_->Lights.size(), 1.0f);
}

// Clamps into range instead of rejecting: with 3 scenes, 7 becomes 2. A value of -1 leaves the
// choice to the document, and is also the result when there are no scenes.
void TGLTFOpenGL::TInstance::SetScene(std::int64_t index) {
  Scene = std::min(std::max<std::int64_t>(index, -1), std::int64_t(parent_->Scenes.size()) - 1);
}

// Clamped like the scene index, where -1 means no animation. That also turns skinning off in
// Update, UploadGPUData and RenderPasses.
void TGLTFOpenGL::TInstance::SetAnimation(std::int64_t index) {
  Animation = std::min(std::max<std::int64_t>(index, -1), std::int64_t(parent_->Animations.size()) - 1);
}

// The instance's choice comes first, then the document's default, then scene 0. An out-of-range
// index yields null and does not fall through to the next choice. Null before loading and upload
// are complete is what makes the other methods return early.
const TGLTFOpenGL::TScene* TGLTFOpenGL::TInstance::GetScene() const {
  const TGLTFOpenGL& p = *parent_;
  if (!p.Loaded || !p.Uploaded) return nullptr;
  const std::int64_t count = std::int64_t(p.Scenes.size());
  if (Scene >= 0) return Scene < count ? &p.Scenes[std::size_t(Scene)] : nullptr;
  if (p.Scene >= 0) return p.Scene < count ? &p.Scenes[std::size_t(p.Scene)] : nullptr;
  return count > 0 ? &p.Scenes[0] : nullptr;
}

// Computes this frame's pose for the selected scene: clear the old overrides, sample the
// animation, then build world matrices down the node list. Run it after changing Time, scene or
// animation and before UploadGPUData, RenderShadowMaps and Draw.
void TGLTFOpenGL::TInstance::Update() {
  const TScene* scene = GetScene();
  if (!scene) return;
  const TGLTFOpenGL& p = *parent_;
  // Lights that no walked node carries stay at -1, which LightFrame takes as having no node.
  std::fill(LightNodes.begin(), LightNodes.end(), -1);
  p.WalkScene(*scene, walk_);
  // Without this, a node animated in the previous frame would keep its old pose after the
  // animation changed or was switched off.
  for (const TWalkEntry& e : walk_) Nodes[std::size_t(e.Node)].Overrides = 0;
  for (TSkin& s : Skins) s.Used = false;
  if (Animation >= 0 && Animation < std::int64_t(p.Animations.size())) ApplyAnimation();
  for (const TWalkEntry& e : walk_) {
    const TGLTFOpenGL::TNode& node = p.Nodes[std::size_t(e.Node)];
    TNode& state = Nodes[std::size_t(e.Node)];
    // Each property falls back to the node's own value on its own, so a channel that animates
    // rotation leaves translation and scale at rest.
    const TGLTFVector3& t = state.Overrides & ovTranslation ? state.AnimatedTranslation : node.Translation;
    const TGLTFVector4& r = state.Overrides & ovRotation ? state.AnimatedRotation : node.Rotation;
    const TGLTFVector3& s = state.Overrides & ovScale ? state.AnimatedScale : node.Scale;
    const std::size_t w = std::min(state.CurrentWeights.size(), node.Weights.size());
    for (std::size_t i = 0; i < w; ++i)
      state.CurrentWeights[i] = state.Overrides & ovWeights ? state.AnimatedWeights[i] : node.Weights[i];
    // Reads the parent's matrix computed earlier in this same loop, so the walk has to list
    // parents before their children.
    const TGLTFMatrix4x4 parent = e.Parent < 0 ? GLTFMatrix4x4Identity() : Nodes[std::size_t(e.Parent)].WorldMatrix;
    // The product is parent * matrix * T * R * S, so scale acts on a point first. With scale 2 and
    // translation (5, 0, 0) and the rest identity, (1, 0, 0) ends at (7, 0, 0).
    TGLTFMatrix4x4 m = GLTFMatrixProduct(parent, node.Matrix);
    m = GLTFMatrixProduct(m, GLTFMatrix4x4Translate(t));
    m = GLTFMatrixProduct(m, GLTFMatrix4x4FromQuaternion(r));
    state.WorldMatrix = GLTFMatrixProduct(m, GLTFMatrix4x4Scale(s));
    // Marks skins that a mesh node of this scene needs, so that UploadGPUData can pass over the
    // others.
    if (node.Mesh >= 0 && node.Mesh < std::int64_t(p.Meshes.size()) && Animation >= 0 && node.Skin >= 0 &&
        node.Skin < std::int64_t(Skins.size()))
      Skins[std::size_t(node.Skin)].Used = true;
    // If several nodes carry the same light, the last one walked wins.
    if (node.Light >= 0 && node.Light < std::int64_t(LightNodes.size())) LightNodes[std::size_t(node.Light)] = e.Node;
  }
}

// Samples each channel at Time into the node's Animated fields and sets the matching override bit,
// which Update reads afterwards. The key hint c.Last lives in the document and is shared by its
// instances; GLTFFindUpperKey checks it before use, so a foreign hint costs speed and not
// correctness.
void TGLTFOpenGL::TInstance::ApplyAnimation() {
  TAnimation& animation = parent_->Animations[std::size_t(Animation)];
  for (TChannel& c : animation.Channels) {
    if (c.Node < 0 || c.Node >= std::int64_t(Nodes.size()) || c.InputTimeArray.empty() || c.Target > 3) continue;
    const std::vector<float>& times = c.InputTimeArray;
    const std::int64_t n = std::int64_t(times.size());
    // Holds the first key's value before the animation starts and the last key's value after it
    // ends.
    const float t = std::min(std::max(times.front(), Time), times.back());
    const std::int64_t U = GLTFFindUpperKey(times, t, c.Last);
    // With times 0 and 2 and t = 0.5 this gives U = 1, L = 0, dt = 2 and s = 0.25. A single key
    // gives U = L = 0 and s = 0.
    const std::int64_t L = std::max<std::int64_t>(U - 1, 0);
    const float dt = times[std::size_t(U)] - times[std::size_t(L)];
    float s = 0.0f;
    // Equal key times make 0 / 0: the lower key's value (factor 0).
    if (L != U && dt > 0) s = std::clamp((t - times[std::size_t(L)]) / dt, 0.0f, 1.0f);
    // True once t has reached the last key. Step channels then take U; otherwise they would stay
    // on the key before the last for good.
    const bool noLater = !(times[std::size_t(U)] > t);
    TNode& node = Nodes[std::size_t(c.Node)];
    // A weights channel stores one float per morph weight for each key, while the other targets
    // store one whole vector per key.
    const std::size_t width = c.Target == 3 ? node.CurrentWeights.size() : 1;
    // Element e of key k of a value run (cubic splines keep a, v, b per key).
    auto index = [&](std::int64_t key, int part, std::size_t e) {
      // For a cubic spline with two weights, key 1, part 1, element 1 lies at (1 * 3 + 1) * 2 + 1
      // = 9; for the other modes it lies at 1 * 2 + 1 = 3.
      return c.Interpolation == 2 ? (std::size_t(key) * 3 + std::size_t(part)) * width + e
                                  : std::size_t(key) * width + e;
    };
    const float s2 = s * s, s3 = s2 * s;
    // Hermite weights. The tangents are per unit of time, so h10 and h11 carry dt. At s = 0 just
    // h00 is 1 and at s = 1 just h01 is, so the curve passes through the keys. The lower key gives
    // its out-tangent (part 2), the upper its in-tangent (part 0).
    const float h00 = 2 * s3 - 3 * s2 + 1, h10 = (s3 - 2 * s2 + s) * dt, h01 = 3 * s2 - 2 * s3, h11 = (s3 - s2) * dt;
    auto scalar = [&](const std::vector<float>& v, std::size_t e) -> float {
      if (c.Interpolation == 1) return v[index(noLater ? U : L, 0, e)];
      if (c.Interpolation == 0) return (1 - s) * v[index(L, 0, e)] + s * v[index(U, 0, e)];
      return h00 * v[index(L, 1, e)] + h10 * v[index(L, 2, e)] + h01 * v[index(U, 1, e)] + h11 * v[index(U, 0, e)];
    };
    switch (c.Target) {
      case 0:
      case 2: {
        const auto& v = c.OutputVector3Array;
        TGLTFVector3 r;
        for (std::size_t k = 0; k < 3; ++k) {
          auto comp = [&](std::size_t i) { return v[i][k]; };
          if (c.Interpolation == 1) r[k] = comp(index(noLater ? U : L, 0, 0));
          else if (c.Interpolation == 0) r[k] = (1 - s) * comp(index(L, 0, 0)) + s * comp(index(U, 0, 0));
          else
            r[k] = h00 * comp(index(L, 1, 0)) + h10 * comp(index(L, 2, 0)) + h01 * comp(index(U, 1, 0)) +
                   h11 * comp(index(U, 0, 0));
        }
        if (c.Target == 0) {
          node.AnimatedTranslation = r;
          node.Overrides |= ovTranslation;
        } else {
          node.AnimatedScale = r;
          node.Overrides |= ovScale;
        }
        break;
      }
      case 1: {
        const auto& v = c.OutputVector4Array;
        TGLTFVector4 r;
        if (c.Interpolation == 1) {
          r = v[index(noLater ? U : L, 0, 0)];
        } else if (c.Interpolation == 0) {
          r = GLTFQuaternionSlerp(v[index(L, 0, 0)], v[index(U, 0, 0)], s);
        } else {
          for (std::size_t k = 0; k < 4; ++k)
            r[k] = h00 * v[index(L, 1, 0)][k] + h10 * v[index(L, 2, 0)][k] + h01 * v[index(U, 1, 0)][k] +
                   h11 * v[index(U, 0, 0)][k];
          // The spline blends the four components separately, so the result is generally not of
          // length 1, which a rotation quaternion must be.
          r = GLTFVector4Normalize(r);
        }
        node.AnimatedRotation = r;
        node.Overrides |= ovRotation;
        break;
      }
      // Reached for target 3 alone, since higher values were skipped above.
      default:
        for (std::size_t e = 0; e < width; ++e) node.AnimatedWeights[e] = scalar(c.OutputScalarArray, e);
        node.Overrides |= ovWeights;
        break;
    }
    (void)n;
  }
}

// Writes the pose from Update into the document's buffers. Instances of one document share these
// buffers, so each must upload just before its own drawing, or it is drawn with another's pose.
void TGLTFOpenGL::TInstance::UploadGPUData() {
  if (!GetScene()) return;
  TGLTFOpenGL& p = *parent_;
  for (const auto& buffer : p.NodeMeshPrimitiveShaderStorageBufferObjects) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.ShaderStorageBufferObjectHandle);
    // Invalidation discards the old contents, so every item is written again, including those of
    // nodes outside the current scene.
    auto* data = static_cast<std::uint8_t*>(
        glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(buffer.Size), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (!data) continue;
    for (const auto& item : buffer.Items) {
      const TGLTFOpenGL::TNode& node = p.Nodes[std::size_t(item.Node)];
      const TNode& state = Nodes[std::size_t(item.Node)];
      const TPrimitive& primitive = p.Meshes[std::size_t(item.Mesh)].Primitives[std::size_t(item.Primitive)];
      const TMeshPrimitiveMetaData& meta = node.MeshPrimitiveMetaDataArray[std::size_t(item.Primitive)];
      std::uint8_t* block = data + meta.ShaderStorageBufferObjectByteOffset;
      // Block layout: 64 bytes of world matrix, 16 bytes of counts and offset, then the weights
      // from byte 80. Three weights end at byte 92.
      std::memcpy(block, state.WorldMatrix.data(), 64);
      std::uint32_t jointOffset = 0, jointCount = 0;
      // Without an animation the joint count stays 0, matching the plain program RenderPasses
      // picks in that case.
      if (Animation >= 0 && node.Skin >= 0 && node.Skin < std::int64_t(p.Skins.size()) &&
          p.Skins[std::size_t(node.Skin)].SkinShaderStorageBufferObjectIndex >= 0) {
        jointOffset = std::uint32_t(p.Skins[std::size_t(node.Skin)].SkinShaderStorageBufferObjectOffset);
        jointCount = std::uint32_t(p.Skins[std::size_t(node.Skin)].Joints.size());
      }
      // Morph targets beyond the node's weights get weight 0: only the
      // weights the block holds are counted.
      const std::uint32_t targets =
          std::uint32_t(std::min(primitive.Targets.size(), state.CurrentWeights.size()));
      // x: the skin's joint count, so the shader keeps joint indices inside
      // the skin.
      const std::uint32_t metaData[4] = {jointCount, jointOffset, std::uint32_t(primitive.Vertices.size()), targets};
      std::memcpy(block + 64, metaData, 16);
      if (targets) std::memcpy(block + 80, state.CurrentWeights.data(), targets * 4);
    }
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  for (const auto& buffer : p.SkinShaderStorageBufferObjects) {
    bool used = false;
    for (std::int64_t s : buffer.Skins) used = used || Skins[std::size_t(s)].Used;
    // Leaves a buffer unmapped if no skin in it was marked by Update, which saves the matrix work.
    if (!used || buffer.Size == 0) continue;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.ShaderStorageBufferObjectHandle);
    auto* data = static_cast<std::uint8_t*>(
        glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(buffer.Size), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (!data) continue;
    for (std::int64_t s : buffer.Skins) {
      if (!Skins[std::size_t(s)].Used) continue;
      const TGLTFOpenGL::TSkin& skin = p.Skins[std::size_t(s)];
      std::uint8_t* out = data + skin.SkinShaderStorageBufferObjectByteOffset;
      for (std::size_t j = 0; j < skin.Joints.size(); ++j) {
        // A joint naming no node contributes the identity.
        const std::int64_t jointNode = skin.Joints[j];
        // The inverse bind matrix takes a vertex into the joint's space and the joint's world
        // matrix takes it from there to its posed place.
        const TGLTFMatrix4x4 m = jointNode >= 0 && jointNode < std::int64_t(Nodes.size())
                                     ? GLTFMatrixProduct(Nodes[std::size_t(jointNode)].WorldMatrix,
                                                         skin.InverseBindMatrices[j])
                                     : GLTFMatrix4x4Identity();
        std::memcpy(out + j * 64, m.data(), 64);
      }
    }
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Builds the matrices of the camera on a node, using the world matrix of the last Update. Returns
// false for a bad node index, a node without a camera or an unknown camera type. In the last case
// ViewMatrix has already been replaced, so use the outputs after a true result alone.
bool TGLTFOpenGL::TInstance::GetCamera(std::int64_t NodeIndex, TGLTFMatrix4x4& ViewMatrix,
                                       TGLTFMatrix4x4& ProjectionMatrix, bool ReversedZ) const {
  const TGLTFOpenGL& p = *parent_;
  if (NodeIndex < 0 || NodeIndex >= std::int64_t(p.Nodes.size())) return false;
  const std::int64_t c = p.Nodes[std::size_t(NodeIndex)].Camera;
  if (c < 0 || c >= std::int64_t(p.Cameras.size())) return false;
  const TCamera& camera = p.Cameras[std::size_t(c)];
  ViewMatrix = GLTFMatrix4x4Inverse(Nodes[std::size_t(NodeIndex)].WorldMatrix);
  TGLTFMatrix4x4 m{};
  if (camera.Type_ == 1) {
    m[0] = 2.0f / camera.XMag;
    m[5] = 2.0f / camera.YMag;
    m[10] = -2.0f / (camera.ZFar - camera.ZNear);
    m[14] = -(camera.ZFar + camera.ZNear) / (camera.ZFar - camera.ZNear);
    m[15] = 1.0f;
  } else if (camera.Type_ == 2) {
    // A vertical field of view of 90 degrees gives f = 1; an aspect ratio of 16 / 9 then makes
    // m[0] 0.5625.
    const float f = float(1.0 / std::tan(double(camera.YFov) / 2.0));
    m[0] = f / camera.AspectRatio;
    m[5] = f;
    m[11] = -1.0f;
    // Depth becomes ZNear / distance: 1 at the near plane and towards 0 far away, with ZFar
    // ignored. With near 0.1, a point 10 away gets 0.01. It needs a 0 to 1 clip range and a depth
    // test that favours greater values.
    if (ReversedZ) {
      m[10] = 0.0f;
      m[14] = camera.ZNear;
    } else if (std::isinf(camera.ZFar)) {
      // No "zfar": the infinite projection of glTF 2.0 (Appendix, "Infinite
      // perspective projection").
      m[10] = -1.0f;
      m[14] = -2.0f * camera.ZNear;
    } else {
      // Maps near to -1 and far to 1. Near 1 and far 3 give m[10] = -2 and m[14] = -3: at z = -3
      // that is (6 - 3) / 3 = 1.
      m[10] = -(camera.ZFar + camera.ZNear) / (camera.ZFar - camera.ZNear);
      m[14] = -(2.0f * camera.ZNear * camera.ZFar) / (camera.ZFar - camera.ZNear);
    }
  } else {
    return false;
  }
  ProjectionMatrix = m;
  return true;
}

}  // namespace gd
