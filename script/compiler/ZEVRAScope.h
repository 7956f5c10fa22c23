// The scope pass and the read-only analyses the code generator runs over a
// body.
//
// ScopePass declares each function's parameters and `var` names (first
// declaration of a name wins; the identifier gets its `Index` in the body's
// `Variables`, parameters first), hoists function declarations into the
// body's `Functions` (leaving an empty statement in their place), sets
// `IsEmpty`, `AllowLocalSlots` and `NoArgumentsObject`, and refuses `with` in
// strict code and `return` outside a function. It keeps the instance's
// `IsStrict` at the strictness of the body being walked and
// `CurrentLineNumber` at the statement being walked, and restores `IsStrict`
// on every exit.
#pragma once

namespace gd::script {

class TZEVRA;
class TZEVRAASTNode;

TZEVRAASTNode* ScopePass(TZEVRA& instance, TZEVRAASTNode* root);

// What a body's code may keep in registers and index slots. The generator
// starts with VariablesInRegisters = the body's IsFunction, ScopeEscapes for
// code that is not function code, HasNestedFunctions when the body hoisted
// function declarations, the rest false; ScanLocalSlots only sets or clears.
struct TZEVRALocalSlotFlags {
  bool AllowLocalSlots = false;
  bool HasNestedFunctions = false;
  bool DeletesIdentifier = false;
  bool ScopeEscapes = false;
  bool UsesEval = false;
  bool VariablesInRegisters = false;
};

// Walks one statement of the body being compiled (nested function literals
// included) and updates the flags.
void ScanLocalSlots(TZEVRA& instance, TZEVRAASTNode* statement, TZEVRALocalSlotFlags& flags);

// True when the subtree holds a labelled statement, or a break or continue
// naming a label (nested function literals and accessors included).
bool ContainsLabels(TZEVRA& instance, TZEVRAASTNode* node);

// True for a break, continue or return statement, and for a block whose last
// non-nil statement is one.
bool EndsWithJump(const TZEVRAASTNode* statement);

}  // namespace gd::script
