// Material baking: the core metallic-roughness model and the extensions
// KHR_materials_pbrSpecularGlossiness, KHR_materials_unlit,
// KHR_materials_sheen, KHR_materials_clearcoat and KHR_texture_transform,
// into one 2048-byte uniform block per material. Nothing here is an error:
// malformed extension members keep their defaults.
#include <cstring>

#include "assets/Nodrel.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

using TTextureReference = TGLTFOpenGL::TTextureReference;

// Null and wrongly typed items both come back as nullptr, which is how malformed members fall
// through to their defaults in the readers below.
const TNodrelItemObject* MaterialAsObject(const TNodrelItem* item) {
  return item && item->Kind() == TNodrelKind::Object ? static_cast<const TNodrelItemObject*>(item) : nullptr;
}
const TNodrelItemArray* MaterialAsArray(const TNodrelItem* item) {
  return item && item->Kind() == TNodrelKind::Array ? static_cast<const TNodrelItemArray*>(item) : nullptr;
}

// KHR_texture_transform of a texture reference's "extensions" item.
void ReadTransform(const TNodrelItem* extensions, TTextureReference& ref) {
  // The neutral transform is set first, so each early return leaves the reference with no offset,
  // no rotation and unit scale.
  ref.TransformActive = false;
  ref.Offset = {0, 0};
  ref.Rotation = 0;
  ref.Scale = {1, 1};
  const TNodrelItemObject* object = MaterialAsObject(extensions);
  const TNodrelItemObject* t = object ? MaterialAsObject(object->GetValue("KHR_texture_transform")) : nullptr;
  if (!t) return;
  ref.TransformActive = true;
  // A texCoord inside the transform overrides the one of the texture reference, which stays when
  // the member is absent. Callers must therefore set ref.TexCoord before calling.
  ref.TexCoord = NodrelGetInt64(t->GetValue("texCoord"), ref.TexCoord);
  // An offset that does not have exactly two entries is ignored as a whole; the scale below is
  // treated the same way.
  if (const TNodrelItemArray* offset = MaterialAsArray(t->GetValue("offset")); offset && offset->Count() == 2) {
    ref.Offset[0] = float(NodrelGetNumber(offset->GetItem(0), ref.Offset[0]));
    ref.Offset[1] = float(NodrelGetNumber(offset->GetItem(1), ref.Offset[1]));
  }
  ref.Rotation = float(NodrelGetNumber(t->GetValue("rotation"), 0.0));
  const TNodrelItem* scaleItem = t->GetValue("scale");
  if (!scaleItem) return;
  const TNodrelItemArray* scale = MaterialAsArray(scaleItem);
  if (!scale) return;
  if (scale->Count() == 2) {
    ref.Scale[0] = float(NodrelGetNumber(scale->GetItem(0), ref.Scale[0]));
    ref.Scale[1] = float(NodrelGetNumber(scale->GetItem(1), ref.Scale[1]));
  }
}

TTextureReference FromDocument(const TScenova::TMaterial::TTexture& t) {
  TTextureReference ref;
  ref.Index = t.Index;
  ref.TexCoord = t.TexCoord;
  ReadTransform(&t.Extensions, ref);
  return ref;
}

// An extension's texture slot: {"index", "texCoord", "extensions"}.
void ReadExtensionTexture(const TNodrelItem* item, TTextureReference& ref, bool keepCurrent) {
  // A missing slot leaves the reference exactly as it was, transform included.
  const TNodrelItemObject* object = MaterialAsObject(item);
  if (!object) return;
  // keepCurrent chooses the fallback for a slot object that lacks a member: either the present
  // value, or index -1 and coordinate set 0. Index -1 means no texture, and the slot lambda in
  // LoadMaterials skips it.
  ref.Index = NodrelGetInt64(object->GetValue("index"), keepCurrent ? ref.Index : -1);
  ref.TexCoord = NodrelGetInt64(object->GetValue("texCoord"), keepCurrent ? ref.TexCoord : 0);
  ReadTransform(object->GetValue("extensions"), ref);
}

bool ReadVector(const TNodrelItem* item, float* out, std::int64_t count) {
  const TNodrelItemArray* array = MaterialAsArray(item);
  // The length must match exactly, or nothing is written: a diffuseFactor of three numbers, read
  // with count 4, leaves all four defaults. In an array of the right length, an entry that is not
  // a number keeps only its own default. The caller provides room for count floats.
  if (!array || array->Count() != count) return false;
  for (std::int64_t i = 0; i < count; ++i) out[i] = float(NodrelGetNumber(array->GetItem(i), out[i]));
  return true;
}

TGLTFMatrix4x4 TransformMatrix(const TTextureReference& ref) {
  if (!ref.TransformActive) return GLTFMatrix4x4Identity();
  // KHR_texture_transform: T x R x S applied to (u, v); the rotation runs
  // clockwise in texture space.
  TGLTFMatrix4x4 m = GLTFMatrix4x4Translate({ref.Offset[0], ref.Offset[1], 0});
  m = GLTFMatrixProduct(m, GLTFMatrix4x4Scale({ref.Scale[0], ref.Scale[1], 1}));
  return GLTFMatrixProduct(m, GLTFMatrix4x4RotateZ(-ref.Rotation));
}

}  // namespace

void TGLTFOpenGL::LoadMaterials(const TScenova::TDocument& doc) {
  // Textures must be filled before this runs; with a count of 0 every slot would be treated as
  // empty.
  const std::int64_t textureCount = std::int64_t(Textures.size());
  for (const auto& m : doc.Materials) {
    TMaterial material;
    material.Name = m->Name;
    material.AlphaCutOff = m->AlphaCutOff;
    material.AlphaMode = std::uint8_t(m->AlphaMode);
    material.DoubleSided = m->DoubleSided;
    material.EmissiveFactor = m->EmissiveFactor;
    material.NormalTexture = FromDocument(m->NormalTexture);
    material.NormalTextureScale = m->NormalTexture.Scale;
    material.OcclusionTexture = FromDocument(m->OcclusionTexture);
    material.OcclusionTextureStrength = m->OcclusionTexture.Strength;
    material.EmissiveTexture = FromDocument(m->EmissiveTexture);
    auto& mr = material.PBRMetallicRoughness;
    mr.BaseColorFactor = m->PBRMetallicRoughness.BaseColorFactor;
    mr.BaseColorTexture = FromDocument(m->PBRMetallicRoughness.BaseColorTexture);
    mr.RoughnessFactor = m->PBRMetallicRoughness.RoughnessFactor;
    mr.MetallicFactor = m->PBRMetallicRoughness.MetallicFactor;
    mr.MetallicRoughnessTexture = FromDocument(m->PBRMetallicRoughness.MetallicRoughnessTexture);

    const TNodrelItemObject& ext = m->Extensions;
    // Unlit wins when a material carries both extensions, and the specular-glossiness members are
    // then not read. The object only has to be present; an empty one is enough.
    if (MaterialAsObject(ext.GetValue("KHR_materials_unlit"))) {
      material.ShadingModel = 2;
    } else if (const TNodrelItemObject* sg = MaterialAsObject(ext.GetValue("KHR_materials_pbrSpecularGlossiness"))) {
      material.ShadingModel = 1;
      auto& s = material.PBRSpecularGlossiness;
      // DiffuseFactor and SpecularFactor are passed with their defaults in place, so a rejected
      // vector leaves them unchanged.
      ReadVector(sg->GetValue("diffuseFactor"), s.DiffuseFactor.data(), 4);
      ReadExtensionTexture(sg->GetValue("diffuseTexture"), s.DiffuseTexture, true);
      s.GlossinessFactor = float(NodrelGetNumber(sg->GetValue("glossinessFactor"), 1.0));
      ReadVector(sg->GetValue("specularFactor"), s.SpecularFactor.data(), 3);
      ReadExtensionTexture(sg->GetValue("specularGlossinessTexture"), s.SpecularGlossinessTexture, true);
    } else {
      material.ShadingModel = 0;
    }
    // Sheen and clearcoat are read independently of the shading model, so either can be added to
    // any of the three.
    if (const TNodrelItemObject* s = MaterialAsObject(ext.GetValue("KHR_materials_sheen"))) {
      auto& sheen = material.PBRSheen;
      sheen.Active = true;
      // Two spellings are accepted: intensityFactor is preferred, then sheenFactor, then 1.
      sheen.IntensityFactor = float(
          NodrelGetNumber(s->GetValue("intensityFactor"), NodrelGetNumber(s->GetValue("sheenFactor"), 1.0)));
      // If both names are absent the pointer is null, and ReadVector leaves the default colour.
      const TNodrelItem* color = s->GetValue("colorFactor") ? s->GetValue("colorFactor") : s->GetValue("sheenColor");
      ReadVector(color, sheen.ColorFactor.data(), 3);
      ReadExtensionTexture(s->GetValue("colorIntensityTexture"), sheen.ColorIntensityTexture, false);
    }
    if (const TNodrelItemObject* c = MaterialAsObject(ext.GetValue("KHR_materials_clearcoat"))) {
      auto& cc = material.PBRClearCoat;
      cc.Active = true;
      // With neither spelling present the factor is 0, although the extension still counts as
      // active.
      cc.Factor = float(
          NodrelGetNumber(c->GetValue("intensityFactor"), NodrelGetNumber(c->GetValue("clearcoatFactor"), 0.0)));
      cc.RoughnessFactor = float(NodrelGetNumber(c->GetValue("clearcoatRoughnessFactor"), 0.0));
      ReadExtensionTexture(c->GetValue("clearcoatTexture"), cc.Texture, false);
      ReadExtensionTexture(c->GetValue("clearcoatRoughnessTexture"), cc.RoughnessTexture, false);
      ReadExtensionTexture(c->GetValue("clearcoatNormalTexture"), cc.NormalTexture, false);
    }

    // The block.
    TGLTFMaterialBlock& b = material.UniformBlockData;
    b = TGLTFMaterialBlock{};
    // Bits: 1 specular-glossiness, 2 unlit, 16 alpha mode 2, 32 double-sided, 64 sheen, 128
    // clearcoat. A double-sided specular-glossiness material with clearcoat gets 1 + 32 + 128 =
    // 161.
    std::uint32_t flags = 0;
    // The cut-off stays 0 unless the alpha mode is 1, whatever value the material gives.
    float cutOff = 0.0f;
    if (material.AlphaMode == 1) cutOff = material.AlphaCutOff;
    if (material.AlphaMode == 2) flags |= 16;
    if (material.DoubleSided) flags |= 32;
    // Words 2 and 3 hold one four-bit coordinate set per texture slot. All bits set means that
    // each slot starts as 15, the mark of a slot with no texture.
    b.AlphaCutOffFlagsTex0Tex1[2] = 0xFFFFFFFFu;
    b.AlphaCutOffFlagsTex0Tex1[3] = 0xFFFFFFFFu;
    for (auto& t : b.TextureTransforms) t = GLTFMatrix4x4Identity();
    // Fills slot k with its coordinate set and transform. An index outside the texture list leaves
    // the slot at 15 and its matrix at identity.
    auto slot = [&](int k, const TTextureReference& ref) {
      if (ref.Index < 0 || ref.Index >= textureCount) return;
      const std::uint32_t nibble = std::uint32_t(ref.TexCoord) & 15u;
      std::uint32_t& word = b.AlphaCutOffFlagsTex0Tex1[k < 8 ? 2 : 3];
      // Slots 0 to 7 share word 2 and slot 8 begins word 3. Slot 2 with coordinate set 1 shifts by
      // 8 and turns 0xFFFFFFFF into 0xFFFFF1FF. The old bits must be cleared first, because OR-ing
      // into 15 would change nothing.
      const int shift = 4 * (k % 8);
      word = (word & ~(15u << shift)) | (nibble << shift);
      b.TextureTransforms[std::size_t(k)] = TransformMatrix(ref);
    };
    if (material.ShadingModel == 0) {
      slot(0, mr.BaseColorTexture);
      slot(1, mr.MetallicRoughnessTexture);
      b.BaseColorFactor = mr.BaseColorFactor;
      b.MetallicRoughnessNormalScaleOcclusionStrengthFactor = {mr.MetallicFactor, mr.RoughnessFactor,
                                                               material.NormalTextureScale,
                                                               material.OcclusionTextureStrength};
    } else if (material.ShadingModel == 1) {
      const auto& s = material.PBRSpecularGlossiness;
      flags |= 1;
      slot(0, s.DiffuseTexture);
      slot(1, s.SpecularGlossinessTexture);
      b.BaseColorFactor = s.DiffuseFactor;
      // Glossiness takes the place that roughness has in the metallic model, and the metallic
      // place is fixed at 1. Flag 1 tells the two meanings apart.
      b.MetallicRoughnessNormalScaleOcclusionStrengthFactor = {1.0f, s.GlossinessFactor, material.NormalTextureScale,
                                                               material.OcclusionTextureStrength};
      b.SpecularFactor = {s.SpecularFactor[0], s.SpecularFactor[1], s.SpecularFactor[2], 0};
    } else {
      // Unlit uses only the base colour here; the metallic, roughness, normal scale and occlusion
      // strength vector keeps its initial value.
      flags |= 2;
      slot(0, mr.BaseColorTexture);
      b.BaseColorFactor = mr.BaseColorFactor;
    }
    // Slots 2 to 4 are the same for all three shading models, so this stands outside the branches.
    slot(2, material.NormalTexture);
    slot(3, material.OcclusionTexture);
    slot(4, material.EmissiveTexture);
    b.EmissiveFactor = {material.EmissiveFactor[0], material.EmissiveFactor[1], material.EmissiveFactor[2], 0};
    if (material.PBRSheen.Active) {
      const auto& s = material.PBRSheen;
      flags |= 64;
      b.SheenColorFactorSheenIntensityFactor = {s.ColorFactor[0], s.ColorFactor[1], s.ColorFactor[2],
                                                s.IntensityFactor};
      slot(5, s.ColorIntensityTexture);
    }
    if (material.PBRClearCoat.Active) {
      const auto& c = material.PBRClearCoat;
      flags |= 128;
      b.ClearcoatFactorClearcoatRoughnessFactor = {c.Factor, c.RoughnessFactor, 0, 0};
      // The clearcoat textures take slots 6, 7 and 8, so the last one is the only entry in word 3.
      slot(6, c.Texture);
      slot(7, c.RoughnessTexture);
      slot(8, c.NormalTexture);
    }
    // The word array is unsigned, so the float's bits are copied rather than its value converted:
    // 0.5 is stored as 0x3F000000, where a plain assignment would give 0.
    std::memcpy(&b.AlphaCutOffFlagsTex0Tex1[0], &cutOff, 4);
    b.AlphaCutOffFlagsTex0Tex1[1] = flags;
    // The block must be complete by now, since b refers into the material being moved. One entry
    // is added per document material, in order, so material indices carry over unchanged.
    Materials.push_back(std::move(material));
  }
}

}  // namespace gd
