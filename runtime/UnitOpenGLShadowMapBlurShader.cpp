/*
 * Blurs a moment shadow map along one axis per pass; uDirection picks the axis, so a full blur
 * takes two passes.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLShadowMapBlurShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace gd {

namespace {

// Offsets are in texels, since o is one texel times uDirection: with (1, 0) on a 1024 wide map,
// o.x is 1/1024. A tap at 0.595 falls between two texel centres, so linear filtering fetches both
// at once.
const char* const kBlurFragment =
    "#version 330\r\n"
    "in vec2 vTexCoord;\r\n"
    "layout(location = 0) out vec4 oOutput;\r\n"
    "uniform sampler2D uTexture;\r\n"
    "uniform vec2 uDirection;\r\n"
    "void main() {\r\n"
    "  vec2 o = (vec2(1.0) / vec2(textureSize(uTexture, 0))) * uDirection;\r\n"
    "  oOutput = ((textureLod(uTexture, vTexCoord + (o * 0.5949592424752924), 0.0) +\r\n"
    "              textureLod(uTexture, vTexCoord - (o * 0.5949592424752924), 0.0)) * 0.3870341767000849) +\r\n"
    "            ((textureLod(uTexture, vTexCoord + (o * 2.176069137573487), 0.0) +\r\n"
    "              textureLod(uTexture, vTexCoord - (o * 2.176069137573487), 0.0)) * 0.11071876711891004);\r\n"
    "}\r\n";

}  // namespace

TShadowMapBlurShader::TShadowMapBlurShader()
    : TOpenGLShader(FullScreenTriangleVertexSource("#version 330", false), kBlurFragment, false) {
  Build();
}

void TShadowMapBlurShader::BindVariables() {
  uTexture = glGetUniformLocation(GLuint(ProgramHandle), "uTexture");
  uDirection = glGetUniformLocation(GLuint(ProgramHandle), "uDirection");
}

}  // namespace gd
