/*
 * Fills a 512 by 512 lookup table on the GPU with a single full-screen draw. The fragment shader
 * does the numeric work: each pixel takes roughness and nDotV from its position and averages 1024
 * samples, while RenderBRDFLUT creates the target, sets the state and issues the draw. The shader
 * object has to exist before that call, and a GL context must be current throughout.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLBRDFLUTShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"

namespace gd {

namespace {

const char* const kFragment =
    "#version 330\r\n"
    "in vec2 vTexCoord;\r\n"
    "layout(location = 0) out vec4 oOutput;\r\n"
    "const float PI = 3.14159265358979323846;\r\n"
    "const uint numSamples = 1024u;\r\n"
    "vec2 hammersley(const in uint i) {\r\n"
    "\tuint bits = i;\r\n"
    "\tbits = (bits << 16u) | (bits >> 16u);\r\n"
    "\tbits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);\r\n"
    "\tbits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);\r\n"
    "\tbits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);\r\n"
    "\tbits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);\r\n"
    "\treturn vec2(fract(float(i) / float(numSamples)), float(bits) * 2.3283064365386963e-10);\r\n"
    "}\r\n"
    "void main() {\r\n"
    "\tfloat roughness = vTexCoord.x;\r\n"
    "\tfloat nDotV = vTexCoord.y;\r\n"
    "\tvec3 V = vec3(sqrt(1.0 - (nDotV * nDotV)), 0.0, nDotV);\r\n"
    "\tvec2 r = vec2(0.0);\r\n"
    "\tfloat m = roughness * roughness;\r\n"
    "\tfloat m2 = m * m;\r\n"
    "\tfor (uint i = 0u; i < numSamples; i++) {\r\n"
    "\t\tvec2 e = hammersley(i);\r\n"
    "\t\tfloat phi = 2.0 * PI * e.x;\r\n"
    "\t\tfloat cosTheta = sqrt((1.0 - e.y) / (1.0 + ((m2 - 1.0) * e.y)));\r\n"
    "\t\tfloat sinTheta = sqrt(1.0 - (cosTheta * cosTheta));\r\n"
    "\t\tvec3 H = vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);\r\n"
    "\t\tvec3 L = (2.0 * dot(V, H) * H) - V;\r\n"
    "\t\tfloat nDotL = clamp(L.z, 0.0, 1.0);\r\n"
    "\t\tif (nDotL > 0.0) {\r\n"
    "\t\t\tfloat vDotH = clamp(dot(V, H), 0.0, 1.0);\r\n"
    "\t\t\tfloat Fc = pow(1.0 - vDotH, 5.0);\r\n"
    "\t\t\tfloat a2 = m2;\r\n"
    "\t\t\tfloat G = 1.0 / ((nDotV + sqrt((nDotV * (nDotV - (nDotV * a2))) + a2)) *\r\n"
    "\t\t\t                 (nDotL + sqrt((nDotL * (nDotL - (nDotL * a2))) + a2)));\r\n"
    "\t\t\tr += vec2(1.0 - Fc, Fc) * (nDotL * G * 4.0 * vDotH / clamp(H.z, 0.0, 1.0));\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "\toOutput = vec4(r / float(numSamples), 0.0, 1.0);\r\n"
    "}\r\n";

}  // namespace

// The vertex source has to output vTexCoord, the only input kFragment reads.
TBRDFLUTShader::TBRDFLUTShader() : TOpenGLShader(FullScreenTriangleVertexSource("#version 330", true), kFragment) {}

std::uint32_t RenderBRDFLUT(TBRDFLUTShader& shader) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLuint texture = 0, framebuffer = 0, vertexArray = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, kBRDFLUTSize, kBRDFLUTSize, 0, GL_RGBA, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Unbound before it becomes the render target, so this unit cannot sample the texture while it
  // is being written.
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &drawBuffer);
  glViewport(0, 0, kBRDFLUTSize, kBRDFLUTSize);
  // With these tests off and the mask full, the shader's values reach the texture unchanged. The
  // settings stay in force on return.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The vertex array has no attributes, so the vertex shader must derive the three positions
  // itself; a core profile still refuses to draw without one bound.
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  shader.Bind();
  glDrawArrays(GL_TRIANGLES, 0, 3);
  shader.Unbind();
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertexArray);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // This drops only the attachment; the texture lives on under the returned name.
  glDeleteFramebuffers(1, &framebuffer);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return texture;
}

}  // namespace gd
