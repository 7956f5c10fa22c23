#include "script/compiler/ZEVRACompiler.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRAOptimizer.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/compiler/ZEVRAScope.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAFloatingPoint.h"

namespace gd::script {

namespace {

TZEVRAASTNodePtr<TZEVRAASTNode> ParseText(TZEVRA& instance, std::string text, bool isFunction, bool isJSON) {
  TZEVRAParser parser(instance);
  try {
    parser.Lexer().SetSource(std::move(text));
    return TZEVRAASTNodePtr<TZEVRAASTNode>(parser.Parse(isFunction, isJSON));
  } catch (...) {
    // Errors raised without a line of their own ("Nesting too deep") report
    // where the lexer stopped.
    if (instance.CurrentLineNumber <= 0) instance.CurrentLineNumber = parser.Lexer().LineNumber;
    throw;
  }
}

}  // namespace

TZEVRAASTNodePtr<TZEVRAASTNode> TZEVRACompiler::Compile(std::string_view source, std::string_view parameters,
                                                        bool isFunction, bool isJSON) {
  TZEVRAFloatingPointGuard floatingPoint;
  TZEVRAHeapScope heap(&instance_.Heap);
  // The tree and its code are charged to the instance's heap.
  instance_.BeginHostWork();
  instance_.CurrentLineNumber = 0;
  instance_.CurrentColumnNumber = 0;
  std::string text;
  if (isFunction) {
    // The parameter text alone must close no parenthesis and open no
    // comment that the body text ends: "a){return 1}//" would otherwise
    // swap in a body of its own.
    ParseText(instance_, "function(" + std::string(parameters) + "\n){}", true, false);
    text = "function(" + std::string(parameters) + "){" + std::string(source) + "}";
  } else {
    text = source;
  }
  TZEVRAASTNodePtr<TZEVRAASTNode> root = ParseText(instance_, std::move(text), isFunction, isJSON);
  if (!root) return root;
  // Each stage returns the node that replaces the root; the holder keeps
  // the tree while a stage runs, so an error frees it as far as it got.
  auto replaceRoot = [&root](TZEVRAASTNode* replacement) {
    if (replacement != root.get()) {
      (void)root.release();
      root.reset(replacement);
    }
  };
  replaceRoot(ScopePass(instance_, root.get()));
  replaceRoot(Optimise(instance_, root.get()));
  return root;
}

void GenerateTreeCode(TZEVRA& instance, TZEVRAASTNode* root) {
  TZEVRAFloatingPointGuard floatingPoint;
  ForEachFunctionBody(root, [&instance](TZEVRAASTNode*, TZEVRAASTNodeFunctionBody* body) {
    TZEVRACodeGenerator::EnsureCode(instance, body);
  });
}

void ForEachFunctionBody(TZEVRAASTNode* root,
                         const std::function<void(TZEVRAASTNode* owner, TZEVRAASTNodeFunctionBody* body)>& visit) {
  std::vector<TZEVRAASTNode*> stack, children;
  // A literal is reached from each of its references and as a child, a
  // body also as a child of its program or literal; every other node has
  // one parent, so only these two kinds are remembered (a set of every node
  // cost a hashed insertion per node, a few per cent of compiling a large
  // library).
  std::unordered_set<TZEVRAASTNode*> seen;
  std::unordered_set<TZEVRAASTNodeFunctionBody*> visited;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    TZEVRAASTNode* n = stack.back();
    stack.pop_back();
    if ((n->NodeType == nkFunctionLiteral || n->NodeType == nkFunctionBody) && !seen.insert(n).second) continue;
    TZEVRAASTNode* owner = n;
    TZEVRAASTNodeFunctionBody* body = nullptr;
    if (n->NodeType == nkProgram) body = static_cast<TZEVRAASTNodeProgram*>(n)->Body;
    if (n->NodeType == nkFunctionLiteral) body = static_cast<TZEVRAASTNodeFunctionLiteral*>(n)->Body;
    if (n->NodeType == nkFunctionBody) {
      body = static_cast<TZEVRAASTNodeFunctionBody*>(n);
      owner = nullptr;
    }
    if (body && !visited.insert(body).second) body = nullptr;
    if (body) visit(owner, body);
    children.clear();
    n->ForEachChild([&children](TZEVRAASTNode*& c) {
      if (c) children.push_back(c);
    });
    // Hoisted declarations stand in the body's list, not among its children.
    if (body)
      for (TZEVRAASTNode* f : body->Functions) children.push_back(f);
    if (n->NodeType == nkFunctionExpression || n->NodeType == nkFunctionDeclaration)
      if (auto* literal = static_cast<TZEVRAASTNodeFunctionReference*>(n)->Literal()) children.push_back(literal);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace gd::script
