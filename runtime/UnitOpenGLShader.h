// Base class of the GLSL programs the engine writes itself (as opposed to
// the project's shaders): a vertex and a fragment stage, linked at
// construction. Subclasses bind attribute locations before the link and
// look up uniforms after it. Needs a current OpenGL context.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gd {

class EShaderException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TOpenGLShader {
 public:
  // Compiles the fragment stage first, then the vertex stage, and links.
  // Raises EShaderException; no GL object of a failed build remains.
  // Subclasses that override the hooks call Build() from their own
  // constructor (virtual calls from a base constructor would not reach them).
  TOpenGLShader(std::string vertexSource, std::string fragmentSource, bool build = true);
  virtual ~TOpenGLShader();
  TOpenGLShader(const TOpenGLShader&) = delete;
  TOpenGLShader& operator=(const TOpenGLShader&) = delete;

  virtual void BindAttributes() {}
  virtual void BindVariables() {}
  virtual void AfterLink() {}
  virtual void Bind();
  virtual void Unbind();

  std::int32_t ProgramHandle = -1;
  std::int32_t FragmentShaderHandle = -1;
  std::int32_t VertexShaderHandle = -1;
  std::string FragmentShaderSource;
  std::string VertexShaderSource;

 protected:
  void Build();

 private:
  void Release();
};

}  // namespace gd
