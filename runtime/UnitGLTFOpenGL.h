// The glTF renderer: one glTF 2.0 document turned into flat arrays that
// OpenGL 4.3 draws without further lookups (one shared vertex and index
// buffer, baked material uniform blocks, storage buffers for joint
// matrices, morph-target vertices, node-primitive data and lights, moment
// shadow maps), and TInstance, one animated view of it.
//
// | job                                   | call                                   | file                          |
// |---------------------------------------|----------------------------------------|-------------------------------|
// | read a .gltf/.glb into the arrays     | LoadFromStream, LoadFromDocument       | UnitGLTFOpenGLLoad.cpp        |
// | vertices, normals, tangents, morphs   | (load step 7)                          | UnitGLTFOpenGLMesh.cpp        |
// | material uniform blocks               | (load step 6)                          | UnitGLTFOpenGLMaterial.cpp    |
// | GL objects, block packing             | Upload, Unload, Pack*                  | UnitGLTFOpenGLUpload.cpp      |
// | animation, world matrices, cameras    | TInstance::Update, GetCamera           | UnitGLTFOpenGLInstance.cpp    |
// | drawing and shadow maps               | TInstance::Draw, RenderShadowMaps      | UnitGLTFOpenGLDraw.cpp        |
// | vector routines                       | GLTFVector*, GLTFMatrix4x4*            | UnitGLTFOpenGLMath.cpp        |
//
// Bad input: the document reader bounds every accessor; loading refuses
// cyclic node graphs ("Cyclic node hierarchy"), animation outputs shorter
// than their keys need ("Invalid animation channel"), indices at or beyond
// a primitive's vertex count ("Invalid vertex index") and baked data beyond
// kMaxDecodedSize ("glTF scene too large"), all as EGLTFOpenGL. Every walk
// over the node graph is iterative and visits a node once. Shadow maps are
// bounded: 16 <= ShadowMapSize <= GL_MAX_TEXTURE_SIZE, layers within the
// driver's limit and 1 GiB in all; lights beyond that cast no shadow.
//
// Everything runs on the thread whose GL context is current; loading
// touches no GL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/Scenova.h"
#include "base/Stream.h"

namespace gd {

class EGLTFOpenGL : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TShadingShader;
class TShadowMapMultisampleResolveShader;
class TShadowMapBlurShader;

// The node-less marker of a light whose own direction applies.
inline constexpr std::int32_t kGLTFLightNodeless = -134217728;  // 0xF8000000
// Limits of the joint-matrix grouping and the shadow maps.
inline constexpr std::int64_t kGLTFMaxSkinBufferSize = 134217728;     // 128 MiB
inline constexpr std::uint64_t kGLTFShadowMapBudget = std::uint64_t{1} << 30;  // 1 GiB

using TGLTFVector2 = TScenova::TVector2;
using TGLTFVector3 = TScenova::TVector3;
using TGLTFVector4 = TScenova::TVector4;
using TGLTFMatrix4x4 = TScenova::TMatrix4x4;

struct TGLTFBoundingBox {
  TGLTFVector3 Min{0, 0, 0};
  TGLTFVector3 Max{0, 0, 0};
};

// ---- vector routines (floats, column-major, Mul(a, b) = b x a)
TGLTFVector2 GLTFVector2Sub(const TGLTFVector2& a, const TGLTFVector2& b);
TGLTFVector3 GLTFVector3Make(float x, float y, float z);
TGLTFVector3 GLTFVector3Add(const TGLTFVector3& a, const TGLTFVector3& b);
TGLTFVector3 GLTFVector3Sub(const TGLTFVector3& a, const TGLTFVector3& b);
TGLTFVector3 GLTFVector3Cross(const TGLTFVector3& a, const TGLTFVector3& b);
float GLTFVector3Dot(const TGLTFVector3& a, const TGLTFVector3& b);
TGLTFVector3 GLTFVector3Normalize(const TGLTFVector3& v);  // zero when |v| <= 1e-8
TGLTFVector3 GLTFVector3Negate(const TGLTFVector3& v);
TGLTFVector3 GLTFVector3Scale(const TGLTFVector3& v, float s);
TGLTFVector3 GLTFVector3TransformAffine(const TGLTFMatrix4x4& m, const TGLTFVector3& v);
TGLTFVector3 GLTFVector3TransformProjective(const TGLTFMatrix4x4& m, const TGLTFVector3& v);
TGLTFVector4 GLTFVector4Normalize(const TGLTFVector4& v);
TGLTFVector4 GLTFVector4Add(const TGLTFVector4& a, const TGLTFVector4& b);
TGLTFVector4 GLTFVector4Scale(const TGLTFVector4& v, float s);
TGLTFVector4 GLTFQuaternionSlerp(const TGLTFVector4& a, const TGLTFVector4& b, float t);
TGLTFMatrix4x4 GLTFMatrix4x4Identity();
TGLTFMatrix4x4 GLTFMatrix4x4RotateZ(float angle);
TGLTFMatrix4x4 GLTFMatrix4x4FromQuaternion(const TGLTFVector4& q);
TGLTFMatrix4x4 GLTFMatrix4x4Scale(const TGLTFVector3& v);
TGLTFMatrix4x4 GLTFMatrix4x4Translate(const TGLTFVector3& v);
TGLTFMatrix4x4 GLTFMatrix4x4Mul(const TGLTFMatrix4x4& a, const TGLTFMatrix4x4& b);  // b x a
TGLTFMatrix4x4 GLTFMatrix4x4Inverse(const TGLTFMatrix4x4& m);  // m itself when singular
TGLTFMatrix4x4 GLTFMatrix4x4Transpose(const TGLTFMatrix4x4& m);
TGLTFMatrix4x4 GLTFMatrix4x4LookAt(const TGLTFVector3& eye, const TGLTFVector3& target, const TGLTFVector3& up);
TGLTFBoundingBox GLTFBoundingBoxCombine(const TGLTFBoundingBox& a, const TGLTFBoundingBox& b);
TGLTFBoundingBox GLTFBoundingBoxExtend(const TGLTFBoundingBox& box, const TGLTFVector3& p);
TGLTFBoundingBox GLTFBoundingBoxTransform(const TGLTFBoundingBox& box, const TGLTFMatrix4x4& m);
// a x b in the mathematical sense (applies b first).
inline TGLTFMatrix4x4 GLTFMatrixProduct(const TGLTFMatrix4x4& a, const TGLTFMatrix4x4& b) {
  return GLTFMatrix4x4Mul(b, a);
}

// ---- GPU formats shared with the GLSL code
struct TGLTFVertex {
  TGLTFVector3 Position;
  std::uint32_t VertexIndex;
  TGLTFVector3 Normal;
  TGLTFVector4 Tangent;
  TGLTFVector2 TexCoord0;
  TGLTFVector2 TexCoord1;
  TGLTFVector4 Color0;
  std::array<std::uint32_t, 4> Joints0;
  std::array<std::uint32_t, 4> Joints1;
  TGLTFVector4 Weights0;
  TGLTFVector4 Weights1;
};
static_assert(sizeof(TGLTFVertex) == 140, "vertex layout shared with the shaders");
static_assert(offsetof(TGLTFVertex, Normal) == 16 && offsetof(TGLTFVertex, Tangent) == 28 &&
              offsetof(TGLTFVertex, TexCoord0) == 44 && offsetof(TGLTFVertex, Color0) == 60 &&
              offsetof(TGLTFVertex, Joints0) == 76 && offsetof(TGLTFVertex, Weights0) == 108 &&
              offsetof(TGLTFVertex, Weights1) == 124);

struct TGLTFMorphTargetVertex {
  TGLTFVector4 Position, Normal, Tangent, Reversed;
};
static_assert(sizeof(TGLTFMorphTargetVertex) == 64);

inline constexpr std::size_t kGLTFMaterialBlockSize = 2048;
struct TGLTFMaterialBlock {
  TGLTFVector4 BaseColorFactor;
  TGLTFVector4 SpecularFactor;
  TGLTFVector4 EmissiveFactor;
  TGLTFVector4 MetallicRoughnessNormalScaleOcclusionStrengthFactor;
  TGLTFVector4 SheenColorFactorSheenIntensityFactor;
  TGLTFVector4 ClearcoatFactorClearcoatRoughnessFactor;
  std::array<std::uint32_t, 4> AlphaCutOffFlagsTex0Tex1;
  std::array<TGLTFMatrix4x4, 16> TextureTransforms;
  std::array<std::uint8_t, kGLTFMaterialBlockSize - 1136> Unused;
};
static_assert(sizeof(TGLTFMaterialBlock) == kGLTFMaterialBlockSize);
static_assert(offsetof(TGLTFMaterialBlock, AlphaCutOffFlagsTex0Tex1) == 96 &&
              offsetof(TGLTFMaterialBlock, TextureTransforms) == 112);

inline constexpr std::size_t kGLTFFrameGlobalsSize = 256;
inline constexpr std::size_t kGLTFLightHeaderSize = 16;
struct TGLTFLightBlock {
  std::array<std::uint32_t, 4> MetaData;
  TGLTFVector4 ColorIntensity;
  TGLTFVector4 PositionRange;
  TGLTFVector4 DirectionZFar;
  TGLTFMatrix4x4 ShadowMapMatrix;
};
static_assert(sizeof(TGLTFLightBlock) == 128);
// Node-primitive block: mat4 + uvec4, then one float per morph weight.
inline constexpr std::size_t kGLTFNodeBlockHeaderSize = 80;

// The default material block (primitives without a material).
TGLTFMaterialBlock GLTFDefaultMaterialBlock();

// Block packing, a pure function of the driver's alignment and limit:
// blocks of blockSize (rounded up to alignment) are placed in order, a new
// buffer starting when the next block would pass maxBufferSize.
struct TGLTFPackedBlock {
  std::int64_t Buffer = 0;
  std::int64_t Offset = 0;
};
std::int64_t GLTFAlignUp(std::int64_t size, std::int64_t alignment);
std::vector<TGLTFPackedBlock> GLTFPackBlocks(const std::vector<std::int64_t>& blockSizes, std::int64_t alignment,
                                             std::int64_t maxBufferSize);

class TGLTFOpenGL {
 public:
  struct TLight {
    std::string Name;
    std::int32_t Type_ = 0;  // 0 unknown, 1 directional, 2 point, 3 spot
    std::int32_t Node = -1;
    std::int32_t ShadowMapIndex = -1;
    float Intensity = 1.0f;
    float Range = 0.0f;
    float InnerConeAngle = 0.0f;
    float OuterConeAngle = 0.7853982f;
    TGLTFVector3 Direction{0, 0, 0};
    TGLTFVector3 Color{1, 1, 1};
    bool CastShadows = false;
  };
  struct TChannel {
    std::int64_t Node = -1;
    std::uint8_t Target = 0;         // 0 translation, 1 rotation, 2 scale, 3 weights
    std::uint8_t Interpolation = 0;  // 0 linear, 1 step, 2 cubic spline
    std::vector<float> InputTimeArray;
    std::vector<float> OutputScalarArray;
    std::vector<TGLTFVector3> OutputVector3Array;
    std::vector<TGLTFVector4> OutputVector4Array;
    std::int64_t Last = -1;
  };
  struct TAnimation {
    std::vector<TChannel> Channels;
    std::string Name;
  };
  struct TTextureReference {
    std::int64_t Index = -1;
    std::int64_t TexCoord = 0;
    bool TransformActive = false;
    TGLTFVector2 Offset{0, 0};
    float Rotation = 0.0f;
    TGLTFVector2 Scale{1, 1};
  };
  struct TMaterial {
    std::string Name;
    std::uint8_t ShadingModel = 0;  // 0 metallic-roughness, 1 specular-glossiness, 2 unlit
    float AlphaCutOff = 0.5f;
    std::uint8_t AlphaMode = 0;
    bool DoubleSided = false;
    TTextureReference NormalTexture;
    float NormalTextureScale = 1.0f;
    TTextureReference OcclusionTexture;
    float OcclusionTextureStrength = 1.0f;
    TGLTFVector3 EmissiveFactor{0, 0, 0};
    TTextureReference EmissiveTexture;
    struct {
      TGLTFVector4 BaseColorFactor{1, 1, 1, 1};
      TTextureReference BaseColorTexture;
      float RoughnessFactor = 1.0f;
      float MetallicFactor = 1.0f;
      TTextureReference MetallicRoughnessTexture;
    } PBRMetallicRoughness;
    struct {
      TGLTFVector4 DiffuseFactor{1, 1, 1, 1};
      TTextureReference DiffuseTexture;
      float GlossinessFactor = 1.0f;
      TGLTFVector3 SpecularFactor{1, 1, 1};
      TTextureReference SpecularGlossinessTexture;
    } PBRSpecularGlossiness;
    struct {
      bool Active = false;
      float IntensityFactor = 1.0f;
      TGLTFVector3 ColorFactor{1, 1, 1};
      TTextureReference ColorIntensityTexture;
    } PBRSheen;
    struct {
      bool Active = false;
      float Factor = 0.0f;
      TTextureReference Texture;
      float RoughnessFactor = 0.0f;
      TTextureReference RoughnessTexture;
      TTextureReference NormalTexture;
    } PBRClearCoat;
    TGLTFMaterialBlock UniformBlockData{};
    std::int64_t UniformBufferObjectIndex = 0;
    std::int64_t UniformBufferObjectOffset = 0;
  };
  struct TTargetVertex {
    TGLTFVector3 Position, Normal, Tangent;
  };
  struct TPrimitive {
    std::uint32_t PrimitiveMode = 4;
    std::int64_t Material = -1;
    std::vector<TGLTFVertex> Vertices;
    std::vector<std::uint32_t> Indices;
    std::vector<std::vector<TTargetVertex>> Targets;
    std::int64_t StartBufferVertexOffset = 0;
    std::int64_t StartBufferIndexOffset = 0;
    std::int64_t CountVertices = 0;
    std::int64_t CountIndices = 0;
    std::int64_t MorphTargetVertexShaderStorageBufferObjectIndex = -1;
    std::int64_t MorphTargetVertexShaderStorageBufferObjectOffset = 0;
    std::int64_t MorphTargetVertexShaderStorageBufferObjectByteOffset = 0;
    std::int64_t MorphTargetVertexShaderStorageBufferObjectByteSize = 0;
  };
  struct TMesh {
    std::string Name;
    std::vector<TPrimitive> Primitives;
    TGLTFBoundingBox BoundingBox;
    std::vector<float> Weights;
  };
  struct TSkin {
    std::string Name;
    std::int64_t Skeleton = -1;
    std::vector<TGLTFMatrix4x4> InverseBindMatrices;
    std::vector<TGLTFMatrix4x4> Matrices;
    std::vector<std::int64_t> Joints;
    std::int64_t SkinShaderStorageBufferObjectIndex = -1;
    std::int64_t SkinShaderStorageBufferObjectOffset = 0;
    std::int64_t SkinShaderStorageBufferObjectByteOffset = 0;
    std::int64_t SkinShaderStorageBufferObjectByteSize = 0;
  };
  struct TCamera {
    std::string Name;
    std::uint8_t Type_ = 0;  // 0 none, 1 orthographic, 2 perspective
    float AspectRatio = 0, YFov = 0, XMag = 0, YMag = 0, ZNear = 0;
    float ZFar = 0;  // +infinity: a perspective camera without "zfar" (infinite projection)
  };
  struct TMeshPrimitiveMetaData {
    std::int64_t ShaderStorageBufferObjectIndex = 0;
    std::int64_t ShaderStorageBufferObjectItemIndex = 0;
    std::int64_t ShaderStorageBufferObjectByteOffset = 0;
    std::int64_t ShaderStorageBufferObjectByteSize = 0;
  };
  struct TNode {
    std::string Name;
    std::vector<std::uint64_t> Children;
    std::vector<float> Weights;
    std::int64_t Mesh = -1, Camera = -1, Skin = -1;
    std::int64_t Joint = -1;
    std::int64_t Light = -1;
    TGLTFMatrix4x4 Matrix;
    TGLTFVector3 Translation{0, 0, 0};
    TGLTFVector4 Rotation{0, 0, 0, 1};
    TGLTFVector3 Scale{1, 1, 1};
    std::vector<TMeshPrimitiveMetaData> MeshPrimitiveMetaDataArray;
  };
  struct TImage {
    std::string Name, URI, MimeType;
    std::vector<std::uint8_t> Data;
  };
  struct TSampler {
    std::string Name;
    std::uint16_t MagFilter = 0, MinFilter = 0, WrapS = 0, WrapT = 0;
  };
  struct TTexture {
    std::string Name;
    std::int64_t Image = -1;
    std::int64_t Sampler = -1;
    std::uint32_t Handle = 0;
    std::uint32_t OverrideHandle = 0;
  };
  struct TScene {
    std::string Name;
    std::vector<std::uint64_t> Nodes;
  };
  struct TJoint {
    std::int64_t Parent = -1;
    std::int64_t Node = -1;
    std::vector<std::int64_t> Children;
    std::int64_t CountChildren = 0;
  };
  struct TSkinShaderStorageBufferObject {
    std::int64_t Count = 0;
    std::int64_t Size = 0;
    std::uint32_t ShaderStorageBufferObjectHandle = 0;
    std::vector<std::int64_t> Skins;
    std::int64_t CountSkins = 0;
  };
  struct TMorphTargetVertexShaderStorageBufferObject {
    std::int64_t Count = 0;
    std::int64_t Size = 0;
    std::uint32_t ShaderStorageBufferObjectHandle = 0;
    std::vector<std::uint8_t> Data;
  };
  struct TMaterialUniformBufferObject {
    std::uint32_t UniformBufferObjectHandle = 0;
    std::int64_t Size = 0;
    std::vector<std::int64_t> Materials;
    std::int64_t Count = 0;
  };
  struct TNodeMeshPrimitiveShaderStorageBufferObjectItem {
    std::int64_t Node = 0, Mesh = 0, Primitive = 0;
  };
  struct TNodeMeshPrimitiveShaderStorageBufferObject {
    std::uint32_t ShaderStorageBufferObjectHandle = 0;
    std::int64_t Size = 0;
    std::vector<TNodeMeshPrimitiveShaderStorageBufferObjectItem> Items;
    std::int64_t Count = 0;
  };

  class TInstance;

  TGLTFOpenGL();
  ~TGLTFOpenGL();
  TGLTFOpenGL(const TGLTFOpenGL&) = delete;
  TGLTFOpenGL& operator=(const TGLTFOpenGL&) = delete;

  void Clear();
  void LoadFromStream(Stream& aStream);
  void LoadFromDocument(const TScenova::TDocument& aDocument);
  void AddDefaultDirectionalLight(float dx, float dy, float dz, float r, float g, float b);
  float GetAnimationStartTime(std::int64_t aAnimationIndex) const;
  float GetAnimationEndTime(std::int64_t aAnimationIndex) const;
  std::int64_t GetNodeIndex(const std::string& aNodeName) const;

  // Needs the current GL context. A failure leaves nothing uploaded.
  void Upload();
  void Unload();
  void ClearTextureOverrides();
  void SetTextureOverride(const std::string& aName, std::uint32_t aHandle);
  std::unique_ptr<TInstance> AcquireInstance();
  std::unique_ptr<Stream> DefaultGetURI(const std::string& aURI) const;

  // Iterative, each node once: the nodes reachable from the roots in the
  // order a recursive pre-order walk would meet them, with their parents.
  struct TWalkEntry {
    std::int64_t Node;
    std::int64_t Parent;  // -1 for a root
  };
  void WalkScene(const TScene& scene, std::vector<TWalkEntry>& out) const;

  bool Loaded = false;
  bool Uploaded = false;
  std::vector<TLight> Lights;
  std::vector<TAnimation> Animations;
  std::vector<TMaterial> Materials;
  std::vector<TMesh> Meshes;
  std::vector<TSkin> Skins;
  std::vector<TCamera> Cameras;
  std::vector<TNode> Nodes;
  std::vector<TImage> Images;
  std::vector<TSampler> Samplers;
  std::vector<TTexture> Textures;
  std::vector<TJoint> Joints;
  std::vector<TScene> Scenes;
  std::int64_t Scene = -1;
  std::unordered_map<std::string, std::int64_t> NodeNameHashMap;
  std::vector<TSkinShaderStorageBufferObject> SkinShaderStorageBufferObjects;
  std::vector<TMorphTargetVertexShaderStorageBufferObject> MorphTargetVertexShaderStorageBufferObjects;
  std::vector<TNodeMeshPrimitiveShaderStorageBufferObject> NodeMeshPrimitiveShaderStorageBufferObjects;
  std::vector<TMaterialUniformBufferObject> MaterialUniformBufferObjects;
  std::uint32_t LightShaderStorageBufferObjectHandle = 0;
  std::int64_t LightShaderStorageBufferObjectSize = 0;
  std::vector<std::uint8_t> LightShaderStorageBufferObjectData;
  std::uint32_t VertexBufferObjectHandle = 0;
  std::uint32_t IndexBufferObjectHandle = 0;
  std::uint32_t VertexArrayHandle = 0;
  std::uint32_t EmptyVertexArrayHandle = 0;
  TGLTFBoundingBox BoundingBox;
  std::uint32_t FrameGlobalsUniformBufferObjectHandle = 0;
  std::int32_t ShaderStorageBufferOffsetAlignment = 0;
  std::int32_t MaxShaderStorageBlockSize = 0;
  std::int32_t UniformBufferOffsetAlignment = 0;
  std::int32_t MaxUniformBlockSize = 0;
  std::int32_t ShadowMapSize = 512;
  std::int32_t ShadowMapSampleCount = 0;
  std::uint32_t ShadowMapMultisampleFramebuffer = 0;
  std::uint32_t ShadowMapMultisampleTexture = 0;
  std::uint32_t ShadowMapMultisampleDepthTexture = 0;
  std::uint32_t CubeMapShadowMapArrayTexture = 0;
  std::vector<std::uint32_t> CubeMapShadowMapFramebuffers;
  std::array<std::uint32_t, 2> ShadowMapBlurTextures{};
  std::array<std::uint32_t, 2> ShadowMapBlurFramebuffers{};
  std::uint32_t NormalShadowMapArrayTexture = 0;
  std::vector<std::uint32_t> NormalShadowMapFramebuffers;
  std::int32_t CountNormalShadowMaps = 0;
  std::int32_t CountCubeMapShadowMaps = 0;
  std::string RootPath;
  TScenova::TGetURI GetURI;

  // Makes, resizes or frees the shadow targets (the multisampled depth
  // target, the blur targets and the two shadow-map arrays) so that they
  // hold exactly what the lights that cast shadows need: nothing without
  // such lights. RenderShadowMaps calls it; the targets go with Unload.
  void EnsureShadowTargets();

 private:
  void LoadMaterials(const TScenova::TDocument& doc);
  void LoadMeshes(const TScenova::TDocument& doc, std::uint64_t& budget);
  void UploadSteps();
  void PlanShadowMaps();
  void ReleaseShadowTargets();
};

class TGLTFOpenGL::TInstance {
 public:
  enum TOverride : std::uint8_t { ovTranslation = 1, ovRotation = 2, ovScale = 4, ovWeights = 8 };
  struct TNode {
    std::uint8_t Overrides = 0;
    TGLTFVector3 AnimatedTranslation{0, 0, 0};
    TGLTFVector4 AnimatedRotation{0, 0, 0, 1};
    TGLTFVector3 AnimatedScale{1, 1, 1};
    std::vector<float> AnimatedWeights;
    std::vector<float> CurrentWeights;
    TGLTFMatrix4x4 WorldMatrix;
  };
  struct TSkin {
    bool Used = false;
  };

  explicit TInstance(TGLTFOpenGL* aParent);
  TGLTFOpenGL* Parent() const { return parent_; }

  void SetScene(std::int64_t index);
  void SetAnimation(std::int64_t index);
  const TGLTFOpenGL::TScene* GetScene() const;
  void Update();
  void UploadGPUData();
  bool GetCamera(std::int64_t NodeIndex, TGLTFMatrix4x4& ViewMatrix, TGLTFMatrix4x4& ProjectionMatrix,
                 bool ReversedZ) const;

  void Draw(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
            const TGLTFMatrix4x4& ProjectionMatrix, TShadingShader* Shader, TShadingShader* ShaderAlphaTest,
            TShadingShader* SkinnedShader, TShadingShader* SkinnedShaderAlphaTest, std::uint8_t PassMask);
  void RenderPasses(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
                    const TGLTFMatrix4x4& ProjectionMatrix, TShadingShader* Shader, TShadingShader* ShaderAlphaTest,
                    TShadingShader* SkinnedShader, TShadingShader* SkinnedShaderAlphaTest, std::uint8_t PassMask);
  void RenderShadowMaps(const TGLTFMatrix4x4& ModelMatrix, const TGLTFMatrix4x4& ViewMatrix,
                        const TGLTFMatrix4x4& ProjectionMatrix, TShadowMapMultisampleResolveShader* ResolveShader,
                        TShadowMapBlurShader* BlurShader, TShadingShader* Shader, TShadingShader* ShaderAlphaTest,
                        TShadingShader* SkinnedShader, TShadingShader* SkinnedShaderAlphaTest,
                        std::uint8_t PassMask);

  std::int64_t Scene = -1;
  std::int64_t Animation = -1;
  float Time = 0.0f;
  std::vector<TNode> Nodes;
  std::vector<TSkin> Skins;
  std::vector<std::int64_t> LightNodes;
  std::vector<TGLTFMatrix4x4> LightShadowMapMatrices;
  std::vector<float> LightShadowMapZFar;

 private:
  void ApplyAnimation();
  void LightFrame(std::size_t light, TGLTFVector3& position, TGLTFVector3& direction) const;
  TGLTFOpenGL* parent_;
  std::vector<TGLTFOpenGL::TWalkEntry> walk_;  // reused per frame
};

// Key search of one channel (the glTF 2.0 s. 3.11 sampler input): the first
// key later than t, or the last key; cache is the hint kept between calls.
std::int64_t GLTFFindUpperKey(const std::vector<float>& times, float t, std::int64_t& cache);

}  // namespace gd
