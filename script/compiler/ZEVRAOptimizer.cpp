#include "script/compiler/ZEVRAOptimizer.h"

#include <cmath>

#include "script/compiler/ZEVRAASTNodes.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/core/ZEVRAValue.h"
#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

namespace {

bool LiteralToValue(TZEVRAASTNode* n, TZEVRAValue& v) {
  if (n == nullptr) return false;
  switch (n->NodeType) {
    case nkBooleanLiteral: v = TZEVRAValue::Boolean(static_cast<TZEVRAASTNodeLeaf*>(n)->Bool); return true;
    case nkNumberLiteral: v = TZEVRAValue::Number(static_cast<TZEVRAASTNodeLeaf*>(n)->Number); return true;
    case nkStringLiteral: v = TZEVRAValue::String(static_cast<TZEVRAASTNodeLeaf*>(n)->Text); return true;
    default: return false;
  }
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

// ES5 §11.5.3: the remainder with the sign of the dividend.
double Remainder(double a, double b) { return std::fmod(a, b); }

// The folded literal for node, or nil when it does not fold.
TZEVRAASTNode* FoldOne(TZEVRAASTNode* n) {
  const int k = n->NodeType;
  TZEVRAValue l, r;
  if (IsUnaryOperatorKind(k)) {
    if (!LiteralToValue(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0], l)) return nullptr;
    switch (k) {
      case nkUnaryPlusExpression: return NumberNode(ToNumber(l));
      case nkUnaryMinusExpression: return NumberNode(-ToNumber(l));
      case nkUnaryBitwiseNotExpression: return NumberNode(double(~ToInt32(l)));
      case nkUnaryLogicalNotExpression: return BoolNode(!ToBoolean(l));
      default: return nullptr;
    }
  }
  if (!(IsBinaryOperatorKind(k))) return nullptr;
  auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
  if (!LiteralToValue(b->LeftExpression(), l) || !LiteralToValue(b->RightExpression(), r)) return nullptr;
  auto less = [](const TZEVRAValue& x, const TZEVRAValue& y) { return LessThan(x, y); };
  switch (k) {
    case nkBinaryDivideExpression: return NumberNode(ToNumber(l) / ToNumber(r));
    case nkBinaryModuloExpression: return NumberNode(Remainder(ToNumber(l), ToNumber(r)));
    case nkBinaryMultiplyExpression: return NumberNode(ToNumber(l) * ToNumber(r));
    case nkBinaryPlusExpression:
      if (l.ValueType == vkString || r.ValueType == vkString) return StringNode(ToString(l) + ToString(r));
      return NumberNode(ToNumber(l) + ToNumber(r));
    case nkBinaryMinusExpression: return NumberNode(ToNumber(l) - ToNumber(r));
    case nkBinaryShiftLeftExpression:
      return NumberNode(double(std::int32_t(std::uint32_t(ToInt32(l)) << (ToUInt32(r) & 31))));
    case nkBinaryShiftRightExpression: return NumberNode(double(ToInt32(l) >> (ToUInt32(r) & 31)));
    case nkBinaryShiftRightUnsignedExpression: return NumberNode(double(ToUInt32(l) >> (ToUInt32(r) & 31)));
    case nkBinaryGreaterThanExpression: {
      const TZEVRAValue t = less(r, l);
      return BoolNode(t.ValueType == vkBoolean && t.Bool);
    }
    case nkBinaryGreaterThanOrEqualExpression: {
      const TZEVRAValue t = less(l, r);
      return BoolNode(t.ValueType == vkBoolean && !t.Bool);
    }
    case nkBinaryLessThanExpression: {
      const TZEVRAValue t = less(l, r);
      return BoolNode(t.ValueType == vkBoolean && t.Bool);
    }
    case nkBinaryLessThanOrEqualExpression: {
      const TZEVRAValue t = less(r, l);
      return BoolNode(t.ValueType == vkBoolean && !t.Bool);
    }
    case nkBinaryEqualEqualExpression: return BoolNode(EqualityExpressionEquals(l, r));
    case nkBinaryEqualEqualEqualExpression: return BoolNode(StrictEquals(l, r));
    case nkBinaryNotEqualExpression: return BoolNode(!EqualityExpressionEquals(l, r));
    case nkBinaryNotEqualEqualExpression: return BoolNode(!StrictEquals(l, r));
    case nkBinaryBitwiseAndExpression: return NumberNode(double(ToInt32(l) & ToInt32(r)));
    case nkBinaryBitwiseXorExpression: return NumberNode(double(ToInt32(l) ^ ToInt32(r)));
    case nkBinaryBitwiseOrExpression: return NumberNode(double(ToInt32(l) | ToInt32(r)));
    default: return nullptr;
  }
}

// && and || with a constant left side: the side the operator evaluates to,
// detached from the node.
TZEVRAASTNode* FoldLogical(TZEVRAASTNode* n) {
  if (n->NodeType != nkLogicalAndExpression && n->NodeType != nkLogicalOrExpression) return nullptr;
  auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
  TZEVRAValue l;
  if (!LiteralToValue(b->LeftExpression(), l)) return nullptr;
  const bool takeLeft = (n->NodeType == nkLogicalAndExpression) != ToBoolean(l);
  TZEVRAASTNode*& slot = takeLeft ? b->LeftExpression() : b->RightExpression();
  TZEVRAASTNode* kept = slot;
  slot = nullptr;
  return kept;
}

void Fold(TZEVRAASTNode*& slot) {
  CheckStackDepth();
  TZEVRAASTNode* n = slot;
  if (n == nullptr) return;
  // Long left-nested chains (a+a+...) are walked down their left spine with
  // an explicit list, so only the other children recurse.
  std::vector<TZEVRAASTNode**> spine{&slot};
  while (true) {
    TZEVRAASTNode* cur = *spine.back();
    if ((IsBinaryOperatorKind(cur->NodeType) || cur->NodeType == nkLogicalAndExpression ||
         cur->NodeType == nkLogicalOrExpression || IsAssignmentKind(cur->NodeType)) &&
        static_cast<TZEVRAASTNodeBinary*>(cur)->LeftExpression()) {
      spine.push_back(&static_cast<TZEVRAASTNodeBinary*>(cur)->LeftExpression());
      continue;
    }
    break;
  }
  for (std::size_t i = spine.size(); i-- > 0;) {
    TZEVRAASTNode*& s = *spine[i];
    TZEVRAASTNode* cur = s;
    const bool onSpine = i + 1 < spine.size();
    cur->ForEachChild([&](TZEVRAASTNode*& child) {
      if (onSpine && &child == spine[i + 1]) return;  // already folded
      Fold(child);
    });
    TZEVRAASTNode* replacement = FoldOne(cur);
    if (replacement == nullptr) replacement = FoldLogical(cur);
    if (replacement) {
      s = replacement;
      DestroyTree(cur);
    }
  }
}

}  // namespace

TZEVRAASTNode* FoldConstants(TZEVRAASTNode* root) {
  Fold(root);
  return root;
}

}  // namespace gd::script
