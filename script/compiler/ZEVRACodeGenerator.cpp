// Code generation of statements and expressions (ECMA-262 5.1 §11, §12).
#include "script/compiler/ZEVRACodeGenerator.h"

#include <string>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAErrors.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

std::uint64_t TZEVRACodeGenerator::GenerateCalls = 0;

namespace {

std::u16string NumberName(std::size_t i) {
  std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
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
  top_ = 0;
  depth_ = 0;
  targets_.clear();
  for (auto* v : body->Variables)
    if (v) code_->AddVariable(v->Name, v->IsParameter, v->ParameterIndex);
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

std::int32_t TZEVRACodeGenerator::EmitJump(std::uint32_t op, std::int32_t reg) {
  const std::int32_t at = reg < 0 ? code_->GenOp1(op, -1) : code_->GenOp2(op, -1, reg);
  return at + 1;
}

void TZEVRACodeGenerator::Lookup(const std::u16string& name, std::int32_t d) {
  code_->GenOp4(opLOOKUP, d, code_->AddName(name), static_cast<std::int32_t>(HashString(name)),
                code_->NewPolymorphicInlineCache());
}

void TZEVRACodeGenerator::Line(TZEVRAASTNode* node) {
  if (node->LineNumber >= 0) code_->GenLocation(node->LineNumber);
}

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
      const std::int32_t r = Alloc();
      Value(static_cast<TZEVRAASTNodeUnary*>(node)->Expression(), r);
      if (completion_) code_->GenOp1(opSETC, r);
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
      const std::int32_t c = Alloc();
      Value(n->Slot[0], c);
      code_->GenOp2(opTOBOOLEAN, c, c);
      const std::int32_t toElse = EmitJump(opJNZ, c);
      top_ = savedTop;
      Statement(n->Slot[1]);
      if (n->Slot[2]) {
        const std::int32_t toEnd = EmitJump(opJMP);
        PatchTo(toElse, code_->GetPosition());
        Statement(n->Slot[2]);
        PatchTo(toEnd, code_->GetPosition());
      } else {
        PatchTo(toElse, code_->GetPosition());
      }
      break;
    }
    case nkDoStatement:
    case nkWhileStatement:
    case nkForStatement: Loop(static_cast<TZEVRAASTNodeSlots*>(node)); break;
    case nkForInStatement: ForIn(static_cast<TZEVRAASTNodeSlots*>(node)); break;
    case nkLabelledStatement: {
      auto* n = static_cast<TZEVRAASTNodeList*>(node);
      targets_.push_back({n->Target, false, depth_, {}, {}});
      Statement(n->Extra);
      for (std::int32_t at : targets_.back().Breaks) PatchTo(at, code_->GetPosition());
      targets_.pop_back();
      break;
    }
    case nkBreakStatement: Line(node); Jump(node, false); break;
    case nkContinueStatement: Line(node); Jump(node, true); break;
    case nkReturnStatement: {
      Line(node);
      const std::int32_t r = Alloc();
      auto* e = static_cast<TZEVRAASTNodeUnary*>(node)->Expression();
      if (e)
        Value(e, r);
      else
        code_->GenOp1(opLITERALUNDEF, r);
      code_->GenOp1(opSETC, r);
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
      Statement(n->Slot[1]);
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
    EndBlocks(it->Depth);
    (isContinue ? it->Continues : it->Breaks).push_back(EmitJump(opJMP));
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
      if (init->NodeType == nkVariableExpression) {
        Statement(init);
      } else {
        const std::int32_t r = Alloc();
        Value(init, r);
        top_ = savedTop;
      }
    }
    condition = node->Slot[1];
    update = node->Slot[2];
    body = node->Slot[3];
  }
  targets_.push_back({node->Target, true, depth_, {}, {}});
  const std::size_t self = targets_.size() - 1;
  const std::int32_t top = code_->GetPosition();
  std::int32_t exitJump = -1;
  if (node->NodeType != nkDoStatement && condition) {
    const std::int32_t c = Alloc();
    Value(condition, c);
    code_->GenOp2(opTOBOOLEAN, c, c);
    exitJump = EmitJump(opJNZ, c);
    top_ = savedTop;
  }
  Statement(body);
  for (std::int32_t at : targets_[self].Continues) PatchTo(at, code_->GetPosition());
  if (node->NodeType == nkDoStatement) {
    const std::int32_t c = Alloc();
    Value(condition, c);
    code_->GenOp2(opTOBOOLEAN, c, c);
    code_->GenOp2(opJZ, top, c);
    top_ = savedTop;
  } else {
    if (update) {
      const std::int32_t r = Alloc();
      Value(update, r);
      top_ = savedTop;
    }
    code_->GenOp1(opJMP, top);
  }
  if (exitJump >= 0) PatchTo(exitJump, code_->GetPosition());
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, code_->GetPosition());
  targets_.pop_back();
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
      const std::int32_t ref = Alloc(), v = Alloc();
      Lookup(decl->Identifier->Name, ref);
      Value(decl->Expression, v);
      code_->GenOp2(opPUTVALUE, ref, v);
      top_ = o + 1;
    }
  }
  Value(node->Slot[1], o);
  code_->GenOp1(opSENUM, o);
  const std::int32_t depth = depth_++;
  if (depth_ > code_->MaxBlocks) code_->MaxBlocks = depth_;
  // The target keeps the enumeration block: continue goes back to LOOPENUM
  // inside it, break goes to the END below that leaves it.
  targets_.push_back({node->Target, true, depth + 1, {}, {}});
  const std::size_t self = targets_.size() - 1;
  const std::int32_t key = Alloc();
  const std::int32_t next = code_->GetPosition();
  const std::int32_t toBody = EmitJump(opLOOPENUM, key);
  const std::int32_t leave = code_->GetPosition();
  code_->GenOp1(opEND, depth + 1);
  const std::int32_t toExit = EmitJump(opJMP);
  PatchTo(toBody, code_->GetPosition());
  const std::int32_t ref = Alloc();
  if (variable->NodeType == nkVariableDeclaration)
    Lookup(static_cast<TZEVRAASTNodeVariableDeclaration*>(variable)->Identifier->Name, ref);
  else if (!Reference(variable, ref))
    RaiseSyntaxError(u"Invalid left-hand side in for-in");
  code_->GenOp2(opPUTVALUE, ref, key);
  top_ = key + 1;
  // The key register stays reserved while the body runs (it is reread by
  // nothing, but the body's temporaries start above it).
  Statement(node->Slot[2]);
  code_->GenOp1(opJMP, next);
  for (std::int32_t at : targets_[self].Continues) PatchTo(at, next);
  depth_ = depth;
  PatchTo(toExit, code_->GetPosition());
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, leave);
  targets_.pop_back();
  top_ = savedTop;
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
    Statement(catchBody);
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
    Statement(finallyBody);
    completion_ = savedCompletion;
    code_->GenOp0(opENDF);
    PatchTo(overFinally, code_->GetPosition());
  }
  depth_ = depth;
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
  targets_.push_back({node->Target, false, depth_, {}, {}});
  const std::size_t self = targets_.size() - 1;
  for (std::size_t i = 0; i < node->Items.size(); ++i) {
    if (static_cast<std::int32_t>(i) == defaultIndex)
      PatchTo(toDefault, code_->GetPosition());
    else
      PatchTo(entries[i], code_->GetPosition());
    Statements(static_cast<TZEVRAASTNodeList*>(node->Items[i])->Items);
  }
  if (defaultIndex < 0) PatchTo(toDefault, code_->GetPosition());
  for (std::int32_t at : targets_[self].Breaks) PatchTo(at, code_->GetPosition());
  targets_.pop_back();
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
    std::int32_t hash = 0;
    if (n->RightExpression()->NodeType == nkStringLiteral) {
      const std::u16string& name = static_cast<TZEVRAASTNodeLeaf*>(n->RightExpression())->Text;
      code_->GenLiteral(TZEVRAValue::String(name), k);
      hash = static_cast<std::int32_t>(HashString(name));
    } else {
      Value(n->RightExpression(), k);
    }
    code_->GenOp10(opREF, {d, o, k, kZEVRANoKeyID, hash, code_->NewPolymorphicInlineCache(), -1, -1, -1, -1});
    top_ = savedTop;
    return true;
  }
  Value(node, d);
  return false;
}

void TZEVRACodeGenerator::Binary(std::uint8_t kind, std::int32_t d, std::int32_t a, std::int32_t b) {
  switch (kind) {
    case nkBinaryPlusExpression:
    case nkAssignmentPlusExpression:
      code_->GenOp2(opTOPRIMITIVE, a, a);
      code_->GenOp2(opTOPRIMITIVE, b, b);
      code_->GenOp3(opADD, d, a, b);
      return;
    case nkBinaryMinusExpression:
    case nkAssignmentMinusExpression:
    case nkBinaryMultiplyExpression:
    case nkAssignmentMultiplyExpression:
    case nkBinaryDivideExpression:
    case nkAssignmentDivideExpression:
    case nkBinaryModuloExpression:
    case nkAssignmentModuloExpression: {
      code_->GenOp2(opTONUMBER, a, a);
      code_->GenOp2(opTONUMBER, b, b);
      const std::uint32_t op = (kind == nkBinaryMinusExpression || kind == nkAssignmentMinusExpression) ? opSUB
                               : (kind == nkBinaryMultiplyExpression || kind == nkAssignmentMultiplyExpression)
                                   ? opMUL
                               : (kind == nkBinaryDivideExpression || kind == nkAssignmentDivideExpression) ? opDIV
                                                                                                              : opMOD;
      code_->GenOp3(op, d, a, b);
      return;
    }
    default: break;
  }
  std::uint32_t op;
  switch (kind) {
    case nkBinaryShiftLeftExpression:
    case nkAssignmentShiftLeftExpression: op = opSHL; break;
    case nkBinaryShiftRightExpression:
    case nkAssignmentShiftRightExpression: op = opSHR; break;
    case nkBinaryShiftRightUnsignedExpression:
    case nkAssignmentShiftRightUnsignedExpression: op = opUSHR; break;
    case nkBinaryBitwiseAndExpression:
    case nkAssignmentBitwiseAndExpression: op = opBAND; break;
    case nkBinaryBitwiseXorExpression:
    case nkAssignmentBitwiseXorExpression: op = opBXOR; break;
    case nkBinaryBitwiseOrExpression:
    case nkAssignmentBitwiseOrExpression: op = opBOR; break;
    case nkBinaryLessThanExpression: op = opLT; break;
    case nkBinaryGreaterThanExpression: op = opGT; break;
    case nkBinaryLessThanOrEqualExpression: op = opLE; break;
    case nkBinaryGreaterThanOrEqualExpression: op = opGE; break;
    case nkBinaryInstanceOfExpression: op = opINSTANCEOF; break;
    case nkBinaryInExpression: op = opIN; break;
    case nkBinaryEqualEqualExpression: op = opEQ; break;
    case nkBinaryEqualEqualEqualExpression: op = opSEQ; break;
    case nkBinaryNotEqualExpression: op = opNEQ; break;
    case nkBinaryNotEqualEqualExpression: op = opNSEQ; break;
    default: RaiseSyntaxError(u"Unexpected operator in code generation");
  }
  code_->GenOp3(op, d, a, b);
}

void TZEVRACodeGenerator::Call(TZEVRAASTNodeList* node, std::int32_t d, bool construct) {
  if (node->Items.size() > static_cast<std::size_t>(kZEVRAMaxCallArguments))
    RaiseSyntaxError(u"Too many arguments");
  const std::int32_t savedTop = top_;
  const std::int32_t r = Alloc(), o = Alloc();
  if (construct) {
    Value(node->Extra, o);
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
  for (auto* argument : node->Items) {
    const std::int32_t a = Alloc();
    Value(argument, a);
    operands.push_back(a);
  }
  if (q > code_->MaxParamArgs) code_->MaxParamArgs = q;
  code_->GenOpN(construct ? opNEW : opCALL, std::move(operands));
  top_ = savedTop;
}

void TZEVRACodeGenerator::Value(TZEVRAASTNode* node, std::int32_t d) {
  CheckStackDepth();
  ++GenerateCalls;
  const std::int32_t savedTop = top_;
  const std::uint8_t kind = node->NodeType;
  switch (kind) {
    case nkNumberLiteral: code_->GenLiteral(TZEVRAValue::Number(static_cast<TZEVRAASTNodeLeaf*>(node)->Number), d); break;
    case nkStringLiteral: code_->GenLiteral(TZEVRAValue::String(static_cast<TZEVRAASTNodeLeaf*>(node)->Text), d); break;
    case nkBooleanLiteral: code_->GenLiteral(TZEVRAValue::Boolean(static_cast<TZEVRAASTNodeLeaf*>(node)->Bool), d); break;
    case nkNullLiteral: code_->GenLiteral(TZEVRAValue::Null(), d); break;
    case nkThisLiteral: code_->GenOp1(opTHIS, d); break;
    case nkRegExpLiteral: RaiseSyntaxError(u"Regular expression literals are not supported here yet");
    case nkIdentifier:
    case nkPropertyExpression:
      Reference(node, d);
      code_->GenOp2(opGETVALUE, d, d);
      break;
    case nkFunctionExpression: {
      auto* ref = static_cast<TZEVRAASTNodeFunctionReference*>(node);
      code_->GenFunction(ref->Container, d);
      break;
    }
    case nkCallExpression: Call(static_cast<TZEVRAASTNodeList*>(node), d, false); break;
    case nkNewExpression: Call(static_cast<TZEVRAASTNodeList*>(node), d, true); break;
    case nkAssignmentExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      const std::int32_t ref = Alloc();
      if (!Reference(n->LeftExpression(), ref)) RaiseReferenceError(u"Invalid assignment left-hand side");
      Value(n->RightExpression(), d);
      code_->GenOp2(opPUTVALUE, ref, d);
      break;
    }
    case nkBinaryCommaExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      Value(n->LeftExpression(), d);
      Value(n->RightExpression(), d);
      break;
    }
    case nkLogicalAndExpression:
    case nkLogicalOrExpression: {
      auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
      Value(n->LeftExpression(), d);
      const std::int32_t c = Alloc();
      code_->GenOp2(opTOBOOLEAN, c, d);
      const std::int32_t toEnd = EmitJump(kind == nkLogicalAndExpression ? opJNZ : opJZ, c);
      top_ = savedTop;
      Value(n->RightExpression(), d);
      PatchTo(toEnd, code_->GetPosition());
      break;
    }
    case nkConditionalExpression: {
      auto* n = static_cast<TZEVRAASTNodeSlots*>(node);
      Value(n->Slot[0], d);
      code_->GenOp2(opTOBOOLEAN, d, d);
      const std::int32_t toElse = EmitJump(opJNZ, d);
      Value(n->Slot[1], d);
      const std::int32_t toEnd = EmitJump(opJMP);
      PatchTo(toElse, code_->GetPosition());
      Value(n->Slot[2], d);
      PatchTo(toEnd, code_->GetPosition());
      break;
    }
    case nkUnaryPlusExpression:
    case nkUnaryMinusExpression:
    case nkUnaryBitwiseNotExpression:
    case nkUnaryLogicalNotExpression:
    case nkUnaryVoidExpression: {
      Value(static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression(), d);
      if (kind == nkUnaryPlusExpression) {
        code_->GenOp2(opTONUMBER, d, d);
      } else if (kind == nkUnaryMinusExpression) {
        code_->GenOp2(opTONUMBER, d, d);
        code_->GenOp2(opNEG, d, d);
      } else if (kind == nkUnaryBitwiseNotExpression) {
        code_->GenOp2(opINV, d, d);
      } else if (kind == nkUnaryLogicalNotExpression) {
        code_->GenOp2(opTOBOOLEAN, d, d);
        code_->GenOp2(opNOT, d, d);
      } else {
        code_->GenOp1(opLITERALUNDEF, d);
      }
      break;
    }
    case nkUnaryTypeOfExpression: {
      TZEVRAASTNode* sub = static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression();
      if (sub->NodeType == nkIdentifier)
        Reference(sub, d);
      else
        Value(sub, d);
      code_->GenOp2(opTYPEOF, d, d);
      break;
    }
    case nkDeleteExpression: {
      TZEVRAASTNode* sub = static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression();
      if (sub->NodeType == nkIdentifier || sub->NodeType == nkPropertyExpression) {
        Reference(sub, d);
        code_->GenOp2(opDELETE, d, d);
      } else {
        Value(sub, d);
        code_->GenLiteral(TZEVRAValue::Boolean(true), d);
      }
      break;
    }
    case nkPostfixIncExpression:
    case nkPostfixDecExpression:
    case nkPrefixIncExpression:
    case nkPrefixDecExpression: {
      const std::int32_t ref = Alloc(), old = Alloc(), now = Alloc();
      if (!Reference(static_cast<TZEVRAASTNodeUnary*>(node)->SubExpression(), ref))
        RaiseReferenceError(u"Invalid left-hand side expression in postfix operation");
      code_->GenOp2(opGETVALUE, old, ref);
      code_->GenOp2(opTONUMBER, old, old);
      const bool inc = kind == nkPostfixIncExpression || kind == nkPrefixIncExpression;
      code_->GenOp2(inc ? opINC : opDEC, now, old);
      code_->GenOp2(opPUTVALUE, ref, now);
      const bool prefix = kind == nkPrefixIncExpression || kind == nkPrefixDecExpression;
      code_->GenOp2(opCOPY, d, prefix ? now : old);
      break;
    }
    case nkObjectLiteral: {
      code_->GenOp1(opOBJECT, d);
      code_->GenOpN(opNEW, {d, d, 0});
      const std::int32_t k = Alloc(), v = Alloc();
      for (auto* item : static_cast<TZEVRAASTNodeList*>(node)->Items) {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(item);
        code_->GenLiteral(TZEVRAValue::String(p->Name), k);
        if (p->PropertyType == 1) {
          code_->GenFunction(p->Container, v);
          code_->GenOp3(p->PropertyAccessorType == 1 ? opPUTOBJGET : opPUTOBJSET, d, k, v);
        } else {
          Value(p->Value, v);
          code_->GenOp3(opPUTOBJVALUE, d, k, v);
        }
      }
      break;
    }
    case nkArrayLiteral: {
      code_->GenOp1(opARRAY, d);
      code_->GenOpN(opNEW, {d, d, 0});
      const std::int32_t k = Alloc(), v = Alloc();
      const auto& items = static_cast<TZEVRAASTNodeList*>(node)->Items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]) continue;
        code_->GenLiteral(TZEVRAValue::String(NumberName(i)), k);
        Value(items[i], v);
        code_->GenOp3(opPUTOBJVALUE, d, k, v);
      }
      code_->GenLiteral(TZEVRAValue::String(u"length"), k);
      code_->GenLiteral(TZEVRAValue::Number(static_cast<double>(items.size())), v);
      code_->GenOp3(opPUTOBJVALUE, d, k, v);
      break;
    }
    default:
      if (IsAssignmentKind(kind)) {
        auto* n = static_cast<TZEVRAASTNodeBinary*>(node);
        const std::int32_t ref = Alloc(), old = Alloc();
        if (!Reference(n->LeftExpression(), ref)) RaiseReferenceError(u"Invalid assignment left-hand side");
        code_->GenOp2(opGETVALUE, old, ref);
        Value(n->RightExpression(), d);
        Binary(kind, d, old, d);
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
        Value(leftmost, d);
        const std::int32_t b = Alloc();
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
          Value((*it)->RightExpression(), b);
          Binary((*it)->NodeType, d, d, b);
        }
        break;
      }
      RaiseSyntaxError(u"Unexpected expression in code generation");
  }
  top_ = savedTop;
}

}  // namespace gd::script
