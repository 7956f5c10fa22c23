// The optimiser: one bottom-up walk after the scope pass that folds
// operators on constant operands (boolean, number and string literals) into
// one literal, keeps the side a constant left operand of && / || selects,
// resolves ?: and if on constant conditions, drops while loops whose
// condition is a constant false, and cuts statements that follow a break,
// continue or return in the same statement list. Nodes that leave the tree
// are freed (folded operands) or parked in the DiscardedNodes of the node
// that takes their place (pruned statements, whose `var` names the scope
// pass declared already). Under the stack guard; left-nested chains are
// walked down with a list.
#pragma once

namespace gd::script {

class TZEVRA;
class TZEVRAASTNode;

// Optimises below and at root; returns the node that replaces root. The
// instance's IsStrict follows each function body and is restored on exit;
// CurrentLineNumber follows the statements.
TZEVRAASTNode* Optimise(TZEVRA& instance, TZEVRAASTNode* root);

}  // namespace gd::script
