/*
 * Compares the prepared text of small shader sources with exact expected strings, covering
 * includes, #line markers, the moved #version line, $ directives and comment stripping. Most cases
 * call Prepare, which wraps a local vector of shaders in a view, while others use gd::Project or
 * call a single step directly. An include finds its shader by ID, and the index passed alongside
 * selects the shader whose own shared text is used when the ID of a shared include is unknown. The
 * last flag, when true, leaves out the #line markers. Prepared lines end in \r\n even though the
 * sources use \n.
 */
#include "shadersource/ShaderSourcePreparation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "project/Globals.h"
#include "shadersource/TRELMOPreprocessor.h"

namespace {

using gd::EPreprocessorError;
using gd::IsShaderSourceEmpty;
using gd::PrepareShaderSource;
using gd::StripShaderComments;

// The fields preparation reads of a project shader.
struct Shader {
  std::uint16_t ID = 0;
  std::string VertexShader, TessellationControlShader, TessellationEvaluationShader, GeometryShader, FragmentShader,
      ComputeShader, SharedShader;
};

std::string Prepare(const std::vector<Shader>& shaders, const std::string& source, int index = 0,
                    bool suppress = false) {
  return PrepareShaderSource(gd::TShaderArrayOf<std::vector<Shader>>(shaders), source, index, suppress);
}

TEST(ShadersourceShaderSourcePreparation, LinesAndIncludes) {
  // Prepare uses index 0 by default, so "own shared" is the text an unknown shared ID falls back
  // to, while ID 20 is found at index 1.
  std::vector<Shader> shaders(2);
  shaders[0].ID = 10;
  shaders[0].SharedShader = "own shared";
  shaders[1].ID = 20;
  shaders[1].SharedShader = "shared of 20\n";
  shaders[1].FragmentShader = "frag of 20";
  const struct {
    const char* name;
    std::string source;
    std::string prepared;
  } cases[] = {
      {"empty text", "", ""},
      {"one line", "x;\n", "#line 1\r\nx;\r\n"},
      {"blank lines get no line directive", "a\n\n  \nb", "#line 1\r\na\r\n\r\n  \r\n#line 4\r\nb\r\n"},
      {"continuation lines get none", "a \\\nb\nc\n", "#line 1\r\na b\r\n#line 3\r\nc\r\n"},
      {"include by ID", "a\n#includefragmentshader 20\nb\n",
       "#line 1\r\na\r\n#line 1\r\nfrag of 20\r\n#line 3\r\nb\r\n"},
      {"dollar marker and blanks", "  $includesharedshader   20  \n", "#line 1\r\nshared of 20\r\n"},
      {"unknown ID takes the own shared text", "#includesharedshader 99\n", "#line 1\r\nown shared\r\n"},
      {"unknown ID of another word stays", "#includefragmentshader 99\n", "#line 1\r\n#includefragmentshader 99\r\n"},
      {"argument with a comment stays", "#includesharedshader 20 // c\n",
       "#line 1\r\n#includesharedshader 20 \r\n"},
      {"negative argument stays", "#includesharedshader -20\n", "#line 1\r\n#includesharedshader -20\r\n"},
      {"words are case-sensitive", "#IncludeSharedShader 20\n", "#line 1\r\n#IncludeSharedShader 20\r\n"},
      {"no blank after the marker", "# includesharedshader 20\n", "#line 1\r\n# includesharedshader 20\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Prepare(shaders, c.source), c.prepared) << c.name;
  // With the markers suppressed only the text itself is left.
  EXPECT_EQ(Prepare(shaders, "a\n#includefragmentshader 20\n", 0, true), "a\r\nfrag of 20\r\n");
}

// The engine's call: the project's shaders, addressed by index and ID.
TEST(ShadersourceShaderSourcePreparation, ReadsTheProjectsShaders) {
  // gd::Project is shared, so the lock is held from the copy of the shaders until they are put
  // back at the end.
  std::lock_guard<std::recursive_mutex> lock(gd::ProjectLock);
  const gd::TShaders saved = gd::Project.Shaders;
  gd::Project.Shaders.assign(2, gd::TShader{});
  gd::Project.Shaders[0].ID = 12;
  gd::Project.Shaders[0].SharedShader = "$define ONE 1.0\n";
  gd::Project.Shaders[1].ID = 30;
  gd::Project.Shaders[1].SharedShader = "own";
  gd::Project.Shaders[1].FragmentShader = "#version 430\n#includesharedshader 12\nfloat x = ONE;\n";
  EXPECT_EQ(PrepareShaderSource(gd::Project.Shaders[1].FragmentShader, 1, false),
            "#version 430\r\n#line 1\r\n#line 1\r\n#line 3\r\nfloat x = 1.0;\r\n");
  // No shader has ID 77, so the shared text of the shader at index 1 is used, and it gains the
  // line end it lacked.
  EXPECT_EQ(PrepareShaderSource("#includesharedshader 77\n", 1, true), "own\r\n");
  gd::Project.Shaders = saved;
}

TEST(ShadersourceShaderSourcePreparation, ExpansionGivesThePreprocessorItsInput) {
  std::vector<Shader> shaders(1);
  EXPECT_EQ(gd::ExpandShaderIncludes(gd::TShaderArrayOf<std::vector<Shader>>(shaders), "x;\n", 0, false),
            "#line 1\r\nx;\r\n");
}

TEST(ShadersourceShaderSourcePreparation, IncludesNestFiveLevels) {
  std::vector<Shader> shaders(1);
  shaders[0].ID = 5;
  shaders[0].VertexShader = "v\n#includevertexshader 5\n";
  // The shader includes itself. The starting text gives one v and the five nested levels give one
  // each, six in all. The include at the deepest level is dropped without an error or a leftover
  // line.
  const std::string prepared = Prepare(shaders, shaders[0].VertexShader, 0, true);
  EXPECT_EQ(prepared, "v\r\nv\r\nv\r\nv\r\nv\r\nv\r\n");
}

TEST(ShadersourceShaderSourcePreparation, ManyIncludesAreBounded) {
  // Each level names its own shared text 100 times: 100^5 lines unbounded.
  std::vector<Shader> shaders(1);
  shaders[0].ID = 1;
  for (int i = 0; i < 100; ++i) shaders[0].SharedShader += "#includesharedshader 1\nsome code line\n";
  // Without a limit the fifth level would hold 100^4 copies of the text with 100 code lines each.
  // Nesting depth alone does not stop this, so the preparation has to give up with an exception.
  EXPECT_THROW(Prepare(shaders, "#includesharedshader 1\n"), EPreprocessorError);
}

TEST(ShadersourceShaderSourcePreparation, VersionMovesToTop) {
  std::vector<Shader> shaders(1);
  shaders[0].ID = 3;
  shaders[0].SharedShader = "// shared\n\nfloat f;\n\n  #version 430 core\nfloat g;\n";
  // The first #version in the merged text wins, here the one from the shared text, and it moves
  // with its leading blanks and leaves no empty line behind. The later #version 450 stays where it
  // was.
  EXPECT_EQ(Prepare(shaders, "#includesharedshader 3\n#version 450\nvoid main(){}\n", 0, true),
            "  #version 430 core\r\n\r\n\r\nfloat f;\r\n\r\nfloat g;\r\n#version 450\r\nvoid main(){}\r\n");
  // A #version with nothing after it, or with a blank behind the marker, is not taken as a version
  // line and stays in place.
  EXPECT_EQ(Prepare(shaders, "x\n#version\n# version 430\n", 0, true), "x\r\n#version\r\n# version 430\r\n");
  EXPECT_EQ(gd::MoveVersionDirectiveToTop("a\n#version 1"), "#version 1\r\na\r\n");
  EXPECT_EQ(gd::MoveVersionDirectiveToTop("a\nb"), "a\r\nb\r\n");
}

TEST(ShadersourceShaderSourcePreparation, DollarPreprocessorRuns) {
  std::vector<Shader> shaders(1);
  // The $define line vanishes altogether, while $if and $endif each leave an empty line.
  EXPECT_EQ(Prepare(shaders, "#version 430\n$define K 2.0\n$if 1\nfloat k = K;\n$endif\n", 0, true),
            "#version 430\r\n\r\nfloat k = 2.0;\r\n\r\n");
  EXPECT_THROW(Prepare(shaders, "$error broken\n"), EPreprocessorError);
  // A line comment on a condition line ends the condition there, with and
  // without the line markers between the lines.
  EXPECT_EQ(Prepare(shaders, "$if 1 // on\nfloat t;\n$endif\n", 0, true), "\r\nfloat t;\r\n\r\n");
  EXPECT_EQ(Prepare(shaders, "$if 1 // on\nfloat t;\n$endif\n"), "#line 1\r\n\r\n#line 2\r\nfloat t;\r\n#line 3\r\n\r\n");
}

// __LINE__ is the line its user wrote, within the text that holds it: the
// "#line" lines the preparation puts in and the lines of included texts do
// not count, so the editor's preview, the player and the C export agree.
TEST(ShadersourceShaderSourcePreparation, LineIsTheLineTheUserWrote) {
  std::vector<Shader> shaders(1);
  shaders[0].ID = 7;
  shaders[0].SharedShader = "// shared\n\nfloat s = float(__LINE__);\n";
  const std::string source =
      "#version 430\n"
      "$define HERE __LINE__\n"
      "\n"
      "float probe = float(__LINE__);\n"
      "#includesharedshader 7\n"
      "float after = float(HERE);\n"
      "$if __LINE__ == 7\n"
      "float seven;\n"
      "$endif\n";
  // The numbers must not depend on whether #line markers are written. Only fragments are searched
  // for, because the rest of the text differs between the two settings.
  for (const bool suppress : {false, true}) {
    const std::string prepared = Prepare(shaders, source, 0, suppress);
    EXPECT_NE(prepared.find("float probe = float(4);"), std::string::npos) << suppress << "\n" << prepared;
    EXPECT_NE(prepared.find("float s = float(3);"), std::string::npos) << suppress << "\n" << prepared;
    EXPECT_NE(prepared.find("float after = float(6);"), std::string::npos) << suppress << "\n" << prepared;
    EXPECT_NE(prepared.find("float seven;"), std::string::npos) << suppress << "\n" << prepared;
  }
}

TEST(ShadersourceShaderSourcePreparation, StripComments) {
  // A block comment becomes one blank, so "a" and "b" do not join into one name. A line comment
  // goes but its line end stays, \r\n included. A comment still open at the end of the text leaves
  // one blank. Quotes give no protection: a // inside them starts a comment.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a/*x*/b", "a b"},
      {"a /*x*/ b", "a  b"},
      {"a // c\nb", "a \nb"},
      {"a// c\r\nb", "a\r\nb"},
      {"a/* open", "a "},
      {"a / b /", "a / b /"},
      {"a/", "a/"},
      {"/*x*/", " "},
      {"#define X 1 /* c */\n", "#define X 1 \n"},
      {"\"// not a string\"", "\" "},
  };
  for (const auto& c : cases) EXPECT_EQ(StripShaderComments(c.in), c.out) << c.in;
}

TEST(ShadersourceShaderSourcePreparation, EmptySources) {
  EXPECT_TRUE(IsShaderSourceEmpty(""));
  // Directives with either marker, comments and blank lines do not count as code, even together.
  EXPECT_TRUE(IsShaderSourceEmpty("#version 430\n$define X\n// note\n\n  \n/* block\n comment */\n"));
  EXPECT_FALSE(IsShaderSourceEmpty("#version 430\nvoid main() {}\n"));
  // A single slash opens no comment, so it counts as code.
  EXPECT_FALSE(IsShaderSourceEmpty("/ x"));
  EXPECT_TRUE(IsShaderSourceEmpty(Prepare({Shader{}}, "\n\n")));
}

}  // namespace
