// prepare-shader: the six stage texts of one project shader as the render
// engine hands them to the GL compiler.
#include <cstdio>
#include <mutex>
#include <string>

#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "shadersource/ShaderSourcePreparation.h"
#include "shadersource/TRELMOPreprocessor.h"
#include "tools/ToolRegistry.h"

namespace {

// Exit code 1 means a failed load, an unknown shader or at least one stage that did not prepare;
// the other stages are still printed in that last case.
int PrepareShader(const gd::tool::Arguments& args) {
  // The id is used directly as an index into ShaderIDMap, so this range is what keeps negative
  // values out of the cast to size_t.
  const int id = int(gd::tool::IntArgument("SHADER_ID", args[1], 0, 65535));
  try {
    gd::tool::LoadProjectWithWarnings("prepare-shader", args[0]);
  } catch (...) {
    return gd::tool::ReportProjectError("prepare-shader", args[0]);
  }

  // Held until the return, because shader and the stages table below refer into the global Project
  // instead of copying its texts.
  std::lock_guard lock(gd::ProjectLock);
  gd::RebuildIDMaps();
  // The map turns an ID into a position in Shaders; a negative entry means no shader has that ID.
  // PrepareShaderSource is given the position too, not the ID.
  const std::int32_t index = gd::Project.ShaderIDMap[static_cast<std::size_t>(id)];
  if (index < 0) {
    std::fprintf(stderr, "glimmerdock-tool prepare-shader: the project has no shader %d\n", id);
    return 1;
  }
  const auto& shader = gd::Project.Shaders[static_cast<std::size_t>(index)];
  const std::pair<const char*, const std::string*> stages[] = {
      {"vertex", &shader.VertexShader},
      {"tessellation control", &shader.TessellationControlShader},
      {"tessellation evaluation", &shader.TessellationEvaluationShader},
      {"geometry", &shader.GeometryShader},
      {"fragment", &shader.FragmentShader},
      {"compute", &shader.ComputeShader}};
  int status = 0;
  for (const auto& [name, text] : stages) {
    std::printf("==== %s ====\n", name);
    try {
      const std::string prepared = gd::PrepareShaderSource(*text, index, false);
      std::fwrite(prepared.data(), 1, prepared.size(), stdout);
      // Ends an unterminated text so that the next header starts on its own line. An empty stage
      // prints just its header.
      if (!prepared.empty() && prepared.back() != '\n') std::fputc('\n', stdout);
    } catch (const gd::EPreprocessorError& e) {
      std::fprintf(stderr, "%s: %s\n", name, e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace

GD_TOOL_COMMAND("prepare-shader", "PROJECT.vlq SHADER_ID", PrepareShader);
