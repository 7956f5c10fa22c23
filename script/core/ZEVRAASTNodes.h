// The syntax tree: one node class per shape, the kind number (NodeType) tells
// the operator or statement, and every pass dispatches on it. Nodes own their
// children; a tree is freed iteratively by DestroyTree (never by recursion),
// so any depth the parser accepted can be freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/core/ZEVRAGarbageCollector.h"

namespace gd::script {

enum TZEVRANodeKind : std::uint8_t {
  nkNode = 0, nkExpression, nkLiteral, nkIdentifier, nkVariableDeclaration, nkVariableExpression,
  nkFunctionBody, nkFunctionLiteral, nkStatement, nkVariableStatement, nkFunctionDeclaration,
  nkExpressionStatement, nkEmptyStatement, nkBlockStatement, nkDebuggerStatement, nkBreakStatement,
  nkContinueStatement, nkDoStatement, nkWhileStatement, nkWithStatement, nkForStatement,
  nkForInStatement, nkIfStatement, nkLabelledStatement, nkCaseStatement, nkSwitchStatement,
  nkThrowStatement, nkTryStatement, nkArrayLiteral, nkBinaryExpression, nkAssignmentExpression,
  nkAssignmentOperatorExpression,
  nkAssignmentMultiplyExpression, nkAssignmentDivideExpression, nkAssignmentModuloExpression,
  nkAssignmentPlusExpression, nkAssignmentMinusExpression, nkAssignmentShiftLeftExpression,
  nkAssignmentShiftRightExpression, nkAssignmentShiftRightUnsignedExpression,
  nkAssignmentBitwiseAndExpression, nkAssignmentBitwiseXorExpression, nkAssignmentBitwiseOrExpression,
  nkBinaryOperatorExpression,
  nkBinaryCommaExpression, nkBinaryDivideExpression, nkBinaryModuloExpression, nkBinaryMultiplyExpression,
  nkBinaryPlusExpression, nkBinaryMinusExpression, nkBinaryShiftLeftExpression, nkBinaryShiftRightExpression,
  nkBinaryShiftRightUnsignedExpression, nkBinaryGreaterThanExpression, nkBinaryGreaterThanOrEqualExpression,
  nkBinaryLessThanExpression, nkBinaryLessThanOrEqualExpression, nkBinaryInstanceOfExpression,
  nkBinaryInExpression, nkBinaryEqualEqualExpression, nkBinaryEqualEqualEqualExpression,
  nkBinaryNotEqualExpression, nkBinaryNotEqualEqualExpression, nkBinaryBitwiseAndExpression,
  nkBinaryBitwiseXorExpression, nkBinaryBitwiseOrExpression,
  nkBooleanLiteral, nkCallExpression, nkNewExpression, nkConditionalExpression, nkUnaryExpression,
  nkUnaryOperatorExpression,
  nkUnaryPlusExpression, nkUnaryMinusExpression, nkUnaryBitwiseNotExpression, nkUnaryLogicalNotExpression,
  nkUnaryVoidExpression, nkUnaryTypeOfExpression,
  nkPropertyExpression, nkLogicalAndExpression, nkLogicalOrExpression, nkDeleteExpression,
  nkPostfixIncExpression, nkPostfixDecExpression, nkPrefixIncExpression, nkPrefixDecExpression,
  nkNullLiteral, nkNumberLiteral, nkRegExpLiteral, nkStringLiteral, nkThisLiteral,
  nkObjectLiteralProperty, nkObjectLiteral, nkReturnStatement, nkProgram, nkFunctionExpression,
};

inline bool IsAssignmentKind(int k) { return k == nkAssignmentExpression || (k >= 32 && k <= 42); }
inline bool IsBinaryOperatorKind(int k) { return k >= 44 && k <= 65; }
inline bool IsUnaryOperatorKind(int k) { return k >= 72 && k <= 77; }

class TZEVRAASTNode;
class TZEVRAASTNodeFunctionLiteral;
class TZEVRACode;
using TZEVRAASTNodes = std::vector<TZEVRAASTNode*>;

// Frees a node and everything it owns (containers of function literals
// included), iteratively. Node destructors free nothing else, so a parser
// that fails can delete the nodes it made one by one.
void DestroyTree(TZEVRAASTNode* node);
struct TZEVRAASTNodeDeleter {
  void operator()(TZEVRAASTNode* n) const { DestroyTree(n); }
};
template <class T>
using TZEVRAASTNodePtr = std::unique_ptr<T, TZEVRAASTNodeDeleter>;

class TZEVRAASTNode {
 public:
  explicit TZEVRAASTNode(std::uint8_t kind) : NodeType(kind) {}
  virtual ~TZEVRAASTNode() = default;
  // Nodes come from the engine's heap: a tree (a program, a function made
  // by the Function constructor, eval's text and its cache entry) counts
  // against the heap limit of the instance compiling it while it lives,
  // and a compile that would pass the limit ends the script.
  static void* operator new(std::size_t size) { return ZEVRAPoolAllocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { ZEVRAPoolFree(block, size); }
  TZEVRAASTNode(const TZEVRAASTNode&) = delete;
  TZEVRAASTNode& operator=(const TZEVRAASTNode&) = delete;

  // Visits every owned child slot in source order (nil slots included, so
  // rewrites can replace them); DiscardedNodes last.
  virtual void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn);

  std::uint8_t NodeType;
  std::int32_t Target = -1;
  std::int32_t LineNumber = -1;
  TZEVRAASTNodes DiscardedNodes;
};

void AddDiscardedNode(TZEVRAASTNode* owner, TZEVRAASTNode* node);

// Holds a function literal and owns it. Made for an instance with a
// collector, the holder is a collected object: a freed tree leaves it to the
// collector, which frees the literal once no code, function object or live
// program reaches it. Made without an instance, it is freed with the tree.
class TZEVRAFunctionLiteralContainer : public TZEVRAGarbageCollectorObject {
 public:
  TZEVRAFunctionLiteralContainer(TZEVRA* instance, TZEVRAASTNodeFunctionLiteral* literal);
  // Clears the literal's link back and frees the literal's subtree.
  bool Finalize() override;
  // Grays the containers that the literal's subtree refers to.
  void Mark() override;
  bool IsCollected() const;
  TZEVRAASTNodeFunctionLiteral* Literal = nullptr;
  // The containers the literal's subtree refers to, listed at the first
  // mark (the tree no longer changes once compiled) so that later marks do
  // not walk the tree again.
  std::vector<TZEVRAFunctionLiteralContainer*> TreeContainers;
  bool TreeContainersListed = false;
};

// Lists every function-literal container that the tree refers to, each once
// and collected ones only, without entering the literals those containers
// hold (iterative); the collector grays the list at each mark.
void ListTreeContainers(TZEVRAASTNode* root, std::vector<TZEVRAFunctionLiteralContainer*>& out);

class TZEVRAASTNodeIdentifier : public TZEVRAASTNode {
 public:
  explicit TZEVRAASTNodeIdentifier(std::u16string name = {}) : TZEVRAASTNode(nkIdentifier), Name(std::move(name)) {}
  std::u16string Name;
  std::int32_t Index = -1;
  std::int32_t ParameterIndex = -1;
  bool IsParameter = false;
  bool IsEmitted = false;
  // Where the scope pass found the binding of a name used in code (see
  // ScopePass): ScopeSlot >= 0 is variable ScopeSlot of an enclosing
  // function's record, kZEVRAScopeGlobal the global object, each ScopeHops
  // environment links out from the variable environment of the code naming
  // it; -1 when the name must be looked up.
  std::int32_t ScopeHops = 0;
  std::int32_t ScopeSlot = -1;
};

inline constexpr std::int32_t kZEVRAScopeGlobal = -2;

class TZEVRAASTNodeVariableDeclaration : public TZEVRAASTNode {
 public:
  TZEVRAASTNodeVariableDeclaration() : TZEVRAASTNode(nkVariableDeclaration) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNodeIdentifier* Identifier = nullptr;
  TZEVRAASTNode* Expression = nullptr;
};

// Variable statements (kind 9) and the var list of for headers (kind 5).
class TZEVRAASTNodeVariableList : public TZEVRAASTNode {
 public:
  explicit TZEVRAASTNodeVariableList(std::uint8_t kind) : TZEVRAASTNode(kind) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  std::vector<TZEVRAASTNodeVariableDeclaration*> Declarations;
};

class TZEVRAASTNodeFunctionBody : public TZEVRAASTNode {
 public:
  explicit TZEVRAASTNodeFunctionBody(bool isFunction) : TZEVRAASTNode(nkFunctionBody), IsFunction(isFunction) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  std::vector<TZEVRAASTNodeIdentifier*> Variables;  // not owned
  std::vector<TZEVRAASTNodeIdentifier*> Parameters;
  TZEVRAASTNodes Functions;
  TZEVRAASTNodes Statements;
  bool IsFunction;
  bool IsEmpty = false;
  bool AllowLocalSlots = false;
  bool NoArgumentsObject = true;
  bool IsStrict = false;
  // The body belongs to a program kept in the eval cache: its code runs in
  // the scopes of every caller of that text, so its identifier caches only
  // remember bindings of the innermost environment.
  bool InEvalCache = false;
  // The body's compiled code (made by the code generator on first need).
  std::shared_ptr<TZEVRACode> Code;
};

class TZEVRAASTNodeFunctionLiteral : public TZEVRAASTNode {
 public:
  explicit TZEVRAASTNodeFunctionLiteral(TZEVRA* instance = nullptr);
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNodeIdentifier* Name = nullptr;
  TZEVRAFunctionLiteralContainer* Container = nullptr;
  TZEVRAASTNodeFunctionBody* Body = nullptr;
};

// Function declarations (kind 10), function expressions (kind 95).
class TZEVRAASTNodeFunctionReference : public TZEVRAASTNode {
 public:
  TZEVRAASTNodeFunctionReference(std::uint8_t kind, TZEVRAASTNodeFunctionLiteral* literal)
      : TZEVRAASTNode(kind), Container(literal->Container) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNodeFunctionLiteral* Literal() const { return Container ? Container->Literal : nullptr; }
  TZEVRAFunctionLiteralContainer* Container;
};

// Nodes whose children are a fixed row of slots: every statement and
// expression shape except lists. The named accessors follow the kind.
class TZEVRAASTNodeSlots : public TZEVRAASTNode {
 public:
  explicit TZEVRAASTNodeSlots(std::uint8_t kind) : TZEVRAASTNode(kind) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNode* Slot[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Expression statement, throw, return (Expression); unary kinds (SubExpression).
class TZEVRAASTNodeUnary : public TZEVRAASTNodeSlots {
 public:
  using TZEVRAASTNodeSlots::TZEVRAASTNodeSlots;
  TZEVRAASTNode*& Expression() { return Slot[0]; }
  TZEVRAASTNode*& SubExpression() { return Slot[0]; }
};

// Assignments, binary operators, logical operators and property access.
class TZEVRAASTNodeBinary : public TZEVRAASTNodeSlots {
 public:
  using TZEVRAASTNodeSlots::TZEVRAASTNodeSlots;
  TZEVRAASTNode*& LeftExpression() { return Slot[0]; }
  TZEVRAASTNode*& RightExpression() { return Slot[1]; }
  bool Dot = false;  // property access written with a dot
};

// Statements: do (Statement, Expression), while/with (Expression, Statement),
// for (Initial, Condition, Update, Statement), for-in (Variable, Expression,
// Statement), if (Expression, True, False), try (Try, CatchIdentifier, Catch,
// Finally), conditional expressions (Expression, True, False), break and
// continue (Identifier).
class TZEVRAASTNodeCompound : public TZEVRAASTNodeSlots {
 public:
  using TZEVRAASTNodeSlots::TZEVRAASTNodeSlots;
};

class TZEVRAASTNodeList : public TZEVRAASTNode {
 public:
  // Blocks (Statements), array literals (Elements, nil = hole), object
  // literals (Properties), labelled statements (Identifiers, then Statement in
  // Extra), case clauses (Expression in Extra, Statements), switch
  // (Expression in Extra, CaseStatements), calls and new (TheFunction in
  // Extra, Arguments).
  explicit TZEVRAASTNodeList(std::uint8_t kind) : TZEVRAASTNode(kind) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNode* Extra = nullptr;
  TZEVRAASTNodes Items;
};

class TZEVRAASTNodeLeaf : public TZEVRAASTNode {
 public:
  // Literals: boolean (Bool), number (Number), string (Text), regexp (Text =
  // source, Flags), null, this; empty and debugger statements (an empty
  // statement the scope pass left where a function declaration stood has
  // Bool set).
  explicit TZEVRAASTNodeLeaf(std::uint8_t kind) : TZEVRAASTNode(kind) {}
  bool Bool = false;
  double Number = 0;
  std::u16string Text;
  std::u16string Flags;
};

class TZEVRAASTNodeObjectLiteralProperty : public TZEVRAASTNode {
 public:
  TZEVRAASTNodeObjectLiteralProperty() : TZEVRAASTNode(nkObjectLiteralProperty) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  std::uint8_t PropertyType = 0;  // 1 accessor, 2 data
  std::uint8_t PropertyAccessorType = 0;  // 1 getter, 2 setter
  std::uint8_t NameKind = 0;  // how the name was written: 0 identifier name, 1 string, 2 number
  double NameNumber = 0;      // the number, for NameKind 2
  std::u16string Name;
  TZEVRAASTNode* Value = nullptr;
  TZEVRAFunctionLiteralContainer* Container = nullptr;
};

class TZEVRAASTNodeProgram : public TZEVRAASTNode {
 public:
  TZEVRAASTNodeProgram() : TZEVRAASTNode(nkProgram), Body(new TZEVRAASTNodeFunctionBody(false)) {}
  void ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) override;
  TZEVRAASTNodeFunctionBody* Body;
  // The containers the program's tree refers to, listed when the collector
  // first marks the program as live (after compilation).
  std::vector<TZEVRAFunctionLiteralContainer*> TreeContainers;
  bool TreeContainersListed = false;
};

}  // namespace gd::script
