// Prepared texts of a small fixture project compile under glslangValidator
// and on Mesa, and an error in an included text is reported at the line
// where its author wrote it.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/HeadlessGL.h"
#include "shadersource/ShaderSourcePreparation.h"
#include "tests/support/TestSupport.h"

namespace {

// TShaderArrayOf is a template over its container, so a vector of this local type can be prepared
// without touching gd::Project or its lock.
struct GLShader {
  std::uint16_t ID = 0;
  std::string VertexShader, TessellationControlShader, TessellationEvaluationShader, GeometryShader, FragmentShader,
      ComputeShader, SharedShader;
};

struct Stage {
  gd::TShaderText text;
  GLenum type;
  const char* suffix;  // glslangValidator picks the stage from it
};
// SharedShader has no row because it is not a stage: its text only reaches a compiler through the
// stages that include it.
constexpr Stage kStages[] = {
    {gd::TShaderText::Vertex, GL_VERTEX_SHADER, "vert"},
    {gd::TShaderText::TessellationControl, GL_TESS_CONTROL_SHADER, "tesc"},
    {gd::TShaderText::TessellationEvaluation, GL_TESS_EVALUATION_SHADER, "tese"},
    {gd::TShaderText::Geometry, GL_GEOMETRY_SHADER, "geom"},
    {gd::TShaderText::Fragment, GL_FRAGMENT_SHADER, "frag"},
    {gd::TShaderText::Compute, GL_COMPUTE_SHADER, "comp"},
};

// The IDs 7 and 8 differ from the indexes 0 and 1 on purpose of the lookup: includes name a shader
// by ID, while PrepareShaderSource takes an index.
std::vector<GLShader> FixtureProject() {
  std::vector<GLShader> shaders(2);
  shaders[0].ID = 7;
  // The text has no #version of its own, and PI, SQ and RING exist only for the $ preprocessor. A
  // macro left unexpanded would reach the GLSL compilers as an undeclared name.
  shaders[0].SharedShader =
      "// Helpers every stage of the demo includes.\n"
      "$define PI 3.14159265\n"
      "$define SQ(x) ((x) * (x))\n"
      "$define RING(p, r) abs(length(p) - (r))\n"
      "float wave(float t) {\n"
      "  return 0.5 + 0.5 * sin(t * PI);\n"
      "}\n";
  shaders[1].ID = 8;
  shaders[1].VertexShader =
      "#version 430\n"
      "#includesharedshader 7\n"
      "out vec2 uv;\n"
      "void main() {\n"
      "  uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
      "  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);\n"
      "}\n";
  // This stage and the geometry stage include nothing, so they check that plain GLSL still
  // compiles after preparation.
  shaders[1].TessellationControlShader =
      "#version 430\n"
      "layout(vertices = 3) out;\n"
      "void main() {\n"
      "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
      "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0;\n"
      "  gl_TessLevelInner[0] = 2.0;\n"
      "}\n";
  // The include stands above #version here. GLSL accepts only comments and white space before
  // #version, so this compiles only if the preparation moves that line above the included
  // function.
  shaders[1].TessellationEvaluationShader =
      "#includesharedshader 7\n"
      "#version 430\n"
      "layout(triangles) in;\n"
      "void main() {\n"
      "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
      "                gl_TessCoord.z * gl_in[2].gl_Position * wave(1.0);\n"
      "}\n";
  shaders[1].GeometryShader =
      "#version 430\n"
      "layout(triangles) in;\n"
      "layout(triangle_strip, max_vertices = 3) out;\n"
      "void main() {\n"
      "  for (int i = 0; i < 3; ++i) {\n"
      "    gl_Position = gl_in[i].gl_Position;\n"
      "    EmitVertex();\n"
      "  }\n"
      "  EndPrimitive();\n"
      "}\n";
  // The condition is true, since PI comes from the included text and 2 > 1, so k becomes the
  // product of two PI values. If the $else branch were kept, its line would stop the compile.
  // RING(uv - 0.5, 0.25) becomes abs(length(uv - 0.5) - (0.25)).
  shaders[1].FragmentShader =
      "#includesharedshader 7\n"
      "#version 430\n"
      "in vec2 uv;\n"
      "out vec4 color;\n"
      "$if defined(PI) && 2 > 1\n"
      "const float k = SQ(PI);\n"
      "$else\n"
      "this line is no GLSL\n"
      "$endif\n"
      "void main() {\n"
      "  float d = RING(uv - 0.5, 0.25);\n"
      "  color = vec4(wave(d), k, uv.xy);\n"
      "}\n";
  // The include comes after the declarations, and the argument of SQ holds nested parentheses that
  // the macro call has to match up to the right closing one.
  shaders[1].ComputeShader =
      "#version 430\n"
      "layout(local_size_x = 8) in;\n"
      "layout(std430, binding = 0) buffer Values { float v[]; };\n"
      "#includesharedshader 7\n"
      "void main() { v[gl_GlobalInvocationID.x] = SQ(wave(float(gl_GlobalInvocationID.x))); }\n";
  return shaders;
}

// Compiles on the current GL context; returns the info log, "" on success.
std::string CompileOnMesa(GLenum type, const std::string& source) {
  // Needs a current GL context, so a HeadlessGLContext must be alive in the caller.
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  std::string log;
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating NUL. At least one character is reserved, so a
    // driver that reports length 0 leaves a lone NUL, which the check below turns into a message.
    // A failed compile therefore cannot return "", the value that means success.
    log.resize(static_cast<std::size_t>(std::max(length, 1)));
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    if (log.empty() || log[0] == '\0') log = "compile failed";
  }
  glDeleteShader(shader);
  return log;
}

gd::test::RunResult CompileWithGlslang(const std::string& suffix, const std::string& source) {
  // The directory object has to outlive the run, because the program is started inside it and gets
  // the file name relative to it.
  gd::test::TempDir dir;
  gd::test::WriteText(dir / ("stage." + suffix), source);
  return gd::test::RunProgram({"glslangValidator", "stage." + suffix}, dir.Path());
}

TEST(ShadersourceShaderSourcePreparationGL, FixtureCompilesWithGlslangAndMesa) {
  const std::vector<GLShader> shaders = FixtureProject();
  const gd::TShaderArrayOf<std::vector<GLShader>> view(shaders);
  const bool haveGlslang = gd::test::HaveProgram("glslangValidator");
  // Created before the loop, since each CompileOnMesa call needs it.
  gd::platform::HeadlessGLContext context;
  for (const Stage& stage : kStages) {
    const std::string prepared = gd::PrepareShaderSource(view, view.Text(1, stage.text), 1, false);
    ASSERT_FALSE(gd::IsShaderSourceEmpty(prepared)) << stage.suffix;
    // rfind with position 0 can match only at the start, so this is a prefix test. It holds for
    // the stages that write their include above #version as well.
    ASSERT_EQ(prepared.rfind("#version 430\r\n", 0), 0u) << prepared;
    EXPECT_EQ(CompileOnMesa(stage.type, prepared), "") << stage.suffix << "\n" << prepared;
    if (haveGlslang) {
      const auto r = CompileWithGlslang(stage.suffix, prepared);
      EXPECT_EQ(r.exitCode, 0) << stage.suffix << "\n" << r.out << r.err << "\n" << prepared;
    }
  }
  // The shared text alone holds no code for a stage of its own.
  EXPECT_TRUE(gd::IsShaderSourceEmpty(gd::PrepareShaderSource(view, "", 1, false)));
}

// The line numbers an info log reports for errors ("0:LINE(" on Mesa,
// "0:LINE:" from glslang).
std::vector<int> ErrorLines(const std::string& log) {
  std::vector<int> lines;
  for (std::size_t at = log.find("0:"); at != std::string::npos; at = log.find("0:", at + 2)) {
    // Skips a "0:" that is the tail of a longer number or word, such as the one inside "10:4:".
    if (at > 0 && std::isalnum(static_cast<unsigned char>(log[at - 1]))) continue;
    std::size_t end = at + 2;
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
    if (end > at + 2 && end < log.size() && (log[end] == '(' || log[end] == ':')) {
      lines.push_back(std::stoi(log.substr(at + 2, end - at - 2)));
    }
  }
  return lines;
}

TEST(ShadersourceShaderSourcePreparationGL, ErrorsAreReportedAtTheAuthorsLine) {
  std::vector<GLShader> shaders(2);
  shaders[0].ID = 3;
  shaders[0].SharedShader =
      "// Shared helpers.\n"
      "float good(float x) {\n"
      "  return x;\n"
      "}\n"
      "float bad(float x) { return undefined_name * x; }\n";
  shaders[1].ID = 4;
  shaders[1].FragmentShader =
      "#version 430\n"
      "$define UNUSED 1\n"
      "out vec4 c;\n"
      "#includesharedshader 3\n"
      "\n"
      "void main() {\n"
      "  c = vec4(bad(1.0), good(2.0), also_undefined, 1.0);\n"
      "}\n";
  const gd::TShaderArrayOf<std::vector<GLShader>> view(shaders);
  const std::string prepared = gd::PrepareShaderSource(view, shaders[1].FragmentShader, 1, false);

  gd::platform::HeadlessGLContext context;
  const std::string log = CompileOnMesa(GL_FRAGMENT_SHADER, prepared);
  std::vector<int> lines = ErrorLines(log);
  ASSERT_FALSE(lines.empty()) << log;
  EXPECT_EQ(lines.front(), 5) << log;  // line 5 of the shared text
  // Searched for anywhere in the list, because Mesa goes on after the first error and may report
  // more than one between the two.
  EXPECT_NE(std::find(lines.begin(), lines.end(), 7), lines.end()) << log;  // line 7 of the stage text

  if (gd::test::HaveProgram("glslangValidator")) {
    const auto r = CompileWithGlslang("frag", prepared);
    EXPECT_NE(r.exitCode, 0);
    lines = ErrorLines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines.front(), 5) << r.out;  // glslang stops at the first error
    shaders[0].SharedShader = "float bad(float x) { return x; }\n";
    const auto second = CompileWithGlslang("frag", gd::PrepareShaderSource(view, shaders[1].FragmentShader, 1, false));
    lines = ErrorLines(second.out);
    ASSERT_FALSE(lines.empty()) << second.out;
    EXPECT_EQ(lines.front(), 7) << second.out;
  }
}

}  // namespace
