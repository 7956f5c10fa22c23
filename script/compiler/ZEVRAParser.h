// The recursive-descent parser of ECMAScript 5 programs, function bodies and
// JSON texts, building the syntax tree in one pass with every early error of
// the language (strict mode included). Every recursive routine passes the
// native stack guard, so deep nesting raises "Nesting too deep".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRALexer.h"

namespace gd::script {

class TZEVRA;

class TZEVRAParser {
 public:
  explicit TZEVRAParser(TZEVRA& instance);
  ~TZEVRAParser();
  TZEVRAParser(const TZEVRAParser&) = delete;
  TZEVRAParser& operator=(const TZEVRAParser&) = delete;

  TZEVRALexer& Lexer() { return lexer_; }

  // Parses the lexer's source: a program node, or in function mode a
  // function expression, or in JSON mode a program of one expression
  // statement. The caller owns the result (free it with DestroyTree); on an
  // error nothing is left behind.
  TZEVRAASTNode* Parse(bool functionMode, bool jsonMode);

  // Warnings (the repeated "use strict" directive): line and message.
  std::function<void(std::int32_t line, std::u16string_view message)> OnWarning;

 private:
  struct LabelSet {
    std::int32_t Number = -1;
    bool IsIteration = false;
  };
  struct Label {
    std::u16string Name;
    LabelSet* Set = nullptr;
  };

  template <class T, class... A>
  T* Make(A&&... args);
  void NextToken() { lexer_.GetToken(token_); }
  void Expect(TZEVRALexerTokenType type);
  [[noreturn]] void ParseError(std::u16string_view message);
  bool CanEndStatement() const;
  void ConsumeSemicolon();
  bool Is(TZEVRALexerTokenType t) const { return token_.TokenType == t; }
  TZEVRAASTNodeIdentifier* ParseIdentifier(bool allowEvalArguments);
  std::u16string ParseIdentifierName();

  void ParseSourceElements(TZEVRAASTNodeFunctionBody* body, bool inFunctionBody);
  TZEVRAASTNode* ParseStatement(bool resetLabels);
  TZEVRAASTNode* ParseBlock();
  void ParseStatementList(TZEVRAASTNodes& out, bool caseMode);
  TZEVRAASTNodeVariableDeclaration* ParseVariableDeclaration(bool allowIn);
  TZEVRAASTNode* ParseForStatement();
  TZEVRAASTNode* ParseSwitchStatement();
  TZEVRAASTNode* ParseLabelledStatement(TZEVRAASTNodeIdentifier* first);
  TZEVRAASTNodeFunctionLiteral* ParseFunctionLiteral(bool expectKeyword, bool nameRequired);

  LabelSet* CurrentLabelSet();
  void AddLabel(const std::u16string& name, LabelSet* set);
  void PopLabel();
  std::int32_t FindLabel(const std::u16string& name, bool isContinue);

  TZEVRAASTNode* ParseExpression(bool allowIn);
  TZEVRAASTNode* ParseAssignment(bool allowIn);
  TZEVRAASTNode* ParseConditional(bool allowIn);
  TZEVRAASTNode* ParseBinary(int level, bool allowIn);
  TZEVRAASTNode* ParseUnary();
  TZEVRAASTNode* ParsePostfix();
  TZEVRAASTNode* ParseLeftHandSide(bool allowCall);
  void ParseArguments(TZEVRAASTNodes& out);
  TZEVRAASTNode* ParsePrimary();
  TZEVRAASTNode* ParseArrayLiteral();
  TZEVRAASTNode* ParseObjectLiteral();

  TZEVRA& instance_;
  TZEVRALexer lexer_;
  TZEVRALexerToken token_;
  bool inFunction_ = false;
  bool useStrictSeen_ = false;
  bool inForHeader_ = false;
  bool functionMode_ = false;
  std::vector<Label> labelStack_;
  LabelSet* pendingLabelSet_ = nullptr;
  std::int32_t lastLabelSetNumber_ = 0;
  std::vector<std::unique_ptr<LabelSet>> labelSets_;
  std::vector<TZEVRAASTNode*> created_;
};

// One-call helpers for tools and tests: parse UTF-8 text under the instance's
// current strictness and compatibility.
TZEVRAASTNodePtr<TZEVRAASTNode> ParseScript(TZEVRA& instance, std::string source, bool jsonMode = false);

// The JSON text check run before a JSON-mode parse: the engine's JSON
// reader (ValidateJSONText) over the text as the lexer decodes it; raises
// EZEVRASyntaxError "JSON.parse" at the first violation.
void ValidateJSON(std::string_view source, bool allowUnsafeUTF8);

}  // namespace gd::script
