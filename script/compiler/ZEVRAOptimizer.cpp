/*
 * Folds a parsed tree in place, children before parents, so that a rule sees operands that are
 * already reduced. Optimise receives a reference to the slot that holds a node: OptimiseChildren
 * walks what lies below, then ApplyRule may store a replacement in that slot and free the old
 * node. Left-nested operator chains are walked with spine_, a stack of slot addresses shared by
 * nested calls, instead of recursion down the left side. LeftConstant and RightConstant are
 * scratch values that a rule fills just before it reads them.
 */
#include "script/compiler/ZEVRAOptimizer.h"

#include <cmath>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRATreeWalk.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

namespace {

// Only boolean, number and string literals are constants.
bool LiteralToValue(TZEVRAASTNode* n, TZEVRAValue& v) {
  // Null, this and regular-expression literals take the default branch, so null + 1 stays an
  // operator in the tree.
  if (n != nullptr) {
    switch (n->NodeType) {
      case nkBooleanLiteral: v = TZEVRAValue::Boolean(static_cast<TZEVRAASTNodeLeaf*>(n)->Bool); return true;
      case nkNumberLiteral: v = TZEVRAValue::Number(static_cast<TZEVRAASTNodeLeaf*>(n)->Number); return true;
      case nkStringLiteral: v = TZEVRAValue::String(static_cast<TZEVRAASTNodeLeaf*>(n)->Text); return true;
      default: break;
    }
  }
  // Resetting v on failure keeps the constant of an earlier fold from lingering in the member that
  // callers pass in.
  v = TZEVRAValue();
  v.ValueType = vkNone;
  return false;
}

TZEVRAASTNode* NumberNode(double d) {
  auto* n = new TZEVRAASTNodeLeaf(nkNumberLiteral);
  n->Number = d;
  return n;
}
TZEVRAASTNode* BoolNode(bool b) {
  auto* n = new TZEVRAASTNodeLeaf(nkBooleanLiteral);
  n->Bool = b;
  return n;
}
TZEVRAASTNode* StringNode(std::u16string s) {
  auto* n = new TZEVRAASTNodeLeaf(nkStringLiteral);
  n->Text = std::move(s);
  return n;
}
TZEVRAASTNode* EmptyStatement(std::int32_t line) {
  auto* n = new TZEVRAASTNodeLeaf(nkEmptyStatement);
  n->LineNumber = line;
  return n;
}

// Takes a child out of its slot.
TZEVRAASTNode* Detach(TZEVRAASTNode*& slot) {
  TZEVRAASTNode* n = slot;
  slot = nullptr;
  return n;
}

// Leaf literals and abstract kinds: nothing below them to optimise.
bool IsLeafOrAbstract(int k) {
  // The range test relies on the literal kinds from nkNullLiteral to nkThisLiteral being
  // contiguous in the enum; a kind inserted between them would be treated as a leaf too.
  return k == nkNode || k == nkExpression || k == nkLiteral || k == nkStatement || k == nkBinaryExpression ||
         k == nkIdentifier || k == nkBooleanLiteral || (k >= nkNullLiteral && k <= nkThisLiteral) ||
         k == nkEmptyStatement || k == nkDebuggerStatement;
}

TZEVRAASTNodeFunctionLiteral* LiteralOf(TZEVRAFunctionLiteralContainer* c) { return c ? c->Literal : nullptr; }

// Cuts a statement list after its first break, continue or return; what
// follows is parked in the owner.
void TruncateAfterJump(TZEVRAASTNode* owner, TZEVRAASTNodes& list) {
  std::size_t jump = 0;
  while (jump < list.size() && !IsJumpStatement(list[jump])) ++jump;
  // Nothing to cut when no jump was found (jump equals the size) or when the jump is already last.
  // For three statements with the jump at index 0, entries 1 and 2 are parked and the list shrinks
  // to one.
  if (jump + 1 >= list.size()) return;
  for (std::size_t i = jump + 1; i < list.size(); ++i) {
    if (list[i] == nullptr) continue;  // nothing to own
    AddDiscardedNode(owner, list[i]);
  }
  list.resize(jump + 1);
}

// Holds the state of one walk. An object can serve nested calls because spine_ is used as a stack:
// a call remembers its base and shrinks the vector back to it.
class Optimiser {
 public:
  explicit Optimiser(TZEVRA& instance) : instance_(instance) {}

  // The slot may hold a different node on return, and the old one may be freed, so a caller must
  // read the slot again and keep no pointer to the previous node.
  void Optimise(TZEVRAASTNode*& slot) {
    CheckStackDepth();
    if (slot == nullptr) return;
    if (!IsLeftChainKind(slot->NodeType)) {
      OptimiseChildren(slot);
      return ApplyRule(slot);
    }
    // A left-nested chain: the bottom first, then each level upward, whose
    // left operand is finished when its rule runs.
    const std::size_t base = spine_.size();
    spine_.push_back(&slot);
    // The last entry pushed is the first slot that is not a chain node; it may be empty, which the
    // call below accepts.
    while (*spine_.back() && IsLeftChainKind((*spine_.back())->NodeType))
      spine_.push_back(&LeftChainSlot(*spine_.back()));
    Optimise(*spine_.back());
    // For 1 + 2 + 3 the stack holds the outer sum, the inner sum and the literal 1. The inner sum
    // folds to 3 first, then the outer one sees 3 + 3 and becomes 6. Entries are reached by index
    // because the nested Optimise calls push onto the same vector and may reallocate it.
    for (std::size_t i = spine_.size() - 1; i-- > base;) {
      TZEVRAASTNode** skip = spine_[i + 1];
      ForEachField(*spine_[i], [&](TZEVRAASTNode*& child) {
        // The left operand was finished in the previous round; visiting it again would repeat the
        // whole chain below at every level.
        if (&child != skip) Optimise(child);
      });
      ApplyRule(*spine_[i]);
    }
    spine_.resize(base);
  }

 private:
  // A T*& cannot bind to a base pointer reference, so the pointer goes through a local. The cast
  // back is valid only while no rule replaces function bodies or parameter identifiers by another
  // kind.
  template <class T>
  void OptimiseTyped(T*& typed) {
    TZEVRAASTNode* n = typed;
    Optimise(n);
    typed = static_cast<T*>(n);
  }

  void OptimiseChildren(TZEVRAASTNode* n) {
    // A statement without a line number leaves the line of the statement before it in force.
    if (IsStatementKind(n->NodeType) && n->LineNumber > 0) instance_.CurrentLineNumber = n->LineNumber;
    const int k = n->NodeType;
    if (IsLeafOrAbstract(k)) return;
    switch (k) {
      case nkFunctionLiteral: return OptimiseTyped(static_cast<TZEVRAASTNodeFunctionLiteral*>(n)->Body);
      case nkFunctionDeclaration:
      case nkFunctionExpression:
        return OptimiseLiteral(LiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container));
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        Optimise(p->Value);
        return OptimiseLiteral(LiteralOf(p->Container));
      }
      case nkFunctionBody: {
        auto* body = static_cast<TZEVRAASTNodeFunctionBody*>(n);
        // A destructor does the restoring, so the enclosing function's strictness also comes back
        // when an exception leaves the walk.
        struct RestoreStrict {
          TZEVRA& instance;
          bool saved;
          ~RestoreStrict() { instance.IsStrict = saved; }
        } restore{instance_, instance_.IsStrict};
        instance_.IsStrict = body->IsStrict;
        for (auto*& p : body->Parameters) OptimiseTyped(p);
        for (auto*& f : body->Functions) Optimise(f);
        // Cutting before the walk means that parked statements are not optimised.
        TruncateAfterJump(body, body->Statements);
        for (auto*& s : body->Statements) Optimise(s);
        TruncateAfterJump(body, body->Statements);  // again: a statement may have folded into a jump (if (true) continue)
        return;
      }
      case nkBlockStatement: {
        auto* block = static_cast<TZEVRAASTNodeList*>(n);
        TruncateAfterJump(block, block->Items);
        for (auto*& s : block->Items) Optimise(s);
        TruncateAfterJump(block, block->Items);  // again: a statement may have folded into a jump (if (true) continue)
        return;
      }
      case nkCaseStatement: {
        auto* clause = static_cast<TZEVRAASTNodeList*>(n);
        // The default clause has no test expression, so this slot is empty there.
        Optimise(clause->Extra);
        TruncateAfterJump(clause, clause->Items);
        for (auto*& s : clause->Items) Optimise(s);
        TruncateAfterJump(clause, clause->Items);  // again: a statement may have folded into a jump (if (true) continue)
        return;
      }
      default:
        ForEachField(n, [&](TZEVRAASTNode*& child) { Optimise(child); });
        return;
    }
  }

  void OptimiseLiteral(TZEVRAASTNodeFunctionLiteral* literal) {
    if (literal == nullptr) return;
    // The replacement slot is this local, so a rule that replaced a function literal would have
    // its result lost.
    TZEVRAASTNode* n = literal;
    Optimise(n);  // a literal is never replaced
  }

  // The rule of the node's kind; stores the replacement into slot.
  void ApplyRule(TZEVRAASTNode*& slot) {
    TZEVRAASTNode* n = slot;
    const int k = n->NodeType;
    TZEVRAASTNode* replacement = nullptr;
    if (k >= nkUnaryPlusExpression && k <= nkUnaryLogicalNotExpression) {
      replacement = FoldUnary(n);
    } else if (IsBinaryOperatorKind(k)) {
      replacement = FoldBinary(n);
    } else if (k == nkLogicalAndExpression || k == nkLogicalOrExpression) {
      auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
      if (!LiteralToValue(b->LeftExpression(), LeftConstant) || b->RightExpression() == nullptr) return;
      // For && a falsy left operand is the result, for || a truthy one. With 0 && x the test is
      // true != false, so the left is kept; with 0 || x it is false != false, so the right is
      // kept.
      const bool takeLeft = (k == nkLogicalAndExpression) != ToBoolean(LeftConstant);
      // The kept operand has to leave its slot before DestroyTree, which would otherwise free it
      // together with the operator.
      TZEVRAASTNode* kept = Detach(takeLeft ? b->LeftExpression() : b->RightExpression());
      AddDiscardedNode(kept, Detach(takeLeft ? b->RightExpression() : b->LeftExpression()));
      slot = kept;
      DestroyTree(n);
      return;
    } else if (k == nkConditionalExpression) {
      auto* c = static_cast<TZEVRAASTNodeSlots*>(n);
      if (!LiteralToValue(c->Slot[0], LeftConstant) || c->Slot[1] == nullptr || c->Slot[2] == nullptr) return;
      // The condition and the branch not chosen stay attached to the old node and are freed with
      // it.
      slot = Detach(ToBoolean(LeftConstant) ? c->Slot[1] : c->Slot[2]);
      DestroyTree(n);
      return;
    } else if (k == nkIfStatement) {
      auto* s = static_cast<TZEVRAASTNodeSlots*>(n);
      if (!LiteralToValue(s->Slot[0], LeftConstant)) return;
      TZEVRAASTNode* condition = Detach(s->Slot[0]);
      TZEVRAASTNode* thenPart = Detach(s->Slot[1]);
      TZEVRAASTNode* elsePart = Detach(s->Slot[2]);
      TZEVRAASTNode* result;
      TZEVRAASTNode* dropped;
      if (ToBoolean(LeftConstant)) {
        result = thenPart;
        dropped = elsePart;
      } else {
        result = elsePart;
        dropped = thenPart;
      }
      // An if (false) without else selects nothing, yet the slot must hold a statement that can
      // own the parked parts.
      if (result == nullptr) result = EmptyStatement(n->LineNumber);
      AddDiscardedNode(result, condition);
      AddDiscardedNode(result, dropped);
      slot = result;
      DestroyTree(n);
      return;
    } else if (k == nkWhileStatement) {
      auto* s = static_cast<TZEVRAASTNodeSlots*>(n);
      // A constant true condition keeps its loop, since the body still has to run.
      if (!LiteralToValue(s->Slot[0], LeftConstant) || ToBoolean(LeftConstant)) return;
      TZEVRAASTNode* result = EmptyStatement(n->LineNumber);
      AddDiscardedNode(result, Detach(s->Slot[0]));
      AddDiscardedNode(result, Detach(s->Slot[1]));
      slot = result;
      DestroyTree(n);
      return;
    }
    if (replacement) {
      slot = replacement;
      DestroyTree(n);
    }
  }

  TZEVRAASTNode* FoldUnary(TZEVRAASTNode* n) {
    if (!LiteralToValue(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0], LeftConstant)) return nullptr;
    switch (n->NodeType) {
      // Conversions follow the script rules for the literal's type: +true gives 1 and ~5 gives -6.
      case nkUnaryPlusExpression: return NumberNode(ToNumber(LeftConstant));
      case nkUnaryMinusExpression: return NumberNode(-ToNumber(LeftConstant));  // 0 gives -0, NaN stays NaN
      case nkUnaryBitwiseNotExpression: return NumberNode(double(~ToInt32(LeftConstant)));
      case nkUnaryLogicalNotExpression: return BoolNode(!ToBoolean(LeftConstant));
      default: return nullptr;
    }
  }

  TZEVRAASTNode* FoldBinary(TZEVRAASTNode* n) {
    auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
    if (!LiteralToValue(b->LeftExpression(), LeftConstant) || !LiteralToValue(b->RightExpression(), RightConstant))
      return nullptr;
    // These references point at the members, so nothing called before the fold is finished may
    // evaluate another constant.
    const TZEVRAValue& l = LeftConstant;
    const TZEVRAValue& r = RightConstant;
    // A relational comparison that is undefined (NaN) folds every relation
    // to false.
    auto relation = [](const TZEVRAValue& x, const TZEVRAValue& y, bool wantTrue) {
      const TZEVRAValue t = LessThan(x, y);
      return BoolNode(t.ValueType == vkBoolean && (t.Bool != 0) == wantTrue);
    };
    switch (n->NodeType) {
      case nkBinaryDivideExpression: return NumberNode(ToNumber(l) / ToNumber(r));
      // ECMA-262 §11.5.3: the remainder has the sign of the dividend; fmod is
      // exact.
      case nkBinaryModuloExpression: return NumberNode(std::fmod(ToNumber(l), ToNumber(r)));
      case nkBinaryMultiplyExpression: return NumberNode(ToNumber(l) * ToNumber(r));
      case nkBinaryPlusExpression:
        // One string operand turns the sum into concatenation: "a" + 1 gives "a1", while true + 1
        // gives 2.
        if (l.ValueType == vkString || r.ValueType == vkString) return StringNode(ToString(l) + ToString(r));
        return NumberNode(ToNumber(l) + ToNumber(r));
      case nkBinaryMinusExpression: return NumberNode(ToNumber(l) - ToNumber(r));
      case nkBinaryShiftLeftExpression:
        // The shift is done unsigned because shifting into the sign bit of a signed value is not
        // portable, then read back as signed. The count is taken modulo 32: 1 << 33 gives 2, and 1
        // << 31 gives -2147483648.
        return NumberNode(double(std::int32_t(std::uint32_t(ToInt32(l)) << (ToUInt32(r) & 31))));
      case nkBinaryShiftRightExpression: return NumberNode(double(ToInt32(l) >> (ToUInt32(r) & 31)));
      // The unsigned left operand is what separates this from the case above: -1 >>> 0 gives
      // 4294967295.
      case nkBinaryShiftRightUnsignedExpression: return NumberNode(double(ToUInt32(l) >> (ToUInt32(r) & 31)));
      case nkBinaryGreaterThanExpression: return relation(r, l, true);
      // a >= b is evaluated as "a < b is false", so 3 >= 3 is true. Plain negation would make NaN
      // >= 1 true as well; the check for a boolean result prevents that.
      case nkBinaryGreaterThanOrEqualExpression: return relation(l, r, false);
      case nkBinaryLessThanExpression: return relation(l, r, true);
      case nkBinaryLessThanOrEqualExpression: return relation(r, l, false);
      case nkBinaryEqualEqualExpression: return BoolNode(EqualityExpressionEquals(l, r));
      case nkBinaryEqualEqualEqualExpression: return BoolNode(StrictEquals(l, r));
      case nkBinaryNotEqualExpression: return BoolNode(!EqualityExpressionEquals(l, r));
      case nkBinaryNotEqualEqualExpression: return BoolNode(!StrictEquals(l, r));
      case nkBinaryBitwiseAndExpression: return NumberNode(double(ToInt32(l) & ToInt32(r)));
      case nkBinaryBitwiseXorExpression: return NumberNode(double(ToInt32(l) ^ ToInt32(r)));
      case nkBinaryBitwiseOrExpression: return NumberNode(double(ToInt32(l) | ToInt32(r)));
      default: return nullptr;  // comma, instanceof, in
    }
  }

  TZEVRA& instance_;
  TZEVRAValue LeftConstant;
  TZEVRAValue RightConstant;
  std::vector<TZEVRAASTNode**> spine_;
};

}  // namespace

TZEVRAASTNode* Optimise(TZEVRA& instance, TZEVRAASTNode* root) {
  struct RestoreStrict {
    TZEVRA& instance;
    bool saved;
    ~RestoreStrict() { instance.IsStrict = saved; }
  } restore{instance, instance.IsStrict};
  Optimiser optimiser(instance);
  // The root parameter itself serves as the slot, so a replaced root reaches the caller only
  // through the return value.
  optimiser.Optimise(root);
  return root;
}

}  // namespace gd::script
