// Moment shadow mapping, first step: the multisampled depth of a shadow
// pass to four averaged depth moments, quantised for 16-bit storage (the
// optimised quantisation of Peters and Klein, "Moment Shadow Mapping",
// 2015). The shading program applies the inverse.
#pragma once

#include "runtime/UnitOpenGLShader.h"

namespace gd {

class TShadowMapMultisampleResolveShader : public TOpenGLShader {
 public:
  TShadowMapMultisampleResolveShader();
  void BindVariables() override;
  static const char* FragmentSourceText();
  std::int32_t uTexture = -1;
  std::int32_t uSamples = -1;
};

// The vertex stage of the full-screen passes: three vertices, no
// attributes, texture coordinates 0 to 1 across the viewport.
std::string FullScreenTriangleVertexSource(const char* version, bool tabs);

}  // namespace gd
