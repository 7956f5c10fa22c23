// Helpers shared by the walkers of the syntax tree (scope pass, optimiser and
// the analyses the code generator asks for). Every walker recurses per
// nesting level under the native stack guard, except along left-nested
// chains (a+a+…, a.b.c…, f()()…), which the parser builds without
// recursion and the walkers walk down with a list, so that every tree the
// parser accepts can be walked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"

namespace gd::script {

// Kinds whose first child is the left operand of a chain: binary and
// logical operators, assignments, property access, calls and new.
inline bool IsLeftChainKind(int k) {
  return (k >= nkAssignmentExpression && k <= nkBinaryBitwiseOrExpression && k != nkAssignmentOperatorExpression &&
          k != nkBinaryOperatorExpression) ||
         k == nkPropertyExpression || k == nkLogicalAndExpression || k == nkLogicalOrExpression ||
         k == nkCallExpression || k == nkNewExpression;
}

// The slot holding the left operand (callee) of a chain node.
inline TZEVRAASTNode*& LeftChainSlot(TZEVRAASTNode* n) {
  if (n->NodeType == nkCallExpression || n->NodeType == nkNewExpression)
    return static_cast<TZEVRAASTNodeList*>(n)->Extra;
  return static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0];
}

// The slots from `slot` down the left spine while the node there is a chain
// node; the last entry holds the first node that is not (or nil).
inline void CollectLeftSpine(TZEVRAASTNode*& slot, std::vector<TZEVRAASTNode**>& spine) {
  spine.clear();
  spine.push_back(&slot);
  while (*spine.back() && IsLeftChainKind((*spine.back())->NodeType)) spine.push_back(&LeftChainSlot(*spine.back()));
}

// The node's own child fields in source order (ForEachChild without the
// parked DiscardedNodes).
template <class F>
void ForEachField(TZEVRAASTNode* n, F&& f) {
  // One captured reference, so that the std::function holds the callback
  // without allocating.
  struct Context {
    std::uintptr_t lo, hi;
    F& f;
  } context{reinterpret_cast<std::uintptr_t>(n->DiscardedNodes.data()), 0, f};
  context.hi = context.lo + n->DiscardedNodes.size() * sizeof(TZEVRAASTNode*);
  n->ForEachChild([&context](TZEVRAASTNode*& child) {
    const auto at = reinterpret_cast<std::uintptr_t>(&child);
    if (at >= context.lo && at < context.hi) return;
    context.f(child);
  });
}

inline bool IsStatementKind(int k) {
  return (k >= nkStatement && k <= nkTryStatement) || k == nkReturnStatement;
}

inline bool IsJumpStatement(const TZEVRAASTNode* n) {
  return n && (n->NodeType == nkBreakStatement || n->NodeType == nkContinueStatement ||
               n->NodeType == nkReturnStatement);
}

}  // namespace gd::script
