// Turns a stage text of a project shader into the text handed to the GL
// compiler: include directives pull in texts of other shaders by ID, a
// "#line" line before each source line keeps the driver's messages at the
// lines the author sees, the '$' preprocessor runs, and the first "#version"
// line moves to the top.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd {

// The seven texts of a project shader, in stored order (the first six in the
// order of TShaderStage, project/Globals.h).
enum class TShaderText : int {
  Vertex,
  TessellationControl,
  TessellationEvaluation,
  Geometry,
  Fragment,
  Compute,
  Shared,
};

// What preparation reads of the project's shader array: by index, each
// shader's ID and texts.
class TShaderArrayView {
 public:
  virtual ~TShaderArrayView() = default;
  virtual std::int32_t Count() const = 0;
  virtual std::uint32_t ID(std::int32_t index) const = 0;
  virtual const std::string& Text(std::int32_t index, TShaderText which) const = 0;
};

// Adapts a vector of shader records with the project shader's fields (ID,
// VertexShader, TessellationControlShader, TessellationEvaluationShader,
// GeometryShader, FragmentShader, ComputeShader, SharedShader).
template <class Shaders>
class TShaderArrayOf final : public TShaderArrayView {
 public:
  explicit TShaderArrayOf(const Shaders& shaders) : shaders_(shaders) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(shaders_.size()); }
  std::uint32_t ID(std::int32_t index) const override { return shaders_[static_cast<std::size_t>(index)].ID; }
  const std::string& Text(std::int32_t index, TShaderText which) const override {
    const auto& s = shaders_[static_cast<std::size_t>(index)];
    switch (which) {
      case TShaderText::Vertex: return s.VertexShader;
      case TShaderText::TessellationControl: return s.TessellationControlShader;
      case TShaderText::TessellationEvaluation: return s.TessellationEvaluationShader;
      case TShaderText::Geometry: return s.GeometryShader;
      case TShaderText::Fragment: return s.FragmentShader;
      case TShaderText::Compute: return s.ComputeShader;
      case TShaderText::Shared: break;
    }
    return s.SharedShader;
  }

 private:
  const Shaders& shaders_;
};

// Source is one stage text of the shader at ShaderIndex (its position in the
// array, not its ID; it stands in when "includesharedshader" names an ID that
// no shader has). SuppressLineDirectives leaves out the "#line" lines.
// Raises EPreprocessorError (shadersource/TRELMOPreprocessor.h).
std::string PrepareShaderSource(const TShaderArrayView& shaders, std::string_view Source, std::int32_t ShaderIndex,
                                bool SuppressLineDirectives);
// The same over Project.Shaders; the caller holds ProjectLock (the render
// engine's shader build runs inside the frame's hold).
std::string PrepareShaderSource(std::string_view Source, std::int32_t ShaderIndex, bool SuppressLineDirectives);

// True when the text holds nothing but blank lines, comments and directive
// lines ('#' or '$').
bool IsShaderSourceEmpty(std::string_view text);

// The text without its /* */ and // comments; a comment becomes one blank
// where it would otherwise join two words. String literals are not known.
std::string StripShaderComments(std::string_view text);

// The steps of PrepareShaderSource, for tests.
std::string ExpandShaderIncludes(const TShaderArrayView& shaders, std::string_view Source, std::int32_t ShaderIndex,
                                 bool SuppressLineDirectives);
std::string MoveVersionDirectiveToTop(std::string_view text);

}  // namespace gd
