// The GLSL 4.30 program that draws glTF scenes: metallic-roughness,
// specular-glossiness and unlit shading, sheen and clearcoat layers,
// image-based light from a cube map and the BRDF lookup table, punctual
// lights with moment shadow maps, skinning and morph targets. Eight
// variants (Skinned x AlphaTest x ShadowMap) share one source text; the
// material decides the rest per fragment from its uniform block.
//
// Bindings (fixed in the source): uniform blocks 0 frame globals, 1
// material; storage blocks 2 joint matrices, 3 morph-target vertices,
// 4 node-primitive block, 5 lights, 6 external model matrix; texture
// units 0 BRDF table, 1 environment cube map, 2 and 3 shadow-map arrays,
// 4 to 19 material slots 0 to 15.
#pragma once

#include <string>

#include "runtime/UnitOpenGLShader.h"

namespace gd {

class TShadingShader : public TOpenGLShader {
 public:
  TShadingShader(bool Skinned, bool AlphaTest, bool ShadowMap);
  void BindAttributes() override;
  void BindVariables() override;

  // The two sources for a variant (CR LF line ends).
  static std::string VertexSource(bool Skinned, bool ShadowMap);
  static std::string FragmentSource(bool AlphaTest, bool ShadowMap);

  std::int32_t uBRDFLUTTexture = -1;
  std::int32_t uNormalShadowMapArrayTexture = -1;
  std::int32_t uCubeMapShadowMapArrayTexture = -1;
  std::int32_t uEnvMapTexture = -1;
  std::int32_t uTextures = -1;
  std::int32_t uEnvMapMaxLevel = -1;
  std::int32_t uShadows = -1;
  // Shadow-map variants: (light position, far distance) while a point
  // light's cube faces are drawn (they store the linear distance the
  // lookup compares with); w = 0 for the perspective depth of the others.
  std::int32_t uShadowPointLight = -1;
};

}  // namespace gd
