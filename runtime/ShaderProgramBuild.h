// Building a project shader's GL program from its prepared stages, and the
// exports' check that every shader of what they write compiles.
//
// CompileShaderProgram is the one place where prepared stages become a GL
// program: the render engine builds its shaders with it, and
// CheckShaderPrograms runs it on a headless context (the one `render` draws
// with) so that an export can say which shaders the exported player will
// fail to build. An export is written all the same; the check only warns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "project/Globals.h"

namespace gd {

// Titles of the stages, in stage order ("Vertex shader", ...).
extern const char* const kShaderStageTitles[kShaderStageCount];

// The raw text of stage `stage` of `shader` (stage order as above).
const std::string& ShaderStageSource(const TShader& shader, std::size_t stage);

// Receives one failure: the stage's title ("Fragment shader") or "Shader
// program" for the link, and the GL's info log (or "Compile error" / "Link
// error" when the driver gives none).
using TShaderBuildLog = std::function<void(const std::string& title, const std::string& text)>;

struct TShaderProgramObjects {
  std::uint32_t Program = 0;  // 0: the build failed
  std::array<std::int32_t, kShaderStageCount> Stages{-1, -1, -1, -1, -1, -1};
};

// Compiles the non-empty stages (IsShaderSourceEmpty decides) in the current
// GL context, attaches them and links when at least one was attached. The
// first failure goes to `log`; then everything made is deleted and Program
// is 0. Stage order as kShaderStageCount (vertex .. compute).
TShaderProgramObjects CompileShaderProgram(const std::array<std::string, kShaderStageCount>& prepared,
                                           const TShaderBuildLog& log);

// The stages of one shader as an export ships them.
struct TShaderStageTexts {
  std::uint32_t ShaderID = 0;
  std::array<std::string, kShaderStageCount> Stages;
  std::string PreparationError;  // set when the stages could not be prepared
};

// Every shader of Project prepared as the render engine prepares it (what
// the executable export's player will compile). The caller holds
// ProjectLock.
std::vector<TShaderStageTexts> PrepareProjectShaders();

// One warning per shader that does not prepare, compile or link, each naming
// the shader ID and carrying the compiler's message. The programs are built
// on a headless GL context on a thread of its own, so the caller's current
// context (an editor's) is left alone. When no GL context can be made, the
// one warning says that the shaders were not checked.
std::vector<std::string> CheckShaderPrograms(const std::vector<TShaderStageTexts>& shaders);

// CheckShaderPrograms for texts that a rewrite (the C export's minifier)
// made of `original`, shader for shader, with the faults the rewrite brought
// in apart: Broken holds one message per shader whose original builds and
// whose rewritten stages do not, naming the shader, the stage (or the link)
// and the compiler's message; Warnings what CheckShaderPrograms says of the
// rewritten texts otherwise. Without a GL context nothing is Broken and the
// one warning says that the shaders were not checked.
struct TShaderRewriteCheck {
  std::vector<std::string> Broken;
  std::vector<std::string> Warnings;
};
TShaderRewriteCheck CheckRewrittenShaderPrograms(const std::vector<TShaderStageTexts>& original,
                                                 const std::vector<TShaderStageTexts>& rewritten);

}  // namespace gd
