#include "runtime/ShaderProgramBuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gd {
namespace {

constexpr std::size_t kVertex = 0;
constexpr std::size_t kFragment = 4;

constexpr const char* kVertexText =
    "#version 430\nout vec2 uv;\nvoid main() { uv = vec2(0.5); gl_Position = vec4(uv, 0.0, 1.0); }\n";
constexpr const char* kFragmentText =
    "#version 430\nin vec2 uv;\nout vec4 color;\nvoid main() { color = vec4(uv, 0.0, 1.0); }\n";

TShaderStageTexts Stages(std::uint32_t id, std::string vertex, std::string fragment) {
  TShaderStageTexts texts;
  texts.ShaderID = id;
  texts.Stages[kVertex] = std::move(vertex);
  texts.Stages[kFragment] = std::move(fragment);
  return texts;
}

// A rewrite's faults are told apart from the shaders' own: a stage that
// compiles as written and not rewritten, or a program that links as written
// and not rewritten, is Broken, naming the shader and the stage (or the
// link); a shader that fails as written as well is only warned about; one
// that builds both ways gives nothing.
TEST(RuntimeShaderProgramBuild, RewriteCheckNamesWhatTheRewriteBroke) {
  const std::string brokenFragment = "#version 430\nout vec4 color;\nvoid main() { color = vec4(b, 1.0); }\n";
  const std::string renamedInput = "#version 430\nin vec2 q;\nout vec4 color;\nvoid main() { color = vec4(q, 0.0, 1.0); }\n";
  const std::vector<TShaderStageTexts> original = {
      Stages(3, kVertexText, kFragmentText),
      Stages(4, kVertexText, kFragmentText),
      Stages(5, kVertexText, brokenFragment),
      Stages(6, kVertexText, kFragmentText),
  };
  const std::vector<TShaderStageTexts> rewritten = {
      Stages(3, kVertexText, brokenFragment),
      Stages(4, kVertexText, renamedInput),
      Stages(5, kVertexText, brokenFragment),
      Stages(6, "#version 430\nout vec2 uv;void main(){uv=vec2(.5);gl_Position=vec4(uv,0.,1.);}", kFragmentText),
  };
  const TShaderRewriteCheck check = CheckRewrittenShaderPrograms(original, rewritten);
  ASSERT_EQ(check.Broken.size(), 2u) << ::testing::PrintToString(check.Warnings);
  EXPECT_EQ(check.Broken[0].rfind("shader 3: the fragment shader builds as written but not minified: ", 0), 0u)
      << check.Broken[0];
  EXPECT_NE(check.Broken[0].find("undeclared"), std::string::npos) << check.Broken[0];  // the compiler's log
  EXPECT_EQ(check.Broken[1].rfind("shader 4: the program links as written but not minified: ", 0), 0u)
      << check.Broken[1];
  ASSERT_EQ(check.Warnings.size(), 1u) << ::testing::PrintToString(check.Warnings);
  EXPECT_EQ(check.Warnings[0].rfind("shader 5 does not build: Fragment shader: ", 0), 0u) << check.Warnings[0];

  // The rewritten texts as written: nothing is broken or warned about.
  const TShaderRewriteCheck same = CheckRewrittenShaderPrograms(original, original);
  EXPECT_TRUE(same.Broken.empty());
  ASSERT_EQ(same.Warnings.size(), 1u) << ::testing::PrintToString(same.Warnings);
  EXPECT_EQ(same.Warnings[0].rfind("shader 5 does not build: ", 0), 0u) << same.Warnings[0];
}

}  // namespace
}  // namespace gd
