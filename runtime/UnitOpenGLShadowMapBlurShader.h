// Moment shadow mapping, second step: one axis of a separable blur, four
// bilinear taps standing for a wider Gaussian.
#pragma once

#include "runtime/UnitOpenGLShader.h"

namespace gd {

class TShadowMapBlurShader : public TOpenGLShader {
 public:
  TShadowMapBlurShader();
  void BindVariables() override;
  std::int32_t uTexture = -1;
  std::int32_t uDirection = -1;
};

}  // namespace gd
