// Code generation of statements and expressions (ECMA-262 5.1 §11, §12).
#include "script/compiler/ZEVRACodeGenerator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "script/compiler/ZEVRAScope.h"
#include "script/compiler/ZEVRATreeWalk.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

std::uint64_t TZEVRACodeGenerator::GenerateCalls = 0;

namespace {

// Value kinds of a register: one bit per kind it may hold.
constexpr std::uint32_t kUndef = 0x01, kNull = 0x02, kBool = 0x04, kNum = 0x08, kStr = 0x10, kObj = 0x20,
                        kAny = 0x3F;

// The room operand of NEWARRAY/NEWOBJECT: the literal's item count (the
// interpreter caps the room it makes).
std::int32_t LiteralRoom(std::size_t items) {
  return static_cast<std::int32_t>(std::min<std::size_t>(items, 0x7FFFFFFF));
}

// The kind of a set that names exactly one of the four typed kinds, else 0.
std::uint8_t Exact(std::uint32_t kinds) {
  return (kinds == kBool || kinds == kNum || kinds == kStr || kinds == kObj) ? static_cast<std::uint8_t>(kinds) : 0;
}

// ECMA-262 5.1 §11.6.1 after ToPrimitive: a string operand makes a string,
// operands that can be neither strings nor objects make a number.
std::uint32_t PlusKinds(std::uint32_t a, std::uint32_t b) {
  if (a == kStr || b == kStr) return kStr;
  if (((a | b) & (kStr | kObj)) == 0) return kNum;
  return kNum | kStr;
}

std::uint32_t Typed(std::uint8_t t, std::uint32_t boolOp, std::uint32_t numOp, std::uint32_t strOp, std::uint32_t objOp,
                    std::uint32_t anyOp) {
  return t == kBool ? boolOp : t == kNum ? numOp : t == kStr ? strOp : t == kObj ? objOp : anyOp;
}

bool IsNumericCompound(int k) {
  return k >= nkAssignmentMultiplyExpression && k <= nkAssignmentBitwiseOrExpression && k != nkAssignmentPlusExpression;
}
bool IsIncDec(int k) { return k >= nkPostfixIncExpression && k <= nkPrefixDecExpression; }

// JumpTo's b for the jumps with one operand.
constexpr std::int32_t kNoOperand = -1;

// How often each parameter is named in the body, a name inside a loop
// counting twice (nested literals are not there in register mode).
void CountParameterUses(TZEVRAASTNodeFunctionBody* body, std::unordered_map<std::u16string, std::int32_t>& uses) {
  for (const TZEVRAASTNodeIdentifier* parameter : body->Parameters) uses[parameter->Name] = 0;
  std::vector<std::pair<TZEVRAASTNode*, bool>> stack;
  for (TZEVRAASTNode* s : body->Statements) stack.push_back({s, false});
  while (!stack.empty()) {
    auto [n, inLoop] = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->NodeType == nkIdentifier) {
      auto it = uses.find(static_cast<TZEVRAASTNodeIdentifier*>(n)->Name);
      if (it != uses.end()) it->second += inLoop ? 2 : 1;
    }
    const bool loop = inLoop || n->NodeType == nkDoStatement || n->NodeType == nkWhileStatement ||
                      n->NodeType == nkForStatement || n->NodeType == nkForInStatement;
    ForEachField(n, [&](TZEVRAASTNode*& child) { stack.push_back({child, loop}); });
  }
}

}  // namespace

TZEVRACode* TZEVRACodeGenerator::EnsureCode(TZEVRA& instance, TZEVRAASTNodeFunctionBody* body, bool isEval) {
  if (!body->Code) {
    TZEVRACodeGenerator generator(instance);
    body->Code = generator.Generate(body, isEval);
  }
  return body->Code.get();
}

std::shared_ptr<TZEVRACode> TZEVRACodeGenerator::Generate(TZEVRAASTNodeFunctionBody* body, bool isEval) {
  code_ = std::make_shared<TZEVRACode>(&instance_);
  code_->Body = body;
  body_ = body;
  completion_ = !body->IsFunction || isEval;
  isEval_ = isEval;
  top_ = 0;
  depth_ = 0;
  targets_.clear();
  for (auto* v : body->Variables)
    if (v) code_->AddVariable(v->Name, v->IsParameter, v->ParameterIndex);
  // In function code the declared functions' names follow as slots too
  // (their bindings are made with the variables'; the scope pass numbers
  // them the same way for the closures that use them).
  if (body->IsFunction && !isEval)
    for (TZEVRAASTNode* f : body->Functions)
      if (f && f->NodeType == nkFunctionDeclaration)
        if (const TZEVRAASTNodeFunctionLiteral* literal = static_cast<TZEVRAASTNodeFunctionReference*>(f)->Literal();
            literal && literal->Name)
          code_->AddVariable(literal->Name->Name, false, -1);
  // What the body lets the code keep in slots and registers (the scan walks
  // nested literals too; it must not move the line that run-time errors
  // report, since bodies are generated on their first call).
  TZEVRALocalSlotFlags flags;
  flags.AllowLocalSlots = body->AllowLocalSlots;
  flags.ScopeEscapes = !body->IsFunction;
  flags.HasNestedFunctions = !body->Functions.empty();
  flags.VariablesInRegisters = body->IsFunction;
  const std::int32_t savedLine = instance_.CurrentLineNumber;
  for (auto* s : body->Statements) ScanLocalSlots(instance_, s, flags);
  instance_.CurrentLineNumber = savedLine;
  slots_ = body->IsFunction && !isEval && body->AllowLocalSlots;
  const bool inRegisters = slots_ && flags.VariablesInRegisters && !flags.DeletesIdentifier && !flags.ScopeEscapes &&
                           !flags.UsesEval && !flags.HasNestedFunctions;
  // A closure, a direct eval or a mapped arguments object can change a local
  // between two instructions of this code: no known kinds then.
  typed_ = slots_ && !flags.UsesEval && !flags.HasNestedFunctions && (body->IsStrict || body->NoArgumentsObject);
  code_->DeletesIdentifier = flags.DeletesIdentifier;
  code_->ScopeEscapes = flags.ScopeEscapes;
  code_->HasEval = flags.UsesEval;
  code_->VariablesInRegisters = inRegisters;
  // Without a record of its own when nothing but this code reaches its
  // variables: each parameter once, in order, none named eval or arguments,
  // no arguments object, untraced (the trace hook sees the environments).
  bool frameless = inRegisters && body->NoArgumentsObject && !instance_.CodeTracing && top_ == 0;
  std::size_t parameterCount = 0;
  for (std::size_t i = 0; frameless && i < code_->Variables.size(); ++i) {
    const TZEVRACodeVariable& v = code_->Variables[i];
    if (v.Name == u"eval" || v.Name == u"arguments") frameless = false;
    if (v.IsParameter) {
      frameless = frameless && v.ParameterIndex == static_cast<std::int32_t>(i);
      ++parameterCount;
    }
  }
  frameless = frameless && parameterCount == body->Parameters.size();
  code_->RegisterParameters = frameless ? static_cast<std::int32_t>(parameterCount) : -1;
  scopeLinkBase_ = frameless ? 1 : 0;
  locals_.clear();
  literalRegisters_.clear();
  registerOf_.assign(code_->Variables.size(), -1);
  types_.assign(code_->Variables.size(), 0);
  if (slots_) {
    // In register mode nothing but this code reaches the parameters'
    // bindings after the call stored the arguments: a parameter named more
    // than once is copied into a register of its own at the start.
    std::unordered_map<std::u16string, std::int32_t> uses;
    if (inRegisters) CountParameterUses(body, uses);
    for (std::size_t i = 0; i < code_->Variables.size(); ++i) {
      const TZEVRACodeVariable& v = code_->Variables[i];
      // eval and arguments keep their by-name meaning (direct eval is
      // recognised through its reference).
      if (v.Name == u"eval" || v.Name == u"arguments") continue;
      locals_.emplace(v.Name, static_cast<std::int32_t>(i));
      if (frameless) {
        registerOf_[i] = Alloc();  // parameters first: register i is parameter i
      } else if (inRegisters && (!v.IsParameter || uses[v.Name] >= 2)) {
        registerOf_[i] = Alloc();
        if (v.IsParameter) code_->GenOp2(opGETVALUELOCALINDEX, registerOf_[i], static_cast<std::int32_t>(i));
      }
    }
  }
  Statements(body->Statements);
  code_->GenOp1(opEND, 0);
  code_->Finish();
  return std::move(code_);
}

std::int32_t TZEVRACodeGenerator::Alloc() {
  const std::int32_t r = top_++;
  if (top_ > code_->MaxRegisters) code_->MaxRegisters = top_;
  return r;
}

std::int32_t TZEVRACodeGenerator::LocalOf(const TZEVRAASTNode* node) const {
  if (!slots_ || withDepth_ > 0 || !node || node->NodeType != nkIdentifier) return -1;
  const std::u16string& name = static_cast<const TZEVRAASTNodeIdentifier*>(node)->Name;
  if (!hidden_.empty() && hidden_.count(name)) return -1;
  auto it = locals_.find(name);
  return it == locals_.end() ? -1 : it->second;
}

std::uint32_t TZEVRACodeGenerator::ReadLocal(std::int32_t local, std::int32_t d) {
  const std::uint8_t t = typed_ ? types_[local] : 0;
  if (const std::int32_t r = registerOf_[local]; r >= 0)
    code_->GenOp2(Typed(t, opCOPYBOOL, opCOPYNUM, opCOPYSTR, opCOPYOBJ, opCOPY), d, r);
  else
    code_->GenOp2(Typed(t, opGETVALUELOCALINDEXBOOL, opGETVALUELOCALINDEXNUM, opGETVALUELOCALINDEXSTR,
                        opGETVALUELOCALINDEXOBJ, opGETVALUELOCALINDEX),
                  d, local);
  return t ? t : kAny;
}

void TZEVRACodeGenerator::WriteLocal(std::int32_t local, std::int32_t value, std::uint32_t kinds) {
  const std::uint8_t t = Exact(kinds);
  if (const std::int32_t r = registerOf_[local]; r >= 0)
    code_->GenOp2(Typed(t, opCOPYBOOL, opCOPYNUM, opCOPYSTR, opCOPYOBJ, opCOPY), r, value);
  else
    code_->GenOp2(Typed(t, opPUTVALUELOCALINDEXBOOL, opPUTVALUELOCALINDEXNUM, opPUTVALUELOCALINDEXSTR,
                        opPUTVALUELOCALINDEXOBJ, opPUTVALUELOCALINDEX),
                  local, value);
  if (typed_) types_[local] = t;
}

const TZEVRAASTNodeIdentifier* TZEVRACodeGenerator::ScopedOf(const TZEVRAASTNode* node, bool write) const {
  if (!node || node->NodeType != nkIdentifier || withDepth_ > 0 || !body_) return nullptr;
  const auto* id = static_cast<const TZEVRAASTNodeIdentifier*>(node);
  if (id->ScopeSlot == -1 || (!hidden_.empty() && hidden_.count(id->Name))) return nullptr;
  if (id->ScopeSlot >= 0) return body_->IsFunction && id->ScopeHops > 0 ? id : nullptr;
  // A global: from function code, or from program code (eval code runs in
  // its caller's environments, which the scope pass does not see).
  if (id->ScopeSlot != kZEVRAScopeGlobal || (write && body_->IsStrict)) return nullptr;
  if (id->ScopeHops == 0 && (body_->IsFunction || isEval_)) return nullptr;
  return id;
}

void TZEVRACodeGenerator::ReadScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t d) {
  AccessScoped(id, d, opGETSCOPE, opGETGLOBAL);
}

void TZEVRACodeGenerator::WriteScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t value) {
  AccessScoped(id, value, opPUTSCOPE, opPUTGLOBAL);
}

// A slot of an enclosing function's record, or a global with its own cache.
void TZEVRACodeGenerator::AccessScoped(const TZEVRAASTNodeIdentifier* id, std::int32_t r, TZEVRAOpcode scopeOp,
                                       TZEVRAOpcode globalOp) {
  const std::int32_t name = code_->AddName(id->Name);
  // Links count from the body's own record, which a body without one
  // (RegisterParameters) does not have: one link less.
  const std::int32_t links = id->ScopeHops - scopeLinkBase_;
  if (id->ScopeSlot >= 0) {
    code_->GenOp4(scopeOp, r, links, id->ScopeSlot, name);
    return;
  }
  code_->GenOp8(globalOp, {r, links, name, static_cast<std::int32_t>(HashString(id->Name)),
                           code_->NewPolymorphicInlineCache(), -1, -1, -1});
}

void TZEVRACodeGenerator::ForgetTypes() { std::fill(types_.begin(), types_.end(), 0); }

void TZEVRACodeGenerator::MergeTypes(Types& into, const Types& other) const {
  for (std::size_t i = 0; i < into.size() && i < other.size(); ++i)
    if (into[i] != other[i]) into[i] = 0;
}

// The kinds an expression yields when the locals hold `types` (0: any).
std::uint32_t TZEVRACodeGenerator::Infer(TZEVRAASTNode* node, const Types& types) const {
  CheckStackDepth();
  if (!node) return kUndef;
  const int k = node->NodeType;
  switch (k) {
    case nkNumberLiteral: return kNum;
    case nkStringLiteral: return kStr;
    case nkBooleanLiteral: return kBool;
    case nkNullLiteral: return kNull;
    case nkObjectLiteral:
    case nkArrayLiteral:
    case nkFunctionExpression:
    case nkNewExpression: return kObj;
    case nkIdentifier: {
      auto it = locals_.find(static_cast<TZEVRAASTNodeIdentifier*>(node)->Name);
      return it != locals_.end() && types[it->second] ? types[it->second] : kAny;
    }
    case nkAssignmentExpression: return Infer(static_cast<TZEVRAASTNodeBinary*>(node)->RightExpression(), types);
    case nkAssignmentPlusExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      return PlusKinds(Infer(n->LeftExpression(), types), Infer(n->RightExpression(), types));
    }
    case nkUnaryPlusExpression:
    case nkUnaryMinusExpression:
    case nkUnaryBitwiseNotExpression: return kNum;
    case nkUnaryLogicalNotExpression:
    case nkDeleteExpression: return kBool;
    case nkUnaryTypeOfExpression: return kStr;
    case nkUnaryVoidExpression: return kUndef;
    case nkConditionalExpression: {
      auto* n = static_cast<TZEVRAASTNodeSlots*>(node);
      return Infer(n->Slot[1], types) | Infer(n->Slot[2], types);
    }
    default: break;
  }
  if (IsNumericCompound(k) || IsIncDec(k)) return kNum;
  if (k == nkBinaryPlusExpression || k == nkLogicalAndExpression || k == nkLogicalOrExpression ||
      k == nkBinaryCommaExpression) {
    // Down the left spine with a list (chains of any length).
    std::vector<TZEVRAASTNodeBinary*> spine;
    TZEVRAASTNode* leftmost = node;
    while (leftmost->NodeType == nkBinaryPlusExpression || leftmost->NodeType == nkLogicalAndExpression ||
           leftmost->NodeType == nkLogicalOrExpression || leftmost->NodeType == nkBinaryCommaExpression) {
      spine.push_back(static_cast<TZEVRAASTNodeBinary*>(leftmost));
      leftmost = spine.back()->LeftExpression();
    }
    std::uint32_t kinds = Infer(leftmost, types);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const std::uint32_t right = Infer((*it)->RightExpression(), types);
      const int op = (*it)->NodeType;
      kinds = op == nkBinaryPlusExpression ? PlusKinds(kinds, right) : op == nkBinaryCommaExpression ? right
                                                                                                     : kinds | right;
    }
    return kinds;
  }
  if (IsBinaryOperatorKind(k)) {
    const bool shift = k >= nkBinaryShiftLeftExpression && k <= nkBinaryShiftRightUnsignedExpression;
    if (k == nkBinaryDivideExpression || k == nkBinaryModuloExpression || k == nkBinaryMultiplyExpression ||
        k == nkBinaryMinusExpression || shift || k >= nkBinaryBitwiseAndExpression)
      return kNum;
    return kBool;  // relational, equality, instanceof, in
  }
  return kAny;
}

// The kinds of the locals at the head of a loop made of `parts`, before the
// loop is generated (once). A local assigned inside the loop keeps its kind
// only when every assignment inside provably stores that kind again, given
// the kinds kept (a fixpoint that only drops locals); all others become
// unknown. These kinds hold at every point of the loop, so they are also the
// kinds at continue targets and after the loop.
void TZEVRACodeGenerator::EnterLoop(std::initializer_list<TZEVRAASTNode*> parts) {
  if (!typed_) {
    loopHead_ = types_;
    return;
  }
  struct Assignment {
    std::int32_t Local;
    int How;  // 0 value of Value, 1 number, 2 string, 3 plus compound
    TZEVRAASTNode* Value;
  };
  std::vector<Assignment> assignments;
  std::vector<TZEVRAASTNode*> stack(parts.begin(), parts.end());
  bool sawWith = false;
  std::vector<std::int32_t> catchNamed;
  auto localOf = [&](TZEVRAASTNode* n) -> std::int32_t {
    if (!n) return -1;
    if (n->NodeType == nkVariableDeclaration) n = static_cast<TZEVRAASTNodeVariableDeclaration*>(n)->Identifier;
    if (!n || n->NodeType != nkIdentifier) return -1;
    auto it = locals_.find(static_cast<TZEVRAASTNodeIdentifier*>(n)->Name);
    return it == locals_.end() ? -1 : it->second;
  };
  while (!stack.empty()) {
    TZEVRAASTNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    const int k = n->NodeType;
    if (k == nkWithStatement) sawWith = true;
    if (k == nkTryStatement) {
      // Inside the catch block the name means the caught value.
      if (std::int32_t l = localOf(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[1]); l >= 0) catchNamed.push_back(l);
    }
    if (k == nkFunctionLiteral || k == nkFunctionExpression || k == nkFunctionDeclaration) continue;
    if (IsAssignmentKind(k)) {
      auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
      if (std::int32_t l = localOf(b->LeftExpression()); l >= 0)
        assignments.push_back({l, k == nkAssignmentExpression ? 0 : k == nkAssignmentPlusExpression ? 3 : 1,
                               b->RightExpression()});
    } else if (IsIncDec(k)) {
      if (std::int32_t l = localOf(static_cast<TZEVRAASTNodeUnary*>(n)->SubExpression()); l >= 0)
        assignments.push_back({l, 1, nullptr});
    } else if (k == nkVariableDeclaration) {
      auto* d = static_cast<TZEVRAASTNodeVariableDeclaration*>(n);
      if (std::int32_t l = localOf(d); l >= 0 && d->Expression) assignments.push_back({l, 0, d->Expression});
    } else if (k == nkForInStatement) {
      if (std::int32_t l = localOf(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0]); l >= 0)
        assignments.push_back({l, 2, nullptr});
    }
    ForEachField(n, [&](TZEVRAASTNode*& child) { stack.push_back(child); });
  }
  Types head = types_;
  for (std::int32_t l : catchNamed) head[l] = 0;
  if (sawWith) {
    // Stores by name inside `with` may reach any local.
    std::fill(head.begin(), head.end(), 0);
  } else {
    for (int pass = 0;; ++pass) {
      bool dropped = false;
      for (const Assignment& a : assignments) {
        if (!head[a.Local]) continue;
        std::uint32_t kinds = a.How == 1   ? kNum
                              : a.How == 2 ? kStr
                              : a.How == 3 ? PlusKinds(head[a.Local], Infer(a.Value, head))
                                           : Infer(a.Value, head);
        if (pass >= 8) kinds = kAny;  // bounded work: give up on what is left
        if (Exact(kinds) != head[a.Local]) {
          head[a.Local] = 0;
          dropped = true;
        }
      }
      if (!dropped) break;
    }
  }
  types_ = head;
  loopHead_ = head;
}

std::int32_t TZEVRACodeGenerator::EmitJump(std::uint32_t op, std::int32_t reg) {
  const std::int32_t at = reg < 0 ? code_->GenOp1(op, -1) : code_->GenOp2(op, -1, reg);
  return at + 1;
}

void TZEVRACodeGenerator::Lookup(const std::u16string& name, std::int32_t d) {
  // A body that names eval may call it directly, and direct eval code can
  // add bindings to the records this code creates.
  if (name == u"eval") code_->HasEval = true;
  code_->GenOp4(opLOOKUP, d, code_->AddName(name), static_cast<std::int32_t>(HashString(name)),
                code_->NewPolymorphicInlineCache());
}

void TZEVRACodeGenerator::Line(TZEVRAASTNode* node) {
  if (node->LineNumber >= 0) code_->GenLocation(node->LineNumber);
}

namespace {

// ECMA-262 5.1 §11.13.1, §11.3.1, §11.4.4: in strict code eval and
// arguments cannot be assigned or incremented (an early SyntaxError).
void CheckStrictTarget(const TZEVRAASTNodeFunctionBody* body, const TZEVRAASTNode* target) {
  if (!body || !body->IsStrict || target->NodeType != nkIdentifier) return;
  const std::u16string& name = static_cast<const TZEVRAASTNodeIdentifier*>(target)->Name;
  if (name == u"eval" || name == u"arguments") RaiseSyntaxError(u"Invalid assignment to " + name + u" in strict code");
}

}  // namespace

void TZEVRACodeGenerator::EndBlocks(std::int32_t depth) {
  if (depth_ > depth) code_->GenOp1(opEND, depth + 1);
}

void TZEVRACodeGenerator::Statements(const TZEVRAASTNodes& list) {
  for (auto* s : list) Statement(s);
}

void TZEVRACodeGenerator::Statement(TZEVRAASTNode* node) {
  if (!node) return;
  CheckStackDepth();
  ++GenerateCalls;
  const std::int32_t savedTop = top_;
  switch (node->NodeType) {
    case nkEmptyStatement:
    case nkFunctionDeclaration: break;
    case nkDebuggerStatement: code_->GenOp0(opDEBUGGER); break;
    case nkExpressionStatement: {
      Line(node);
      if (!completion_) {
        Effect(static_cast<TZEVRAASTNodeUnary*>(node)->Expression());
        break;
      }
      const std::int32_t r = Alloc();
      const std::uint8_t t = Exact(Value(static_cast<TZEVRAASTNodeUnary*>(node)->Expression(), r));
      code_->GenOp1(Typed(t, opSETCBOOL, opSETCNUM, opSETCSTR, opSETCOBJ, opSETC), r);
      break;
    }
    case nkVariableStatement:
    case nkVariableExpression: {
      Line(node);
      for (auto* decl : static_cast<TZEVRAASTNodeVariableList*>(node)->Declarations) {
        // The printer lists in a body's hoisted var clause only the
        // declarations no code was generated for (dropped as unreachable).
        if (decl->Identifier) decl->Identifier->IsEmitted = true;
        if (!decl->Expression) continue;
        if (const std::int32_t local = LocalOf(decl->Identifier); local >= 0) {
          if (!AssignInPlace(local, decl->Expression)) {
            const std::int32_t v = Alloc();
            WriteLocal(local, v, Value(decl->Expression, v));
          }
          top_ = savedTop;
          continue;
        }
        if (const TZEVRAASTNodeIdentifier* id = ScopedOf(decl->Identifier, true)) {
          const std::int32_t v = Alloc();
          Value(decl->Expression, v);
          WriteScoped(id, v);
          top_ = savedTop;
          continue;
        }
        const std::int32_t ref = Alloc(), v = Alloc();
        Lookup(decl->Identifier->Name, ref);
        Value(decl->Expression, v);
        code_->GenOp2(opPUTVALUE, ref, v);
        top_ = savedTop;
      }
      break;
    }
    case nkBlockStatement: Statements(static_cast<TZEVRAASTNodeList*>(node)->Items); break;
    case nkIfStatement: {
      Line(node);
      auto* n = static_cast<TZEVRAASTNodeSlots*>(node);
      // Once the jump to the false branch is out: the true branch, then the
      // false one; placeElse lands that jump.
      auto thenElse = [&](auto placeElse) {
        top_ = savedTop;
        const Types before = types_;
        Statement(n->Slot[1]);
        if (n->Slot[2]) {
          const std::int32_t toEnd = EmitJump(opJMP);
          placeElse();
          Types afterTrue = types_;
          types_ = before;
          Statement(n->Slot[2]);
          MergeTypes(types_, afterTrue);
          PatchTo(toEnd, code_->GetPosition());
        } else {
          placeElse();
          MergeTypes(types_, before);
        }
      };
      if (IsBranchForm(n->Slot[0])) {
        // Comparisons, !, && and ||: jumps straight to the false branch.
        Label toElse;
        Branch(n->Slot[0], false, toElse, true);
        thenElse([&] { Place(toElse); });
        break;
      }
      const std::int32_t c = Alloc();
      const std::uint32_t kinds = Value(n->Slot[0], c);
      if (kinds == kNum) {
        // A number condition jumps to the true branch with JNZERO, so it
        // needs no TOBOOLEAN: the false branch (or a jump past the true
        // branch) comes first.
        const std::int32_t toThen = EmitJump(opJNZERO, c);
        top_ = savedTop;
        const Types before = types_;
        if (n->Slot[2]) Statement(n->Slot[2]);
        Types afterFalse = types_;
        const std::int32_t toEnd = EmitJump(opJMP);
        PatchTo(toThen, code_->GetPosition());
        types_ = before;
        Statement(n->Slot[1]);
        MergeTypes(types_, afterFalse);
        PatchTo(toEnd, code_->GetPosition());
        break;
      }
      // JNZ converts any value itself (ToBoolean runs no script code).
      const std::int32_t toElse = EmitJump(opJNZ, c);
      thenElse([&] { PatchTo(toElse, code_->GetPosition()); });
      break;
    }
    case nkDoStatement:
    case nkWhileStatement:
    case nkForStatement: Loop(static_cast<TZEVRAASTNodeSlots*>(node)); break;
    case nkForInStatement: ForIn(static_cast<TZEVRAASTNodeSlots*>(node)); break;
    case nkLabelledStatement: {
      auto* n = static_cast<TZEVRAASTNodeList*>(node);
      targets_.push_back({n->Target, false, depth_, {}, {}, false, {}});
      Statement(n->Extra);
      for (std::int32_t at : targets_.back().Breaks) PatchTo(at, code_->GetPosition());
      if (targets_.back().HasBreakTypes) MergeTypes(types_, targets_.back().BreakTypes);
      targets_.pop_back();
      break;
    }
    case nkBreakStatement: Line(node); Jump(node, false); break;
    case nkContinueStatement: Line(node); Jump(node, true); break;
    case nkReturnStatement: {
      Line(node);
      const std::int32_t r = Alloc();
      auto* e = static_cast<TZEVRAASTNodeUnary*>(node)->Expression();
      if (e) {
        std::uint32_t kinds = kAny;
        const std::int32_t v = Operand(e, r, kinds);
        if (depth_ == 0) {
          // Outside blocks a return only stops the code.
          code_->GenOp1(opRETURN, v);
          break;
        }
        const std::uint8_t t = Exact(kinds);
        code_->GenOp1(Typed(t, opSETCBOOL, opSETCNUM, opSETCSTR, opSETCOBJ, opSETC), v);
      } else {
        code_->GenOp0(opSETCUNDEF);
      }
      code_->GenOp1(opEND, 0);
      break;
    }
    case nkThrowStatement: {
      Line(node);
      const std::int32_t r = Alloc();
      Value(static_cast<TZEVRAASTNodeUnary*>(node)->Expression(), r);
      code_->GenOp1(opTHROW, r);
      break;
    }
    case nkTryStatement: Try(static_cast<TZEVRAASTNodeSlots*>(node)); break;
    case nkSwitchStatement: Switch(static_cast<TZEVRAASTNodeList*>(node)); break;
    case nkWithStatement: {
      Line(node);
      auto* n = static_cast<TZEVRAASTNodeSlots*>(node);
      const std::int32_t o = Alloc();
      Value(n->Slot[0], o);
      code_->GenOp2(opTOOBJECT, o, o);
      code_->GenOp1(opSWITH, o);
      top_ = savedTop;
      const std::int32_t depth = depth_++;
      if (depth_ > code_->MaxBlocks) code_->MaxBlocks = depth_;
      // Inside, every name is looked up (the object may have it), and stores
      // by name may reach the locals.
      ++withDepth_;
      ForgetTypes();
      Statement(n->Slot[1]);
      --withDepth_;
      ForgetTypes();
      code_->GenOp1(opEND, depth + 1);
      depth_ = depth;
      break;
    }
    default: RaiseSyntaxError(u"Unexpected statement in code generation");
  }
  top_ = savedTop;
}

void TZEVRACodeGenerator::Jump(TZEVRAASTNode* node, bool isContinue) {
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
    if (it->Number != node->Target || (isContinue && !it->IsIteration)) continue;
    EndBlocks(isContinue && it->ContinueDepth >= 0 ? it->ContinueDepth : it->Depth);
    (isContinue ? it->Continues : it->Breaks).push_back(EmitJump(opJMP));
    if (!isContinue) {
      // Finally code run on the way out may store into locals: a jump that
      // leaves blocks brings no known kinds.
      Types jumpTypes = types_;
      if (depth_ > it->Depth) std::fill(jumpTypes.begin(), jumpTypes.end(), 0);
      if (it->HasBreakTypes) {
        MergeTypes(it->BreakTypes, jumpTypes);
      } else {
        it->BreakTypes = std::move(jumpTypes);
        it->HasBreakTypes = true;
      }
    }
    return;
  }
  RaiseSyntaxError(u"Undefined label");
}

// while (C) S; do S while (C); for (I; C; U) S — each part generated once.
void TZEVRACodeGenerator::Loop(TZEVRAASTNodeSlots* node) {
  Line(node);
  const std::int32_t savedTop = top_;
  TZEVRAASTNode *condition = nullptr, *body = nullptr, *update = nullptr;
  if (node->NodeType == nkWhileStatement) {
    condition = node->Slot[0];
    body = node->Slot[1];
  } else if (node->NodeType == nkDoStatement) {
    body = node->Slot[0];
    condition = node->Slot[1];
  } else {
    if (TZEVRAASTNode* init = node->Slot[0]) {
      if (init->NodeType == nkVariableExpression) Statement(init);
      else Effect(init);
    }
    condition = node->Slot[1];
    update = node->Slot[2];
    body = node->Slot[3];
  }
  // A condition that is the literal true tests nothing: the loop is
  // generated as one without a condition (no load and jump per round).
  if (condition && condition->NodeType == nkBooleanLiteral && static_cast<TZEVRAASTNodeLeaf*>(condition)->Bool)
    condition = nullptr;
  targets_.push_back({node->Target, true, depth_, {}, {}, false, {}});
  const std::size_t self = targets_.size() - 1;
  const Types outerHead = std::move(loopHead_);
  EnterLoop({condition, update, body});
  const std::vector<std::uint64_t> hoisted = HoistLiterals({condition, update, body});
  // The condition is tested at the bottom, so a round takes one jump:
  // while and for jump to it first. The loop-head types hold there too
  // (they hold wherever a round starts or ends).
  const std::int32_t toCondition = node->NodeType != nkDoStatement && condition ? EmitJump(opJMP) : -1;
  const std::int32_t top = code_->GetPosition();
  Statement(body);
  if (!targets_[self].Continues.empty()) types_ = loopHead_;
  for (std::int32_t at : targets_[self].Continues) PatchTo(at, code_->GetPosition());
  if (update) Effect(update);
  if (toCondition >= 0) {
    PatchTo(toCondition, code_->GetPosition());
    types_ = loopHead_;
  }
  if (condition) {
    const std::int32_t c = Alloc();
    JumpIfTrue(condition, c, top);
    top_ = savedTop;
  } else {
    code_->GenOp1(opJMP, top);
  }
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, code_->GetPosition());
  targets_.pop_back();
  types_ = loopHead_;
  loopHead_ = outerHead;
  for (std::uint64_t bits : hoisted) literalRegisters_.erase(bits);
}

namespace {
std::uint64_t NumberBits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}
}  // namespace

// Number literals that operators inside a loop read get registers loaded
// before the loop (a bounded look at the loop's parts); Operand reads them
// there instead of loading them at every round.
std::vector<std::uint64_t> TZEVRACodeGenerator::HoistLiterals(std::initializer_list<TZEVRAASTNode*> parts) {
  std::vector<std::uint64_t> added;
  std::vector<TZEVRAASTNode*> stack(parts.begin(), parts.end());
  for (int budget = 512; !stack.empty() && budget > 0 && added.size() < 8; --budget) {
    TZEVRAASTNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    const int k = n->NodeType;
    if (k == nkFunctionLiteral || k == nkFunctionExpression || k == nkFunctionDeclaration) continue;
    if (k == nkNumberLiteral) {
      const double value = static_cast<TZEVRAASTNodeLeaf*>(n)->Number;
      const std::uint64_t bits = NumberBits(value);
      if (literalRegisters_.count(bits)) continue;
      const std::int32_t r = Alloc();
      code_->GenLiteral(TZEVRAValue::Number(value), r);
      literalRegisters_.emplace(bits, r);
      added.push_back(bits);
      continue;
    }
    ForEachField(n, [&](TZEVRAASTNode*& child) { stack.push_back(child); });
  }
  // No later peephole may take these loads for its own operand's.
  code_->SetPosition(code_->GetPosition());
  return added;
}

// for (V in E) S: an enumeration block over ToObject(E) (nothing for null and
// undefined), LOOPENUM hands out the keys.
void TZEVRACodeGenerator::ForIn(TZEVRAASTNodeSlots* node) {
  Line(node);
  const std::int32_t savedTop = top_;
  TZEVRAASTNode* variable = node->Slot[0];
  const std::int32_t o = Alloc();
  if (variable->NodeType == nkVariableDeclaration) {
    auto* decl = static_cast<TZEVRAASTNodeVariableDeclaration*>(variable);
    if (decl->Identifier) decl->Identifier->IsEmitted = true;
    if (decl->Expression) {
      if (const std::int32_t local = LocalOf(decl->Identifier); local >= 0) {
        const std::int32_t v = Alloc();
        WriteLocal(local, v, Value(decl->Expression, v));
      } else {
        const std::int32_t ref = Alloc(), v = Alloc();
        Lookup(decl->Identifier->Name, ref);
        Value(decl->Expression, v);
        code_->GenOp2(opPUTVALUE, ref, v);
      }
      top_ = o + 1;
    }
  }
  Value(node->Slot[1], o);
  const Types outerHead = std::move(loopHead_);
  EnterLoop({node});
  code_->GenOp1(opSENUM, o);
  const std::int32_t depth = depth_++;
  if (depth_ > code_->MaxBlocks) code_->MaxBlocks = depth_;
  targets_.push_back({node->Target, true, depth, {}, {}, false, {}});
  const std::size_t self = targets_.size() - 1;
  targets_[self].ContinueDepth = depth + 1;
  const std::int32_t key = Alloc();
  const std::int32_t next = code_->GetPosition();
  const std::int32_t toBody = EmitJump(opLOOPENUM, key);
  code_->GenOp1(opEND, depth + 1);
  const std::int32_t toExit = EmitJump(opJMP);
  PatchTo(toBody, code_->GetPosition());
  TZEVRAASTNode* target = variable->NodeType == nkVariableDeclaration
                              ? static_cast<TZEVRAASTNodeVariableDeclaration*>(variable)->Identifier
                              : variable;
  if (const std::int32_t local = LocalOf(target); local >= 0) {
    WriteLocal(local, key, kStr);
  } else {
    const std::int32_t ref = Alloc();
    if (variable->NodeType == nkVariableDeclaration)
      Lookup(static_cast<TZEVRAASTNodeIdentifier*>(target)->Name, ref);
    else if (!Reference(variable, ref) && variable->NodeType != nkCallExpression)
      // Never a reference (this, a literal, an operator's result): refused
      // now, as ECMA-262 5.1 §16 allows; a call's value is refused by
      // PUTVALUE for each key (§12.6.4 step 6.b).
      RaiseSyntaxError(u"Invalid left-hand side in for-in");
    code_->GenOp2(opPUTVALUE, ref, key);
  }
  top_ = key + 1;
  // The key register stays reserved while the body runs (it is reread by
  // nothing, but the body's temporaries start above it).
  Statement(node->Slot[2]);
  code_->GenOp1(opJMP, next);
  for (std::int32_t at : targets_[self].Continues) PatchTo(at, next);
  depth_ = depth;
  PatchTo(toExit, code_->GetPosition());
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, code_->GetPosition());
  targets_.pop_back();
  top_ = savedTop;
  types_ = loopHead_;
  loopHead_ = outerHead;
}

// try B catch (e) C finally F, as blocks: STRYF, STRYC, B, END (pops the
// try-catch block), the catch scope (SCATCH, C, END), then END of the
// try-finally block, which runs F and comes back.
void TZEVRACodeGenerator::Try(TZEVRAASTNodeSlots* node) {
  Line(node);
  const std::int32_t depth = depth_;
  TZEVRAASTNode* catchBody = node->Slot[2];
  TZEVRAASTNode* finallyBody = node->Slot[3];
  std::int32_t toFinally = -1;
  if (finallyBody) {
    toFinally = EmitJump(opSTRYF);
    ++depth_;
  }
  const std::int32_t catchDepth = depth_;
  std::int32_t toCatch = -1;
  if (catchBody) {
    const std::int32_t name = Alloc();
    code_->GenLiteral(TZEVRAValue::String(static_cast<TZEVRAASTNodeIdentifier*>(node->Slot[1])->Name), name);
    toCatch = EmitJump(opSTRYC, name);
    --top_;
    ++depth_;
  }
  if (depth_ > code_->MaxBlocks) code_->MaxBlocks = depth_;
  Statement(node->Slot[0]);
  if (catchBody) {
    code_->GenOp1(opEND, catchDepth + 1);
    const std::int32_t overCatch = EmitJump(opJMP);
    PatchTo(toCatch, code_->GetPosition());
    code_->GenOp0(opSCATCH);
    // The catch scope's name hides a local of that name; the catch code may
    // start from any point of the try block.
    ForgetTypes();
    const std::u16string& name = static_cast<TZEVRAASTNodeIdentifier*>(node->Slot[1])->Name;
    ++hidden_[name];
    Statement(catchBody);
    if (--hidden_[name] == 0) hidden_.erase(name);
    code_->GenOp1(opEND, catchDepth + 1);
    PatchTo(overCatch, code_->GetPosition());
  }
  depth_ = catchDepth;
  if (finallyBody) {
    code_->GenOp1(opEND, depth + 1);
    const std::int32_t overFinally = EmitJump(opJMP);
    PatchTo(toFinally, code_->GetPosition());
    // Finally code runs with its finally block on the stack.
    const bool savedCompletion = completion_;
    completion_ = false;
    ForgetTypes();
    Statement(finallyBody);
    completion_ = savedCompletion;
    code_->GenOp0(opENDF);
    PatchTo(overFinally, code_->GetPosition());
  }
  depth_ = depth;
  ForgetTypes();
}

void TZEVRACodeGenerator::Switch(TZEVRAASTNodeList* node) {
  Line(node);
  const std::int32_t savedTop = top_;
  const std::int32_t s = Alloc(), t = Alloc();
  Value(node->Extra, s);
  std::vector<std::int32_t> entries(node->Items.size(), -1);
  std::int32_t defaultIndex = -1;
  for (std::size_t i = 0; i < node->Items.size(); ++i) {
    auto* clause = static_cast<TZEVRAASTNodeList*>(node->Items[i]);
    if (!clause->Extra) {
      defaultIndex = static_cast<std::int32_t>(i);
      continue;
    }
    Value(clause->Extra, t);
    code_->GenOp3(opSEQ, t, s, t);
    entries[i] = EmitJump(opJZ, t);
  }
  const std::int32_t toDefault = EmitJump(opJMP);
  top_ = savedTop;
  targets_.push_back({node->Target, false, depth_, {}, {}, false, {}});
  const std::size_t self = targets_.size() - 1;
  // Each clause is entered from the tests or by falling through.
  const Types tested = types_;
  for (std::size_t i = 0; i < node->Items.size(); ++i) {
    if (static_cast<std::int32_t>(i) == defaultIndex)
      PatchTo(toDefault, code_->GetPosition());
    else
      PatchTo(entries[i], code_->GetPosition());
    MergeTypes(types_, tested);
    Statements(static_cast<TZEVRAASTNodeList*>(node->Items[i])->Items);
  }
  if (defaultIndex < 0) {
    PatchTo(toDefault, code_->GetPosition());
    MergeTypes(types_, tested);
  }
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, code_->GetPosition());
  if (targets_[self].HasBreakTypes) MergeTypes(types_, targets_[self].BreakTypes);
  targets_.pop_back();
}

std::int32_t TZEVRACodeGenerator::NameKey(const std::u16string& name, std::int32_t& keyID, std::int32_t& hash) {
  hash = static_cast<std::int32_t>(HashString(name));
  keyID = kZEVRANoKeyID;
  // Array-index names keep no key ID: properties made under them before
  // the name was interned have none, and a cache could not see them.
  std::int64_t arrayIndex = 0;
  if (instance_.KeyIDManager && !StringToArrayIndex(name, arrayIndex)) {
    const std::int32_t id = instance_.KeyIDManager->Get(name, static_cast<std::uint32_t>(hash));
    if (id >= 0) keyID = id;
  }
  return code_->AddLiteral(TZEVRAValue::String(name));
}

// An object literal of distinct data names that are not array indexes,
// "__proto__" or beyond a key ID: the object is made with all its records
// (and its final structure) at once, NEWOBJECTKEYS d count name… keyID…,
// and each value goes to its record, PUTOBJSLOT obj slot value name keyID.
// Other literals (accessors, repeated names, index names) take the general
// path of ECMA-262 5.1 §11.1.5.
bool TZEVRACodeGenerator::KeyedObjectLiteral(TZEVRAASTNodeList* literal, std::int32_t d) {
  constexpr std::size_t kMaxKeyedLiteral = 64;
  const auto& items = literal->Items;
  if (items.empty() || items.size() > kMaxKeyedLiteral || !instance_.KeyIDManager) return false;
  std::vector<std::int32_t> names, keyIDs;
  for (auto* item : items) {
    auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(item);
    if (p->PropertyType == 1 || p->Name == u"__proto__") return false;
    std::int32_t keyID, hash;
    const std::int32_t name = NameKey(p->Name, keyID, hash);
    if (keyID == kZEVRANoKeyID || std::find(keyIDs.begin(), keyIDs.end(), keyID) != keyIDs.end()) return false;
    names.push_back(name);
    keyIDs.push_back(keyID);
  }
  std::vector<std::int32_t> operands{d, static_cast<std::int32_t>(items.size())};
  operands.insert(operands.end(), names.begin(), names.end());
  operands.insert(operands.end(), keyIDs.begin(), keyIDs.end());
  code_->GenOpN(opNEWOBJECTKEYS, std::move(operands));
  const std::int32_t v = Alloc();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value(static_cast<TZEVRAASTNodeObjectLiteralProperty*>(items[i])->Value, v);
    code_->GenOp5(opPUTOBJSLOT, d, static_cast<std::int32_t>(i), v, names[i], keyIDs[i]);
  }
  return true;
}

void TZEVRACodeGenerator::NamedAccess(std::uint32_t op, std::int32_t a, std::int32_t b, TZEVRAASTNode* member) {
  const std::u16string& name =
      static_cast<TZEVRAASTNodeLeaf*>(static_cast<TZEVRAASTNodeBinary*>(member)->RightExpression())->Text;
  std::int32_t keyID, hash;
  const std::int32_t k = NameKey(name, keyID, hash);
  code_->GenOp10(op, {a, b, k, keyID, hash, code_->NewPolymorphicInlineCache(), -1, -1, -1, -1});
}

bool TZEVRACodeGenerator::Reference(TZEVRAASTNode* node, std::int32_t d) {
  if (node->NodeType == nkIdentifier) {
    Lookup(static_cast<TZEVRAASTNodeIdentifier*>(node)->Name, d);
    return true;
  }
  if (node->NodeType == nkPropertyExpression) {
    auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
    const std::int32_t savedTop = top_;
    const std::int32_t o = Alloc(), k = Alloc();
    Value(n->LeftExpression(), o);
    std::int32_t hash = 0, keyID = kZEVRANoKeyID;
    if (n->RightExpression()->NodeType == nkStringLiteral) {
      const std::u16string& name = static_cast<TZEVRAASTNodeLeaf*>(n->RightExpression())->Text;
      code_->GenLiteral(TZEVRAValue::String(name), k);
      NameKey(name, keyID, hash);
    } else {
      Value(n->RightExpression(), k);
    }
    code_->GenOp10(opREF, {d, o, k, keyID, hash, code_->NewPolymorphicInlineCache(), -1, -1, -1, -1});
    top_ = savedTop;
    return true;
  }
  Value(node, d);
  return false;
}

void TZEVRACodeGenerator::AssignmentTarget(TZEVRAASTNode* node, std::int32_t d) {
  // ECMA-262 5.1 §11.13.1 and §11.13.2 leave a non-reference to PutValue,
  // which raises ReferenceError when the assignment runs; §16 lets an
  // implementation report it early where that is certain.
  if (!Reference(node, d) && !(Infer(node, types_) & kObj))
    RaiseReferenceError(u"Left hand side must be a reference");
}

// One operator on a (kinds ka) and b (kinds kb) into d; returns the result's
// kinds. Typed forms where both operands' kinds are known; the generic forms
// convert their operands themselves, so a and b are only read (they may be
// locals' registers).
std::uint32_t TZEVRACodeGenerator::Binary(std::uint8_t kind, std::int32_t d, std::int32_t a, std::uint32_t ka,
                                          std::int32_t b, std::uint32_t kb, const TZEVRAASTNode* right) {
  switch (kind) {
    case nkBinaryPlusExpression:
    case nkAssignmentPlusExpression:
      if (ka == kNum && kb == kNum) {
        code_->GenOp3(opADDNUM, d, a, b);
        return kNum;
      }
      // ADD makes objects primitive itself.
      code_->GenOp3(opADD, d, a, b);
      return PlusKinds(ka, kb);
    case nkBinaryMinusExpression:
    case nkAssignmentMinusExpression:
    case nkBinaryMultiplyExpression:
    case nkAssignmentMultiplyExpression:
    case nkBinaryDivideExpression:
    case nkAssignmentDivideExpression:
    case nkBinaryModuloExpression:
    case nkAssignmentModuloExpression: {
      // The operators convert other kinds themselves.
      const std::uint32_t op = (kind == nkBinaryMinusExpression || kind == nkAssignmentMinusExpression) ? opSUB
                               : (kind == nkBinaryMultiplyExpression || kind == nkAssignmentMultiplyExpression)
                                   ? opMUL
                               : (kind == nkBinaryDivideExpression || kind == nkAssignmentDivideExpression) ? opDIV
                                                                                                              : opMOD;
      code_->GenOp3(op, d, a, b);
      return kNum;
    }
    default: break;
  }
  const bool bools = ka == kBool && kb == kBool, numbers = ka == kNum && kb == kNum,
             strings = ka == kStr && kb == kStr;
  // Shifts and bitwise operators: generic, BOOL and NUM forms.
  struct BitForms {
    std::uint8_t a, b;
    std::uint32_t generic, boolean, number;
  };
  static constexpr BitForms kBits[] = {
      {nkBinaryShiftLeftExpression, nkAssignmentShiftLeftExpression, opSHL, opSHLBOOl, opSHLNUM},
      {nkBinaryShiftRightExpression, nkAssignmentShiftRightExpression, opSHR, opSHRBOOL, opSHRNUM},
      // Of two booleans, the unsigned shift equals the signed one.
      {nkBinaryShiftRightUnsignedExpression, nkAssignmentShiftRightUnsignedExpression, opUSHR, opSHRBOOL, opUSHRNUM},
      {nkBinaryBitwiseAndExpression, nkAssignmentBitwiseAndExpression, opBAND, opBANDBOOL, opBANDNUM},
      {nkBinaryBitwiseXorExpression, nkAssignmentBitwiseXorExpression, opBXOR, opBXORBOOL, opBXORNUM},
      {nkBinaryBitwiseOrExpression, nkAssignmentBitwiseOrExpression, opBOR, opBORBOOL, opBORNUM},
  };
  for (const BitForms& f : kBits) {
    if (kind != f.a && kind != f.b) continue;
    code_->GenOp3(bools ? f.boolean : numbers ? f.number : f.generic, d, a, b);
    return kNum;
  }
  // Relational and equality operators: generic, BOOL, NUM, NUMCONST and STR
  // forms (strict equality uses the typed == forms: for two values of one
  // known kind, == and === agree).
  struct CompareForms {
    std::uint8_t kind;
    std::uint32_t generic, boolean, number, constant, string;
  };
  static constexpr CompareForms kCompares[] = {
      {nkBinaryLessThanExpression, opLT, opLTBOOL, opLTNUM, opLTNUMCONST, opLTSTR},
      {nkBinaryGreaterThanExpression, opGT, opGTBOOL, opGTNUM, opGTNUMCONST, opGTSTR},
      {nkBinaryLessThanOrEqualExpression, opLE, opLEBOOL, opLENUM, opLENUMCONST, opLESTR},
      {nkBinaryGreaterThanOrEqualExpression, opGE, opGEBOOL, opGENUM, opGENUMCONST, opGESTR},
      {nkBinaryEqualEqualExpression, opEQ, opEQBOOL, opEQNUM, opEQNUMCONST, opEQSTR},
      {nkBinaryEqualEqualEqualExpression, opSEQ, opEQBOOL, opEQNUM, opEQNUMCONST, opEQSTR},
      {nkBinaryNotEqualExpression, opNEQ, opNEQBOOL, opNEQNUM, opNEQNUMCONST, opNEQSTR},
      {nkBinaryNotEqualEqualExpression, opNSEQ, opNEQBOOL, opNEQNUM, opNEQNUMCONST, opNEQSTR},
  };
  for (const CompareForms& f : kCompares) {
    if (kind != f.kind) continue;
    if (numbers && right && right->NodeType == nkNumberLiteral && code_->LastOpcode == opLITERALNUM &&
        static_cast<std::int32_t>(code_->Words[code_->LastOpcodePosition + 1]) == b) {
      // The right operand is the literal just loaded: compare with the pool
      // entry and drop the load.
      const auto k = static_cast<std::int32_t>(code_->Words[code_->LastOpcodePosition + 2]);
      code_->SetPosition(code_->LastOpcodePosition);
      code_->GenOp3(f.constant, d, a, k);
    } else {
      code_->GenOp3(bools ? f.boolean : numbers ? f.number : strings ? f.string : f.generic, d, a, b);
    }
    return kBool;
  }
  switch (kind) {
    case nkBinaryInstanceOfExpression: code_->GenOp3(opINSTANCEOF, d, a, b); return kBool;
    case nkBinaryInExpression: code_->GenOp3(opIN, d, a, b); return kBool;
    default: RaiseSyntaxError(u"Unexpected operator in code generation");
  }
}

void TZEVRACodeGenerator::Call(TZEVRAASTNodeList* node, std::int32_t d, bool construct) {
  if (node->Items.size() > static_cast<std::size_t>(kZEVRAMaxCallArguments))
    RaiseSyntaxError(u"Too many arguments");
  const std::int32_t savedTop = top_;
  std::int32_t r = Alloc();
  const std::int32_t o = Alloc();
  bool method = false;
  if (construct) {
    Value(node->Extra, o);
  } else if (const std::int32_t local = LocalOf(node->Extra); local >= 0) {
    // A local callee: no reference, so this is undefined (ECMA-262 5.1
    // §10.2.1.1.6 for a declarative record).
    ReadLocal(local, o);
    r = o;
  } else if (const TZEVRAASTNodeIdentifier* id = ScopedOf(node->Extra, false)) {
    // Likewise a variable of an enclosing function or a global (the global
    // object's record provides no this value).
    ReadScoped(id, o);
    r = o;
  } else if (node->Extra->NodeType == nkPropertyExpression && !IsElement(node->Extra)) {
    // A method: the base (the call's this) and the function at once.
    method = true;
    auto* member = static_cast<TZEVRAASTNodeBinary*>(node->Extra);
    const bool thisBase = member->LeftExpression()->NodeType == nkThisLiteral;
    std::uint32_t kb = kAny;
    const std::int32_t base = thisBase ? 0 : Operand(member->LeftExpression(), o, kb);
    std::int32_t keyID, hash;
    const std::int32_t k =
        NameKey(static_cast<TZEVRAASTNodeLeaf*>(member->RightExpression())->Text, keyID, hash);
    code_->GenOpN(thisBase ? opGETTHISMETHOD : opGETMETHOD,
                  {r, o, base, k, keyID, hash, code_->NewPolymorphicInlineCache(), -1, -1, -1, -1});
  } else if (Reference(node->Extra, r)) {
    code_->GenOp2(opGETVALUE, o, r);
  } else {
    code_->GenOp2(opCOPY, o, r);
  }
  const std::int32_t q = static_cast<std::int32_t>(node->Items.size());
  std::vector<std::int32_t> operands;
  operands.reserve(q + 4);
  operands.push_back(d);
  if (!construct) operands.push_back(r);
  operands.push_back(o);
  operands.push_back(q);
  // The callee only reads its arguments, so a register local goes in its
  // own register, unless one of the (at most two) later arguments may
  // assign it; other arguments are generated into temporaries.
  const std::size_t count = node->Items.size();
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t a = Alloc();
    if (count - j <= 3) {
      std::uint32_t kinds = kAny;
      operands.push_back(Operand(node->Items[j], a, kinds, j + 1 < count ? node->Items[j + 1] : nullptr,
                                 j + 2 < count ? node->Items[j + 2] : nullptr));
    } else {
      Value(node->Items[j], a);
      operands.push_back(a);
    }
  }
  if (q > code_->MaxParamArgs) code_->MaxParamArgs = q;
  // Traced code calls the trace hook around every call and construct.
  const bool traced = instance_.CodeTracing;
  const std::uint32_t op = construct ? (traced ? opTRACENEW : opNEW)
                           : method  ? (traced ? opTRACECALLMETHOD : opCALLMETHOD)
                                     : (traced ? opTRACECALL : opCALL);
  code_->GenOpN(op, std::move(operands));
  top_ = savedTop;
}

// A jump to target taken when the condition holds: a known number is tested
// by JNZERO itself (zeros and NaN are false), any other value by JZ (which
// converts it).
void TZEVRACodeGenerator::JumpIfTrue(TZEVRAASTNode* node, std::int32_t c, std::int32_t target) {
  if (IsBranchForm(node)) {
    Label head;
    head.Position = target;
    Branch(node, true, head, true);
    return;
  }
  const std::uint32_t kinds = Value(node, c);
  if (kinds == kNum) {
    code_->GenOp2(opJNZERO, target, c);
    return;
  }
  code_->GenOp2(opJZ, target, c);
}

void TZEVRACodeGenerator::Place(Label& label) {
  label.Position = code_->GetPosition();
  for (std::int32_t at : label.Patches) PatchTo(at, label.Position);
  label.Patches.clear();
}

void TZEVRACodeGenerator::JumpTo(std::uint32_t op, Label& target, std::int32_t a, std::int32_t b) {
  const std::int32_t at = b == kNoOperand ? code_->GenOp2(op, target.Position, a)
                                          : code_->GenOp3(op, target.Position, a, b);
  if (target.Position < 0) target.Patches.push_back(at + 1);
}

namespace {

// The compare-and-jump forms of a comparison: jump when it holds, when it
// does not, and the same with the right operand from the literal pool.
struct BranchForms {
  std::uint8_t kind;
  std::uint32_t holds, fails, holdsConstant, failsConstant;
};
constexpr BranchForms kBranchForms[] = {
    {nkBinaryLessThanExpression, opJLT, opJNLT, opJLTK, opJNLTK},
    {nkBinaryLessThanOrEqualExpression, opJLE, opJNLE, opJLEK, opJNLEK},
    {nkBinaryGreaterThanExpression, opJGT, opJNGT, opJGTK, opJNGTK},
    {nkBinaryGreaterThanOrEqualExpression, opJGE, opJNGE, opJGEK, opJNGEK},
    {nkBinaryEqualEqualExpression, opJEQ, opJNEQ, opJEQK, opJNEQK},
    {nkBinaryNotEqualExpression, opJNEQ, opJEQ, opJNEQK, opJEQK},
    {nkBinaryEqualEqualEqualExpression, opJSEQ, opJNSEQ, opJSEQK, opJNSEQK},
    {nkBinaryNotEqualEqualExpression, opJNSEQ, opJSEQ, opJNSEQK, opJSEQK},
};

const BranchForms* BranchFormsOf(int kind) {
  for (const BranchForms& f : kBranchForms)
    if (f.kind == kind) return &f;
  return nullptr;
}

}  // namespace

bool TZEVRACodeGenerator::IsBranchForm(const TZEVRAASTNode* node) {
  const int k = node->NodeType;
  return BranchFormsOf(k) || k == nkUnaryLogicalNotExpression || k == nkLogicalAndExpression ||
         k == nkLogicalOrExpression;
}

bool TZEVRACodeGenerator::Branch(TZEVRAASTNode* node, bool when, Label& target, bool all) {
  CheckStackDepth();
  const std::int32_t savedTop = top_;
  const int k = node->NodeType;
  if (!IsBranchForm(node)) {
    if (!all) return false;
    const std::int32_t c = Alloc();
    const std::uint32_t kinds = Value(node, c);
    if (kinds == kNum && when) {
      // Zeros and NaN are false.
      JumpTo(opJNZERO, target, c, kNoOperand);
    } else {
      // JZ jumps when the value is true (and paces backward jumps); JNZ
      // when it is false, forward only; both convert any value themselves.
      // NOT takes a boolean.
      if (!when && target.Position >= 0) {
        if (kinds != kBool) code_->GenOp2(opTOBOOLEAN, c, c);
        code_->GenOp2(opNOT, c, c);
      }
      JumpTo(when || target.Position >= 0 ? opJZ : opJNZ, target, c, kNoOperand);
    }
    top_ = savedTop;
    return true;
  }
  ++GenerateCalls;
  if (k == nkUnaryLogicalNotExpression)
    return Branch(static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression(), !when, target, true);
  if (k == nkLogicalAndExpression || k == nkLogicalOrExpression) {
    auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
    // a && b jumps when true only if both hold (a false skips b); when false
    // if either fails. || the other way round. The right operand may not run.
    if ((k == nkLogicalAndExpression) == when) {
      Label skip;
      Branch(n->LeftExpression(), !when, skip, true);
      const Types before = types_;
      Branch(n->RightExpression(), when, target, true);
      MergeTypes(types_, before);
      Place(skip);
    } else {
      Branch(n->LeftExpression(), when, target, true);
      const Types before = types_;
      Branch(n->RightExpression(), when, target, true);
      MergeTypes(types_, before);
    }
    return true;
  }
  // A comparison: both operands, then one compare-and-jump.
  auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
  const BranchForms* forms = BranchFormsOf(k);
  const std::int32_t ta = Alloc(), tb = Alloc();
  std::uint32_t ka = kAny, kb = kAny;
  const std::int32_t a = Operand(n->LeftExpression(), ta, ka, n->RightExpression());
  const std::int32_t b = Operand(n->RightExpression(), tb, kb);
  const int right = n->RightExpression()->NodeType;
  if (b == tb && (right == nkNumberLiteral || right == nkStringLiteral || right == nkNullLiteral) &&
      (code_->LastOpcode == opLITERALNUM || code_->LastOpcode == opLITERALSTR ||
       code_->LastOpcode == opLITERALNULL) &&
      static_cast<std::int32_t>(code_->Words[code_->LastOpcodePosition + 1]) == tb) {
    // The right operand is the literal just loaded: compare with the pool
    // entry and drop the load (a jump to the load now reaches the compare).
    const auto literal = code_->LastOpcode == opLITERALNULL
                             ? code_->AddLiteral(TZEVRAValue::Null())
                             : static_cast<std::int32_t>(code_->Words[code_->LastOpcodePosition + 2]);
    code_->SetPosition(code_->LastOpcodePosition);
    JumpTo(when ? forms->holdsConstant : forms->failsConstant, target, a, literal);
  } else {
    JumpTo(when ? forms->holds : forms->fails, target, a, b);
  }
  top_ = savedTop;
  return true;
}

bool TZEVRACodeGenerator::MayAssign(TZEVRAASTNode* node, std::int32_t local, bool anyUse) const {
  if (!node) return false;
  const std::u16string& name = code_->Variables[local].Name;
  std::vector<TZEVRAASTNode*> stack{node};
  // A bounded look keeps generation linear on long chains.
  for (int budget = 64; !stack.empty(); --budget) {
    if (budget == 0) return true;
    TZEVRAASTNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    const int k = n->NodeType;
    if (k == nkFunctionLiteral || k == nkFunctionExpression || k == nkFunctionDeclaration) return true;
    TZEVRAASTNode* target = anyUse && k == nkIdentifier ? n
                            : IsAssignmentKind(k)      ? static_cast<TZEVRAASTNodeBinary*>(n)->LeftExpression()
                            : IsIncDec(k)              ? static_cast<TZEVRAASTNodeUnary*>(n)->SubExpression()
                                                       : nullptr;
    if (target && target->NodeType == nkIdentifier && static_cast<TZEVRAASTNodeIdentifier*>(target)->Name == name)
      return true;
    ForEachField(n, [&](TZEVRAASTNode*& child) { stack.push_back(child); });
  }
  return false;
}

bool TZEVRACodeGenerator::IsPure(const TZEVRAASTNode* node) const {
  if (!node) return true;
  switch (node->NodeType) {
    case nkNumberLiteral:
    case nkStringLiteral:
    case nkBooleanLiteral:
    case nkNullLiteral:
    case nkThisLiteral: return true;
    case nkIdentifier: return LocalOf(node) >= 0;
    default: return false;
  }
}

std::int32_t TZEVRACodeGenerator::Operand(TZEVRAASTNode* node, std::int32_t temp, std::uint32_t& kinds,
                                          TZEVRAASTNode* later, TZEVRAASTNode* later2) {
  const int k = node->NodeType;
  if (k == nkNumberLiteral && !literalRegisters_.empty()) {
    auto it = literalRegisters_.find(NumberBits(static_cast<TZEVRAASTNodeLeaf*>(node)->Number));
    if (it != literalRegisters_.end()) {
      ++GenerateCalls;
      kinds = kNum;
      return it->second;
    }
  }
  const bool prefix = k == nkPrefixIncExpression || k == nkPrefixDecExpression;
  const std::int32_t local = LocalOf(prefix ? static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression() : node);
  if (local >= 0 && registerOf_[local] >= 0 && !MayAssign(later, local) && !MayAssign(later2, local)) {
    const std::int32_t r = registerOf_[local];
    if (prefix) {
      // ++x / --x: updated in its register, which then holds the value.
      ++GenerateCalls;
      const std::uint32_t op = k == nkPrefixIncExpression ? opINC : opDEC;
      if (typed_ && types_[local] == kNum) {
        code_->GenOp2(op, r, r);
      } else {
        code_->GenOp2(opTONUMBER, temp, r);
        code_->GenOp2(op, r, temp);
      }
      if (typed_) types_[local] = kNum;
      kinds = kNum;
      return r;
    }
    ++GenerateCalls;
    kinds = typed_ && types_[local] ? types_[local] : kAny;
    return r;
  }
  kinds = Value(node, temp);
  return temp;
}

bool TZEVRACodeGenerator::UpdateRegisterLocal(TZEVRAASTNode* node, std::int32_t d, std::uint32_t& kinds) {
  const int k = node->NodeType;
  const bool incDec = IsIncDec(k);
  if (!incDec && !(IsAssignmentKind(k) && k != nkAssignmentExpression)) return false;
  TZEVRAASTNode* target = incDec ? static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression()
                                 : static_cast<TZEVRAASTNodeBinary*>(node)->LeftExpression();
  const std::int32_t local = LocalOf(target);
  if (local < 0 || registerOf_[local] < 0) return false;
  TZEVRAASTNode* right = incDec ? nullptr : static_cast<TZEVRAASTNodeBinary*>(node)->RightExpression();
  // The old value is read before the right operand runs.
  if (MayAssign(right, local)) return false;
  ++GenerateCalls;
  const std::int32_t savedTop = top_;
  const std::int32_t r = registerOf_[local];
  const bool known = typed_ && types_[local] == kNum;
  if (incDec) {
    const std::uint32_t op = k == nkPostfixIncExpression || k == nkPrefixIncExpression ? opINC : opDEC;
    const bool postfix = k == nkPostfixIncExpression || k == nkPostfixDecExpression;
    if (d >= 0 && postfix) {
      // d takes the old value as a number.
      code_->GenOp2(known ? opCOPYNUM : opTONUMBER, d, r);
      code_->GenOp2(op, r, d);
    } else if (known) {
      code_->GenOp2(op, r, r);
    } else {
      const std::int32_t t = Alloc();
      code_->GenOp2(opTONUMBER, t, r);
      code_->GenOp2(op, r, t);
    }
    if (d >= 0 && !postfix) code_->GenOp2(opCOPYNUM, d, r);
    if (typed_) types_[local] = kNum;
    kinds = kNum;
  } else {
    const std::uint32_t ka = typed_ && types_[local] ? types_[local] : kAny;
    std::uint32_t kb = kAny;
    const std::int32_t b = Operand(right, Alloc(), kb);
    kinds = Binary(static_cast<std::uint8_t>(k), r, r, ka, b, kb, nullptr);
    const std::uint8_t t = Exact(kinds);
    if (typed_) types_[local] = t;
    if (d >= 0) code_->GenOp2(Typed(t, opCOPYBOOL, opCOPYNUM, opCOPYSTR, opCOPYOBJ, opCOPY), d, r);
  }
  top_ = savedTop;
  return true;
}

void TZEVRACodeGenerator::Effect(TZEVRAASTNode* node) {
  const std::int32_t savedTop = top_;
  std::uint32_t kinds = kAny;
  if (node->NodeType == nkAssignmentExpression) {
    auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
    CheckStrictTarget(body_, n->LeftExpression());
    if (const std::int32_t local = LocalOf(n->LeftExpression()); local >= 0 && AssignInPlace(local, n->RightExpression())) {
      ++GenerateCalls;
      top_ = savedTop;
      return;
    }
  }
  if (!UpdateRegisterLocal(node, -1, kinds)) {
    unusedValue_ = node;
    Value(node, Alloc());
    unusedValue_ = nullptr;
  }
  top_ = savedTop;
}

bool TZEVRACodeGenerator::AssignInPlace(std::int32_t local, TZEVRAASTNode* value) {
  // The value's code may write the register early only when it never
  // reads the local (no try in register mode: a throw leaves the code).
  const std::int32_t r = registerOf_[local];
  if (r < 0 || MayAssign(value, local, true)) return false;
  const std::uint8_t t = Exact(Value(value, r));
  if (typed_) types_[local] = t;
  return true;
}

bool TZEVRACodeGenerator::IsElement(TZEVRAASTNode* node) const {
  return node->NodeType == nkPropertyExpression &&
         static_cast<TZEVRAASTNodeBinary*>(node)->RightExpression()->NodeType != nkStringLiteral;
}

// base[key] = v, base[key] op= v, ++/-- base[key] (ECMA-262 5.1 §11.13,
// §11.3, §11.4.4) with the element read and stored by GETELEM / PUTELEM;
// the same for a named member base.name with GETPROP / PUTPROP.
std::uint32_t TZEVRACodeGenerator::MemberUpdate(TZEVRAASTNode* node, std::int32_t d) {
  const int kind = node->NodeType;
  const bool incDec = IsIncDec(kind);
  auto* member = static_cast<TZEVRAASTNodeBinary*>(incDec ? static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression()
                                                          : static_cast<TZEVRAASTNodeBinary*>(node)->LeftExpression());
  const bool named = !IsElement(member);
  TZEVRAASTNode* right = incDec ? nullptr : static_cast<TZEVRAASTNodeBinary*>(node)->RightExpression();
  const std::int32_t tb = Alloc(), tk = Alloc();
  std::uint32_t kinds = kAny, kk = kStr;
  const bool simple = kind == nkAssignmentExpression;
  // this of sloppy code is an object (ECMA-262 5.1 §10.4.3, global code);
  // in strict code it may be null or undefined, and where the TypeError must
  // come before the right operand's code it is read into a register.
  const bool thisBase = named && member->LeftExpression()->NodeType == nkThisLiteral &&
                        (!body_->IsStrict || !simple || IsPure(right));
  const std::int32_t base =
      thisBase ? 0 : Operand(member->LeftExpression(), tb, kinds, member->RightExpression(), right);
  std::int32_t key = named ? -1 : Operand(member->RightExpression(), tk, kk, right);
  // The reference's base check and the key's ToString come before the
  // right operand's code: CHECKELEM (CHECKBASE for a name) where that code
  // could tell the difference, and before a key is used twice (read, then
  // store).
  const bool keyObject = (kk & kObj) != 0;
  if (!thisBase &&
      (keyObject ? !(simple && IsPure(right)) : simple && (kinds & (kUndef | kNull)) && !IsPure(right))) {
    if (keyObject && key != tk) {
      code_->GenOp2(opCOPY, tk, key);
      key = tk;
    }
    if (named) code_->GenOp1(opCHECKBASE, base);
    else code_->GenOp2(opCHECKELEM, base, key);
  }
  const auto store = [&](std::int32_t v) {
    if (named) NamedAccess(thisBase ? opPUTTHISPROP : opPUTPROP, base, v, member);
    else code_->GenOp3(opPUTELEM, base, key, v);
  };
  if (simple && node == unusedValue_) {
    // Nothing runs between the value and the store: a register local is
    // stored from its own register.
    const std::int32_t v = Operand(right, d, kinds);
    store(v);
    return kinds;
  }
  if (simple) {
    kinds = Value(right, d);
    store(d);
    return kinds;
  }
  const std::int32_t old = Alloc();
  if (named) NamedAccess(thisBase ? opGETTHISPROP : opGETPROP, old, base, member);
  else code_->GenOp3(opGETELEM, old, base, key);
  if (incDec) {
    const std::int32_t now = Alloc();
    code_->GenOp2(opTONUMBER, old, old);
    code_->GenOp2(kind == nkPostfixIncExpression || kind == nkPrefixIncExpression ? opINC : opDEC, now, old);
    store(now);
    code_->GenOp2(opCOPYNUM, d, kind == nkPrefixIncExpression || kind == nkPrefixDecExpression ? now : old);
    return kNum;
  }
  std::uint32_t kb = Value(right, d);
  kinds = Binary(static_cast<std::uint8_t>(kind), d, old, kAny, d, kb, nullptr);
  store(d);
  return kinds;
}

std::uint32_t TZEVRACodeGenerator::Value(TZEVRAASTNode* node, std::int32_t d) {
  CheckStackDepth();
  ++GenerateCalls;
  const std::int32_t savedTop = top_;
  const std::uint8_t kind = node->NodeType;
  std::uint32_t kinds = kAny;
  switch (kind) {
    case nkNumberLiteral:
      code_->GenLiteral(TZEVRAValue::Number(static_cast<TZEVRAASTNodeLeaf*>(node)->Number), d);
      kinds = kNum;
      break;
    case nkStringLiteral:
      code_->GenLiteral(TZEVRAValue::String(static_cast<TZEVRAASTNodeLeaf*>(node)->Text), d);
      kinds = kStr;
      break;
    case nkBooleanLiteral:
      code_->GenLiteral(TZEVRAValue::Boolean(static_cast<TZEVRAASTNodeLeaf*>(node)->Bool), d);
      kinds = kBool;
      break;
    case nkNullLiteral:
      code_->GenLiteral(TZEVRAValue::Null(), d);
      kinds = kNull;
      break;
    case nkThisLiteral: code_->GenOp1(opTHIS, d); break;
    case nkRegExpLiteral: {
      // A new RegExp object at every evaluation (ECMA-262 5.1 §7.8.5).
      auto* n = static_cast<TZEVRAASTNodeLeaf*>(node);
      const std::int32_t a = Alloc(), s = Alloc(), f = Alloc();
      code_->GenOp1(opREGEXP, a);
      code_->GenLiteral(TZEVRAValue::String(n->Text), s);
      code_->GenLiteral(TZEVRAValue::String(n->Flags), f);
      if (code_->MaxParamArgs < 2) code_->MaxParamArgs = 2;
      code_->GenOpN(opNEW, {d, a, 2, s, f});
      break;
    }
    case nkIdentifier:
      if (const std::int32_t local = LocalOf(node); local >= 0) {
        kinds = ReadLocal(local, d);
        break;
      }
      if (const TZEVRAASTNodeIdentifier* id = ScopedOf(node, false)) {
        ReadScoped(id, d);
        break;
      }
      [[fallthrough]];
    case nkPropertyExpression:
      if (node->NodeType == nkPropertyExpression) {
        // A member is read without a reference: an element by its computed
        // key, a name from the literal pool.
        auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
        const std::int32_t tb = Alloc();
        std::uint32_t kb = kAny, kk = kAny;
        if (!IsElement(node)) {
          if (n->LeftExpression()->NodeType == nkThisLiteral) NamedAccess(opGETTHISPROP, d, 0, node);
          else NamedAccess(opGETPROP, d, Operand(n->LeftExpression(), tb, kb), node);
          break;
        }
        const std::int32_t tk = Alloc();
        const std::int32_t base = Operand(n->LeftExpression(), tb, kb, n->RightExpression());
        const std::int32_t key = Operand(n->RightExpression(), tk, kk);
        code_->GenOp3(opGETELEM, d, base, key);
        break;
      }
      Reference(node, d);
      code_->GenOp2(opGETVALUE, d, d);
      break;
    case nkFunctionExpression: {
      auto* ref = static_cast<TZEVRAASTNodeFunctionReference*>(node);
      code_->GenFunction(ref->Container, d);
      kinds = kObj;
      break;
    }
    case nkCallExpression: Call(static_cast<TZEVRAASTNodeList*>(node), d, false); break;
    case nkNewExpression:
      Call(static_cast<TZEVRAASTNodeList*>(node), d, true);
      kinds = kObj;
      break;
    case nkAssignmentExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      CheckStrictTarget(body_, n->LeftExpression());
      if (const std::int32_t local = LocalOf(n->LeftExpression()); local >= 0) {
        kinds = Value(n->RightExpression(), d);
        WriteLocal(local, d, kinds);
        break;
      }
      if (n->LeftExpression()->NodeType == nkPropertyExpression) {
        kinds = MemberUpdate(node, d);
        break;
      }
      if (const TZEVRAASTNodeIdentifier* id = ScopedOf(n->LeftExpression(), true)) {
        // An unused value: a register local is stored from its own register.
        std::int32_t v = d;
        if (node == unusedValue_) v = Operand(n->RightExpression(), d, kinds);
        else kinds = Value(n->RightExpression(), d);
        WriteScoped(id, v);
        break;
      }
      const std::int32_t ref = Alloc();
      AssignmentTarget(n->LeftExpression(), ref);
      kinds = Value(n->RightExpression(), d);
      code_->GenOp2(opPUTVALUE, ref, d);
      break;
    }
    case nkBinaryCommaExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      Effect(n->LeftExpression());
      kinds = Value(n->RightExpression(), d);
      break;
    }
    case nkLogicalAndExpression:
    case nkLogicalOrExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      const std::uint32_t left = Value(n->LeftExpression(), d);
      // The jump converts the left value itself; d keeps it as the result.
      const std::int32_t toEnd = EmitJump(kind == nkLogicalAndExpression ? opJNZ : opJZ, d);
      top_ = savedTop;
      // The right operand may not run.
      const Types before = types_;
      kinds = left | Value(n->RightExpression(), d);
      MergeTypes(types_, before);
      PatchTo(toEnd, code_->GetPosition());
      break;
    }
    case nkConditionalExpression: {
      auto* n = static_cast<TZEVRAASTNodeSlots*>(node);
      Label toElse;
      if (!Branch(n->Slot[0], false, toElse, false)) {
        Value(n->Slot[0], d);
        toElse.Patches.push_back(EmitJump(opJNZ, d));
      }
      const Types before = types_;
      kinds = Value(n->Slot[1], d);
      const std::int32_t toEnd = EmitJump(opJMP);
      Place(toElse);
      Types afterTrue = types_;
      types_ = before;
      kinds |= Value(n->Slot[2], d);
      MergeTypes(types_, afterTrue);
      PatchTo(toEnd, code_->GetPosition());
      break;
    }
    case nkUnaryPlusExpression:
    case nkUnaryMinusExpression:
    case nkUnaryBitwiseNotExpression:
    case nkUnaryLogicalNotExpression:
    case nkUnaryVoidExpression: {
      const std::uint32_t k = Value(static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression(), d);
      if (kind == nkUnaryPlusExpression) {
        if (k != kNum) code_->GenOp2(opTONUMBER, d, d);
        kinds = kNum;
      } else if (kind == nkUnaryMinusExpression) {
        if (k != kNum) code_->GenOp2(opTONUMBER, d, d);
        code_->GenOp2(opNEG, d, d);
        kinds = kNum;
      } else if (kind == nkUnaryBitwiseNotExpression) {
        code_->GenOp2(opINV, d, d);
        kinds = kNum;
      } else if (kind == nkUnaryLogicalNotExpression) {
        if (k != kBool) code_->GenOp2(opTOBOOLEAN, d, d);
        code_->GenOp2(opNOT, d, d);
        kinds = kBool;
      } else {
        code_->GenOp1(opLITERALUNDEF, d);
        kinds = kUndef;
      }
      break;
    }
    case nkUnaryTypeOfExpression: {
      TZEVRAASTNode* sub = static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression();
      const TZEVRAASTNodeIdentifier* scoped = ScopedOf(sub, false);
      if (const std::int32_t local = LocalOf(sub); local >= 0)
        ReadLocal(local, d);
      else if (scoped && scoped->ScopeSlot >= 0)  // a global may be unbound: typeof keeps the reference
        ReadScoped(scoped, d);
      else if (sub->NodeType == nkIdentifier)
        Reference(sub, d);
      else
        Value(sub, d);
      code_->GenOp2(opTYPEOF, d, d);
      kinds = kStr;
      break;
    }
    case nkDeleteExpression: {
      // Deleting a local name (a binding that is never deletable in function
      // code) goes through its reference like any other name.
      TZEVRAASTNode* sub = static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression();
      // ECMA-262 5.1 §11.4.1: deleting a plain name in strict code is an early SyntaxError.
      if (sub->NodeType == nkIdentifier && body_ && body_->IsStrict)
        RaiseSyntaxError(u"Delete of an unqualified identifier in strict code");
      if (sub->NodeType == nkIdentifier || sub->NodeType == nkPropertyExpression) {
        Reference(sub, d);
        code_->GenOp2(opDELETE, d, d);
      } else {
        Value(sub, d);
        code_->GenLiteral(TZEVRAValue::Boolean(true), d);
      }
      kinds = kBool;
      break;
    }
    case nkPostfixIncExpression:
    case nkPostfixDecExpression:
    case nkPrefixIncExpression:
    case nkPrefixDecExpression: {
      TZEVRAASTNode* sub = static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression();
      const bool inc = kind == nkPostfixIncExpression || kind == nkPrefixIncExpression;
      const bool prefix = kind == nkPrefixIncExpression || kind == nkPrefixDecExpression;
      CheckStrictTarget(body_, sub);
      if (UpdateRegisterLocal(node, d, kinds)) break;
      if (sub->NodeType == nkPropertyExpression) {
        kinds = MemberUpdate(node, d);
        break;
      }
      if (const std::int32_t local = LocalOf(sub); local >= 0) {
        const std::int32_t old = Alloc(), now = Alloc();
        if (ReadLocal(local, old) != kNum) code_->GenOp2(opTONUMBER, old, old);
        code_->GenOp2(inc ? opINC : opDEC, now, old);
        WriteLocal(local, now, kNum);
        code_->GenOp2(opCOPYNUM, d, prefix ? now : old);
        kinds = kNum;
        break;
      }
      if (const TZEVRAASTNodeIdentifier* id = ScopedOf(sub, true)) {
        const std::int32_t old = Alloc(), now = Alloc();
        ReadScoped(id, old);
        code_->GenOp2(opTONUMBER, old, old);
        code_->GenOp2(inc ? opINC : opDEC, now, old);
        WriteScoped(id, now);
        code_->GenOp2(opCOPYNUM, d, prefix ? now : old);
        kinds = kNum;
        break;
      }
      // An operand that is no reference (f()++, even 1++) fails when it
      // runs, at the PUTVALUE of ECMA-262 5.1 §11.3.1 step 5 and §11.4.4
      // step 5, after its value was read and converted.
      const std::int32_t ref = Alloc(), old = Alloc(), now = Alloc();
      Reference(sub, ref);
      code_->GenOp2(opGETVALUE, old, ref);
      code_->GenOp2(opTONUMBER, old, old);
      code_->GenOp2(inc ? opINC : opDEC, now, old);
      code_->GenOp2(opPUTVALUE, ref, now);
      code_->GenOp2(opCOPYNUM, d, prefix ? now : old);
      kinds = kNum;
      break;
    }
    case nkObjectLiteral: {
      if (KeyedObjectLiteral(static_cast<TZEVRAASTNodeList*>(node), d)) {
        kinds = kObj;
        break;
      }
      // The new object comes with room for the literal's properties.
      code_->GenOp2(opNEWOBJECT, d, LiteralRoom(static_cast<TZEVRAASTNodeList*>(node)->Items.size()));
      const std::int32_t k = Alloc(), v = Alloc();
      for (auto* item : static_cast<TZEVRAASTNodeList*>(node)->Items) {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(item);
        if (p->PropertyType == 1) {
          code_->GenLiteral(TZEVRAValue::String(p->Name), k);
          code_->GenFunction(p->Container, v);
          code_->GenOp3(p->PropertyAccessorType == 1 ? opPUTOBJGET : opPUTOBJSET, d, k, v);
        } else {
          // A data property takes its name from the pool.
          Value(p->Value, v);
          code_->GenOp3(opPUTOBJNAMED, d, code_->AddLiteral(TZEVRAValue::String(p->Name)), v);
        }
      }
      kinds = kObj;
      break;
    }
    case nkArrayLiteral: {
      const auto& items = static_cast<TZEVRAASTNodeList*>(node)->Items;
      code_->GenOp2(opNEWARRAY, d, LiteralRoom(items.size()));
      const std::int32_t k = Alloc(), v = Alloc();
      // The element index is a number register counted up from element to
      // element, so a literal adds no pool entry per element (only elisions
      // reload it).
      std::size_t counted = 0;
      bool anyCounted = false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]) continue;
        if (anyCounted && counted + 1 == i) {
          code_->GenOp2(opINC, k, k);
        } else {
          code_->GenLiteral(TZEVRAValue::Number(static_cast<double>(i)), k);
        }
        counted = i;
        anyCounted = true;
        Value(items[i], v);
        code_->GenOp3(opPUTOBJVALUE, d, k, v);
      }
      // The length through [[Put]]: elisions at the end count.
      const std::int32_t ref = Alloc();
      code_->GenLiteral(TZEVRAValue::String(u"length"), k);
      code_->GenOp10(opREF, {ref, d, k, kZEVRANoKeyID, static_cast<std::int32_t>(HashString(u"length")),
                             code_->NewPolymorphicInlineCache(), -1, -1, -1, -1});
      code_->GenLiteral(TZEVRAValue::Number(static_cast<double>(items.size())), v);
      code_->GenOp2(opPUTVALUE, ref, v);
      kinds = kObj;
      break;
    }
    default:
      if (IsAssignmentKind(kind)) {
        auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
        CheckStrictTarget(body_, n->LeftExpression());
        if (UpdateRegisterLocal(node, d, kinds)) break;
        if (n->LeftExpression()->NodeType == nkPropertyExpression) {
          kinds = MemberUpdate(node, d);
          break;
        }
        const std::int32_t old = Alloc();
        if (const std::int32_t local = LocalOf(n->LeftExpression()); local >= 0) {
          const std::uint32_t ka = ReadLocal(local, old);
          const std::uint32_t kb = Value(n->RightExpression(), d);
          kinds = Binary(kind, d, old, ka, d, kb, nullptr);
          WriteLocal(local, d, kinds);
          break;
        }
        if (const TZEVRAASTNodeIdentifier* id = ScopedOf(n->LeftExpression(), true)) {
          ReadScoped(id, old);
          const std::uint32_t kb = Value(n->RightExpression(), d);
          kinds = Binary(kind, d, old, kAny, d, kb, nullptr);
          WriteScoped(id, d);
          break;
        }
        const std::int32_t ref = Alloc();
        AssignmentTarget(n->LeftExpression(), ref);
        code_->GenOp2(opGETVALUE, old, ref);
        const std::uint32_t kb = Value(n->RightExpression(), d);
        kinds = Binary(kind, d, old, kAny, d, kb, nullptr);
        code_->GenOp2(opPUTVALUE, ref, d);
        break;
      }
      if (IsBinaryOperatorKind(kind)) {
        // Down the left spine with a list, so a chain of any length the
        // parser built (a+a+…) is generated without recursion.
        std::vector<TZEVRAASTNodeBinary*> spine;
        TZEVRAASTNode* leftmost = node;
        while (IsBinaryOperatorKind(leftmost->NodeType) && leftmost->NodeType != nkBinaryCommaExpression) {
          spine.push_back(static_cast<TZEVRAASTNodeBinary*>(leftmost));
          leftmost = spine.back()->LeftExpression();
        }
        GenerateCalls += spine.size() - 1;
        // Operands that are locals in registers are read there (the left
        // one unless the right operand's code may assign it).
        const std::int32_t b = Alloc();
        std::int32_t a = Operand(leftmost, d, kinds, spine.back()->RightExpression());
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
          std::uint32_t kb = kAny;
          const std::int32_t rb = Operand((*it)->RightExpression(), b, kb);
          kinds = Binary((*it)->NodeType, d, a, kinds, rb, kb, (*it)->RightExpression());
          a = d;
        }
        break;
      }
      RaiseSyntaxError(u"Unexpected expression in code generation");
  }
  top_ = savedTop;
  return kinds;
}

}  // namespace gd::script
