// The split-sum BRDF integration table of image-based specular light
// (Karis, "Real Shading in Unreal Engine 4", 2013): texel (x, y) of the
// table holds the scale A (red) and bias B (green) of the specular colour
// for roughness (x + 0.5) / size and nDotV (y + 0.5) / size, from 1024
// Hammersley samples of GGX.
#pragma once

#include <cstdint>

#include "runtime/UnitOpenGLShader.h"

namespace gd {

class TBRDFLUTShader : public TOpenGLShader {
 public:
  TBRDFLUTShader();
};

inline constexpr std::int32_t kBRDFLUTSize = 512;

// Renders the table into a new RGBA16F texture of kBRDFLUTSize squared
// (linear filtering, clamped) and returns it; the caller owns it. Leaves
// framebuffer 0 bound and the viewport as it was.
std::uint32_t RenderBRDFLUT(TBRDFLUTShader& shader);

}  // namespace gd
