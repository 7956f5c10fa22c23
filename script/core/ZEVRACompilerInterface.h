// What the run time asks of the compiler: source text made into a syntax tree
// (eval, JSON text, the key-ID table's probes) and function bodies' code. The
// run time declares these calls and the compiler defines them
// (compiler/ZEVRACompilerInterface.cpp, compiler/ZEVRACompiler.cpp), so
// nothing in core includes the compiler.
#pragma once

#include <string_view>

#include "script/core/ZEVRAASTNodes.h"

namespace gd::script {

class TZEVRA;
class TZEVRACode;

// A program from source text (in JSON mode a program of one expression
// statement): parse, scope pass and optimiser. Raises what the stages raise.
TZEVRAASTNodePtr<TZEVRAASTNode> CompileProgram(TZEVRA& instance, std::string_view source, bool isJSON);

// The body's code, generated once and kept in body->Code.
TZEVRACode* EnsureBodyCode(TZEVRA& instance, TZEVRAASTNodeFunctionBody* body, bool isEval = false);

// Generates the code of every function body in the tree that has none yet
// (the program's body, nested and unreachable function literals, accessors),
// without recursion. Raises what the code generator raises.
void GenerateTreeCode(TZEVRA& instance, TZEVRAASTNode* root);

}  // namespace gd::script
