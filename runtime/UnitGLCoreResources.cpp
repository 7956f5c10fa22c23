// GPU objects of the project's FBOs and SSBOs, kept in step with their
// settings, and the texture-format helpers the track walk binds with.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "project/ResampleImageRGBA.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

// Storage of one FBO may not exceed this many bytes (all textures and
// levels together): sizes come from project files.
constexpr std::uint64_t kMaxFBOBytes = std::uint64_t{1} << 31;

// Maps a format number from the project onto a row that exists in the format table, so the result
// can index TTextureFormats directly. A value below 0 becomes row 0 and one past the end becomes
// the last row.
std::int32_t ClampFormat(std::int32_t format) {
  return std::clamp<std::int32_t>(format, 0, static_cast<std::int32_t>(kTextureFormatCount) - 1);
}

// Both flags must be set. In this mode CreateFBOGLObjects allocates every mip level itself and
// gives each its own framebuffer; with FBOFlagMipMap alone, glGenerateMipmap builds the chain.
bool LevelWise(std::uint32_t flags) {
  return (flags & FBOFlagMipMap) != 0 && (flags & FBOFlagMipMapLevelWiseFill) != 0;
}

// The value starts at 0 because a failed query leaves it untouched; a limit of 0 then makes the
// size checks refuse the FBO.
GLint MaxInteger(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

}  // namespace

std::uint32_t FBOWrapMode(std::int32_t index) {
  // GL_CLAMP exists only in compatibility profiles; its nearest core
  // equivalent is GL_CLAMP_TO_EDGE.
  switch (index) {
    case 1: return GL_CLAMP_TO_BORDER;
    case 3: return GL_MIRRORED_REPEAT;
    case 4: return GL_REPEAT;
    // Index 2 lands here too, together with 0 and all values outside the table.
    default: return GL_CLAMP_TO_EDGE;
  }
}

std::uint32_t FBOFilterMode(std::int32_t index) {
  // The array order is the meaning of the stored index, so entries cannot be reordered without
  // changing existing projects. Entries 2 to 5 sample between or from mip levels.
  static constexpr GLenum kFilters[6] = {GL_NEAREST,
                                         GL_LINEAR,
                                         GL_NEAREST_MIPMAP_NEAREST,
                                         GL_LINEAR_MIPMAP_NEAREST,
                                         GL_NEAREST_MIPMAP_LINEAR,
                                         GL_LINEAR_MIPMAP_LINEAR};
  return index >= 0 && index < 6 ? kFilters[index] : GL_NEAREST;
}

// Array and cube flags win over depth: an array FBO with depth 4 is a 2D array of four layers, not
// a 3D texture. The depth is read from Applied, so the answer holds only once CreateFBOGLObjects
// has recorded the settings.
std::uint32_t FBOTextureTarget(const TFBO& fbo) {
  const bool cube = (fbo.Flags & FBOFlagCubeMap) != 0;
  const bool array = (fbo.Flags & FBOFlagArrayTexture) != 0;
  if (cube && array) return GL_TEXTURE_CUBE_MAP_ARRAY;
  if (array) return GL_TEXTURE_2D_ARRAY;
  if (cube) return GL_TEXTURE_CUBE_MAP;
  if (fbo.Applied.Depth > 0) return GL_TEXTURE_3D;
  return GL_TEXTURE_2D;
}

// The index runs over the colour targets first. With 3 targets and a depth texture, Attachments is
// 4, k = 0 to 2 give the colour textures and k = 3 the depth texture. A refused or freed FBO has
// Attachments 0, so every k gives 0.
std::uint32_t FBOTexture(const TFBO& fbo, std::int32_t k) {
  if (k < 0 || k >= fbo.Applied.Attachments) return 0;
  if (k < fbo.Applied.Targets && k < static_cast<std::int32_t>(kFBOMaxTargets)) {
    return fbo.TargetTextureHandles[static_cast<std::size_t>(k)];
  }
  return fbo.DepthTextureHandle;
}

// A negative entry means that the target uses the FBO's own format, as does a k outside the target
// table. With Format 5 and target formats -1 and 2, target 0 resolves to row 5 and target 1 to row
// 2, provided the table has those rows.
std::int32_t FBOResolvedFormat(const TFBO& fbo, std::int32_t k) {
  if (k < 0 || k >= static_cast<std::int32_t>(kFBOMaxTargets)) return ClampFormat(fbo.Applied.Format);
  const std::int32_t raw = fbo.Applied.Formats[static_cast<std::size_t>(k)];
  return raw < 0 ? ClampFormat(fbo.Applied.Format) : ClampFormat(raw);
}

// Counts how often m can be halved before it reaches 1: 1024 gives 10, 1000 gives 9. For 1 and
// below the loop does not run.
std::int32_t FloorLog2(std::int64_t m) {
  std::int32_t r = 0;
  while (m > 1) {
    m >>= 1;
    ++r;
  }
  return r;
}

// Works out the bytes of one pixel from format and type, pads a row to the alignment, then
// multiplies by rows and layers. The format is checked before the type and both before the sizes,
// so an unknown pair gives UINT64_MAX even for an empty picture.
std::uint64_t PixelTransferBytes(std::uint32_t format, std::uint32_t type, std::int64_t width,
                                 std::int64_t height, std::int64_t layers, std::int32_t alignment) {
  // OpenGL 4.6 §8.4.4: tables 8.3 (components of a format), 8.2 and 8.5
  // (sizes of plain and packed types).
  std::uint64_t components = 0;
  // The count only matters for the plain types below, where each component is stored separately;
  // packed types set the pixel size without it.
  switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_RED_INTEGER: case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER: case GL_DEPTH_COMPONENT: case GL_STENCIL_INDEX:
      components = 1;
      break;
    case GL_RG: case GL_RG_INTEGER: case GL_DEPTH_STENCIL:
      components = 2;
      break;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: case GL_BGR_INTEGER:
      components = 3;
      break;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER: case GL_BGRA_INTEGER:
      components = 4;
      break;
    default:
      return UINT64_MAX;
  }
  std::uint64_t pixelBytes = 0;
  switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: pixelBytes = components; break;
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT: pixelBytes = 2 * components; break;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT: pixelBytes = 4 * components; break;
    // Packed types hold a whole pixel.
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV: pixelBytes = 1; break;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      pixelBytes = 2;
      break;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: case GL_UNSIGNED_INT_24_8: case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
      pixelBytes = 4;
      break;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: pixelBytes = 8; break;
    default: return UINT64_MAX;
  }
  // Negative sizes must leave here, since the casts to unsigned below would turn them into huge
  // numbers.
  if (width <= 0 || height <= 0 || layers <= 0) return 0;
  const std::uint64_t align = alignment > 0 ? static_cast<std::uint64_t>(alignment) : 1;
  // Rounds the row up to a multiple of the alignment. Five pixels of GL_RGB bytes take 15 bytes;
  // with alignment 4 that is (15 + 3) / 4 * 4 = 16. The last row is counted with its padding as
  // well.
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * pixelBytes + align - 1) / align * align;
  // Sizes here are bounded by the context's texture limits; the product
  // cannot overflow 64 bits.
  return row * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(layers);
}

// Derives the image format from the component sizes and type of level 0, so that level must be
// allocated before the call. It leaves nothing bound to the target on the active texture unit.
void TGLCore::RememberImageFormat(std::uint32_t texture, std::uint32_t target) {
  // The storage the driver chose, read back: unsized internal formats of
  // the format table leave the choice to the driver.
  GLenum query = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
  // The starting values stand for a texture without components, which ends up with format 0 if the
  // queries write nothing.
  GLint red = 0, green = 0, blue = 0, alpha = 0, type = GL_NONE, depth = 0;
  glBindTexture(target, texture);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_RED_SIZE, &red);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_GREEN_SIZE, &green);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_BLUE_SIZE, &blue);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_RED_TYPE, &type);
  glGetTexLevelParameteriv(query, 0, GL_TEXTURE_DEPTH_SIZE, &depth);
  glBindTexture(target, 0);
  GLenum format = 0;
  const int components = (red > 0) + (green > 0) + (blue > 0) + (alpha > 0);
  // Chooses by the width of red and the number of components: a float texture with 16-bit red and
  // two components gives GL_RG16F. Widths other than 8, 16 and 32 and three-component storage give
  // 0, because image units have no such general formats.
  auto pick = [&](GLenum r8, GLenum r16, GLenum r32, GLenum rg8, GLenum rg16, GLenum rg32, GLenum rgba8,
                  GLenum rgba16, GLenum rgba32) -> GLenum {
    const GLenum one[3] = {r8, r16, r32}, two[3] = {rg8, rg16, rg32}, four[3] = {rgba8, rgba16, rgba32};
    const int size = red == 8 ? 0 : red == 16 ? 1 : red == 32 ? 2 : -1;
    if (size < 0) return 0;
    if (components == 1) return one[size];
    if (components == 2) return two[size];
    if (components == 4) return four[size];
    return 0;
  };
  if (depth > 0) {
    format = 0;  // depth storage cannot be bound as an image
  } else if (components == 3 && red == 11 && blue == 10 && type == GL_FLOAT) {
    // Tested before the general cases, since pick returns 0 for three components.
    format = GL_R11F_G11F_B10F;
  } else if (components == 4 && red == 10 && alpha == 2) {
    // Red has 10 bits here, a width that pick does not know, so this case also has to come before
    // the general ones. The type separates the integer format from the normalized one.
    format = type == GL_UNSIGNED_INT ? GL_RGB10_A2UI : GL_RGB10_A2;
  } else if (type == GL_UNSIGNED_NORMALIZED) {
    // The zeros mark combinations without an image format: normalized formats stop at 16 bits per
    // component, and the float row further down starts at 16.
    format = pick(GL_R8, GL_R16, 0, GL_RG8, GL_RG16, 0, GL_RGBA8, GL_RGBA16, 0);
  } else if (type == GL_SIGNED_NORMALIZED) {
    format = pick(GL_R8_SNORM, GL_R16_SNORM, 0, GL_RG8_SNORM, GL_RG16_SNORM, 0, GL_RGBA8_SNORM,
                  GL_RGBA16_SNORM, 0);
  } else if (type == GL_FLOAT) {
    format = pick(0, GL_R16F, GL_R32F, 0, GL_RG16F, GL_RG32F, 0, GL_RGBA16F, GL_RGBA32F);
  } else if (type == GL_UNSIGNED_INT) {
    format = pick(GL_R8UI, GL_R16UI, GL_R32UI, GL_RG8UI, GL_RG16UI, GL_RG32UI, GL_RGBA8UI, GL_RGBA16UI,
                  GL_RGBA32UI);
  } else if (type == GL_INT) {
    format = pick(GL_R8I, GL_R16I, GL_R32I, GL_RG8I, GL_RG16I, GL_RG32I, GL_RGBA8I, GL_RGBA16I, GL_RGBA32I);
  }
  // A result of 0 is stored too. Assignment replaces whatever an earlier texture with the same GL
  // name left behind.
  imageFormats_[texture] = format;
}

// Returns 0 both for a texture that was never recorded and for one whose storage has no image
// format; callers cannot tell the two apart.
std::uint32_t TGLCore::ImageFormatOf(std::uint32_t texture) const {
  const auto it = imageFormats_.find(texture);
  return it == imageFormats_.end() ? 0 : it->second;
}

// Brings GPU objects in step with the project in a fixed order: viewport, FBOs, SSBOs, glTF slots.
// The viewport comes first because FBOs without a size of their own use the output size. The glTF
// slots come after the FBOs because their texture overrides hold FBO texture names, which have to
// be the new ones by then.
void TGLCore::UpdateResources() {
  UpdateViewport();
  bool fboRecreated = false;
  // FBOs.
  for (TFBO& fbo : Project.FBOs) {
    // The arithmetic runs in 64 bits so that adding the rounding term cannot overflow. A negative
    // depth counts as 0, meaning no depth.
    std::int64_t w = fbo.Width, h = fbo.Height, d = std::max(fbo.Depth, 0);
    // One zero side is enough to make both sides follow the base size; the other stored side is
    // then ignored. An output of 1920 x 1080 with divisor 2 gives 960 x 540, and neither side
    // falls below 16.
    if (w == 0 || h == 0) {
      std::int64_t divisor = fbo.DivFactor != 0 ? fbo.DivFactor : Project.FBODivFactor;
      divisor = std::max<std::int64_t>(divisor, 1);
      std::int64_t bw = OutputWidth, bh = OutputHeight;
      // The project's base size replaces the output size only when both of its sides are set, so
      // the two sources are never mixed.
      if (Project.FBOBaseWidth >= 1 && Project.FBOBaseHeight >= 1) {
        bw = Project.FBOBaseWidth;
        bh = Project.FBOBaseHeight;
      }
      w = std::max<std::int64_t>(bw / divisor, 16);
      h = std::max<std::int64_t>(bh / divisor, 16);
    } else if (fbo.Resize) {
      // A resizable FBO with its own size is divided with rounding. For divisor 4 the term is (4 +
      // 1) / 2 = 2, so 102 becomes 104 / 4 = 26 and 101 becomes 103 / 4 = 25. A divisor of 0 or
      // less leaves the stored size alone.
      const std::int64_t divisor = fbo.DivFactor != 0 ? fbo.DivFactor : Project.FBODivFactor;
      if (divisor > 0) {
        w = std::max<std::int64_t>((w + (divisor + 1) / 2) / divisor, 1);
        h = std::max<std::int64_t>((h + (divisor + 1) / 2) / divisor, 1);
      }
    }
    // Negative sizes from a file stay negative here and are refused by
    // CreateFBOGLObjects.
    const std::int32_t W = static_cast<std::int32_t>(std::clamp<std::int64_t>(w, INT32_MIN, INT32_MAX));
    const std::int32_t H = static_cast<std::int32_t>(std::clamp<std::int64_t>(h, INT32_MIN, INT32_MAX));
    const std::int32_t D = static_cast<std::int32_t>(d);
    const std::int32_t format = ClampFormat(fbo.Format);
    const std::int32_t targets = std::clamp(fbo.Targets, 1, 8);
    const TFBOAppliedSettings& a = fbo.Applied;
    // Compares the sizes just derived with those last applied, so a new output size or divisor
    // rebuilds the FBO without anyone setting GPUChanged. Flags and Data are not compared here:
    // code that changes them has to set GPUChanged for the change to reach the GPU.
    if (fbo.GPUCreated &&
        (fbo.GPUChanged || a.Width != W || a.Height != H || a.Depth != D || a.Targets != targets ||
         a.Format != format || a.Formats != fbo.TargetFormats ||
         a.SWrapMode != static_cast<std::int32_t>(fbo.SWrapMode) ||
         a.TWrapMode != static_cast<std::int32_t>(fbo.TWrapMode) ||
         a.RWrapMode != static_cast<std::int32_t>(fbo.RWrapMode) ||
         a.MinFilterMode != static_cast<std::int32_t>(fbo.MinFilterMode) ||
         a.MagFilterMode != static_cast<std::int32_t>(fbo.MagFilterMode))) {
      FreeFBOGLObjects(fbo);
      fbo.GPUCreated = 0;
    }
    if (!fbo.GPUCreated) {
      CreateFBOGLObjects(fbo, W, H, D, targets, format);
      // An FBO that was refused counts as created as well. Its refused settings are stored in
      // Applied, so the comparison above finds no difference on the next pass and the same error
      // is not logged again.
      fbo.GPUCreated = kLongTrue;
      fbo.GPUChanged = 0;
      Project.ShaderUpdatePending = true;
      // Tells the glTF slots below that texture names may have changed.
      fboRecreated = true;
    }
  }
  // The handles live in the removed elements, so their GL objects must be deleted before the list
  // is cleared.
  for (TFBO& fbo : Project.RemovedFBOs) {
    if (fbo.GPUCreated) {
      FreeFBOGLObjects(fbo);
      fbo.GPUCreated = 0;
    }
  }
  Project.RemovedFBOs.clear();
  // SSBOs.
  for (TSSBO& ssbo : Project.SSBOs) {
    // Has to stay the same formula as in CreateSSBOBuffer. If the two differed, AllocatedSize
    // would never match and the buffer would be rebuilt on every call.
    const std::int32_t wanted = ssbo.FillWithMusicPatternData ? static_cast<std::int32_t>(kMusicPatternDataSize)
                                                              : std::max(ssbo.Size, 4);
    if (ssbo.GPUCreated && (ssbo.GPUChanged || ssbo.AllocatedSize != wanted)) {
      FreeSSBOBuffer(ssbo);
      ssbo.GPUCreated = 0;
    }
    if (!ssbo.GPUCreated) {
      CreateSSBOBuffer(ssbo);
      ssbo.GPUCreated = kLongTrue;
      // New storage has undefined contents, so creation always requests the fill below.
      ssbo.GPUChanged = kLongTrue;
    }
    if (ssbo.GPUChanged) {
      ssbo.GPUChanged = 0;
      // A buffer refused for its size has handle 0 and is skipped, although its AllocatedSize is
      // set.
      if (ssbo.BufferHandle != 0 && ssbo.AllocatedSize > 0) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(ssbo.BufferHandle));
        if (void* mapped = glMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_WRITE_ONLY)) {
          auto* bytes = static_cast<std::uint8_t*>(mapped);
          const std::size_t size = static_cast<std::size_t>(ssbo.AllocatedSize);
          // Clearing comes first so that short data leaves zeros behind it: 10 bytes in a 16-byte
          // buffer leave the last 6 at zero. Data longer than the buffer is cut by the min in the
          // copies.
          std::memset(bytes, 0, size);
          if (ssbo.FillWithMusicPatternData) {
            std::memcpy(bytes, Project.MusicPatternData.data(), std::min(size, kMusicPatternDataSize));
          } else if (!ssbo.Data.empty()) {
            std::memcpy(bytes, ssbo.Data.data(), std::min(size, ssbo.Data.size()));
          }
          // The buffer must be unmapped before shaders or other GL commands use it.
          glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
        }
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
      }
      Project.ShaderUpdatePending = true;
    }
  }
  for (TSSBO& ssbo : Project.RemovedSSBOs) {
    if (ssbo.GPUCreated) {
      FreeSSBOBuffer(ssbo);
      ssbo.GPUCreated = 0;
    }
  }
  Project.RemovedSSBOs.clear();
  for (std::size_t i = 0; i < Project.GLTFScenes.size(); ++i) {
    TGLTFScene& slot = Project.GLTFScenes[i];
    // The old document and instances are released before new ones are made. Freeing also makes
    // other slots that draw with this document forget it; they get a new instance through
    // EnsureGLTFSceneInstance when next used.
    if (slot.GPUCreated && slot.GPUChanged) {
      FreeGLTFSceneGLObject(slot);
      slot.GPUCreated = 0;
    }
    if (!slot.GPUCreated) {
      CreateGLTFSceneGLObject(slot, i);
      slot.GPUCreated = kLongTrue;
      // A newly loaded document has no overrides yet, so the block below must run for it even when
      // no FBO changed.
      slot.ReassignFBOsPending = kLongTrue;
      slot.GPUChanged = 0;
    }
    if (slot.ReassignFBOsPending || fboRecreated) {
      slot.ReassignFBOsPending = 0;
      // A slot that draws with its parent's document has none of its own and needs no work here;
      // the overrides are set on the parent's document.
      if (slot.GPUCreated && slot.GLTFObject != nullptr) {
        TGLTFOpenGL& document = *slot.GLTFObject;
        document.ClearTextureOverrides();
        // A glTF texture (or its image) named "extfbo" + ID samples the
        // FBO's first texture; "extfbo" + ID + "_" + k its texture k.
        // The renderer binds material textures as GL_TEXTURE_2D: FBOs of
        // another kind would fail to bind and are not offered.
        for (const TFBO& fbo : Project.FBOs) {
          if (!fbo.GPUCreated || FBOTextureTarget(fbo) != GL_TEXTURE_2D) continue;
          // For an FBO with ID 7, two colour targets and a depth texture, the names are extfbo7
          // and extfbo7_0 for the first target, extfbo7_1 for the second and extfbo7_2 for the
          // depth texture.
          const std::string name = "extfbo" + std::to_string(fbo.ID);
          document.SetTextureOverride(name, FBOTexture(fbo, 0));
          for (std::int32_t k = 0; k < fbo.Applied.Attachments; ++k) {
            document.SetTextureOverride(name + "_" + std::to_string(k), FBOTexture(fbo, k));
          }
        }
      }
    }
  }
  for (TGLTFScene& slot : Project.RemovedGLTFScenes) {
    if (slot.GPUCreated) {
      FreeGLTFSceneGLObject(slot);
      slot.GPUCreated = 0;
    }
  }
  Project.RemovedGLTFScenes.clear();
}

void TGLCore::CreateSSBOBuffer(TSSBO& ssbo) {
  // Recorded before the size check, so a refused SSBO still matches the wanted size in
  // UpdateResources and is not tried again until its settings change.
  ssbo.AllocatedSize = ssbo.FillWithMusicPatternData ? static_cast<std::int32_t>(kMusicPatternDataSize)
                                                     : std::max(ssbo.Size, 4);
  ssbo.BufferHandle = 0;
  // The size comes from the project: a block larger than the context can
  // address is an error for this SSBO, not an allocation.
  GLint64 maxSize = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &maxSize);
  if (ssbo.AllocatedSize > maxSize) {
    AppendResourceLog("SSBO (SSBO ID " + std::to_string(ssbo.ID) + ")",
                    "Size " + std::to_string(ssbo.Size) + " exceeds the largest storage block of " +
                        std::to_string(maxSize) + " bytes");
    // The handle stays 0, which users of the SSBO must test for; GLTFExternalDataSSBO, for one,
    // falls back to DefaultSSBO.
    return;
  }
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  ssbo.BufferHandle = static_cast<std::int32_t>(buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // Only reserves storage. The contents are undefined until UpdateResources zeroes and fills them.
  glBufferData(GL_SHADER_STORAGE_BUFFER, ssbo.AllocatedSize, nullptr, GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void TGLCore::FreeSSBOBuffer(TSSBO& ssbo) {
  if (ssbo.BufferHandle != 0) {
    const GLuint buffer = static_cast<GLuint>(ssbo.BufferHandle);
    glDeleteBuffers(1, &buffer);
  }
  // Resetting the handle keeps a second call from deleting a buffer name that GL may have handed
  // out again.
  ssbo.BufferHandle = 0;
}

// Records the settings, checks the sizes, then makes colour textures, the optional depth storage
// and one framebuffer per level. Earlier objects must have been released with FreeFBOGLObjects,
// because the handles are overwritten with 0 without deleting anything. Binds and unbinds texture
// unit 0 and ends with framebuffer 0 bound.
void TGLCore::CreateFBOGLObjects(TFBO& fbo, std::int32_t W, std::int32_t H, std::int32_t D,
                                 std::int32_t targets, std::int32_t format) {
  const std::uint32_t flags = fbo.Flags;
  const bool cube = (flags & FBOFlagCubeMap) != 0;
  const bool array = (flags & FBOFlagArrayTexture) != 0;
  TFBOAppliedSettings& a = fbo.Applied;
  a.Width = W;
  a.Height = H;
  a.Depth = D;
  a.Targets = targets;
  a.Format = format;
  a.Formats = fbo.TargetFormats;
  a.SWrapMode = static_cast<std::int32_t>(fbo.SWrapMode);
  a.TWrapMode = static_cast<std::int32_t>(fbo.TWrapMode);
  a.RWrapMode = static_cast<std::int32_t>(fbo.RWrapMode);
  a.MinFilterMode = static_cast<std::int32_t>(fbo.MinFilterMode);
  a.MagFilterMode = static_cast<std::int32_t>(fbo.MagFilterMode);
  // Stays 0 until the checks have passed, so FBOTexture answers 0 for a refused FBO.
  a.Attachments = 0;
  a.Levels = 0;
  fbo.FramebufferHandles.fill(0);
  fbo.TargetTextureHandles.fill(0);
  fbo.DepthBufferHandle = 0;
  fbo.DepthTextureHandle = 0;

  // Sizes come from the project file: refuse what the context cannot hold
  // before any allocation.
  const std::int64_t layers = cube ? (array ? 6 * std::int64_t{std::max(D, 1)} : 6) : std::max(D, 1);
  // The limit depends on the kind of texture: cube maps and 3D textures have limits of their own,
  // while arrays follow the 2D limit for width and height.
  const GLint maxSize = cube ? MaxInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE)
                        : (D > 0 && !array) ? MaxInteger(GL_MAX_3D_TEXTURE_SIZE)
                                            : MaxInteger(GL_MAX_TEXTURE_SIZE);
  std::uint64_t bytes = 0;
  // Adds up level 0 of all colour targets, with bits rounded up to whole bytes: 1920 x 1080 at 32
  // bits is 8294400 bytes per target. Negative sides count as 0 instead of turning into huge
  // unsigned values.
  for (std::int32_t k = 0; k < targets; ++k) {
    bytes += static_cast<std::uint64_t>(W > 0 ? W : 0) * static_cast<std::uint64_t>(H > 0 ? H : 0) *
             static_cast<std::uint64_t>(layers) *
             static_cast<std::uint64_t>((TTextureFormats[static_cast<std::size_t>(FBOResolvedFormat(fbo, k))].BitsPerPixel + 7) / 8);
  }
  std::string problem;
  // The order matters: extreme sizes could wrap the byte sum, but the limit test catches them
  // before that sum is looked at. Cube faces must be square, and the layer count of a cube array
  // includes its six faces per cube.
  if (W < 1 || H < 1) {
    problem = "Size " + std::to_string(W) + " x " + std::to_string(H) + " is empty";
  } else if (W > maxSize || H > maxSize || (cube && W != H) ||
             (D > 0 && !array && D > MaxInteger(GL_MAX_3D_TEXTURE_SIZE)) ||
             (array && layers > MaxInteger(GL_MAX_ARRAY_TEXTURE_LAYERS))) {
    problem = "Size " + std::to_string(W) + " x " + std::to_string(H) + " x " + std::to_string(D) +
              " exceeds what the OpenGL context supports";
  } else if (bytes > kMaxFBOBytes) {
    problem = "Size " + std::to_string(W) + " x " + std::to_string(H) + " x " + std::to_string(D) +
              " needs more than 2 GiB";
  }
  if (!problem.empty()) {
    AppendResourceLog("FBO (FBO ID " + std::to_string(fbo.ID) + ")", problem);
    return;
  }

  const bool levelWise = LevelWise(flags);
  // The shortest side decides how many levels there are; depth takes part unless the FBO is an
  // array, whose layers do not shrink. 1024 x 256 gives FloorLog2(256) = 8, so levels 0 to 8,
  // unless the cap is lower. The cap exists because framebuffer handles are stored by level.
  if (levelWise) {
    std::int64_t m = std::min(W, H);
    if (D >= 1 && !array) m = std::min<std::int64_t>(m, D);
    a.Levels = std::min<std::int32_t>(FloorLog2(m), static_cast<std::int32_t>(kFBOMaxMipLevels) - 1);
  }
  a.Attachments = targets;

  const TTextureFormat& first = TTextureFormats[static_cast<std::size_t>(FBOResolvedFormat(fbo, 0))];
  // Picks the largest alignment that divides the pixel size, so rows are read without padding
  // whatever the width: 4-byte pixels give 4, 3-byte pixels give 1.
  GLint alignment = 1;
  if (!fbo.Data.empty()) {
    const std::int32_t pixelBytes = (first.BitsPerPixel + 7) / 8;
    for (GLint candidate : {8, 4, 2, 1}) {
      if (pixelBytes % candidate == 0) {
        alignment = candidate;
        break;
      }
    }
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);

  const GLenum target = FBOTextureTarget(fbo);
  auto setParameters = [&](GLenum kind) {
    glTexParameteri(kind, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(FBOFilterMode(a.MagFilterMode)));
    glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(FBOFilterMode(a.MinFilterMode)));
    // The repeat flag overrides the three wrap settings and selects mirrored repeat, not plain
    // repeat.
    const bool repeat = (flags & FBOFlagRepeat) != 0;
    glTexParameteri(kind, GL_TEXTURE_WRAP_S, static_cast<GLint>(repeat ? GL_MIRRORED_REPEAT : FBOWrapMode(a.SWrapMode)));
    glTexParameteri(kind, GL_TEXTURE_WRAP_T, static_cast<GLint>(repeat ? GL_MIRRORED_REPEAT : FBOWrapMode(a.TWrapMode)));
    if (kind != GL_TEXTURE_2D) {
      glTexParameteri(kind, GL_TEXTURE_WRAP_R, static_cast<GLint>(repeat ? GL_MIRRORED_REPEAT : FBOWrapMode(a.RWrapMode)));
    }
    if (levelWise) {
      // Limits sampling to the levels that are allocated. The chain can stop before 1 x 1, and
      // without this limit a mipmap filter would treat the texture as incomplete.
      glTexParameteri(kind, GL_TEXTURE_BASE_LEVEL, 0);
      glTexParameteri(kind, GL_TEXTURE_MAX_LEVEL, a.Levels);
    }
  };
  // Storage of one level of a texture of the given kind; data only where given.
  auto allocate = [&](GLenum kind, GLint level, GLenum internal, GLenum pixelFormat, GLenum type,
                      const std::uint8_t* data, std::size_t faceBytes) {
    // Each level halves the sides and stops at 1: 640 x 360 is 80 x 45 at level 3 and 1 x 1 at
    // level 9.
    const GLsizei w = std::max(1, W >> level), h = std::max(1, H >> level);
    switch (kind) {
      case GL_TEXTURE_3D:
        // A 3D texture also halves its depth per level, while the array cases below keep all their
        // layers.
        glTexImage3D(kind, level, static_cast<GLint>(internal), w, h, std::max(1, D >> level), 0, pixelFormat, type, data);
        break;
      case GL_TEXTURE_2D_ARRAY:
        glTexImage3D(kind, level, static_cast<GLint>(internal), w, h, std::max(1, D), 0, pixelFormat, type, data);
        break;
      case GL_TEXTURE_CUBE_MAP_ARRAY:
        // GL counts the layers of a cube array in faces, so depth 2 allocates 12. Picture data is
        // not passed for this kind; takesData below rules it out.
        glTexImage3D(kind, level, static_cast<GLint>(internal), w, h, 6 * std::max(1, D), 0, pixelFormat, type, nullptr);
        break;
      case GL_TEXTURE_CUBE_MAP:
        // The faces lie one after another in the data, so face 2 starts at 2 * faceBytes.
        for (GLenum face = 0; face < 6; ++face) {
          glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, static_cast<GLint>(internal), w, h, 0, pixelFormat,
                       type, data ? data + face * faceBytes : nullptr);
        }
        break;
      default:
        glTexImage2D(kind, level, static_cast<GLint>(internal), w, h, 0, pixelFormat, type, data);
        break;
    }
  };

  // Upload data: a picture stored at the FBO's own size is resampled to the
  // applied size; other data is taken as it is when large enough.
  std::vector<std::uint8_t> resampled;
  // Points at either the stored data or the resampled copy, which is why that vector is declared
  // out here and must live until the textures are filled.
  const std::vector<std::uint8_t>* upload = &fbo.Data;
  // The resampler handles four-byte pixels, so only format row 0 qualifies.
  if (fbo.Resize && !fbo.Data.empty() && FBOResolvedFormat(fbo, 0) == 0 && fbo.Width > 0 && fbo.Height > 0 &&
      (fbo.Width != W || fbo.Height != H)) {
    const std::int64_t sourceLayers = cube ? 6 : std::max<std::int64_t>(fbo.Depth, 1);
    const std::uint64_t layerBytes = static_cast<std::uint64_t>(fbo.Width) * static_cast<std::uint64_t>(fbo.Height) * 4;
    // Dividing the data size avoids a product that could overflow; layerBytes is not 0 because
    // both sides were checked above. With fewer layers than expected the resampler is not run,
    // since it would read past the end.
    if (fbo.Data.size() / layerBytes >= static_cast<std::uint64_t>(sourceLayers)) {
      const std::int64_t count = cube ? 6 : std::max<std::int64_t>(D, 1);
      const std::size_t outLayer = static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4;
      resampled.assign(outLayer * static_cast<std::size_t>(std::min(count, sourceLayers)), 0);
      for (std::int64_t l = 0; l < std::min(count, sourceLayers); ++l) {
        ResampleImageRGBA(fbo.Data.data() + static_cast<std::size_t>(l) * layerBytes, fbo.Width, fbo.Height,
                          resampled.data() + static_cast<std::size_t>(l) * outLayer, W, H);
      }
      upload = &resampled;
    }
  }
  // GL reads as many bytes as the pixel format and type say, which for some
  // rows ("R11G11B10F" uploaded as RGB floats, the float and 24-bit depth
  // rows) is more than the bits column; data shorter than that is refused.
  const std::uint64_t faceBytes = PixelTransferBytes(first.PixelFormat, first.PixelType, W, H, 1, alignment);
  // UINT64_MAX is passed on unmultiplied, since the product would wrap to a smaller number. As it
  // is, no data is ever long enough for an unknown format.
  const std::uint64_t needed =
      faceBytes == UINT64_MAX ? UINT64_MAX : faceBytes * static_cast<std::uint64_t>(layers);
  // Level-wise FBOs and cube arrays start without a picture, and their data is not reported as too
  // short either.
  const bool takesData = !levelWise && !upload->empty() && target != GL_TEXTURE_CUBE_MAP_ARRAY;
  const std::uint8_t* data = takesData && upload->size() >= needed ? upload->data() : nullptr;
  // Unlike the refusals above, this only drops the picture: the textures and framebuffers are
  // still made.
  if (takesData && data == nullptr) {
    AppendResourceLog("FBO (FBO ID " + std::to_string(fbo.ID) + ")",
                      "Picture data of " + std::to_string(upload->size()) + " bytes is shorter than the " +
                          std::to_string(needed) + " bytes that " + std::to_string(W) + " x " + std::to_string(H) +
                          " x " + std::to_string(layers) + " pixels of \"" + std::string(first.Name) +
                          "\" need; no picture is uploaded");
  }

  glActiveTexture(GL_TEXTURE0);
  for (std::int32_t k = 0; k < targets; ++k) {
    const TTextureFormat& row = TTextureFormats[static_cast<std::size_t>(FBOResolvedFormat(fbo, k))];
    GLuint texture = 0;
    glGenTextures(1, &texture);
    fbo.TargetTextureHandles[static_cast<std::size_t>(k)] = texture;
    glBindTexture(target, texture);
    setParameters(target);
    // Levels is 0 unless the FBO is filled level by level, so other FBOs allocate just level 0.
    // The picture goes into level 0 of the first target only.
    for (GLint level = 0; level <= a.Levels; ++level) {
      allocate(target, level, row.InternalFormat, row.PixelFormat, row.PixelType,
               (k == 0 && level == 0) ? data : nullptr, static_cast<std::size_t>(faceBytes));
    }
    // Runs after the upload, because it builds the smaller levels from level 0.
    if (!levelWise && (flags & FBOFlagMipMap) != 0) glGenerateMipmap(target);
    glBindTexture(target, 0);
    RememberImageFormat(texture, target);
  }
  if ((flags & FBOFlagDepthBuffer) != 0) {
    // Depth that no shader samples goes into a renderbuffer, which has no texture name and so does
    // not count in Attachments.
    if ((flags & FBOFlagDepthBufferTexture) == 0) {
      GLuint renderbuffer = 0;
      glGenRenderbuffers(1, &renderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, W, H);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      fbo.DepthBufferHandle = renderbuffer;
    } else {
      // There is no 3D depth texture: a depth FBO with depth > 0 gets a 2D one.
      const GLenum kind = cube && array ? GL_TEXTURE_CUBE_MAP_ARRAY
                          : cube        ? GL_TEXTURE_CUBE_MAP
                          : array       ? GL_TEXTURE_2D_ARRAY
                                        : GL_TEXTURE_2D;
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(kind, texture);
      setParameters(kind);
      // With comparison off, shaders read the stored depth value itself instead of the result of a
      // shadow test.
      glTexParameteri(kind, GL_TEXTURE_COMPARE_MODE, GL_NONE);
      glTexParameteri(kind, GL_TEXTURE_COMPARE_FUNC, GL_ALWAYS);
      for (GLint level = 0; level <= a.Levels; ++level) {
        allocate(kind, level, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr, 0);
      }
      glBindTexture(kind, 0);
      fbo.DepthTextureHandle = texture;
      // Makes the depth texture reachable through FBOTexture as the index after the last colour
      // target.
      a.Attachments = targets + 1;
      RememberImageFormat(texture, kind);
    }
  }
  // Layered textures are attached as a whole level, so that a shader can choose the layer or face
  // to draw into; a plain 2D texture is attached as a single image.
  const bool layered = D >= 1 || cube || array;
  // Framebuffer n draws into level n of the attached textures. Without level-wise filling there is
  // only framebuffer 0.
  for (GLint level = 0; level <= a.Levels; ++level) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    fbo.FramebufferHandles[static_cast<std::size_t>(level)] = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (fbo.DepthBufferHandle != 0) {
      // The same full-size renderbuffer serves each level; drawing is confined to the area that
      // all attachments share.
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fbo.DepthBufferHandle);
    } else if (fbo.DepthTextureHandle != 0) {
      if (!cube && !array) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, fbo.DepthTextureHandle, level);
      } else {
        glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, fbo.DepthTextureHandle, level);
      }
    }
    for (std::int32_t k = 0; k < targets; ++k) {
      const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
      const GLuint texture = fbo.TargetTextureHandles[static_cast<std::size_t>(k)];
      if (!layered) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, level);
      } else {
        glFramebufferTexture(GL_FRAMEBUFFER, attachment, texture, level);
      }
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Restores GL's default alignment, because this setting affects every later upload in the
  // context.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Deletes the GL objects and zeroes their handles, so calling it again deletes nothing. The
// applied sizes and formats stay as they were; only Attachments and Levels are reset, which makes
// FBOTexture return 0.
void TGLCore::FreeFBOGLObjects(TFBO& fbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (fbo.DepthBufferHandle != 0) glDeleteRenderbuffers(1, &fbo.DepthBufferHandle);
  fbo.DepthBufferHandle = 0;
  for (GLuint& framebuffer : fbo.FramebufferHandles) {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
  }
  for (GLuint& texture : fbo.TargetTextureHandles) {
    if (texture != 0) {
      // The entry has to go with the texture, since GL may give the same name to a later texture
      // with different storage.
      imageFormats_.erase(texture);
      glDeleteTextures(1, &texture);
    }
    texture = 0;
  }
  if (fbo.DepthTextureHandle != 0) {
    imageFormats_.erase(fbo.DepthTextureHandle);
    glDeleteTextures(1, &fbo.DepthTextureHandle);
  }
  fbo.DepthTextureHandle = 0;
  fbo.Applied.Attachments = 0;
  fbo.Applied.Levels = 0;
}

}  // namespace gd
