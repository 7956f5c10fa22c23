// The code generator: one function or program body to byte code
// (TZEVRACode). Registers are handed out as a stack: every expression is
// generated into a destination register with its temporaries above it, and
// every subtree is generated exactly once, so the work and the code size are
// linear in the tree (no second pass over `a||b||…`, `a?b:c?d:…`, chained
// assignments or nested loops). Variables are reached by name through the
// lexical environments (LOOKUP with a cache site); the body's declarations
// are bound by the caller before the code runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/compiler/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRACode.h"

namespace gd::script {

class TZEVRA;

class TZEVRACodeGenerator {
 public:
  explicit TZEVRACodeGenerator(TZEVRA& instance) : instance_(instance) {}
  // Generates the body's code (once; a body that has code keeps it) and
  // stores it in body->Code. Raises SyntaxError for constructs the code
  // format cannot hold (calls with more than 65,535 arguments).
  static TZEVRACode* EnsureCode(TZEVRA& instance, TZEVRAASTNodeFunctionBody* body, bool isEval = false);
  std::shared_ptr<TZEVRACode> Generate(TZEVRAASTNodeFunctionBody* body, bool isEval);

  // Test hook: the number of expression and statement generations since the
  // process started (each node is generated once).
  static std::uint64_t GenerateCalls;

 private:
  struct JumpTarget {
    std::int32_t Number;  // the parser's label-set number
    bool IsIteration;
    std::int32_t Depth;  // block depth of the statement
    std::vector<std::int32_t> Breaks;
    std::vector<std::int32_t> Continues;
    std::int32_t ContinueDepth = -1;  // blocks a continue keeps (for-in: its enumeration); -1 = Depth
  };

  std::int32_t Alloc();
  void Statement(TZEVRAASTNode* node);
  void Statements(const TZEVRAASTNodes& list);
  void Value(TZEVRAASTNode* node, std::int32_t d);
  // A reference (LOOKUP or REF) into d; false when the node is no reference
  // (then d holds its value).
  bool Reference(TZEVRAASTNode* node, std::int32_t d);
  void Call(TZEVRAASTNodeList* node, std::int32_t d, bool construct);
  void Binary(std::uint8_t kind, std::int32_t d, std::int32_t a, std::int32_t b);
  void Loop(TZEVRAASTNodeSlots* node);
  void ForIn(TZEVRAASTNodeSlots* node);
  void Try(TZEVRAASTNodeSlots* node);
  void Switch(TZEVRAASTNodeList* node);
  void Jump(TZEVRAASTNode* node, bool isContinue);
  std::int32_t EmitJump(std::uint32_t op, std::int32_t reg = -1);  // returns the operand position
  void PatchTo(std::int32_t at, std::int32_t position) { code_->Patch(at, position); }
  void Lookup(const std::u16string& name, std::int32_t d);
  void Line(TZEVRAASTNode* node);
  void EndBlocks(std::int32_t depth);

  TZEVRA& instance_;
  std::shared_ptr<TZEVRACode> code_;
  TZEVRAASTNodeFunctionBody* body_ = nullptr;
  bool completion_ = false;
  std::int32_t top_ = 0;
  std::int32_t depth_ = 0;
  std::vector<JumpTarget> targets_;
};

}  // namespace gd::script
