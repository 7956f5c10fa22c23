/*
 * Compiles and links a two-stage program and owns its three GL handles. Build runs the stages,
 * calls the virtual hooks around the link and turns a failed compile or link into an
 * EShaderException that carries the driver's log. A handle of -1 means that nothing is held;
 * Release resets each handle to it, so a repeated call deletes nothing. A successful Build leaves
 * no program current, so Bind has to come before drawing.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLShader.h"

#include <utility>
#include <vector>

namespace gd {

namespace {

// The driver's info log at its reported length (terminator included), or
// empty when it gave none.
std::string ShaderLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei got = 0;
  if (program) {
    glGetProgramInfoLog(object, length, &got, buffer.data());
  } else {
    glGetShaderInfoLog(object, length, &got, buffer.data());
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Returns the handle even when compilation failed: Build queries the status itself, since it needs
// the handle to read the log and to delete the shader.
GLint CompileStage(GLenum type, const std::string& source) {
  const GLuint handle = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(handle, 1, &text, nullptr);
  glCompileShader(handle);
  return static_cast<GLint>(handle);
}

}  // namespace

TOpenGLShader::TOpenGLShader(std::string vertexSource, std::string fragmentSource, bool build)
    : FragmentShaderSource(std::move(fragmentSource)), VertexShaderSource(std::move(vertexSource)) {
  if (build) Build();
}

TOpenGLShader::~TOpenGLShader() { Release(); }

void TOpenGLShader::Build() {
  try {
    struct Stage {
      GLenum type;
      std::int32_t* handle;
      const std::string* source;
      const char* message;
    };
    const Stage stages[2] = {
        {GL_FRAGMENT_SHADER, &FragmentShaderHandle, &FragmentShaderSource,
         "Unable to compile fragment shader program"},
        {GL_VERTEX_SHADER, &VertexShaderHandle, &VertexShaderSource,
         "Unable to compile vertex shader program"},
    };
    // Each handle goes into its member before the status check, so that Release in the catch block
    // also finds a shader that failed to compile.
    for (const Stage& stage : stages) {
      *stage.handle = CompileStage(stage.type, *stage.source);
      GLint status = 0;
      glGetShaderiv(static_cast<GLuint>(*stage.handle), GL_COMPILE_STATUS, &status);
      if (!status) {
        const std::string log = ShaderLog(static_cast<GLuint>(*stage.handle), false);
        throw EShaderException(log.empty() ? std::string(stage.message)
                                           : std::string(stage.message) + ": " + log);
      }
    }
    ProgramHandle = static_cast<std::int32_t>(glCreateProgram());
    const GLuint program = static_cast<GLuint>(ProgramHandle);
    glAttachShader(program, static_cast<GLuint>(FragmentShaderHandle));
    glAttachShader(program, static_cast<GLuint>(VertexShaderHandle));
    // Attribute bindings take effect only at the next link, so this hook has to run before
    // glLinkProgram.
    BindAttributes();
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      const std::string log = ShaderLog(program, true);
      throw EShaderException(log.empty() ? std::string("Unable to link shader")
                                         : "Unable to link shader: " + log);
    }
    // glUniform calls write to the current program, so the two hooks can set uniforms only while
    // it is in use.
    glUseProgram(program);
    BindVariables();
    AfterLink();
    glUseProgram(0);
  } catch (...) {
    FragmentShaderSource.clear();
    VertexShaderSource.clear();
    // When a subclass constructor called Build, the base destructor still runs after the rethrow;
    // it finds the handles at -1 and deletes nothing twice.
    Release();
    throw;
  }
}

void TOpenGLShader::Release() {
  if (ProgramHandle >= 0) glDeleteProgram(static_cast<GLuint>(ProgramHandle));
  ProgramHandle = -1;
  if (VertexShaderHandle >= 0) glDeleteShader(static_cast<GLuint>(VertexShaderHandle));
  VertexShaderHandle = -1;
  if (FragmentShaderHandle >= 0) glDeleteShader(static_cast<GLuint>(FragmentShaderHandle));
  FragmentShaderHandle = -1;
}

void TOpenGLShader::Bind() { glUseProgram(static_cast<GLuint>(ProgramHandle)); }

void TOpenGLShader::Unbind() { glUseProgram(0); }

}  // namespace gd
