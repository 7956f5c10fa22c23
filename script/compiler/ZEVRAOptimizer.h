// Constant folding over the syntax tree: operators whose operands are boolean,
// number or string literals become one literal, and && / || with a constant
// left side keep the side they evaluate to. Bottom-up, under the stack guard.
#pragma once

namespace gd::script {

class TZEVRAASTNode;

// Folds below and at root; returns the (possibly new) root. Replaced nodes
// are freed.
TZEVRAASTNode* FoldConstants(TZEVRAASTNode* root);

}  // namespace gd::script
