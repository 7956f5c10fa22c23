// Shader preparation over the project's shader array. Kept apart from the
// rest of ShaderSourcePreparation so that the core builds without the
// project record (the fuzz target does).
#include "project/Globals.h"
#include "shadersource/ShaderSourcePreparation.h"

namespace gd {

std::string PrepareShaderSource(std::string_view Source, std::int32_t ShaderIndex, bool SuppressLineDirectives) {
  return PrepareShaderSource(TShaderArrayOf<TShaders>(Project.Shaders), Source, ShaderIndex, SuppressLineDirectives);
}

}  // namespace gd
