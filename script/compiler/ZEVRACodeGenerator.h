// The code generator: one function or program body to byte code
// (TZEVRACode). Registers are handed out as a stack: every expression is
// generated into a destination register with its temporaries above it, and
// every subtree is generated exactly once, so the work and the code size are
// linear in the tree (no second pass over `a||b||…`, `a?b:c?d:…`, chained
// assignments or nested loops).
//
// Names: in function code, the body's parameters and `var` names are local
// slots, reached by their index in the variable environment's declarative
// record (GETVALUELOCALINDEX / PUTVALUELOCALINDEX; the caller numbers the
// bindings before the code runs); in bodies without closures, eval,
// `arguments`, `with`, `try` or `delete`, the `var` names live in registers
// of their own. Inside `with`, a catch scope hiding the name, for "eval" and
// "arguments", and in eval code, names are looked up through the lexical
// environments (LOOKUP). Names the scope pass resolved statically are read
// and written without a lookup: a variable of an enclosing function as
// (links, slot) from the variable environment (GETSCOPE / PUTSCOPE), a
// global through the global object with a per-site cache (GETGLOBAL /
// PUTGLOBAL).
//
// Kinds: every expression reports the value kinds its register may hold,
// and, where no closure, direct eval or mapped arguments object can change a
// local behind the code's back, the generator tracks the kind each local
// holds and emits the typed opcodes (ADDNUM, LTNUM, LTNUMCONST, typed local
// reads and writes, …). Loops keep a local's kind at their head only when
// every assignment inside the loop provably keeps it (a fixpoint over the
// loop's assignments, computed before the loop is generated once).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACode.h"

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
  // Known kind per local (a single value-kind bit, 0 unknown).
  using Types = std::vector<std::uint8_t>;
  struct JumpTarget {
    std::int32_t Number;  // the parser's label-set number
    bool IsIteration;
    std::int32_t Depth;  // block depth of the statement
    std::vector<std::int32_t> Breaks;
    std::vector<std::int32_t> Continues;
    bool HasBreakTypes = false;
    Types BreakTypes;  // merged kinds at the break jumps
    std::int32_t ContinueDepth = -1;  // blocks a continue keeps (for-in: its enumeration); -1 = Depth
  };

  std::int32_t Alloc();
  void Statement(TZEVRAASTNode* node);
  void Statements(const TZEVRAASTNodes& list);
  // Generates the value into d; returns the value kinds d may hold.
  std::uint32_t Value(TZEVRAASTNode* node, std::int32_t d);
  void JumpIfTrue(TZEVRAASTNode* node, std::int32_t c, std::int32_t target);
  // A jump target: a known position (backward jumps) or the jumps to patch
  // once it is placed.
  struct Label {
    std::int32_t Position = -1;
    std::vector<std::int32_t> Patches;
  };
  // Jumps to target when the condition's truth is `when`, falls through
  // otherwise: comparisons jump with one compare-and-jump instruction,
  // `!`, `&&` and `||` by their parts' jumps. Conditions of other forms
  // only when `all`; false when the node is none of these (nothing made).
  bool Branch(TZEVRAASTNode* node, bool when, Label& target, bool all);
  static bool IsBranchForm(const TZEVRAASTNode* node);
  void JumpTo(std::uint32_t op, Label& target, std::int32_t a, std::int32_t b);
  void Place(Label& label);
  // The register an operator reads node's value from: a local's own
  // register when nothing evaluated before the operator runs (`later`,
  // `later2`) may assign that local, else temp with the value generated
  // into it. kinds: the value's kinds.
  std::int32_t Operand(TZEVRAASTNode* node, std::int32_t temp, std::uint32_t& kinds, TZEVRAASTNode* later = nullptr,
                       TZEVRAASTNode* later2 = nullptr);
  // Whether code of node may store into the local, or with anyUse name it
  // at all (bounded look; true when it gives up).
  bool MayAssign(TZEVRAASTNode* node, std::int32_t local, bool anyUse = false) const;
  // local = value generated straight into the local's register (register
  // locals whose value's code does not name them); false: nothing made.
  bool AssignInPlace(std::int32_t local, TZEVRAASTNode* value);
  // Whether evaluating node can neither run script code nor raise.
  bool IsPure(const TZEVRAASTNode* node) const;
  // Generates node for its effects only (the value is not needed).
  void Effect(TZEVRAASTNode* node);
  // ++/-- and compound assignments on a local in a register (d < 0: the
  // value is not needed); false when the node is not of that form.
  bool UpdateRegisterLocal(TZEVRAASTNode* node, std::int32_t d, std::uint32_t& kinds);
  // base[key] with a computed key: read, store, compound assignment and
  // ++/-- without a reference; false when the node is not of that form.
  bool IsElement(TZEVRAASTNode* node) const;
  std::uint32_t MemberUpdate(TZEVRAASTNode* node, std::int32_t d);
  // A literal name's pool index, key ID (kZEVRANoKeyID when none) and hash.
  std::int32_t NameKey(const std::u16string& name, std::int32_t& keyID, std::int32_t& hash);
  bool KeyedObjectLiteral(TZEVRAASTNodeList* literal, std::int32_t d);
  // GETPROP a b name / PUTPROP a b name of a named member (its cache words
  // empty).
  void NamedAccess(std::uint32_t op, std::int32_t a, std::int32_t b, TZEVRAASTNode* member);
  // A reference (LOOKUP or REF) into d; false when the node is no reference
  // (then d holds its value).
  bool Reference(TZEVRAASTNode* node, std::int32_t d);
  // The target of an assignment or compound assignment into d: a
  // reference, or the value of an expression that may be one when it runs
  // (a call), which PUTVALUE then refuses. A target that can never be a
  // reference (no object among its kinds: a literal, an operator's result)
  // fails now with ReferenceError "Left hand side must be a reference".
  void AssignmentTarget(TZEVRAASTNode* node, std::int32_t d);
  void Call(TZEVRAASTNodeList* node, std::int32_t d, bool construct);
  std::uint32_t Binary(std::uint8_t kind, std::int32_t d, std::int32_t a, std::uint32_t ka, std::int32_t b,
                       std::uint32_t kb, const TZEVRAASTNode* right);
  // Local slots and known kinds.
  std::int32_t LocalOf(const TZEVRAASTNode* node) const;  // local index or -1
  std::uint32_t ReadLocal(std::int32_t local, std::int32_t d);
  void WriteLocal(std::int32_t local, std::int32_t value, std::uint32_t kinds);
  // A name the scope pass resolved statically (a variable of an enclosing
  // function, or a global), when this code may use that here; nil
  // otherwise. write: the use stores (strict code keeps the lookup for
  // global stores, whose reference is resolved before the right side runs).
  const TZEVRAASTNodeIdentifier* ScopedOf(const TZEVRAASTNode* node, bool write) const;
  void ReadScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t d);
  void WriteScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t value);
  void AccessScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t r, TZEVRAOpcode scopeOp, TZEVRAOpcode globalOp);
  void ForgetTypes();
  void MergeTypes(Types& into, const Types& other) const;
  void EnterLoop(std::initializer_list<TZEVRAASTNode*> parts);
  std::uint32_t Infer(TZEVRAASTNode* node, const Types& types) const;
  void Loop(TZEVRAASTNodeSlots* node);
  std::vector<std::uint64_t> HoistLiterals(std::initializer_list<TZEVRAASTNode*> parts);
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
  bool isEval_ = false;
  std::int32_t top_ = 0;
  // Links an enclosing-scope access skips less: 1 in a body without a
  // record of its own (TZEVRACode::RegisterParameters).
  std::int32_t scopeLinkBase_ = 0;
  // The assignment whose value Effect does not use: a member store or a
  // store to an enclosing scope's variable or a global then takes a register
  // local's value from its own register.
  const TZEVRAASTNode* unusedValue_ = nullptr;
  std::int32_t depth_ = 0;
  std::vector<JumpTarget> targets_;
  bool slots_ = false;  // locals by index
  bool typed_ = false;  // known kinds of locals tracked
  std::unordered_map<std::u16string, std::int32_t> locals_;
  std::vector<std::int32_t> registerOf_;  // per local: its own register, or -1
  std::unordered_map<std::u16string, std::int32_t> hidden_;  // names of enclosing catch scopes
  std::int32_t withDepth_ = 0;
  Types types_;
  Types loopHead_;  // kinds valid anywhere in the innermost loop
  // Number literals held in registers for the loops being generated (by the
  // number's bits: 0 and -0 apart).
  std::unordered_map<std::uint64_t, std::int32_t> literalRegisters_;
};

}  // namespace gd::script
