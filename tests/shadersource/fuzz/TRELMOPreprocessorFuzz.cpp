// libFuzzer target for the preprocessor and shader source preparation.
// The input is split at "\0\0" into the main text and up to three files
// ("a.h", "b.h", "c.h") that the text can include; its first byte picks the
// directive character. Any input must end in output or EPreprocessorError.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shadersource/ShaderSourcePreparation.h"
#include "shadersource/TRELMOPreprocessor.h"

namespace {

struct Shader {
  std::uint16_t ID = 0;
  std::string VertexShader, TessellationControlShader, TessellationEvaluationShader, GeometryShader, FragmentShader,
      ComputeShader, SharedShader;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char directive = (data[0] & 1) != 0 ? '#' : '$';
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = input.find(std::string("\0\0", 2)); at != std::string::npos && parts.size() < 3;
       at = input.find(std::string("\0\0", 2), start)) {
    parts.push_back(input.substr(start, at - start));
    start = at + 2;
  }
  parts.push_back(input.substr(start));

  std::map<std::string, std::string> files;
  static const char* const kNames[] = {"a.h", "b.h", "c.h"};
  for (std::size_t i = 1; i < parts.size(); ++i) files[kNames[i - 1]] = parts[i];

  gd::TTRELMOPreprocessor p(directive);
  p.Limits.MaxInputLength = 1 << 20;
  p.Limits.MaxOutputLength = 1 << 20;
  p.Limits.MaxExpansionDepth = 64;
  p.Limits.MaxIncludeDepth = 16;
  p.Limits.MaxExpressionDepth = 64;
  p.FileSystem.FileExists = [&](const std::string& path) { return files.count(path) != 0; };
  p.FileSystem.ReadFile = [&](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  p.FileSystem.ModificationTime = [](const std::string&) -> std::optional<std::time_t> { return 0; };
  p.Defines = {"D=1"};
  try {
    p.Preprocess(parts[0], "main");
  } catch (const gd::EPreprocessorError&) {
    // Expected for malformed input.
  }

  // The same text as a shader stage whose shared text is the first file.
  std::vector<Shader> shaders(1);
  shaders[0].ID = 1;
  shaders[0].SharedShader = parts.size() > 1 ? parts[1] : std::string();
  shaders[0].FragmentShader = parts[0];
  try {
    const std::string prepared =
        gd::PrepareShaderSource(gd::TShaderArrayOf<std::vector<Shader>>(shaders), parts[0], 0, false);
    gd::IsShaderSourceEmpty(prepared);
  } catch (const gd::EPreprocessorError&) {
    // Expected for malformed input.
  }
  gd::StripShaderComments(parts[0]);
  return 0;
}
