// The source printer: a syntax tree back to ECMAScript source text that
// reparses to the same tree. Nested operator expressions are parenthesised,
// numbers that have no literal form print as expressions ((0/0), (-1/0), -0),
// and a statement never starts with "function" or "{" unwrapped.
#pragma once

#include <string>

namespace gd::script {

class TZEVRAASTNode;

class TZEVRADecompiler {
 public:
  // UTF-8 text of the node; a nil node prints nothing.
  std::string Decompile(TZEVRAASTNode* node);
};

}  // namespace gd::script
