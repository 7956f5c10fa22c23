// The compiler's side of the run time's interface.
#include "script/core/ZEVRACompilerInterface.h"

#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRACompiler.h"

namespace gd::script {

TZEVRAASTNodePtr<TZEVRAASTNode> CompileProgram(TZEVRA& instance, std::string_view source, bool isJSON) {
  // The compiler object is a temporary that holds only a reference to the instance; the returned
  // holder owns the tree, or is empty when the parser yields no root.
  return TZEVRACompiler(instance).Compile(source, "", false, isJSON);
}

TZEVRACode* EnsureBodyCode(TZEVRA& instance, TZEVRAASTNodeFunctionBody* body, bool isEval) {
  return TZEVRACodeGenerator::EnsureCode(instance, body, isEval);
}

}  // namespace gd::script
