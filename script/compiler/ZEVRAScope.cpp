#include "script/compiler/ZEVRAScope.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRATreeWalk.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

namespace {

bool IsEvalOrArgumentsName(const std::u16string& name) { return name == u"eval" || name == u"arguments"; }

void NoteStatementLine(TZEVRA& instance, const TZEVRAASTNode* n) {
  if (IsStatementKind(n->NodeType) && n->LineNumber > 0) instance.CurrentLineNumber = n->LineNumber;
}

// Kinds the scope pass leaves alone: abstract bases, empty and debugger
// statements, and the leaf literals.
bool IsInertKind(int k) {
  return k == nkNode || k == nkExpression || k == nkLiteral || k == nkStatement || k == nkEmptyStatement ||
         k == nkDebuggerStatement || k == nkBooleanLiteral || (k >= nkNullLiteral && k <= nkThisLiteral);
}

TZEVRAASTNodeFunctionLiteral* ScopeLiteralOf(TZEVRAFunctionLiteralContainer* c) { return c ? c->Literal : nullptr; }

class ScopeWalker {
 public:
  explicit ScopeWalker(TZEVRA& instance) : instance_(instance) {}

  void Visit(TZEVRAASTNode*& slot) {
    CheckStackDepth();
    if (slot == nullptr) return;
    if (!IsLeftChainKind(slot->NodeType)) return VisitOne(slot);
    // A left-nested chain: its nodes have no rule of their own, so the
    // bottom is visited first and then each level's other operands.
    const std::size_t base = spine_.size();
    spine_.push_back(&slot);
    while (*spine_.back() && IsLeftChainKind((*spine_.back())->NodeType))
      spine_.push_back(&LeftChainSlot(*spine_.back()));
    Visit(*spine_.back());
    for (std::size_t i = spine_.size() - 1; i-- > base;) {
      TZEVRAASTNode** skip = spine_[i + 1];
      ForEachField(*spine_[i], [&](TZEVRAASTNode*& child) {
        if (&child != skip) Visit(child);
      });
    }
    spine_.resize(base);
  }

 private:
  template <class T>
  void VisitTyped(T*& typed) {
    TZEVRAASTNode* n = typed;
    Visit(n);
    typed = static_cast<T*>(n);
  }

  // How a function is made, which decides the records between its calls'
  // records and the variable environment of the code that makes it.
  enum class Placement { Declaration, Expression, Unknown };

  [[gnu::noinline]] void VisitLiteral(TZEVRAASTNodeFunctionLiteral* literal, Placement placement) {
    if (literal == nullptr) return;
    const bool savedInFunction = inFunction_, savedUses = usesEvalOrArguments_;
    TZEVRAASTNodeFunctionLiteral* savedLiteral = currentFunctionLiteral_;
    usesEvalOrArguments_ = false;
    inFunction_ = true;
    currentFunctionLiteral_ = literal;
    // A hoisted declaration is made in the variable environment itself; an
    // expression in the running lexical environment, which is the variable
    // environment outside catch blocks and with statements, and a named one
    // adds the record of its own name (the FUNC instruction's rule).
    const bool named = literal->Name && !literal->Name->Name.empty();
    nextOuterHops_ = -1;
    nextOwnName_ = nullptr;
    if (!frames_.empty()) {
      const ScopeFrame& f = frames_.back();
      if (placement == Placement::Declaration) {
        nextOuterHops_ = 1;
      } else if (placement == Placement::Expression && f.WithDepth == 0 && f.CatchDepth == 0) {
        nextOuterHops_ = named ? 2 : 1;
        if (named) nextOwnName_ = &literal->Name->Name;
      }
    }
    VisitTyped(literal->Body);
    inFunction_ = savedInFunction;
    usesEvalOrArguments_ = savedUses;
    currentFunctionLiteral_ = savedLiteral;
  }

  void VisitOne(TZEVRAASTNode*& slot) {
    TZEVRAASTNode* n = slot;
    NoteStatementLine(instance_, n);
    const int k = n->NodeType;
    if (IsInertKind(k)) return;
    switch (k) {
      case nkIdentifier: return NoteName(static_cast<TZEVRAASTNodeIdentifier*>(n));
      case nkVariableDeclaration: {
        auto* d = static_cast<TZEVRAASTNodeVariableDeclaration*>(n);
        VisitTyped(d->Identifier);
        Visit(d->Expression);
        Declare(d->Identifier, false, -1);
        return;
      }
      case nkFunctionBody: return VisitBody(static_cast<TZEVRAASTNodeFunctionBody*>(n));
      case nkFunctionLiteral: return VisitLiteral(static_cast<TZEVRAASTNodeFunctionLiteral*>(n), Placement::Unknown);
      case nkFunctionDeclaration: {
        VisitLiteral(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container),
                     functionDeclarations_ ? Placement::Declaration : Placement::Unknown);
        if (functionDeclarations_ == nullptr) return;
        auto* empty = new TZEVRAASTNodeLeaf(nkEmptyStatement);
        empty->LineNumber = n->LineNumber;
        empty->Bool = true;  // the place of a hoisted declaration: the printer skips it
        functionDeclarations_->push_back(n);
        slot = empty;
        return;
      }
      case nkFunctionExpression:
        return VisitLiteral(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container),
                            Placement::Expression);
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        Visit(p->Value);
        return VisitLiteral(ScopeLiteralOf(p->Container), Placement::Expression);
      }
      case nkWithStatement: {
        if (instance_.IsStrict) RaiseSyntaxError(u"\"with\" not allowed here");
        auto* s = static_cast<TZEVRAASTNodeSlots*>(n);
        Visit(s->Slot[0]);
        // (Counted without a guard object: an error ends the walk, and the
        // recursion's frames stay small.)
        CountScope(&ScopeFrame::WithDepth, 1);
        Visit(s->Slot[1]);
        CountScope(&ScopeFrame::WithDepth, -1);
        return;
      }
      case nkTryStatement: {
        // The catch block runs in a record of its own, which binds the
        // catch parameter (the parameter is no use of a name).
        auto* s = static_cast<TZEVRAASTNodeSlots*>(n);
        Visit(s->Slot[0]);
        namingCatch_ = true;
        Visit(s->Slot[1]);
        namingCatch_ = false;
        CountScope(&ScopeFrame::CatchDepth, 1);
        Visit(s->Slot[2]);
        CountScope(&ScopeFrame::CatchDepth, -1);
        Visit(s->Slot[3]);
        for (TZEVRAASTNode*& d : s->DiscardedNodes) Visit(d);
        return;
      }
      case nkReturnStatement:
        if (!inFunction_) RaiseSyntaxError(u"Return outside a function");
        Visit(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0]);
        return;
      case nkProgram: {
        const bool savedInFunction = inFunction_, savedUses = usesEvalOrArguments_;
        TZEVRAASTNodeFunctionLiteral* savedLiteral = currentFunctionLiteral_;
        inFunction_ = false;
        currentFunctionLiteral_ = nullptr;
        usesEvalOrArguments_ = false;
        nextOuterHops_ = -1;
        nextOwnName_ = nullptr;
        VisitTyped(static_cast<TZEVRAASTNodeProgram*>(n)->Body);
        inFunction_ = savedInFunction;
        usesEvalOrArguments_ = savedUses;
        currentFunctionLiteral_ = savedLiteral;
        return;
      }
      default:
        ForEachField(n, [&](TZEVRAASTNode*& child) { Visit(child); });
        return;
    }
  }

  // The body of a program or function literal: its own declaration lists,
  // its strictness, and the flags the generator and the call path read.
  // A name used in the body: noted in its frame for Resolve.
  [[gnu::noinline]] void NoteName(TZEVRAASTNodeIdentifier* id) {
    if (IsEvalOrArgumentsName(id->Name)) usesEvalOrArguments_ = true;
    id->ScopeHops = 0;
    id->ScopeSlot = -1;
    if (frames_.empty() || namingCatch_) return;
    if (id->Name == u"eval") frames_.back().NamesEval = true;
    frames_.back().Uses.push_back(id);
  }

  // Kept out of VisitOne (as is Resolve): their locals would otherwise
  // enlarge every level of the statement recursion, whose depth the stack
  // guard bounds.
  [[gnu::noinline]] void VisitBody(TZEVRAASTNodeFunctionBody* body) {
    std::vector<TZEVRAASTNode*> declarations;
    std::vector<TZEVRAASTNodeIdentifier*> variables;
    TZEVRAHashMap indexByName;
    // Declarations an earlier pass hoisted stay first (the pass can run on
    // its own output).
    declarations.swap(body->Functions);
    struct Frame {
      ScopeWalker& w;
      TZEVRAASTNodeFunctionBody* body;
      std::vector<TZEVRAASTNode*>& declarations;
      std::vector<TZEVRAASTNode*>* savedDeclarations;
      std::vector<TZEVRAASTNodeIdentifier*>* savedVariables;
      TZEVRAHashMap* savedIndex;
      bool savedStrict;
      // Also when an error passes: the hoisted declarations are out of the
      // statement lists already, so the body must own them.
      ~Frame() {
        body->Functions.swap(declarations);
        w.functionDeclarations_ = savedDeclarations;
        w.declaredVariables_ = savedVariables;
        w.variableIndexByName_ = savedIndex;
        w.instance_.IsStrict = savedStrict;
      }
    } frame{*this, body, declarations, functionDeclarations_, declaredVariables_, variableIndexByName_,
            instance_.IsStrict};
    functionDeclarations_ = &declarations;
    declaredVariables_ = &variables;
    variableIndexByName_ = &indexByName;
    instance_.IsStrict = body->IsStrict;

    // This body's frame of the static resolution (popped on every exit).
    frames_.emplace_back();
    frames_.back().OuterHops = nextOuterHops_;
    frames_.back().OwnName = nextOwnName_;
    frames_.back().Info = bodies_.size();
    bodies_.push_back({});
    bodies_.back().Parent = frames_.size() >= 2 ? static_cast<std::int64_t>(frames_[frames_.size() - 2].Info) : -1;
    nextOuterHops_ = -1;
    nextOwnName_ = nullptr;
    struct PopFrame {
      std::vector<ScopeFrame>& frames;
      std::size_t size;
      ~PopFrame() { frames.resize(size); }
    } popFrame{frames_, frames_.size() - 1};

    for (TZEVRAASTNode* f : declarations)
      if (f && f->NodeType == nkFunctionDeclaration)
        VisitLiteral(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(f)->Container),
                     Placement::Declaration);
    if (inFunction_ && currentFunctionLiteral_) {
      for (std::size_t i = 0; i < body->Parameters.size(); ++i) {
        VisitTyped(body->Parameters[i]);
        Declare(body->Parameters[i], true, std::int32_t(i));
      }
    }
    std::size_t count = 0;
    for (TZEVRAASTNode*& s : body->Statements) {
      Visit(s);
      if (s && s->NodeType != nkEmptyStatement) ++count;
    }
    Resolve(variables, declarations);
    body->Variables = std::move(variables);
    body->AllowLocalSlots = inFunction_;
    body->NoArgumentsObject = !(inFunction_ && usesEvalOrArguments_);
    body->IsEmpty = count == 0;
  }

  // The static resolution of the names used in this body and in the bodies
  // nested in it, once the body's declarations are all known. A name
  // declared here (parameter or var) that a nested function uses becomes
  // (links, slot): the record of a call of this function is at a fixed
  // number of environment links from the nested function's record, and its
  // binding i is variable i (numbered by every call). Names not declared
  // here go on to the enclosing body with the links of this body's record
  // added, unless a record in between may bind them: a direct eval named
  // anywhere in this body (or in a body nested in it) may add bindings, a
  // catch block or with statement around the function expression puts a
  // record of its own in between, and a named function expression's own
  // record binds its name. Program code ends the walk: what arrives there
  // is a property of the global object, or unbound, when the links from
  // the naming code's variable environment reach the global environment
  // (the interpreter checks it: eval code's environments are not known
  // here). "eval" and "arguments" keep their lookup.
  //
  // A body's end records what it declares and uses (BodyInfo); ResolveAll
  // then settles every use once the whole tree is walked, in time linear in
  // the uses and declarations (not in uses times depth).
  [[gnu::noinline]] void Resolve(const std::vector<TZEVRAASTNodeIdentifier*>& variables,
                                 const std::vector<TZEVRAASTNode*>& declarations) {
    ScopeFrame& frame = frames_.back();
    ScopeFrame* parent = frames_.size() >= 2 ? &frames_[frames_.size() - 2] : nullptr;
    if (parent && frame.NamesEval) parent->NamesEval = true;
    BodyInfo& info = bodies_[frame.Info];
    info.OuterHops = frame.OuterHops;
    info.OwnName = frame.OwnName;
    info.NamesEval = frame.NamesEval;
    info.InFunction = inFunction_;
    info.Uses = std::move(frame.Uses);
    info.End = bodies_.size();
    if (!inFunction_) return;
    std::unordered_map<std::u16string_view, std::int32_t> slots;
    for (const TZEVRAASTNodeIdentifier* v : variables) slots.emplace(v->Name, v->Index);
    // The declared functions' names that are no variable follow the
    // variables as slots, in declaration order (the code generator numbers
    // them the same way).
    auto next = static_cast<std::int32_t>(variables.size());
    for (TZEVRAASTNode* f : declarations) {
      const TZEVRAASTNodeFunctionLiteral* literal =
          f && f->NodeType == nkFunctionDeclaration
              ? ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(f)->Container)
              : nullptr;
      if (literal && literal->Name && slots.emplace(literal->Name->Name, next).second) ++next;
    }
    info.Declared.assign(slots.begin(), slots.end());
  }

 public:
  // Every recorded use, with the bodies in tree order and each name's
  // nearest declaring body (or named expression's own record) on a stack per
  // name. A use stops at the first body on its way out that is program code
  // (a global, with the links counted so far), declares the name (a slot,
  // when reached through links and the body names no eval), or is a
  // barrier: it names eval, its record's links to the enclosing body are
  // unknown, it is outermost, or its own name's record binds the name.
  void ResolveAll() {
    constexpr std::int32_t kOwnName = -1;
    struct Entry {
      std::size_t Body;
      std::int32_t Slot;  // kOwnName: the body's own name record
    };
    std::unordered_map<std::u16string_view, std::vector<Entry>> nearest;
    // Per body: the links from its record out to the outermost body's
    // (OuterHops summed), and the nearest barrier at or around it.
    std::vector<std::int64_t> links(bodies_.size(), 0), barrier(bodies_.size(), -1);
    std::vector<std::size_t> open;
    const auto leave = [&](std::size_t b) {
      const BodyInfo& info = bodies_[b];
      for (const auto& d : info.Declared) nearest[d.first].pop_back();
      if (info.OwnName && !info.DeclaresOwnName) nearest[*info.OwnName].pop_back();
    };
    for (std::size_t b = 0; b < bodies_.size(); ++b) {
      while (!open.empty() && bodies_[open.back()].End <= b) {
        leave(open.back());
        open.pop_back();
      }
      BodyInfo& info = bodies_[b];
      links[b] = info.OuterHops;
      if (info.Parent >= 0) {
        const auto p = static_cast<std::size_t>(info.Parent);
        links[b] += links[p];
        barrier[b] = barrier[p];
      }
      if (!info.InFunction || info.NamesEval || info.OuterHops < 0 || info.Parent < 0)
        barrier[b] = static_cast<std::int64_t>(b);
      for (const auto& d : info.Declared) {
        nearest[d.first].push_back({b, d.second});
        if (info.OwnName && d.first == *info.OwnName) info.DeclaresOwnName = true;
      }
      if (info.OwnName && !info.DeclaresOwnName) nearest[*info.OwnName].push_back({b, kOwnName});
      open.push_back(b);
      for (TZEVRAASTNodeIdentifier* id : info.Uses) {
        if (IsEvalOrArgumentsName(id->Name)) continue;
        std::int64_t at = barrier[b];
        std::int32_t slot = kOwnName;
        if (auto it = nearest.find(id->Name); it != nearest.end() && !it->second.empty() &&
                                              static_cast<std::int64_t>(it->second.back().Body) >= at) {
          at = static_cast<std::int64_t>(it->second.back().Body);
          slot = it->second.back().Slot;
        }
        if (at < 0) continue;
        const BodyInfo& holder = bodies_[static_cast<std::size_t>(at)];
        // The links from the use's body out to the holder's record.
        const auto hops = static_cast<std::int32_t>(links[b] - links[static_cast<std::size_t>(at)]);
        if (!holder.InFunction) {
          id->ScopeHops = hops;
          id->ScopeSlot = kZEVRAScopeGlobal;
        } else if (slot >= 0 && hops > 0 && !holder.NamesEval) {
          id->ScopeHops = hops;
          id->ScopeSlot = slot;
        }
      }
    }
    bodies_.clear();
  }

 private:
  // The first declaration of a name wins; later ones keep Index -1.
  void Declare(TZEVRAASTNodeIdentifier* id, bool isParameter, std::int32_t parameterIndex) {
    if (declaredVariables_ == nullptr || id == nullptr) return;
    if (variableIndexByName_->GetKey(id->Name) != nullptr) return;
    TZEVRAHashMapItem* item = variableIndexByName_->NewKey(id->Name, true);
    item->Value = std::int64_t(declaredVariables_->size());
    id->Index = std::int32_t(declaredVariables_->size());
    id->IsParameter = isParameter;
    id->ParameterIndex = parameterIndex;
    declaredVariables_->push_back(id);
  }

  TZEVRA& instance_;
  std::vector<TZEVRAASTNode*>* functionDeclarations_ = nullptr;
  std::vector<TZEVRAASTNodeIdentifier*>* declaredVariables_ = nullptr;
  TZEVRAHashMap* variableIndexByName_ = nullptr;
  bool inFunction_ = false;
  bool usesEvalOrArguments_ = false;
  TZEVRAASTNodeFunctionLiteral* currentFunctionLiteral_ = nullptr;
  std::vector<TZEVRAASTNode**> spine_;

  // The static resolution's state per body being walked.
  struct ScopeFrame {
    // Names used in this body (not in nested ones).
    std::vector<TZEVRAASTNodeIdentifier*> Uses;
    std::size_t Info = 0;    // the body's entry in bodies_
    bool NamesEval = false;  // here or in a nested body
    std::int32_t WithDepth = 0;
    std::int32_t CatchDepth = 0;
    // Links from this body's record to the enclosing body's (-1: unknown).
    std::int32_t OuterHops = -1;
    const std::u16string* OwnName = nullptr;  // a named expression's name
  };
  // Counts a with statement or catch block of the innermost body in or out.
  void CountScope(std::int32_t ScopeFrame::*field, std::int32_t step) {
    if (!frames_.empty()) frames_.back().*field += step;
  }
  std::vector<ScopeFrame> frames_;
  // What each body walked so far declares and uses, in tree order (a body
  // before the bodies nested in it), for ResolveAll.
  struct BodyInfo {
    std::int64_t Parent = -1;
    std::size_t End = 0;  // one past the last body nested in it
    std::int32_t OuterHops = -1;
    const std::u16string* OwnName = nullptr;
    bool NamesEval = false;
    bool InFunction = false;
    bool DeclaresOwnName = false;
    std::vector<std::pair<std::u16string_view, std::int32_t>> Declared;
    std::vector<TZEVRAASTNodeIdentifier*> Uses;
  };
  std::vector<BodyInfo> bodies_;
  std::int32_t nextOuterHops_ = -1;
  const std::u16string* nextOwnName_ = nullptr;
  bool namingCatch_ = false;
};

class SlotScanner {
 public:
  SlotScanner(TZEVRA& instance, TZEVRALocalSlotFlags& flags) : instance_(instance), f_(flags) {}

  void Visit(TZEVRAASTNode* n) {
    CheckStackDepth();
    if (n == nullptr) return;
    if (!IsLeftChainKind(n->NodeType)) return VisitOne(n);
    const std::size_t base = spine_.size();
    spine_.push_back(n);
    while (spine_.back() && IsLeftChainKind(spine_.back()->NodeType)) spine_.push_back(LeftChainSlot(spine_.back()));
    Visit(spine_.back());
    for (std::size_t i = spine_.size() - 1; i-- > base;) {
      TZEVRAASTNode** skip = &LeftChainSlot(spine_[i]);
      ForEachField(spine_[i], [&](TZEVRAASTNode*& child) {
        if (&child != skip) Visit(child);
      });
    }
    spine_.resize(base);
  }

 private:
  void VisitOne(TZEVRAASTNode* n) {
    NoteStatementLine(instance_, n);
    const int k = n->NodeType;
    if (IsInertKind(k)) return;
    switch (k) {
      case nkIdentifier: {
        const std::u16string& name = static_cast<TZEVRAASTNodeIdentifier*>(n)->Name;
        if (name == u"eval") {
          f_.UsesEval = true;
          f_.ScopeEscapes = true;
          f_.VariablesInRegisters = false;
        } else if (name == u"arguments") {
          f_.ScopeEscapes = true;
          f_.VariablesInRegisters = false;
        }
        return;
      }
      case nkFunctionLiteral:
        f_.ScopeEscapes = true;
        f_.HasNestedFunctions = true;
        return Visit(static_cast<TZEVRAASTNodeFunctionLiteral*>(n)->Body);
      case nkFunctionBody:
        f_.ScopeEscapes = true;
        for (TZEVRAASTNode* s : static_cast<TZEVRAASTNodeFunctionBody*>(n)->Statements) Visit(s);
        return;
      case nkFunctionExpression:
        f_.ScopeEscapes = true;
        return Visit(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container));
      case nkFunctionDeclaration:
        return Visit(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container));
      case nkWithStatement: {
        f_.VariablesInRegisters = false;
        auto* s = static_cast<TZEVRAASTNodeSlots*>(n);
        Visit(s->Slot[0]);
        Visit(s->Slot[1]);
        return;
      }
      case nkTryStatement:
        for (TZEVRAASTNode* c : static_cast<TZEVRAASTNodeSlots*>(n)->Slot) Visit(c);
        f_.VariablesInRegisters = false;
        return;
      case nkDeleteExpression: {
        f_.ScopeEscapes = true;
        f_.VariablesInRegisters = false;
        TZEVRAASTNode* operand = static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0];
        Visit(operand);
        if (operand && operand->NodeType == nkIdentifier) f_.DeletesIdentifier = true;
        return;
      }
      case nkProgram:
        f_.ScopeEscapes = true;
        f_.VariablesInRegisters = false;
        return Visit(static_cast<TZEVRAASTNodeProgram*>(n)->Body);
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        Visit(p->Value);
        return Visit(ScopeLiteralOf(p->Container));
      }
      default:
        ForEachField(n, [&](TZEVRAASTNode*& child) { Visit(child); });
        return;
    }
  }

  TZEVRA& instance_;
  TZEVRALocalSlotFlags& f_;
  std::vector<TZEVRAASTNode*> spine_;
};

class LabelFinder {
 public:
  explicit LabelFinder(TZEVRA& instance) : instance_(instance) {}
  bool found = false;

  void Visit(TZEVRAASTNode* n) {
    CheckStackDepth();
    if (n == nullptr || found) return;
    if (IsLeftChainKind(n->NodeType)) {
      // Chains hold no statements except inside function literals among
      // their other operands.
      std::vector<TZEVRAASTNode*> chain;
      for (TZEVRAASTNode* c = n; c && IsLeftChainKind(c->NodeType); c = LeftChainSlot(c)) chain.push_back(c);
      Visit(LeftChainSlot(chain.back()));
      for (std::size_t i = chain.size(); i-- > 0 && !found;) {
        TZEVRAASTNode** skip = &LeftChainSlot(chain[i]);
        ForEachField(chain[i], [&](TZEVRAASTNode*& child) {
          if (&child != skip) Visit(child);
        });
      }
      return;
    }
    NoteStatementLine(instance_, n);
    switch (n->NodeType) {
      case nkLabelledStatement: found = true; return;
      case nkBreakStatement:
      case nkContinueStatement:
        if (static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0]) found = true;
        return;
      case nkFunctionLiteral: return Visit(static_cast<TZEVRAASTNodeFunctionLiteral*>(n)->Body);
      case nkFunctionBody:
        for (TZEVRAASTNode* s : static_cast<TZEVRAASTNodeFunctionBody*>(n)->Statements) Visit(s);
        return;
      case nkFunctionDeclaration:
      case nkFunctionExpression:
        return Visit(ScopeLiteralOf(static_cast<TZEVRAASTNodeFunctionReference*>(n)->Container));
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        Visit(p->Value);
        return Visit(ScopeLiteralOf(p->Container));
      }
      default:
        if (IsInertKind(n->NodeType) || n->NodeType == nkIdentifier) return;
        ForEachField(n, [&](TZEVRAASTNode*& child) { Visit(child); });
        return;
    }
  }

 private:
  TZEVRA& instance_;
};

}  // namespace

TZEVRAASTNode* ScopePass(TZEVRA& instance, TZEVRAASTNode* root) {
  struct RestoreStrict {
    TZEVRA& instance;
    bool saved;
    ~RestoreStrict() { instance.IsStrict = saved; }
  } restore{instance, instance.IsStrict};
  ScopeWalker walker(instance);
  walker.Visit(root);
  walker.ResolveAll();
  return root;
}

void ScanLocalSlots(TZEVRA& instance, TZEVRAASTNode* statement, TZEVRALocalSlotFlags& flags) {
  SlotScanner(instance, flags).Visit(statement);
}

bool ContainsLabels(TZEVRA& instance, TZEVRAASTNode* node) {
  LabelFinder finder(instance);
  finder.Visit(node);
  return finder.found;
}

bool EndsWithJump(const TZEVRAASTNode* statement) {
  if (statement == nullptr) return false;
  if (IsJumpStatement(statement)) return true;
  if (statement->NodeType != nkBlockStatement) return false;
  const auto& items = static_cast<const TZEVRAASTNodeList*>(statement)->Items;
  for (std::size_t i = items.size(); i-- > 0;)
    if (items[i]) return IsJumpStatement(items[i]);
  return false;
}

}  // namespace gd::script
