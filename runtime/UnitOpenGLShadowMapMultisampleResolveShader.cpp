/*
 * Turns a multisampled depth texture into four averaged, quantised depth moments, and supplies the
 * vertex source that draws such passes without vertex buffers.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace gd {

// Vertex ids 0, 1 and 2 give the corners (-1, -1), (-1, 3) and (3, -1), a triangle that covers the
// whole viewport.
std::string FullScreenTriangleVertexSource(const char* version, bool tabs) {
  const std::string indent = tabs ? "\t" : "  ";
  return std::string(version) + "\r\nout vec2 vTexCoord;\r\nvoid main() {\r\n" + indent +
         "vTexCoord = vec2((gl_VertexID >> 1) * 2, (gl_VertexID & 1) * 2);\r\n" + indent +
         "gl_Position = vec4(float(((gl_VertexID >> 1) * 4) - 1), float(((gl_VertexID & 1) * 4) - 1), 0.0, 1.0);\r\n}\r\n";
}

// Moments are averaged, not depths: samples 0 and 1 give a second moment of 0.5, while squaring
// their mean would give 0.25. The vector stands left of the matrix, so each output is a dot
// product with one vec4: for depth 1 red is -2.072 + 32.237 - 68.571 + 39.370 + 0.036 = 1.
// uSamples must be at least 1, as it divides.
const char* TShadowMapMultisampleResolveShader::FragmentSourceText() {
  return "#version 430\r\n"
         "in vec2 vTexCoord;\r\n"
         "layout(location = 0) out vec4 oOutput;\r\n"
         "uniform sampler2DMS uTexture;\r\n"
         "uniform int uSamples;\r\n"
         "void main() {\r\n"
         "  ivec2 position = ivec2(gl_FragCoord.xy);\r\n"
         "  vec4 sum = vec4(0.0);\r\n"
         "  for (int s = 0; s < uSamples; s++) {\r\n"
         "    float d = texelFetch(uTexture, position, s).x;\r\n"
         "    float d2 = d * d;\r\n"
         "    sum += vec4(d, d2, d2 * d, d2 * d2);\r\n"
         "  }\r\n"
         "  oOutput = ((sum / float(uSamples)) *\r\n"
         "             mat4(vec4(-2.07224649, 32.23703778, -68.571074599, 39.3703274134),\r\n"
         "                  vec4(13.7948857237, -59.4683975703, 82.0359750338, -35.364903257),\r\n"
         "                  vec4(0.105877704, -1.9077466311, 9.3496555107, -6.6543490743),\r\n"
         "                  vec4(9.7924062118, -33.7652110555, 47.9456096605, -23.9728048165))) +\r\n"
         "            vec4(0.035955884801, 0.0, 0.0, 0.0);\r\n"
         "}\r\n";
}

TShadowMapMultisampleResolveShader::TShadowMapMultisampleResolveShader()
    : TOpenGLShader(FullScreenTriangleVertexSource("#version 430", false), FragmentSourceText(), false) {
  Build();
}

void TShadowMapMultisampleResolveShader::BindVariables() {
  uTexture = glGetUniformLocation(GLuint(ProgramHandle), "uTexture");
  uSamples = glGetUniformLocation(GLuint(ProgramHandle), "uSamples");
}

}  // namespace gd
