/*
 * Gives the syntax tree its child traversal, its teardown and its link to the garbage collector.
 * ForEachChild hands a visitor a reference to each child slot, so one traversal can read, replace
 * or clear children. Nested function literals hang from a container: where the instance has a
 * garbage collector, the container is a collected object that keeps its direct nested containers
 * marked and frees its literal in Finalize. Without one, DestroyTree frees container and literal
 * along with the tree that refers to them.
 */
#include "script/core/ZEVRAASTNodes.h"

#include <algorithm>

#include "script/core/ZEVRA.h"

namespace gd::script {

// Slots are passed even when null, here and in the overrides, so a visitor has to test before it
// dereferences. It must not add discarded nodes to the node being visited, since growing the
// vector would invalidate this loop.
void TZEVRAASTNode::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  for (auto*& n : DiscardedNodes) fn(n);
}

// With a null owner nothing is recorded, and the node stays with the caller.
void AddDiscardedNode(TZEVRAASTNode* owner, TZEVRAASTNode* node) {
  if (owner == nullptr || node == nullptr) return;
  // Room grows in steps of 256: a full list of 256 entries reserves 512, then 768.
  if (owner->DiscardedNodes.size() == owner->DiscardedNodes.capacity())
    owner->DiscardedNodes.reserve(owner->DiscardedNodes.size() + 256);
  owner->DiscardedNodes.push_back(node);
}

// A T*& cannot bind to a TZEVRAASTNode*&, so each entry goes through a local and is written back.
// The cast back is unchecked: a visitor may store null or another T, nothing else.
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

TZEVRAASTNodeFunctionLiteral::TZEVRAASTNodeFunctionLiteral(TZEVRA* instance)
    : TZEVRAASTNode(nkFunctionLiteral),
      Container(new TZEVRAFunctionLiteralContainer(instance, this)),
      Body(new TZEVRAASTNodeFunctionBody(true)) {
  // Needs the IsCollected test first, because a literal may be built with a null instance or one
  // without a collector; DestroyTree then frees the container.
  if (Container->IsCollected()) instance->GarbageCollector->Add(Container);
}

TZEVRAFunctionLiteralContainer::TZEVRAFunctionLiteralContainer(TZEVRA* instance,
                                                               TZEVRAASTNodeFunctionLiteral* literal)
    : TZEVRAGarbageCollectorObject(instance), Literal(literal) {}

bool TZEVRAFunctionLiteralContainer::IsCollected() const {
  return Instance != nullptr && Instance->GarbageCollector != nullptr;
}

// Both links between container and literal are cut before DestroyTree runs; otherwise it would
// find this container through the literal and delete it while it is still finalizing.
bool TZEVRAFunctionLiteralContainer::Finalize() {
  TreeContainers.clear();
  TreeContainersListed = false;
  if (TZEVRAASTNodeFunctionLiteral* literal = Literal) {
    Literal = nullptr;
    literal->Container = nullptr;
    DestroyTree(literal);
  }
  return false;  // freeing the tree reads the containers of nested literals
}

void TZEVRAFunctionLiteralContainer::Mark() {
  if (!Literal || !Instance || !Instance->GarbageCollector) return;
  // The tree is walked at the first mark and the list reused afterwards, so a function added to
  // the tree later would not be marked through it.
  if (!TreeContainersListed) {
    ListTreeContainers(Literal, TreeContainers);
    TreeContainersListed = true;
  }
  for (TZEVRAFunctionLiteralContainer* c : TreeContainers) Instance->GarbageCollector->GrayIt(c);
}

namespace {

// Stops at each function reference instead of entering its literal. For f containing g containing
// h, walking f's literal visits g's container only; h's is reached when g's is marked. The
// explicit stack keeps deep trees off the native stack.
template <class Visit>
void ForEachTreeContainer(TZEVRAASTNode* root, Visit&& visit) {
  std::vector<TZEVRAASTNode*> work;
  if (root) work.push_back(root);
  const auto push = [&](TZEVRAASTNode*& child) {
    if (child) work.push_back(child);
  };
  while (!work.empty()) {
    TZEVRAASTNode* n = work.back();
    work.pop_back();
    TZEVRAFunctionLiteralContainer* container = nullptr;
    if (n->NodeType == nkFunctionDeclaration || n->NodeType == nkFunctionExpression) {
      container = static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container;
      // ForEachChild would enter the literal through the container, so these two node kinds push
      // their other children by hand; a new child slot in either must be added here too.
      for (TZEVRAASTNode*& d : n->DiscardedNodes) push(d);
    } else if (n->NodeType == nkObjectLiteralProperty) {
      auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
      container = p->Container;
      push(p->Value);
      for (TZEVRAASTNode*& d : n->DiscardedNodes) push(d);
    } else {
      n->ForEachChild(push);
    }
    if (container && container->IsCollected()) visit(container);
  }
}

}  // namespace

void ListTreeContainers(TZEVRAASTNode* root, std::vector<TZEVRAFunctionLiteralContainer*>& out) {
  out.clear();
  ForEachTreeContainer(root, [&out](TZEVRAFunctionLiteralContainer* c) { out.push_back(c); });
  // Sorting by address brings repeats together, so a container reached through several references
  // is listed once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void TZEVRAASTNodeFunctionLiteral::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  TZEVRAASTNode* name = Name;
  fn(name);
  Name = static_cast<TZEVRAASTNodeIdentifier*>(name);
  TZEVRAASTNode* body = Body;
  fn(body);
  Body = static_cast<TZEVRAASTNodeFunctionBody*>(body);
  TZEVRAASTNode::ForEachChild(fn);
}

void TZEVRAASTNodeFunctionReference::ForEachChild(const std::function<void(TZEVRAASTNode*&)>& fn) {
  if (Container) {
    // Only the container's pointer to the literal is written back; a visitor that substitutes a
    // literal has to set that literal's own Container.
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
    if (container && container->IsCollected() && n->NodeType != nkFunctionLiteral) {
      // The collector owns the holder and the literal in it; only the
      // reference goes. Detach it so the walk below does not enter it.
      if (n->NodeType == nkObjectLiteralProperty) static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n)->Container = nullptr;
      else static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container = nullptr;
      container = nullptr;
    }
    // The literal is pushed below and popped later; without this it would lead back to the
    // container deleted in this round.
    if (container && container->Literal && n->NodeType != nkFunctionLiteral) container->Literal->Container = nullptr;
    // Children are queued before their parent is deleted, and this must precede deleting the
    // container, through which the literal is reached.
    n->ForEachChild([&](TZEVRAASTNode*& child) {
      if (child) work.push_back(child);
      child = nullptr;
    });
    if (container) container->Literal = nullptr;
    delete container;
    delete n;
  }
}

}  // namespace gd::script
