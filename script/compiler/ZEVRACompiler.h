// The compiler driver: source text to a checked, annotated and folded tree,
// in a fixed order — parser, scope pass, optimiser — under the engine's
// floating-point mode (every exception masked, round to nearest, double
// precision), which the caller gets back on every exit. The code generator
// that turns each body into byte code runs per body on first need
// (TZEVRACodeGenerator::EnsureCode); GenerateTreeCode runs it over every body
// of a tree at once.
#pragma once

#include <functional>
#include <string_view>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACompilerInterface.h"

namespace gd::script {

class TZEVRA;

class TZEVRACompiler {
 public:
  explicit TZEVRACompiler(TZEVRA& instance) : instance_(instance) {}

  // isFunction: the text "function(" + parameters + "){" + source + "}"
  // compiles to a function expression (the parameter text must be a
  // parameter list on its own); otherwise source is a program (in JSON
  // mode, a program of one expression statement) and parameters is
  // ignored. Raises what the stages raise; nothing of a failed compilation
  // is left behind. Stateless between calls.
  TZEVRAASTNodePtr<TZEVRAASTNode> Compile(std::string_view source, std::string_view parameters, bool isFunction,
                                          bool isJSON);

 private:
  TZEVRA& instance_;
};

// Calls visit once for every function body in the tree, in source order,
// outermost first: the program's body, function literals (also hoisted
// declarations, which stand in their body's list, and literals reached only
// through a reference) and accessors. owner is the program or function
// literal node holding the body (nullptr for a body reached on its own).
// Without recursion.
void ForEachFunctionBody(TZEVRAASTNode* root,
                         const std::function<void(TZEVRAASTNode* owner, TZEVRAASTNodeFunctionBody* body)>& visit);

}  // namespace gd::script
