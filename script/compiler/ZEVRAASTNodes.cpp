/*
 * Walks the children of syntax tree nodes and frees whole trees. Each ForEachChild hands the
 * visitor a reference to the child pointer, so a visitor can replace or clear a child as well as
 * read it, and it must expect null. Overrides visit their own fields first and then call the base,
 * which adds the discarded nodes. DestroyTree relies on this walk to detach and delete every node
 * it reaches.
 */
#include "script/compiler/ZEVRAASTNodes.h"

namespace gd::script {

void TZEVRAASTNode::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  for (auto*& n : DiscardedNodes) fn(n);
}

void AddDiscardedNode(TZEVRAASTNode* owner, TZEVRAASTNode* node) {
  if (owner == nullptr || node == nullptr) return;
  // Room grows by 256 entries at a time: an empty list gets room for 256, a full one of 256 gets
  // room for 512.
  if (owner->DiscardedNodes.size() == owner->DiscardedNodes.capacity())
    owner->DiscardedNodes.reserve(owner->DiscardedNodes.size() + 256);
  owner->DiscardedNodes.push_back(node);
}

// A derived pointer cannot bind to a base pointer reference, so each item passes through a local
// and is cast back. The cast is unchecked: a visitor may only put back a T or null, and must not
// resize the list during the loop.
template <class T>
static void VisitList(std::vector<T*>& list, const std::function<void(TZEVRAASTNode*&)>& fn) {
  for (auto*& item : list) {
    TZEVRAASTNode* n = item;
    fn(n);
    item = static_cast<T*>(n);
  }
}

void TZEVRAASTNodeVariableDeclaration::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  TZEVRAASTNode* id = Identifier;
  fn(id);
  Identifier = static_cast<TZEVRAASTNodeIdentifier*>(id);
  fn(Expression);
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeVariableList::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  VisitList(Declarations, fn);
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeFunctionBody::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  VisitList(Parameters, fn);
  VisitList(Functions, fn);
  VisitList(Statements, fn);
  TZEVRAASTNode::ForEachChild(fn);
}

// A new literal starts with an empty body of its own and a container that points back to it.
TZEVRAASTNodeFunctionLiteral::TZEVRAASTNodeFunctionLiteral()
    : TZEVRAASTNode(nkFunctionLiteral),
      Container(new TZEVRAFunctionLiteralContainer{this}),
      Body(new TZEVRAASTNodeFunctionBody(true)) {}

// Container is not visited: it leads back to this same literal.
void TZEVRAASTNodeFunctionLiteral::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  TZEVRAASTNode* name = Name;
  fn(name);
  Name = static_cast<TZEVRAASTNodeIdentifier*>(name);
  TZEVRAASTNode* body = Body;
  fn(body);
  Body = static_cast<TZEVRAASTNodeFunctionBody*>(body);
  TZEVRAASTNode::ForEachChild(fn);
}

// The literal is reached through the container, and a replacement is stored there, so whoever
// shares the container sees it.
void TZEVRAASTNodeFunctionReference::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  if (Container) {
    TZEVRAASTNode* lit = Container->Literal;
    fn(lit);
    Container->Literal = static_cast<TZEVRAASTNodeFunctionLiteral*>(lit);
  }
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeSlots::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  for (auto*& s : Slot) fn(s);
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeList::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  // Source order: callee, switch discriminant and case test come first, the
  // statement of a labelled statement last.
  if (NodeType != nkLabelledStatement) fn(Extra);
  for (auto*& n : Items) fn(n);
  if (NodeType == nkLabelledStatement) fn(Extra);
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeObjectLiteralProperty::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  fn(Value);
  if (Container) {
    TZEVRAASTNode* lit = Container->Literal;
    fn(lit);
    Container->Literal = static_cast<TZEVRAASTNodeFunctionLiteral*>(lit);
  }
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeProgram::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  TZEVRAASTNode* body = Body;
  fn(body);
  Body = static_cast<TZEVRAASTNodeFunctionBody*>(body);
  TZEVRAASTNode::ForEachChild(fn);
}

// Uses a work list instead of recursion, so a deeply nested tree cannot exhaust the call stack.
// Null does nothing. A node must be reachable through one field only, or it would be queued and
// deleted twice.
void DestroyTree(TZEVRAASTNode* node) {
  std::vector<TZEVRAASTNode*> work;
  if (node) work.push_back(node);
  while (!work.empty()) {
    TZEVRAASTNode* n = work.back();
    work.pop_back();
    TZEVRAFunctionLiteralContainer* container = nullptr;
    if (n->NodeType == nkFunctionDeclaration || n->NodeType == nkFunctionExpression)
      container = static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container;
    else if (n->NodeType == nkObjectLiteralProperty)
      container = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n)->Container;
    else if (n->NodeType == nkFunctionLiteral)
      container = static_cast<TZEVRAASTNodeFunctionLiteral*>(n)->Container;  // a literal freed on its own
    // A reference and its literal share one container. The reference is popped first and clears
    // the literal's pointer, so when the literal's turn comes it finds null and the container is
    // not deleted again.
    if (container && container->Literal && n->NodeType != nkFunctionLiteral) container->Literal->Container = nullptr;
    n->ForEachChild([&](TZEVRAASTNode*& child) {
      if (child) work.push_back(child);
      child = nullptr;
    });
    // Must follow the walk, which still reads and clears Container->Literal. Deleting null is
    // harmless.
    delete container;
    delete n;
  }
}

}  // namespace gd::script
