// The GPU upload: shared vertex and index buffers with their vertex array,
// textures, storage and uniform buffers packed within the driver's limits,
// and the plan of the moment shadow maps, whose targets are made when shadow
// maps are first drawn; Unload deletes them again.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/ImageDecoding.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

// Resetting the name makes a second call do nothing, so the release functions can run on objects
// that were partly made or already deleted.
void DeleteBuffer(std::uint32_t& name) {
  if (name != 0) glDeleteBuffers(1, &name);
  name = 0;
}
void DeleteTexture(std::uint32_t& name) {
  if (name != 0) glDeleteTextures(1, &name);
  name = 0;
}
void DeleteFramebuffer(std::uint32_t& name) {
  if (name != 0) glDeleteFramebuffers(1, &name);
  name = 0;
}

// Leaves the new buffer bound to target; the index buffer setup relies on that, and other callers
// unbind it themselves.
std::uint32_t NewBuffer(GLenum target, std::int64_t size, const void* data, GLenum usage) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(target, name);
  // At least 4 bytes are allocated, so an empty scene still gets buffers with storage. Data that
  // is not null must therefore hold 4 bytes or more.
  glBufferData(target, GLsizeiptr(std::max<std::int64_t>(size, 4)), data, usage);
  return name;
}

// Anisotropic filtering became core in OpenGL 4.6, which epoxy reports as 46; older contexts need
// one of the two extensions. A context must be current.
bool HasAnisotropy() {
  return epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
         epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
}

void SetTargetTextureParameters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  // These textures have a single level. The default minification filter and level range expect
  // mipmaps, and without them the texture would be incomplete.
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

}  // namespace

void TGLTFOpenGL::Upload() {
  if (Uploaded) return;
  // Set before the work starts because Unload returns at once while it is false, and the handler
  // below needs Unload to clean up after a failure. A second Upload does nothing.
  Uploaded = true;
  try {
    UploadSteps();
  } catch (...) {
    // Nothing half made stays behind: the caller sees the error and no
    // object set that drawing would trust.
    Unload();
    throw;
  }
}

// Order matters here: the driver limits feed the packing, the packing fixes offsets, and the
// shadow plan must settle the shadow indices before the light buffer stores them.
void TGLTFOpenGL::UploadSteps() {
  GLint value = 0;
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &value);
  // The lower bound of 1 keeps a failed or zero query from reaching the alignment arithmetic.
  ShaderStorageBufferOffsetAlignment = std::max(value, 1);
  glGetIntegerv(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
  MaxShaderStorageBlockSize = value;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
  UniformBufferOffsetAlignment = std::max(value, 1);
  glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &value);
  MaxUniformBlockSize = value;

  // Geometry collection.
  std::vector<TGLTFVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (TMesh& mesh : Meshes)
    for (TPrimitive& p : mesh.Primitives) {
      // Offsets are counted in vertices and indices, not in bytes, and are taken before the
      // primitive is appended.
      p.StartBufferVertexOffset = std::int64_t(vertices.size());
      p.StartBufferIndexOffset = std::int64_t(indices.size());
      p.CountVertices = std::int64_t(p.Vertices.size());
      p.CountIndices = std::int64_t(p.Indices.size());
      vertices.insert(vertices.end(), p.Vertices.begin(), p.Vertices.end());
      // Indices become positions in the shared vertex buffer. If 100 vertices precede the
      // primitive, its index 3 is stored as 103, so a draw call must not add a base vertex again.
      const std::uint32_t base = std::uint32_t(p.StartBufferVertexOffset);
      for (std::uint32_t i : p.Indices) indices.push_back(i + base);
    }
  VertexBufferObjectHandle = NewBuffer(GL_ARRAY_BUFFER, std::int64_t(vertices.size() * sizeof(TGLTFVertex)),
                                       vertices.empty() ? nullptr : vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenVertexArrays(1, &VertexArrayHandle);
  // The element buffer binding belongs to the vertex array, so the array must be bound before the
  // index buffer is created.
  glBindVertexArray(VertexArrayHandle);
  IndexBufferObjectHandle = NewBuffer(GL_ELEMENT_ARRAY_BUFFER, std::int64_t(indices.size() * 4),
                                      indices.empty() ? nullptr : indices.data(), GL_STATIC_DRAW);
  // glVertexAttribPointer records whichever buffer is bound here, so this binding must precede the
  // loop over the attributes.
  glBindBuffer(GL_ARRAY_BUFFER, VertexBufferObjectHandle);
  struct Attribute {
    GLuint location;
    GLint size;
    bool integer;
    std::size_t offset;
  };
  // The locations are the contract with the vertex shader inputs; changing one here means changing
  // the shaders too.
  static constexpr Attribute kAttributes[] = {
      {0, 3, false, offsetof(TGLTFVertex, Position)},  {10, 1, true, offsetof(TGLTFVertex, VertexIndex)},
      {1, 3, false, offsetof(TGLTFVertex, Normal)},    {2, 4, false, offsetof(TGLTFVertex, Tangent)},
      {3, 2, false, offsetof(TGLTFVertex, TexCoord0)}, {4, 2, false, offsetof(TGLTFVertex, TexCoord1)},
      {5, 4, false, offsetof(TGLTFVertex, Color0)},    {6, 4, true, offsetof(TGLTFVertex, Joints0)},
      {7, 4, true, offsetof(TGLTFVertex, Joints1)},    {8, 4, false, offsetof(TGLTFVertex, Weights0)},
      {9, 4, false, offsetof(TGLTFVertex, Weights1)},
  };
  for (const Attribute& a : kAttributes) {
    glEnableVertexAttribArray(a.location);
    const void* offset = reinterpret_cast<const void*>(a.offset);
    if (a.integer)
      glVertexAttribIPointer(a.location, a.size, GL_UNSIGNED_INT, sizeof(TGLTFVertex), offset);
    else
      glVertexAttribPointer(a.location, a.size, GL_FLOAT, GL_FALSE, sizeof(TGLTFVertex), offset);
  }
  // The vertex array is released first. Unbinding the element buffer while it is still bound would
  // remove the index buffer from it.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Has no attributes enabled. A core profile refuses to draw without some vertex array bound,
  // even when the shader needs no vertex data.
  glGenVertexArrays(1, &EmptyVertexArrayHandle);

  // Textures. An image that cannot be opened or decoded leaves its texture
  // without image (drawn untextured); the others still upload.
  const bool anisotropy = HasAnisotropy();
  for (TTexture& texture : Textures) {
    // Cleared first, so each continue below leaves a handle of 0, the mark of a texture without
    // image.
    texture.Handle = 0;
    texture.OverrideHandle = 0;
    if (texture.Image < 0 || texture.Image >= std::int64_t(Images.size())) continue;
    const TImage& image = Images[std::size_t(texture.Image)];
    std::vector<std::uint8_t> external;
    const std::vector<std::uint8_t>* bytes = &image.Data;
    // Embedded data wins; the callback is asked only if there is none. If it returns no stream,
    // bytes still points to the empty Data and the texture is skipped below.
    if (image.Data.empty() && GetURI) {
      try {
        if (std::unique_ptr<Stream> stream = GetURI(image.URI)) {
          stream->Seek(0, SeekOrigin::Begin);
          external.resize(std::size_t(std::max<std::int64_t>(stream->Size(), 0)));
          if (!external.empty()) stream->ReadBuffer(external.data(), external.size());
          bytes = &external;
        }
      } catch (const std::exception&) {
        // An external image that does not open is a texture without image.
        continue;
      }
    }
    platform::TDecodedImage decoded;
    // All checks come before glGenTextures, so a rejected image leaves no texture object behind.
    if (bytes->empty() || !LoadImage(*bytes, decoded) || decoded.Width <= 0 || decoded.Height <= 0) continue;
    GLuint handle = 0;
    glGenTextures(1, &handle);
    glBindTexture(GL_TEXTURE_2D, handle);
    if (texture.Sampler < 0 || texture.Sampler >= std::int64_t(Samplers.size())) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    } else {
      const TSampler& s = Samplers[std::size_t(texture.Sampler)];
      // The numbers are the OpenGL enum values that glTF reuses. An unknown value gives 0, the
      // call is skipped, and the texture keeps OpenGL's default, GL_REPEAT.
      auto wrap = [](std::uint16_t v) -> GLint {
        return v == 10497 ? GL_REPEAT : v == 33071 ? GL_CLAMP_TO_EDGE : v == 33648 ? GL_MIRRORED_REPEAT : 0;
      };
      if (GLint w = wrap(s.WrapS)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, w);
      if (GLint w = wrap(s.WrapT)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, w);
      // 0 selects linear filtering without mipmaps. Otherwise only the two plain filters (9728,
      // 9729) and the four mipmap filters (9984 to 9987) are passed on; another value leaves
      // OpenGL's default.
      if (s.MinFilter == 0)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      else if (s.MinFilter == 9728 || s.MinFilter == 9729 || (s.MinFilter >= 9984 && s.MinFilter <= 9987))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.MinFilter);
      if (s.MagFilter == 0)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      else if (s.MagFilter == 9728 || s.MagFilter == 9729)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.MagFilter);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // The chain ends where the shorter side reaches one texel. For 512 x 128 that is level 7, of
    // size 4 x 1, although the longer side could go on to level 9.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                    GLint(std::floor(std::log2(double(std::min(decoded.Width, decoded.Height))))));
    // Unpack state is global and may have been changed elsewhere. Above all, a bound unpack buffer
    // would make OpenGL read the pixel pointer as an offset into that buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, decoded.Width, decoded.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 decoded.Pixels.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    // Anisotropic filtering blends texels; a sampler asking for NEAREST
    // (glTF 2.0 s. 3.8.4) keeps its texels, so only filtering samplers get it.
    GLint minFilter = 0, magFilter = 0;
    // Read back from the texture rather than from the sampler, so defaults that stayed in force
    // are judged too.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    if (anisotropy && magFilter == GL_LINEAR && minFilter != GL_NEAREST && minFilter != GL_NEAREST_MIPMAP_NEAREST) {
      GLfloat maxAnisotropy = 1.0f;
      glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy);
      glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, maxAnisotropy);
    }
    texture.Handle = handle;
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  // Joint matrices.
  for (auto& b : SkinShaderStorageBufferObjects)
    b.ShaderStorageBufferObjectHandle = NewBuffer(GL_SHADER_STORAGE_BUFFER, b.Size, nullptr, GL_DYNAMIC_DRAW);

  // Morph targets: one buffer per primitive with targets.
  MorphTargetVertexShaderStorageBufferObjects.clear();
  for (TMesh& mesh : Meshes)
    for (TPrimitive& p : mesh.Primitives) {
      // -1 marks a primitive without targets; this also wipes an index left from an earlier
      // upload.
      p.MorphTargetVertexShaderStorageBufferObjectIndex = -1;
      if (p.Targets.empty()) continue;
      TMorphTargetVertexShaderStorageBufferObject b;
      // Targets lie one after another, so with n vertices per target, vertex v of target t is
      // entry t * n + v. Three vertices and one target need 192 bytes, which an alignment of 256
      // rounds up to 256.
      for (const auto& t : p.Targets) b.Count += std::int64_t(t.size());
      b.Size = GLTFAlignUp(b.Count * 64, ShaderStorageBufferOffsetAlignment);
      b.Data.assign(std::size_t(b.Size), 0);
      std::size_t at = 0;
      for (const auto& t : p.Targets)
        for (const TTargetVertex& v : t) {
          // Zero-initialized and widened to four components, as vec4 members in a storage block
          // are aligned to 16 bytes.
          TGLTFMorphTargetVertex out{};
          out.Position = {v.Position[0], v.Position[1], v.Position[2], 0};
          out.Normal = {v.Normal[0], v.Normal[1], v.Normal[2], 0};
          out.Tangent = {v.Tangent[0], v.Tangent[1], v.Tangent[2], 0};
          std::memcpy(b.Data.data() + at, &out, sizeof out);
          at += sizeof out;
        }
      // Taken before the push_back below, so the current size is the index the new entry will get.
      p.MorphTargetVertexShaderStorageBufferObjectIndex = std::int64_t(MorphTargetVertexShaderStorageBufferObjects.size());
      p.MorphTargetVertexShaderStorageBufferObjectOffset = 0;
      p.MorphTargetVertexShaderStorageBufferObjectByteOffset = 0;
      p.MorphTargetVertexShaderStorageBufferObjectByteSize = b.Size;
      MorphTargetVertexShaderStorageBufferObjects.push_back(std::move(b));
    }
  for (auto& b : MorphTargetVertexShaderStorageBufferObjects) {
    b.ShaderStorageBufferObjectHandle = NewBuffer(GL_SHADER_STORAGE_BUFFER, b.Size, b.Data.data(), GL_STATIC_DRAW);
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back, since the data now
    // lives in the GPU buffer.
    b.Data.clear();
    b.Data.shrink_to_fit();
  }

  FrameGlobalsUniformBufferObjectHandle =
      NewBuffer(GL_UNIFORM_BUFFER, kGLTFFrameGlobalsSize, nullptr, GL_DYNAMIC_DRAW);

  // Node-primitive blocks.
  NodeMeshPrimitiveShaderStorageBufferObjects.clear();
  {
    std::vector<std::int64_t> sizes;
    std::vector<TNodeMeshPrimitiveShaderStorageBufferObjectItem> items;
    // One block per pair of node and primitive, so two nodes sharing a mesh with three primitives
    // produce six. Nodes without a valid mesh get none.
    for (std::size_t n = 0; n < Nodes.size(); ++n) {
      TNode& node = Nodes[n];
      node.MeshPrimitiveMetaDataArray.clear();
      if (node.Mesh < 0 || node.Mesh >= std::int64_t(Meshes.size())) continue;
      // The header is followed by one 4-byte float per morph weight of the node, so blocks can
      // differ in size.
      const std::int64_t block = std::int64_t(kGLTFNodeBlockHeaderSize + 4 * node.Weights.size());
      for (std::size_t p = 0; p < Meshes[std::size_t(node.Mesh)].Primitives.size(); ++p) {
        sizes.push_back(block);
        items.push_back({std::int64_t(n), node.Mesh, std::int64_t(p)});
      }
    }
    // Offsets must be multiples of the driver's alignment and a bound range may not exceed the
    // block size limit, or glBindBufferRange and the shader could not address a block.
    const auto packed = GLTFPackBlocks(sizes, ShaderStorageBufferOffsetAlignment, MaxShaderStorageBlockSize);
    for (std::size_t i = 0; i < packed.size(); ++i) {
      // Appending one entry is enough because buffer numbers start at 0 and rise by at most one
      // per block. The reference b is taken afterwards, as growing the vector may move its
      // elements.
      if (packed[i].Buffer >= std::int64_t(NodeMeshPrimitiveShaderStorageBufferObjects.size()))
        NodeMeshPrimitiveShaderStorageBufferObjects.emplace_back();
      auto& b = NodeMeshPrimitiveShaderStorageBufferObjects[std::size_t(packed[i].Buffer)];
      const std::int64_t block = GLTFAlignUp(sizes[i], ShaderStorageBufferOffsetAlignment);
      // b.Count is still the old count here, which makes it the index of this item within its
      // buffer. Items were listed node by node, so the array of a node ends up in primitive order.
      Nodes[std::size_t(items[i].Node)].MeshPrimitiveMetaDataArray.push_back(
          {packed[i].Buffer, b.Count, packed[i].Offset, block});
      // Offsets only grow within a buffer, so the end of the latest block is the size so far.
      b.Size = packed[i].Offset + block;
      b.Items.push_back(items[i]);
      b.Count = std::int64_t(b.Items.size());
    }
    for (auto& b : NodeMeshPrimitiveShaderStorageBufferObjects)
      b.ShaderStorageBufferObjectHandle = NewBuffer(GL_SHADER_STORAGE_BUFFER, b.Size, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  }

  // Material blocks: the default block first, then every material.
  MaterialUniformBufferObjects.clear();
  {
    // The extra entry is the default block, so packed entry i belongs to material i - 1, and -1
    // stands for the default.
    std::vector<std::int64_t> sizes(Materials.size() + 1, std::int64_t(kGLTFMaterialBlockSize));
    const auto packed = GLTFPackBlocks(sizes, UniformBufferOffsetAlignment, MaxUniformBlockSize);
    const std::int64_t block = GLTFAlignUp(kGLTFMaterialBlockSize, UniformBufferOffsetAlignment);
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (packed[i].Buffer >= std::int64_t(MaterialUniformBufferObjects.size()))
        MaterialUniformBufferObjects.emplace_back();
      auto& b = MaterialUniformBufferObjects[std::size_t(packed[i].Buffer)];
      b.Materials.push_back(std::int64_t(i) - 1);
      b.Count = std::int64_t(b.Materials.size());
      b.Size = packed[i].Offset + block;
      if (i > 0) {
        Materials[i - 1].UniformBufferObjectIndex = packed[i].Buffer;
        Materials[i - 1].UniformBufferObjectOffset = packed[i].Offset;
      }
    }
    const TGLTFMaterialBlock defaultBlock = GLTFDefaultMaterialBlock();
    for (std::size_t k = 0; k < MaterialUniformBufferObjects.size(); ++k) {
      auto& b = MaterialUniformBufferObjects[k];
      std::vector<std::uint8_t> data(std::size_t(b.Size), 0);
      for (std::size_t j = 0; j < b.Materials.size(); ++j) {
        const std::int64_t m = b.Materials[j];
        // The default block is packed first and so sits at offset 0 of the first buffer. The other
        // offsets were stored in the loop above, which must finish before this copy.
        const std::int64_t offset = m < 0 ? 0 : Materials[std::size_t(m)].UniformBufferObjectOffset;
        // Copies the CPU-side block as it is now, so UniformBlockData has to be filled before
        // Upload.
        std::memcpy(data.data() + offset, m < 0 ? &defaultBlock : &Materials[std::size_t(m)].UniformBlockData,
                    kGLTFMaterialBlockSize);
      }
      b.UniformBufferObjectHandle = NewBuffer(GL_UNIFORM_BUFFER, b.Size, data.data(), GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
  }

  PlanShadowMaps();

  // Lights (after the shadow-map plan, which may withdraw shadow maps).
  DeleteBuffer(LightShaderStorageBufferObjectHandle);
  // Room for at least one light even when there are none, so the buffer keeps a full entry to
  // bind. The count in the header, not the size, says how many are valid.
  LightShaderStorageBufferObjectSize =
      std::int64_t(kGLTFLightHeaderSize + sizeof(TGLTFLightBlock) * std::max<std::size_t>(1, Lights.size()));
  LightShaderStorageBufferObjectData.assign(std::size_t(LightShaderStorageBufferObjectSize), 0);
  const std::uint32_t count = std::uint32_t(Lights.size());
  std::memcpy(LightShaderStorageBufferObjectData.data(), &count, 4);
  for (std::size_t i = 0; i < Lights.size(); ++i) {
    const TLight& l = Lights[i];
    TGLTFLightBlock b{};
    b.MetaData[0] = std::uint32_t(l.Type_);
    // Stored only if the light has a map and casts shadows; otherwise all bits are set, which no
    // valid index reaches.
    b.MetaData[1] = l.ShadowMapIndex >= 0 && l.CastShadows ? std::uint32_t(l.ShadowMapIndex) : 0xFFFFFFFFu;
    // Chosen so that cosine * scale + offset runs from 0 at the outer cone to 1 at the inner. With
    // angles of 0 and 60 degrees, scale is 2 and offset -1, so a cosine of 0.75 gives 0.5. The
    // lower bound keeps equal angles from dividing by zero.
    const float scale =
        1.0f / std::max(float(std::cos(double(l.InnerConeAngle)) - std::cos(double(l.OuterConeAngle))), 0.00001f);
    const float offset = float(-std::cos(double(l.OuterConeAngle))) * scale;
    // MetaData holds unsigned integers, so the bits of the two floats are copied rather than
    // converted.
    std::memcpy(&b.MetaData[2], &scale, 4);
    std::memcpy(&b.MetaData[3], &offset, 4);
    b.ColorIntensity = {l.Color[0], l.Color[1], l.Color[2], l.Intensity};
    // Position and direction start at the origin and along -z, the direction in which glTF lights
    // shine in their own space. The CPU copy of these blocks is kept until Unload.
    b.PositionRange = {0, 0, 0, l.Range};
    b.DirectionZFar = {0, 0, -1, 0};
    std::memcpy(LightShaderStorageBufferObjectData.data() + kGLTFLightHeaderSize + i * sizeof b, &b, sizeof b);
  }
  LightShaderStorageBufferObjectHandle =
      NewBuffer(GL_SHADER_STORAGE_BUFFER, LightShaderStorageBufferObjectSize, LightShaderStorageBufferObjectData.data(),
                GL_DYNAMIC_DRAW);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void TGLTFOpenGL::PlanShadowMaps() {
  // The size comes from the project ("shadowmapsize") and the layer count
  // from the file: both are bounded, by the driver's limits and by one
  // budget for all shadow textures. Lights that do not fit cast no shadow.
  // Only the plan is made here; the targets follow the lights that cast
  // shadows when shadow maps are first drawn (EnsureShadowTargets).
  GLint maxSize = 0, maxLayers = 0, maxSamples = 0, maxColorSamples = 0, maxDepthSamples = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maxLayers);
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxColorSamples);
  glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &maxDepthSamples);
  // Color and depth textures share one framebuffer and so need the same sample count. The smallest
  // limit is taken, at most 8 and at least 1.
  ShadowMapSampleCount = std::max(1, std::min({maxSamples, 8, maxColorSamples, maxDepthSamples}));
  // The upper bound is itself raised to 16, since std::clamp requires that it not lie below the
  // lower one.
  std::int64_t size = std::clamp<std::int64_t>(ShadowMapSize, 16, std::max(16, maxSize));
  // Memory independent of the number of lights: 4 bytes of color and 4 of depth per sample, plus
  // two blur textures of 8 bytes per texel. At 1024 with 8 samples that is 1048576 * 80 = 83886080
  // bytes. The size is then halved until this takes no more than half the budget or 16 is reached.
  auto fixedBytes = [&](std::int64_t s) { return std::uint64_t(s * s) * (8 * std::uint64_t(ShadowMapSampleCount) + 16); };
  while (size > 16 && fixedBytes(size) > kGLTFShadowMapBudget / 2) size /= 2;
  ShadowMapSize = std::int32_t(size);
  // One RGBA16 layer: four channels of 2 bytes per texel.
  const std::uint64_t layerBytes = std::uint64_t(size * size) * 8;
  std::uint64_t available = kGLTFShadowMapBudget - fixedBytes(size);
  const std::int64_t layerLimit = std::max(1, maxLayers);
  // 2D maps are served first, and cube maps get only what remains of the budget.
  std::int64_t normalLayers =
      std::min<std::int64_t>({CountNormalShadowMaps, layerLimit, std::int64_t(available / layerBytes)});
  normalLayers = std::max<std::int64_t>(normalLayers, 0);
  available -= std::uint64_t(normalLayers) * layerBytes;
  // A cube takes six layers of its array texture, so both the layer limit and the memory are
  // divided by six faces.
  std::int64_t cubes = std::min<std::int64_t>(
      {CountCubeMapShadowMaps, layerLimit / 6, std::int64_t(available / (6 * layerBytes))});
  cubes = std::max<std::int64_t>(cubes, 0);
  for (TLight& l : Lights) {
    if (l.ShadowMapIndex < 0) continue;
    const std::int64_t limit = l.Type_ == 2 ? cubes : normalLayers;
    // Indices are layer numbers, so those below the limit stay as they are. If five 2D maps were
    // wanted and three fit, the lights with index 3 and 4 lose their shadow.
    if (l.ShadowMapIndex >= limit) {
      l.ShadowMapIndex = -1;
      l.CastShadows = false;
    }
  }
  // The granted counts replace the requested ones, as ShadowMapSize did above, so later readers
  // see what fits.
  CountNormalShadowMaps = std::int32_t(normalLayers);
  CountCubeMapShadowMaps = std::int32_t(cubes);
}

void TGLTFOpenGL::EnsureShadowTargets() {
  // What the lights that cast shadows need now: 2D layers for directional,
  // spot and untyped lights, cube maps for point lights. The indices were
  // bounded by PlanShadowMaps, so the need stays within the budget.
  std::int64_t layers = 0, cubes = 0;
  for (const TLight& l : Lights) {
    if (l.ShadowMapIndex < 0 || !l.CastShadows) continue;
    std::int64_t& need = l.Type_ == 2 ? cubes : layers;
    // The need is the highest index plus one, not the number of lights. If only the light with
    // index 2 casts a shadow, three layers are made, so its index remains valid as a layer number.
    need = std::max<std::int64_t>(need, std::int64_t(l.ShadowMapIndex) + 1);
  }
  const bool any = layers > 0 || cubes > 0;
  // Runs cheaply when nothing changed: the framebuffer counts tell how many layers exist now. If
  // they differ, everything is released and built anew, since texture storage does not grow in
  // place.
  if (any == (ShadowMapMultisampleFramebuffer != 0) && std::size_t(layers) == NormalShadowMapFramebuffers.size() &&
      std::size_t(6 * cubes) == CubeMapShadowMapFramebuffers.size())
    return;
  ReleaseShadowTargets();
  if (!any) return;

  // Made mid-frame: the bindings this touches are put back afterwards.
  GLint activeTexture = 0, framebuffer = 0, bound2D = 0, boundArray = 0, boundCubeArray = 0, boundMultisample = 0;
  // The active unit is read before switching to unit 0, because the texture bindings that follow
  // are those of the active unit.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound2D);
  glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &boundArray);
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, &boundCubeArray);
  glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &boundMultisample);

  const GLsizei s = GLsizei(ShadowMapSize);
  glGenFramebuffers(1, &ShadowMapMultisampleFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, ShadowMapMultisampleFramebuffer);
  glGenTextures(1, &ShadowMapMultisampleTexture);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, ShadowMapMultisampleTexture);
  glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, ShadowMapSampleCount, GL_R32F, s, s, GL_TRUE);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                         ShadowMapMultisampleTexture, 0);
  glGenTextures(1, &ShadowMapMultisampleDepthTexture);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, ShadowMapMultisampleDepthTexture);
  // Same size, sample count and fixed sample locations as the color texture; a framebuffer that
  // mixes them is incomplete.
  glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, ShadowMapSampleCount, GL_DEPTH_COMPONENT32F, s, s, GL_TRUE);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE,
                         ShadowMapMultisampleDepthTexture, 0);
  glCheckFramebufferStatus(GL_FRAMEBUFFER);
  for (int k = 0; k < 2; ++k) {
    glGenTextures(1, &ShadowMapBlurTextures[std::size_t(k)]);
    glBindTexture(GL_TEXTURE_2D, ShadowMapBlurTextures[std::size_t(k)]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, s, s, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    SetTargetTextureParameters(GL_TEXTURE_2D);
    glGenFramebuffers(1, &ShadowMapBlurFramebuffers[std::size_t(k)]);
    glBindFramebuffer(GL_FRAMEBUFFER, ShadowMapBlurFramebuffers[std::size_t(k)]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ShadowMapBlurTextures[std::size_t(k)], 0);
  }
  // One array texture with a framebuffer per layer (a cube face counts as a
  // layer of the cube-map array).
  auto makeArray = [s](GLenum target, std::int64_t count, std::uint32_t& texture, std::vector<std::uint32_t>& framebuffers) {
    // With no layers the texture name stays 0 and the list empty, which is the state the
    // comparison at the top expects.
    if (count == 0) return;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    glTexImage3D(target, 0, GL_RGBA16, s, s, GLsizei(count), 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    SetTargetTextureParameters(target);
    framebuffers.assign(std::size_t(count), 0);
    glGenFramebuffers(GLsizei(count), framebuffers.data());
    for (std::size_t i = 0; i < framebuffers.size(); ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, GLint(i));
    }
  };
  // Layer i is face i % 6 of cube i / 6, so layer 8 is face 2 of cube 1.
  makeArray(GL_TEXTURE_CUBE_MAP_ARRAY, 6 * cubes, CubeMapShadowMapArrayTexture, CubeMapShadowMapFramebuffers);
  makeArray(GL_TEXTURE_2D_ARRAY, layers, NormalShadowMapArrayTexture, NormalShadowMapFramebuffers);

  // Restored while unit 0 is still active, because that is where the old bindings were read. Only
  // then does the former unit become active again.
  glBindTexture(GL_TEXTURE_2D, GLuint(bound2D));
  glBindTexture(GL_TEXTURE_2D_ARRAY, GLuint(boundArray));
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, GLuint(boundCubeArray));
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, GLuint(boundMultisample));
  glActiveTexture(GLenum(activeTexture));
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
}

// Can be called when nothing exists: zero names are skipped and the lists are tested. Clearing the
// lists matters, as EnsureShadowTargets takes their sizes for the layers that exist.
void TGLTFOpenGL::ReleaseShadowTargets() {
  DeleteFramebuffer(ShadowMapMultisampleFramebuffer);
  DeleteTexture(ShadowMapMultisampleTexture);
  DeleteTexture(ShadowMapMultisampleDepthTexture);
  if (!CubeMapShadowMapFramebuffers.empty())
    glDeleteFramebuffers(GLsizei(CubeMapShadowMapFramebuffers.size()), CubeMapShadowMapFramebuffers.data());
  CubeMapShadowMapFramebuffers.clear();
  DeleteTexture(CubeMapShadowMapArrayTexture);
  for (int k = 0; k < 2; ++k) {
    DeleteFramebuffer(ShadowMapBlurFramebuffers[std::size_t(k)]);
    DeleteTexture(ShadowMapBlurTextures[std::size_t(k)]);
  }
  if (!NormalShadowMapFramebuffers.empty())
    glDeleteFramebuffers(GLsizei(NormalShadowMapFramebuffers.size()), NormalShadowMapFramebuffers.data());
  NormalShadowMapFramebuffers.clear();
  DeleteTexture(NormalShadowMapArrayTexture);
}

// Needs the context that made the objects to be current. It also runs after a half-finished
// upload, so it must cope with names that are still 0.
void TGLTFOpenGL::Unload() {
  if (!Uploaded) return;
  Uploaded = false;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  if (VertexArrayHandle != 0) glDeleteVertexArrays(1, &VertexArrayHandle);
  VertexArrayHandle = 0;
  DeleteBuffer(VertexBufferObjectHandle);
  DeleteBuffer(IndexBufferObjectHandle);
  if (EmptyVertexArrayHandle != 0) glDeleteVertexArrays(1, &EmptyVertexArrayHandle);
  EmptyVertexArrayHandle = 0;
  // Only the texture's own Handle is deleted. An OverrideHandle belongs to whoever set it.
  for (TTexture& t : Textures) DeleteTexture(t.Handle);
  for (auto& b : SkinShaderStorageBufferObjects) DeleteBuffer(b.ShaderStorageBufferObjectHandle);
  for (auto& b : MorphTargetVertexShaderStorageBufferObjects) DeleteBuffer(b.ShaderStorageBufferObjectHandle);
  for (auto& b : NodeMeshPrimitiveShaderStorageBufferObjects) DeleteBuffer(b.ShaderStorageBufferObjectHandle);
  DeleteBuffer(FrameGlobalsUniformBufferObjectHandle);
  for (auto& b : MaterialUniformBufferObjects) DeleteBuffer(b.UniformBufferObjectHandle);
  // The material list is rebuilt by the next upload. The skin entries stay, since Upload only
  // gives them new buffers and does not recreate them.
  MaterialUniformBufferObjects.clear();
  DeleteBuffer(LightShaderStorageBufferObjectHandle);
  LightShaderStorageBufferObjectData.clear();
  LightShaderStorageBufferObjectSize = 0;
  ReleaseShadowTargets();
}

void TGLTFOpenGL::ClearTextureOverrides() {
  for (TTexture& t : Textures) t.OverrideHandle = 0;
}

// Matches the texture's own name or the name of its image and stops at the first hit, so other
// textures sharing that image are not changed. An unknown name does nothing. Call it after Upload,
// which resets the overrides to 0.
void TGLTFOpenGL::SetTextureOverride(const std::string& aName, std::uint32_t aHandle) {
  for (TTexture& t : Textures) {
    const bool imageMatches =
        t.Image >= 0 && t.Image < std::int64_t(Images.size()) && Images[std::size_t(t.Image)].Name == aName;
    if (t.Name == aName || imageMatches) {
      t.OverrideHandle = aHandle;
      return;
    }
  }
}

}  // namespace gd
