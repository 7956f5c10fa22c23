/*
 * Builds the syntax tree by recursive descent with one token of lookahead in token_; where one is
 * not enough, the lexer is rewound to a saved token and reads again. Expression methods call the
 * next tighter level, and statement methods call those. Break and continue are resolved to numeric
 * targets while parsing, through a stack of labels. Nodes are recorded in created_ until Parse
 * succeeds, so an error raised at any depth leaves them to the destructor. The lexer must have its
 * source before Parse is called.
 */
#include "script/compiler/ZEVRAParser.h"

#include <unordered_map>

#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAJSONReader.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

std::u16string Quote(std::u16string_view s) {
  std::u16string r = u"\"";
  r += s;
  r += u"\"";
  return r;
}

bool IsEvalOrArguments(std::u16string_view name) { return name == u"eval" || name == u"arguments"; }

// Binary precedence levels, loosest first: logical or, logical and, bitwise
// or, xor, and, equality, relational, shift, additive, multiplicative.
constexpr int kBinaryLevels = 10;

// Gives the node kind for token t at this level, or -1 when t does not belong there, which tells
// ParseBinary to stop and leave the token to a looser level.
int BinaryKind(int level, TZEVRALexerTokenType t, bool allowIn) {
  switch (level) {
    case 0: return t == ltoLOGICALOR ? nkLogicalOrExpression : -1;
    case 1: return t == ltoLOGICALAND ? nkLogicalAndExpression : -1;
    case 2: return t == ltoBITWISEOR ? nkBinaryBitwiseOrExpression : -1;
    case 3: return t == ltoBITWISEXOR ? nkBinaryBitwiseXorExpression : -1;
    case 4: return t == ltoBITWISEAND ? nkBinaryBitwiseAndExpression : -1;
    case 5:
      switch (t) {
        case ltoEQUALEQUAL: return nkBinaryEqualEqualExpression;
        case ltoEQUALEQUALEQUAL: return nkBinaryEqualEqualEqualExpression;
        case ltoNOTEQUAL: return nkBinaryNotEqualExpression;
        case ltoNOTEQUALEQUAL: return nkBinaryNotEqualEqualExpression;
        default: return -1;
      }
    case 6:
      switch (t) {
        case ltoGREATERTHAN: return nkBinaryGreaterThanExpression;
        case ltoGREATERTHANOREQUAL: return nkBinaryGreaterThanOrEqualExpression;
        case ltoLESSTHAN: return nkBinaryLessThanExpression;
        case ltoLESSTHANOREQUAL: return nkBinaryLessThanOrEqualExpression;
        case ltkINSTANCEOF: return nkBinaryInstanceOfExpression;
        // With allowIn false the keyword ends the expression, so in for (k in o) the header sees
        // it instead of a comparison.
        case ltkIN: return allowIn ? nkBinaryInExpression : -1;
        default: return -1;
      }
    case 7:
      switch (t) {
        case ltoSHIFTLEFT: return nkBinaryShiftLeftExpression;
        case ltoSHIFTRIGHT: return nkBinaryShiftRightExpression;
        case ltoSHIFTRIGHTUNSIGNED: return nkBinaryShiftRightUnsignedExpression;
        default: return -1;
      }
    case 8: return t == ltoPLUS ? nkBinaryPlusExpression : t == ltoMINUS ? nkBinaryMinusExpression : -1;
    case 9:
      switch (t) {
        case ltoDIVIDE: return nkBinaryDivideExpression;
        case ltoMODULO: return nkBinaryModuloExpression;
        case ltoMULTIPLY: return nkBinaryMultiplyExpression;
        default: return -1;
      }
    default: return -1;
  }
}

int AssignmentKind(TZEVRALexerTokenType t) {
  switch (t) {
    case ltoASSIGNMENT: return nkAssignmentExpression;
    case ltoMULTIPLYASSIGNMENT: return nkAssignmentMultiplyExpression;
    case ltoDIVIDEASSIGNMENT: return nkAssignmentDivideExpression;
    case ltoMODULOASSIGNMENT: return nkAssignmentModuloExpression;
    case ltoPLUSASSIGNMENT: return nkAssignmentPlusExpression;
    case ltoMINUSASSIGNMENT: return nkAssignmentMinusExpression;
    case ltoSHIFTLEFTASSIGNMENT: return nkAssignmentShiftLeftExpression;
    case ltoSHIFTRIGHTASSIGNMENT: return nkAssignmentShiftRightExpression;
    case ltoSHIFTRIGHTUNSIGNEDASSIGNMENT: return nkAssignmentShiftRightUnsignedExpression;
    case ltoBITWISEANDASSIGNMENT: return nkAssignmentBitwiseAndExpression;
    case ltoBITWISEXORASSIGNMENT: return nkAssignmentBitwiseXorExpression;
    case ltoBITWISEORASSIGNMENT: return nkAssignmentBitwiseOrExpression;
    default: return -1;
  }
}

// A result of -1 sends ParseUnary on to the postfix level. Prefix ++ and -- share this level with
// the other prefix operators.
int UnaryKind(TZEVRALexerTokenType t) {
  switch (t) {
    case ltkDELETE: return nkDeleteExpression;
    case ltkVOID: return nkUnaryVoidExpression;
    case ltkTYPEOF: return nkUnaryTypeOfExpression;
    case ltoPLUSPLUS: return nkPrefixIncExpression;
    case ltoMINUSMINUS: return nkPrefixDecExpression;
    case ltoPLUS: return nkUnaryPlusExpression;
    case ltoMINUS: return nkUnaryMinusExpression;
    case ltoBITWISENOT: return nkUnaryBitwiseNotExpression;
    case ltoLOGICALNOT: return nkUnaryLogicalNotExpression;
    default: return -1;
  }
}

}  // namespace

TZEVRAParser::TZEVRAParser(TZEVRA& instance) : instance_(instance), lexer_(instance) {}

TZEVRAParser::~TZEVRAParser() {
  // Nodes of a failed parse: every node made is on the list, and node
  // destructors free nothing else, so each is deleted on its own.
  for (TZEVRAASTNode* n : created_) {
    if (!n) continue;  // (its allocation failed)
    // The container is not on the list, so it is freed along with its literal. Its link to the
    // literal is cleared first because the literal is deleted separately just below.
    if (n->NodeType == nkFunctionLiteral) {
      auto* literal = static_cast<TZEVRAASTNodeFunctionLiteral*>(n);
      if (literal->Container) literal->Container->Literal = nullptr;
      delete literal->Container;
    }
    delete n;
  }
}

// Creates a node and registers it for cleanup. The line is that of the current token, so a method
// that creates its node after reading further must set LineNumber itself. A body that a node's
// constructor makes does not pass through here, and the caller has to add it to created_ by hand.
template <class T, class... A>
T* TZEVRAParser::Make(A&&... args) {
  created_.push_back(nullptr);  // the slot first, so the node cannot be lost
  T* n = new T(std::forward<A>(args)...);
  created_.back() = n;
  n->LineNumber = token_.LineNumber;
  return n;
}

// Callers rely on this not returning: FindLabel and ParsePrimary end in it without a return value.
void TZEVRAParser::ParseError(std::u16string_view message) {
  instance_.CurrentLineNumber = lexer_.LineNumber;
  // At the current token when it is on that line (a token that spans lines
  // leaves the lexer further on).
  instance_.CurrentColumnNumber =
      lexer_.ColumnAt(token_.LineNumber == lexer_.LineNumber ? token_.SavedPosition : lexer_.Position);
  RaiseSyntaxError(message);
}

// The check comes before reading on, so an error is placed at the offending token and not at the
// one after it.
void TZEVRAParser::Expect(TZEVRALexerTokenType type) {
  if (token_.TokenType != type) ParseError(Quote(TokenText(type)) + u" expected");
  NextToken();
}

// Tells whether a statement may end here, without consuming anything. A line break counts except
// inside a for header, where the language does not let it stand for a semicolon.
bool TZEVRAParser::CanEndStatement() const {
  return Is(ltEOF) || Is(ltoCLOSEBRACE) || Is(ltoSEMICOLON) || (token_.WasLineEnd && !inForHeader_);
}

// Applies the same conditions as CanEndStatement but consumes a real semicolon. A closing brace or
// the end of the text is left for the caller. With "a" and "b" on separate lines the first
// statement ends at the break; "a b" on one line raises the missing semicolon.
void TZEVRAParser::ConsumeSemicolon() {
  if (Is(ltEOF) || Is(ltoCLOSEBRACE)) return;
  if (Is(ltoSEMICOLON)) {
    NextToken();
    return;
  }
  if (token_.WasLineEnd && !inForHeader_) return;
  Expect(ltoSEMICOLON);
}

// Callers that bind a name pass !IsStrict, which refuses eval and arguments in strict mode;
// ParsePrimary passes true, because reading those names stays legal.
TZEVRAASTNodeIdentifier* TZEVRAParser::ParseIdentifier(bool allowEvalArguments) {
  // Tested first because these words arrive as keyword tokens and would otherwise get the general
  // message below.
  if (IsStrictOnlyReserved(token_.TokenType)) ParseError(Quote(token_.Name) + u" is a reserved keyword");
  if (!Is(lttIDENTIFIER)) ParseError(u"identifier literal expected");
  if (instance_.IsStrict && !allowEvalArguments && IsEvalOrArguments(token_.Name))
    ParseError(Quote(token_.Name) + u" not allowed here");
  auto* id = Make<TZEVRAASTNodeIdentifier>(token_.Name);
  NextToken();
  return id;
}

// Used after a dot, where reserved words are ordinary names, as in a.default. A keyword token may
// carry no Name, in which case its fixed text is used.
std::u16string TZEVRAParser::ParseIdentifierName() {
  if (!Is(lttIDENTIFIER) && !IsKeywordToken(token_.TokenType)) ParseError(u"identifier literal expected");
  std::u16string name = token_.Name.empty() ? std::u16string(TokenText(token_.TokenType)) : token_.Name;
  NextToken();
  return name;
}

// Label state is cleared at the start, so numbers count from 1 in each parse. On success the
// caller owns the returned tree.
TZEVRAASTNode* TZEVRAParser::Parse(bool functionMode, bool jsonMode) {
  const bool savedStrict = instance_.IsStrict;
  functionMode_ = functionMode;
  labelStack_.clear();
  labelSets_.clear();
  pendingLabelSet_ = nullptr;
  lastLabelSetNumber_ = 0;
  // Strict mode lives in the instance and directives change it during the parse; the destructor
  // puts the caller's value back on errors too.
  struct Restore {
    TZEVRA& instance;
    bool strict;
    ~Restore() { instance.IsStrict = strict; }
  } restore{instance_, savedStrict};
  TZEVRAASTNode* result = nullptr;
  if (jsonMode) {
    auto* program = Make<TZEVRAASTNodeProgram>();
    // The program node's constructor made this body, so it is registered here to be freed if the
    // parse fails.
    created_.push_back(program->Body);
    // The expression parser below accepts far more than JSON, calls and functions for instance, so
    // the text is checked before any token is read.
    ValidateJSON(lexer_.Source(), (instance_.Compatibility & kZEVRACompatUTF8Unsafe) != 0);
    lexer_.AllowRawLineSeparators = true;  // valid JSON (RFC 8259) holds them in strings
    // A repeated key such as {"a":1,"a":2} raises an error in ParseObjectLiteral under strict
    // mode, so strictness is switched off for data.
    instance_.IsStrict = false;
    program->Body->IsStrict = false;
    NextToken();
    if (!lexer_.IsEndReached()) {
      // One expression statement: a '{' starts an object literal here.
      auto* s = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkExpressionStatement));
      s->Slot[0] = ParseExpression(true);
      ConsumeSemicolon();
      program->Body->Statements.push_back(s);
    }
    if (!Is(ltEOF)) ParseError(u"\"EOF\" expected");
    result = program;
  } else if (functionMode) {
    NextToken();
    inFunction_ = true;
    TZEVRAASTNodeFunctionLiteral* literal = ParseFunctionLiteral(true, false);
    result = Make<TZEVRAASTNodeFunctionReference>(std::uint8_t(nkFunctionExpression), literal);
    // Text after the function's closing brace would otherwise be dropped
    // unread ("return 1} f(); {").
    if (!Is(ltEOF)) ParseError(u"\"EOF\" expected");
  } else {
    inFunction_ = false;
    NextToken();
    auto* program = Make<TZEVRAASTNodeProgram>();
    created_.push_back(program->Body);
    program->Body->IsStrict = instance_.IsStrict;
    ParseSourceElements(program->Body, false);
    // Taken a second time because a directive in the source may have turned strict mode on
    // meanwhile.
    program->Body->IsStrict = instance_.IsStrict;
    result = program;
  }
  lexer_.AllowRawLineSeparators = false;
  // Gives up ownership: from here the destructor finds nothing to free. Nothing that can raise an
  // error may follow, or the tree would leak.
  created_.clear();
  labelStack_.clear();
  labelSets_.clear();
  return result;
}

// Reads statements and function declarations up to the end of the text or, in a function, its
// closing brace, which stays current for the caller. While inPrologue holds, each leading string
// statement is first examined as a directive and then parsed again as a normal statement.
void TZEVRAParser::ParseSourceElements(TZEVRAASTNodeFunctionBody* body, bool inFunctionBody) {
  useStrictSeen_ = false;
  bool inPrologue = true;
  bool isFirstDirective = true;
  // A copy of the first token, kept so that the whole prologue can be read again.
  const TZEVRALexerToken prologueStart = token_;
  for (;;) {
    if (Is(ltEOF) || (inFunctionBody && Is(ltoCLOSEBRACE))) break;
    if (inPrologue) {
      if (!Is(lttSTRING)) {
        inPrologue = false;
      } else {
        const TZEVRALexerToken remembered = token_;
        NextToken();
        // A string is a directive only if it forms a whole statement; "use strict" + x goes on
        // with an operator and ends the prologue.
        if (!CanEndStatement()) {
          inPrologue = false;
        } else {
          const std::string& src = lexer_.Source();
          // Both tests are needed. The source is compared because an escaped spelling such as
          // "use\x20strict" has the same ten-character value but is not the directive. The length
          // is compared because "use strict mode" starts with the same ten bytes. SavedPosition is
          // the offset just after the opening quote, since the quote was the current character.
          const bool isUseStrict = remembered.StringValue.size() == 10 &&
                                   src.compare(remembered.SavedPosition, 10, "use strict") == 0;
          if (isUseStrict) {
            if (useStrictSeen_) {
              if (OnWarning) OnWarning(lexer_.LineNumber, u"\"use strict\"/'use strict' already seen!");
            } else {
              useStrictSeen_ = true;
              if (!instance_.IsStrict) {
                instance_.IsStrict = true;
                body->IsStrict = true;
                if (!isFirstDirective) {
                  // The earlier directives were read under the old rules:
                  // read the whole prologue again in strict mode (ES5 §14.1
                  // makes a later "use strict" govern the whole body).
                  for (TZEVRAASTNode* s : body->Statements) AddDiscardedNode(body, s);
                  body->Statements.clear();
                  lexer_.RestoreState(prologueStart);
                  NextToken();
                  isFirstDirective = true;
                  continue;
                }
              }
            }
          }
          isFirstDirective = false;
        }
        // Goes back to the string so that ParseStatement sees it as an expression statement. This
        // also discards the token read ahead, which was scanned before a directive could change
        // strict mode.
        lexer_.RestoreState(remembered);
        NextToken();
      }
    }
    TZEVRAASTNode* element;
    if (Is(ltkFUNCTION)) {
      TZEVRAASTNodeFunctionLiteral* literal = ParseFunctionLiteral(true, true);
      element = Make<TZEVRAASTNodeFunctionReference>(std::uint8_t(nkFunctionDeclaration), literal);
      // The current token now lies behind the function, so the declaration takes its line from the
      // literal.
      element->LineNumber = literal->LineNumber;
    } else {
      element = ParseStatement(true);
    }
    if (element == nullptr) ParseError(u"Fatal error");
    body->Statements.push_back(element);
  }
  body->Statements.shrink_to_fit();
}

// Returns the set that labels and the loop directly after them share, creating it on first use. In
// a: while (x) continue a; the label and the loop get the same number, so the jump finds the loop.
// Sets are held by unique_ptr, so pointers in labelStack_ survive growth of the owner list.
TZEVRAParser::LabelSet* TZEVRAParser::CurrentLabelSet() {
  if (pendingLabelSet_) return pendingLabelSet_;
  labelSets_.push_back(std::make_unique<LabelSet>());
  LabelSet* set = labelSets_.back().get();
  set->Number = ++lastLabelSetNumber_;
  pendingLabelSet_ = set;
  return set;
}

// An empty name marks a target for break or continue without a label. It may repeat, since loops
// nest, while a named label must be unique among those still open.
void TZEVRAParser::AddLabel(const std::u16string& name, LabelSet* set) {
  if (!name.empty())
    for (const Label& l : labelStack_)
      if (l.Name == name) ParseError(u"Duplicate label " + Quote(name));
  labelStack_.push_back({name, set});
}

void TZEVRAParser::PopLabel() { labelStack_.pop_back(); }

// Searches from the innermost entry outward and returns the target number. Only loops and switches
// push an empty name, so a plain break does not stop at a labelled block.
std::int32_t TZEVRAParser::FindLabel(const std::u16string& name, bool isContinue) {
  for (auto it = labelStack_.rbegin(); it != labelStack_.rend(); ++it) {
    if (it->Name != name) continue;
    if (isContinue && !it->Set->IsIteration) {
      // A plain continue passes over a switch to the loop around it. For a loop numbered 1 that
      // contains a switch numbered 2, break gives 2 and continue gives 1.
      if (name.empty()) continue;
      ParseError(u"Label name " + Quote(name) + u" not suitable for continue");
    }
    return it->Set->Number;
  }
  if (!name.empty()) ParseError(u"Label name " + Quote(name) + u" not defined, or not reachable");
  ParseError(isContinue ? u"Continue statement not within a loop" : u"Break statement not within a loop or switch");
}

TZEVRAASTNode* TZEVRAParser::ParseBlock() {
  auto* block = Make<TZEVRAASTNodeList>(std::uint8_t(nkBlockStatement));
  Expect(ltoOPENBRACE);
  ParseStatementList(block->Items, false);
  Expect(ltoCLOSEBRACE);
  return block;
}

// In caseMode a case keyword also ends the list and is left for ParseSwitchStatement to start the
// next clause.
void TZEVRAParser::ParseStatementList(TZEVRAASTNodes& out, bool caseMode) {
  const bool js = (instance_.Compatibility & kZEVRACompatJS) != 0;
  bool first = true;
  while (!Is(ltoCLOSEBRACE) && !Is(ltkDEFAULT) && !Is(ltEOF) && !(caseMode && Is(ltkCASE))) {
    if (!js && !first && Is(ltkFUNCTION)) break;
    out.push_back(ParseStatement(true));
    first = false;
  }
}

// The initialiser is an assignment expression, because a comma separates declarations. A for
// header passes allowIn false so that the keyword in stays unread and can be recognised there.
TZEVRAASTNodeVariableDeclaration* TZEVRAParser::ParseVariableDeclaration(bool allowIn) {
  auto* decl = Make<TZEVRAASTNodeVariableDeclaration>();
  decl->Identifier = ParseIdentifier(!instance_.IsStrict);
  if (Is(ltoASSIGNMENT)) {
    NextToken();
    decl->Expression = ParseAssignment(allowIn);
  }
  return decl;
}

TZEVRAASTNode* TZEVRAParser::ParseStatement(bool resetLabels) {
  CheckStackDepth();
  // A label passes false when a loop follows it directly, so that the loop joins its set.
  // Elsewhere an inner loop must not inherit the labels of an outer statement.
  if (resetLabels) pendingLabelSet_ = nullptr;
  switch (token_.TokenType) {
    case ltoOPENBRACE: return ParseBlock();
    case ltoSEMICOLON: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkEmptyStatement));
      NextToken();
      return n;
    }
    case ltkVAR: {
      auto* n = Make<TZEVRAASTNodeVariableList>(std::uint8_t(nkVariableStatement));
      NextToken();
      for (;;) {
        n->Declarations.push_back(ParseVariableDeclaration(!inForHeader_));
        if (!Is(ltoCOMMA) || Is(ltEOF)) break;
        NextToken();
      }
      ConsumeSemicolon();
      return n;
    }
    case ltkIF: {
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkIfStatement));
      NextToken();
      Expect(ltoOPENPAREN);
      n->Slot[0] = ParseExpression(true);
      Expect(ltoCLOSEPAREN);
      n->Slot[1] = ParseStatement(true);
      if (Is(ltkELSE)) {
        NextToken();
        n->Slot[2] = ParseStatement(true);
      }
      return n;
    }
    case ltkDO: {
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkDoStatement));
      // The set is marked as an iteration before the body is parsed, since FindLabel tests that
      // mark when it meets a continue inside. The empty label stays on the stack until the body is
      // done.
      LabelSet* set = CurrentLabelSet();
      set->IsIteration = true;
      n->Target = set->Number;
      AddLabel(u"", set);
      NextToken();
      n->Slot[0] = ParseStatement(true);
      Expect(ltkWHILE);
      n->Slot[1] = ParseExpression(true);
      PopLabel();
      ConsumeSemicolon();
      return n;
    }
    case ltkWHILE: {
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkWhileStatement));
      LabelSet* set = CurrentLabelSet();
      set->IsIteration = true;
      n->Target = set->Number;
      AddLabel(u"", set);
      NextToken();
      Expect(ltoOPENPAREN);
      n->Slot[0] = ParseExpression(true);
      Expect(ltoCLOSEPAREN);
      n->Slot[1] = ParseStatement(true);
      PopLabel();
      return n;
    }
    case ltkFOR: return ParseForStatement();
    case ltkCONTINUE:
    case ltkBREAK: {
      const bool isContinue = Is(ltkCONTINUE);
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(isContinue ? nkContinueStatement : nkBreakStatement));
      NextToken();
      // Tested before the label, so a line break right after break ends the statement and an
      // identifier on the next line starts a new one. The line-end error below can therefore arise
      // only inside a for header.
      if (CanEndStatement()) {
        n->Target = FindLabel(u"", isContinue);
      } else if (Is(lttIDENTIFIER)) {
        if (token_.WasLineEnd)
          ParseError(isContinue ? u"Illegal line terminator after continue" : u"Illegal line terminator after break");
        auto* id = ParseIdentifier(true);
        n->Slot[0] = id;
        n->Target = FindLabel(id->Name, isContinue);
      }
      ConsumeSemicolon();
      return n;
    }
    case ltkRETURN: {
      // inFunction_ is set by ParseFunctionLiteral and cleared for a script's top level, so a
      // return there is refused.
      if (!inFunction_) ParseError(u"Return outside a function");
      auto* n = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkReturnStatement));
      NextToken();
      // A value must begin on the same line: return followed by a line break is complete, and what
      // follows becomes its own statement.
      if (!CanEndStatement()) {
        if (token_.WasLineEnd) ParseError(u"Illegal line terminator after return");
        n->Slot[0] = ParseExpression(true);
      }
      ConsumeSemicolon();
      return n;
    }
    case ltkWITH: {
      if (instance_.IsStrict) ParseError(u"WITH isn't allowed in strict mode");
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkWithStatement));
      NextToken();
      Expect(ltoOPENPAREN);
      n->Slot[0] = ParseExpression(true);
      Expect(ltoCLOSEPAREN);
      n->Slot[1] = ParseStatement(true);
      return n;
    }
    case ltkSWITCH: return ParseSwitchStatement();
    case ltkTHROW: {
      auto* n = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkThrowStatement));
      NextToken();
      // Unlike return, throw needs an operand, so a line break here is an error and not an implied
      // semicolon.
      if (token_.WasLineEnd) ParseError(u"Illegal line terminator after throw");
      n->Slot[0] = ParseExpression(true);
      ConsumeSemicolon();
      return n;
    }
    case ltkTRY: {
      // Slots are the block, the catch identifier, the catch block and the finally block; a
      // missing clause leaves its slots unset.
      auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkTryStatement));
      NextToken();
      n->Slot[0] = ParseBlock();
      if (!Is(ltkCATCH) && !Is(ltkFINALLY)) ParseError(u"catch or finally expected after try");
      if (Is(ltkCATCH)) {
        NextToken();
        Expect(ltoOPENPAREN);
        n->Slot[1] = ParseIdentifier(!instance_.IsStrict);
        Expect(ltoCLOSEPAREN);
        n->Slot[2] = ParseBlock();
      }
      if (Is(ltkFINALLY)) {
        NextToken();
        n->Slot[3] = ParseBlock();
      }
      return n;
    }
    case ltkDEBUGGER: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkDebuggerStatement));
      NextToken();
      ConsumeSemicolon();
      return n;
    }
    case ltkFUNCTION: {
      // Reached for a function nested in a block or another statement, as ParseSourceElements
      // takes the ones directly in a body. Outside the JS compatibility mode that is an error.
      if ((instance_.Compatibility & kZEVRACompatJS) == 0) ParseError(u"function keyword not allowed here");
      const TZEVRALexerToken functionToken = token_;
      NextToken();
      // No name follows, so this is a function expression at the start of a statement. The lexer
      // returns to the keyword and the general path below parses it.
      if (Is(ltoOPENPAREN)) {
        lexer_.RestoreState(functionToken);
        NextToken();
        break;  // an expression statement
      }
      auto* statement = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkExpressionStatement));
      statement->LineNumber = functionToken.LineNumber;
      // function f() {} in this position becomes the assignment f = function() {}. The name is
      // consumed here, so the literal starts at its parenthesis and has no name of its own.
      auto* assign = Make<TZEVRAASTNodeBinary>(std::uint8_t(nkAssignmentExpression));
      assign->LeftExpression() = ParseIdentifier(!instance_.IsStrict);
      TZEVRAASTNodeFunctionLiteral* literal = ParseFunctionLiteral(false, false);
      assign->RightExpression() = Make<TZEVRAASTNodeFunctionReference>(std::uint8_t(nkFunctionExpression), literal);
      statement->Slot[0] = assign;
      return statement;
    }
    default: break;
  }
  // Kept because the statement node is created only after its expression was read, when token_ has
  // moved on.
  const std::int32_t line = token_.LineNumber;
  TZEVRAASTNode* expression = ParseExpression(true);
  // A label cannot be told from an expression until the colon is seen, so the identifier is parsed
  // as an expression first and its node is reused as the label.
  if (expression->NodeType == nkIdentifier && Is(ltoCOLON))
    return ParseLabelledStatement(static_cast<TZEVRAASTNodeIdentifier*>(expression));
  ConsumeSemicolon();
  auto* n = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkExpressionStatement));
  n->LineNumber = line;
  n->Slot[0] = expression;
  return n;
}

TZEVRAASTNode* TZEVRAParser::ParseLabelledStatement(TZEVRAASTNodeIdentifier* first) {
  LabelSet* savedPending = pendingLabelSet_;
  // Cleared so that CurrentLabelSet makes a new set for these labels; the enclosing one comes back
  // at the end.
  pendingLabelSet_ = nullptr;
  auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkLabelledStatement));
  n->LineNumber = first->LineNumber;
  n->Items.push_back(first);
  LabelSet* set = CurrentLabelSet();
  AddLabel(first->Name, set);
  std::size_t count = 1;
  NextToken();  // the colon
  // Gathers labels in a row, as in a: b: while (x), into one node and one set. An identifier
  // without a colon belongs to the statement, so the lexer goes back to it.
  while (Is(lttIDENTIFIER)) {
    const TZEVRALexerToken saved = token_;
    NextToken();
    if (!Is(ltoCOLON)) {
      lexer_.RestoreState(saved);
      NextToken();
      break;
    }
    auto* id = Make<TZEVRAASTNodeIdentifier>(saved.Name);
    id->LineNumber = saved.LineNumber;
    n->Items.push_back(id);
    AddLabel(id->Name, set);
    ++count;
    NextToken();
  }
  n->Target = set->Number;
  // Only a loop may take over the labels' set, which makes continue with the label valid. For
  // another statement the pending set is cleared, and the label stays usable for break alone.
  const bool joins = Is(ltkDO) || Is(ltkFOR) || Is(ltkWHILE);
  n->Extra = ParseStatement(!joins);
  // Removes exactly the names pushed above, so that they are out of reach after the statement.
  for (std::size_t i = 0; i < count; ++i) PopLabel();
  pendingLabelSet_ = savedPending;
  return n;
}

// Handles both loop forms. Which one it is becomes known only after the first part of the header,
// so that part is kept in variable or initial until the node can be made.
TZEVRAASTNode* TZEVRAParser::ParseForStatement() {
  const std::int32_t line = token_.LineNumber;
  LabelSet* set = CurrentLabelSet();
  set->IsIteration = true;
  AddLabel(u"", set);
  const bool savedHeader = inForHeader_;
  // From here to the closing parenthesis line breaks do not end statements, so the two semicolons
  // must be written out.
  inForHeader_ = true;
  NextToken();
  Expect(ltoOPENPAREN);
  TZEVRAASTNode* initial = nullptr;
  TZEVRAASTNode* variable = nullptr;
  if (Is(ltkVAR)) {
    NextToken();
    TZEVRAASTNodeVariableDeclaration* decl = ParseVariableDeclaration(false);
    // The for-in form takes one declaration without an initialiser: for (var k in o). With an
    // initialiser or a comma, as in for (var i = 0, n = 3; ...), the declarations form the list of
    // an ordinary loop.
    if (Is(ltkIN) && decl->Expression == nullptr) {
      variable = decl;
    } else {
      auto* list = Make<TZEVRAASTNodeVariableList>(std::uint8_t(nkVariableExpression));
      list->Declarations.push_back(decl);
      while (Is(ltoCOMMA)) {
        NextToken();
        list->Declarations.push_back(ParseVariableDeclaration(false));
      }
      initial = list;
    }
  } else if (!Is(ltoSEMICOLON) && !Is(ltEOF)) {
    // Parsed without the in operator, so for (k in o) stops after k and the keyword decides the
    // form.
    TZEVRAASTNode* e = ParseExpression(false);
    if (Is(ltkIN))
      variable = e;
    else
      initial = e;
  }
  TZEVRAASTNodeSlots* n;
  if (variable) {
    auto* forIn = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkForInStatement));
    NextToken();  // in
    forIn->Slot[0] = variable;
    forIn->Slot[1] = ParseExpression(true);
    Expect(ltoCLOSEPAREN);
    n = forIn;
  } else {
    auto* loop = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkForStatement));
    loop->Slot[0] = initial;
    Expect(ltoSEMICOLON);
    // Text that ends inside the header is reported as the missing token.
    if (!Is(ltoSEMICOLON) && !Is(ltEOF)) loop->Slot[1] = ParseExpression(true);
    Expect(ltoSEMICOLON);
    if (!Is(ltoCLOSEPAREN) && !Is(ltEOF)) loop->Slot[2] = ParseExpression(true);
    Expect(ltoCLOSEPAREN);
    n = loop;
  }
  // Restored before the body, where line breaks may end statements again.
  inForHeader_ = savedHeader;
  // The body takes the last slot used: index 2 after variable and object, index 3 after
  // initialiser, condition and step. An omitted header part leaves its slot unset.
  n->Slot[3 - (variable ? 1 : 0)] = ParseStatement(true);
  n->Target = set->Number;
  n->LineNumber = line;
  PopLabel();
  return n;
}

TZEVRAASTNode* TZEVRAParser::ParseSwitchStatement() {
  auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkSwitchStatement));
  // IsIteration stays false, so break finds this set while continue goes on to an enclosing loop.
  LabelSet* set = CurrentLabelSet();
  n->Target = set->Number;
  AddLabel(u"", set);
  NextToken();
  Expect(ltoOPENPAREN);
  n->Extra = ParseExpression(true);
  Expect(ltoCLOSEPAREN);
  Expect(ltoOPENBRACE);
  bool sawDefault = false;
  while (!Is(ltoCLOSEBRACE) && !Is(ltEOF)) {
    auto* clause = Make<TZEVRAASTNodeList>(std::uint8_t(nkCaseStatement));
    clause->LineNumber = lexer_.LineNumber;
    if (Is(ltkCASE)) {
      NextToken();
      // A clause without this expression is the default clause; it may stand anywhere among the
      // cases, but only once.
      clause->Extra = ParseExpression(true);
    } else {
      if (sawDefault) ParseError(u"duplication default clause in switch statement");
      sawDefault = true;
      Expect(ltkDEFAULT);
    }
    Expect(ltoCOLON);
    ParseStatementList(clause->Items, true);
    n->Items.push_back(clause);
  }
  Expect(ltoCLOSEBRACE);
  PopLabel();
  return n;
}

// Parses name, parameters and body under state of its own for strictness, directives and labels,
// then restores that of the enclosing function. Accessors pass expectKeyword false because their
// next token is already the parameter list. An error skips the restoring, but it ends the whole
// parse as well.
TZEVRAASTNodeFunctionLiteral* TZEVRAParser::ParseFunctionLiteral(bool expectKeyword, bool nameRequired) {
  CheckStackDepth();
  const bool savedInFunction = inFunction_, savedUseStrictSeen = useStrictSeen_, savedStrict = instance_.IsStrict;
  // A function literal starts with no enclosing labels: break and continue
  // cannot leave the function they are written in.
  std::vector<Label> savedLabels;
  savedLabels.swap(labelStack_);
  LabelSet* savedPending = pendingLabelSet_;
  pendingLabelSet_ = nullptr;
  inFunction_ = true;
  auto* literal = Make<TZEVRAASTNodeFunctionLiteral>(&instance_);
  created_.push_back(literal->Body);
  TZEVRAASTNodeFunctionBody* body = literal->Body;
  if (expectKeyword) Expect(ltkFUNCTION);
  if (nameRequired || !Is(ltoOPENPAREN)) literal->Name = ParseIdentifier(!instance_.IsStrict);
  Expect(ltoOPENPAREN);
  // Compares parameter upTo with the ones before it, so calling it for every index covers all
  // pairs.
  auto checkDuplicate = [&](std::size_t upTo) {
    for (std::size_t i = 0; i < upTo; ++i)
      if (body->Parameters[i]->Name == body->Parameters[upTo]->Name)
        ParseError(u"Duplicate parameter " + Quote(body->Parameters[upTo]->Name));
  };
  while (!Is(ltoCLOSEPAREN) && !Is(ltEOF)) {
    body->Parameters.push_back(ParseIdentifier(!instance_.IsStrict));
    if (instance_.IsStrict) checkDuplicate(body->Parameters.size() - 1);
    if (!Is(ltoCOMMA)) break;
    NextToken();
  }
  Expect(ltoCLOSEPAREN);
  const bool js = (instance_.Compatibility & kZEVRACompatJS) != 0;
  // The JS compatibility mode accepts an expression as the body: function(x) x * x is stored as a
  // single return statement.
  if (js && !Is(ltoOPENBRACE)) {
    auto* ret = Make<TZEVRAASTNodeUnary>(std::uint8_t(nkReturnStatement));
    // Cleared so that a line break between the parameter list and the expression is not taken as
    // an empty body.
    token_.WasLineEnd = false;
    body->IsStrict = instance_.IsStrict;
    if (!CanEndStatement())
      ret->Slot[0] = ParseAssignment(true);
    else
      ConsumeSemicolon();
    body->Statements.push_back(ret);
  } else {
    if (!Is(ltoOPENBRACE)) Expect(ltoOPENBRACE);
    // In function mode lines are counted from the opening brace of the first function body. This
    // has to happen before the next token is read, and clearing the flag keeps nested functions
    // from restarting the count.
    if (functionMode_) {
      functionMode_ = false;
      lexer_.LineNumber = 1;
    }
    NextToken();
    body->IsStrict = instance_.IsStrict;
    ParseSourceElements(body, true);
    // Taken again because a directive inside the body may have made it strict.
    body->IsStrict = instance_.IsStrict;
    Expect(ltoCLOSEBRACE);
  }
  inFunction_ = savedInFunction;
  useStrictSeen_ = savedUseStrictSeen;
  instance_.IsStrict = savedStrict;
  labelStack_.swap(savedLabels);
  pendingLabelSet_ = savedPending;
  // Name and parameters were read before a directive in the body was known, so they are checked
  // again here. function f(a, a) { "use strict"; } passes the loop above and fails at this point.
  if (body->IsStrict) {
    if (literal->Name && IsEvalOrArguments(literal->Name->Name))
      ParseError(Quote(literal->Name->Name) + u" not allowed here as function parameter name");
    for (std::size_t i = 0; i < body->Parameters.size(); ++i) {
      if (IsEvalOrArguments(body->Parameters[i]->Name))
        ParseError(Quote(body->Parameters[i]->Name) + u" not allowed here as function parameter name");
      checkDuplicate(i);
    }
  }
  return literal;
}

// ---------------------------------------------------------------- expressions

TZEVRAASTNode* TZEVRAParser::ParseExpression(bool allowIn) {
  CheckStackDepth();
  TZEVRAASTNode* left = ParseAssignment(allowIn);
  // Commas nest to the left: a, b, c becomes ((a, b), c), with the last operand on the right of
  // the outermost node.
  while (!lexer_.IsEndReached() && Is(ltoCOMMA)) {
    auto* n = Make<TZEVRAASTNodeBinary>(std::uint8_t(nkBinaryCommaExpression));
    n->LeftExpression() = left;
    NextToken();
    n->RightExpression() = ParseAssignment(allowIn);
    left = n;
  }
  return left;
}

TZEVRAASTNode* TZEVRAParser::ParseAssignment(bool allowIn) {
  CheckStackDepth();
  TZEVRAASTNode* left = ParseConditional(allowIn);
  const int kind = AssignmentKind(token_.TokenType);
  if (kind < 0) return left;
  auto* n = Make<TZEVRAASTNodeBinary>(std::uint8_t(kind));
  n->LeftExpression() = left;
  NextToken();
  // Recursion on the right side makes assignment group from the right: a = b = c becomes a = (b =
  // c).
  n->RightExpression() = ParseAssignment(allowIn);
  return n;
}

TZEVRAASTNode* TZEVRAParser::ParseConditional(bool allowIn) {
  TZEVRAASTNode* condition = ParseBinary(0, allowIn);
  if (!Is(ltoCONDITIONAL)) return condition;
  auto* n = Make<TZEVRAASTNodeCompound>(std::uint8_t(nkConditionalExpression));
  n->Slot[0] = condition;
  NextToken();
  n->Slot[1] = ParseAssignment(true);  // ES5 §11.12: the first branch always allows 'in'
  Expect(ltoCOLON);
  // This branch inherits allowIn, as it may be the end of a for header's first part. Recursion
  // groups a ? b : c ? d : e as a ? b : (c ? d : e).
  n->Slot[2] = ParseAssignment(allowIn);
  return n;
}

// Reads one precedence level, taking operands from the next tighter one, down to ParseUnary after
// level 9. For 1 + 2 * 3 the right operand of + is read at level 9 and comes back as the finished
// product.
TZEVRAASTNode* TZEVRAParser::ParseBinary(int level, bool allowIn) {
  if (level == kBinaryLevels) return ParseUnary();
  TZEVRAASTNode* left = ParseBinary(level + 1, allowIn);
  for (;;) {
    const int kind = BinaryKind(level, token_.TokenType, allowIn);
    if (kind < 0) return left;
    auto* n = Make<TZEVRAASTNodeBinary>(std::uint8_t(kind));
    n->LeftExpression() = left;
    NextToken();
    n->RightExpression() = ParseBinary(level + 1, allowIn);
    // The node built so far becomes the left operand, so 1 - 2 - 3 is (1 - 2) - 3. Long chains
    // therefore grow in depth on the left, without recursion here.
    left = n;
  }
}

TZEVRAASTNode* TZEVRAParser::ParseUnary() {
  CheckStackDepth();
  const int kind = UnaryKind(token_.TokenType);
  if (kind < 0) return ParsePostfix();
  auto* n = Make<TZEVRAASTNodeUnary>(std::uint8_t(kind));
  NextToken();
  // Recursion lets prefix operators stack, the innermost applying first: -!x negates the result of
  // !x.
  n->Slot[0] = ParseUnary();
  return n;
}

TZEVRAASTNode* TZEVRAParser::ParsePostfix() {
  TZEVRAASTNode* operand = ParseLeftHandSide(true);
  // At most one postfix operator is taken; a second is left for the callers to refuse.
  if (Is(ltoPLUSPLUS) || Is(ltoMINUSMINUS)) {
    const bool inc = Is(ltoPLUSPLUS);
    if (token_.WasLineEnd) {
      // A line break before ++/-- ends the statement (ES5 §7.9.1): the
      // operator then starts the next one, unless the statement cannot end.
      if (!inForHeader_) return operand;
      ParseError(inc ? u"Illegal line terminator before postfix increment"
                     : u"Illegal line terminator before postfix decrement");
    }
    auto* n = Make<TZEVRAASTNodeUnary>(std::uint8_t(inc ? nkPostfixIncExpression : nkPostfixDecExpression));
    n->Slot[0] = operand;
    NextToken();
    return n;
  }
  return operand;
}

// Reads a primary expression, function or new expression and then any calls and property accesses
// after it, each wrapping the result so far. allowCall is false for the target of new, which must
// leave the parenthesis alone.
TZEVRAASTNode* TZEVRAParser::ParseLeftHandSide(bool allowCall) {
  CheckStackDepth();
  TZEVRAASTNode* expression;
  if (Is(ltkFUNCTION)) {
    const std::int32_t line = token_.LineNumber;
    TZEVRAASTNodeFunctionLiteral* literal = ParseFunctionLiteral(true, false);
    expression = Make<TZEVRAASTNodeFunctionReference>(std::uint8_t(nkFunctionExpression), literal);
    expression->LineNumber = line;
  } else if (Is(ltkNEW)) {
    auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkNewExpression));
    NextToken();
    // In new a.b(c) the target is a.b and the arguments go to new. In new new X(1)(2) the inner
    // new takes (1) and the outer one (2). Without a parenthesis the argument list stays empty.
    n->Extra = ParseLeftHandSide(false);
    if (Is(ltoOPENPAREN)) ParseArguments(n->Items);
    expression = n;
  } else {
    expression = ParsePrimary();
  }
  while (!lexer_.IsEndReached()) {
    if (allowCall && Is(ltoOPENPAREN)) {
      auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkCallExpression));
      n->Extra = expression;
      ParseArguments(n->Items);
      expression = n;
    } else if (Is(ltoOPENSQUARE)) {
      auto* n = Make<TZEVRAASTNodeBinary>(std::uint8_t(nkPropertyExpression));
      n->LeftExpression() = expression;
      NextToken();
      n->RightExpression() = ParseExpression(true);
      if (instance_.IsStrict && n->RightExpression()->NodeType == nkStringLiteral) {
        const std::u16string& key = static_cast<TZEVRAASTNodeLeaf*>(n->RightExpression())->Text;
        if (IsEvalOrArguments(key)) ParseError(Quote(key) + u" not allowed here");
      }
      Expect(ltoCLOSESQUARE);
      expression = n;
    } else if (Is(ltoDOT)) {
      auto* n = Make<TZEVRAASTNodeBinary>(std::uint8_t(nkPropertyExpression));
      // a.b is stored like a["b"], with the name as a string literal on the right; this flag keeps
      // the two spellings apart.
      n->Dot = true;
      n->LeftExpression() = expression;
      NextToken();
      auto* key = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkStringLiteral));
      key->Text = ParseIdentifierName();
      n->RightExpression() = key;
      expression = n;
    } else {
      break;
    }
  }
  return expression;
}

void TZEVRAParser::ParseArguments(TZEVRAASTNodes& out) {
  Expect(ltoOPENPAREN);
  if (!Is(ltoCLOSEPAREN) && !Is(ltEOF)) {
    for (;;) {
      // An argument is an assignment expression because the comma separates arguments. A trailing
      // comma, as in f(a,), raises an error when ParsePrimary meets the parenthesis.
      out.push_back(ParseAssignment(true));
      if (Is(ltEOF) || Is(ltoCLOSEPAREN) || !Is(ltoCOMMA)) break;
      NextToken();
    }
  }
  out.shrink_to_fit();
  Expect(ltoCLOSEPAREN);
}

TZEVRAASTNode* TZEVRAParser::ParsePrimary() {
  switch (token_.TokenType) {
    case lttIDENTIFIER: return ParseIdentifier(true);
    case lttSTRING: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkStringLiteral));
      n->Text = token_.StringValue;
      NextToken();
      return n;
    }
    case lttINTEGER:
    case lttFLOAT: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkNumberLiteral));
      n->Number = Is(lttINTEGER) ? double(token_.IntegerValue) : token_.FloatValue;
      NextToken();
      return n;
    }
    // A slash where an operand is expected starts a regular expression, which the lexer had read
    // as an operator. It is rewound to the slash and scans again; /= is included because /=a/ is a
    // literal whose body begins with an equals sign.
    case ltoDIVIDE:
    case ltoDIVIDEASSIGNMENT: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkRegExpLiteral));
      lexer_.RestoreState(token_);
      if (!lexer_.ScanRegExp(token_, n->Text, n->Flags)) ParseError(u"regex literal expected");
      NextToken();
      return n;
    }
    case ltoOPENBRACE: return ParseObjectLiteral();
    // Parentheses leave no node behind: the tree for (a) is the tree for a.
    case ltoOPENPAREN: {
      NextToken();
      TZEVRAASTNode* inner = ParseExpression(true);
      Expect(ltoCLOSEPAREN);
      return inner;
    }
    case ltoOPENSQUARE: return ParseArrayLiteral();
    case ltkFALSE:
    case ltkTRUE: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(nkBooleanLiteral));
      n->Bool = Is(ltkTRUE);
      NextToken();
      return n;
    }
    case ltkNULL:
    case ltkTHIS: {
      auto* n = Make<TZEVRAASTNodeLeaf>(std::uint8_t(Is(ltkNULL) ? nkNullLiteral : nkThisLiteral));
      NextToken();
      return n;
    }
    default:
      if (IsStrictOnlyReserved(token_.TokenType)) ParseError(Quote(token_.Name) + u" is a reserved keyword");
      ParseError(u"identifier or literal expected");
  }
}

TZEVRAASTNode* TZEVRAParser::ParseArrayLiteral() {
  auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkArrayLiteral));
  Expect(ltoOPENSQUARE);
  while (!Is(ltoCLOSESQUARE) && !Is(ltEOF)) {
    // A comma where an element is expected marks a hole, stored as null, so code that walks Items
    // must accept null. [1,,2] gives 1, null, 2, while [1,] gives one element because the loop
    // ends at the bracket.
    n->Items.push_back(Is(ltoCOMMA) ? nullptr : ParseAssignment(true));
    if (Is(ltoCLOSESQUARE)) break;
    if (!Is(ltoCOMMA)) ParseError(u"',' or ']' expected");
    NextToken();
  }
  Expect(ltoCLOSESQUARE);
  return n;
}

TZEVRAASTNode* TZEVRAParser::ParseObjectLiteral() {
  auto* n = Make<TZEVRAASTNodeList>(std::uint8_t(nkObjectLiteral));
  constexpr std::uint8_t kSeenData = 1, kSeenGetter = 2, kSeenSetter = 4;
  std::unordered_map<std::u16string, std::uint8_t> kinds;
  Expect(ltoOPENBRACE);
  while (!Is(ltoCLOSEBRACE) && !Is(ltEOF)) {
    std::uint8_t accessor = 0;
    // The words get and set are ordinary names unless a property name follows: {get x() {}}
    // defines an accessor, {get: 1} a property called get. The second form needs the rewind.
    if (Is(lttIDENTIFIER) && (token_.Name == u"get" || token_.Name == u"set")) {
      const TZEVRALexerToken remembered = token_;
      NextToken();
      if (Is(lttIDENTIFIER) || Is(lttSTRING) || Is(lttINTEGER) || Is(lttFLOAT)) {
        accessor = remembered.Name == u"get" ? 1 : 2;
      } else {
        lexer_.RestoreState(remembered);
        NextToken();
      }
    }
    auto* property = Make<TZEVRAASTNodeObjectLiteralProperty>();
    if (Is(lttIDENTIFIER)) {
      property->Name = token_.Name;
    } else if (Is(lttSTRING)) {
      property->Name = token_.StringValue;
      property->NameKind = 1;
    } else if (Is(lttFLOAT) || Is(lttINTEGER)) {
      property->NameNumber = Is(lttFLOAT) ? token_.FloatValue : double(token_.IntegerValue);
      // Numeric names are compared in string form, so 0x10 and "16" count as the same property
      // below.
      property->Name = NumberToString(property->NameNumber);
      property->NameKind = 2;
    } else if (IsKeywordToken(token_.TokenType))
      property->Name = std::u16string(TokenText(token_.TokenType));
    else
      ParseError(u"identifier or numeric literal expected");
    NextToken();
    const std::u16string& name = property->Name;
    // What the earlier properties of this name were (one map per literal, so
    // a literal of n properties costs n lookups, not n*n comparisons).
    // Earlier kinds of one name are only ever data, or getter and/or setter.
    std::uint8_t& seen = kinds[name];
    const std::uint8_t mine = accessor == 0 ? kSeenData : accessor == 1 ? kSeenGetter : kSeenSetter;
    // A getter and a setter may share a name: the getter leaves 2, the setter adds 4, and a second
    // getter then finds its bit in 6 and is refused. Data and accessor cannot mix. Two data
    // properties are refused only in strict mode; otherwise both are kept in source order.
    if (seen != 0) {
      if (accessor && (seen & (kSeenGetter | kSeenSetter)) != 0) {
        if (seen & mine)
          ParseError((accessor == 1 ? u"Duplicate accessor property getter " : u"Duplicate accessor property setter ") +
                     Quote(name));
      } else if (accessor || (seen & (kSeenGetter | kSeenSetter)) != 0) {
        ParseError(u"Invalid property " + Quote(name));
      } else if (instance_.IsStrict) {
        ParseError(u"Duplicate data property " + Quote(name));
      }
    }
    seen |= mine;
    if (accessor) {
      property->PropertyType = 1;
      property->PropertyAccessorType = accessor;
      TZEVRAASTNodeFunctionLiteral* literal = ParseFunctionLiteral(false, false);
      // The property refers to the function through its container, which is how the optimiser
      // reaches the literal later.
      property->Container = literal->Container;
      const std::size_t params = literal->Body->Parameters.size();
      if (accessor == 1 && params != 0) ParseError(u"Getter must have no parameters");
      if (accessor == 2 && params != 1) ParseError(u"Setter must have only one parameter");
    } else {
      property->PropertyType = 2;
      property->LineNumber = token_.LineNumber;
      Expect(ltoCOLON);
      property->Value = ParseAssignment(true);
    }
    n->Items.push_back(property);
    // A comma before the closing brace is accepted: after it the loop condition ends the literal.
    if (Is(ltoCLOSEBRACE)) break;
    if (!Is(ltoCOMMA)) ParseError(u"',' or '}' expected");
    NextToken();
  }
  Expect(ltoCLOSEBRACE);
  return n;
}

// The source is set before parsing starts. If the parse fails, the local parser's destructor frees
// the nodes; if it succeeds, the returned pointer owns the tree.
TZEVRAASTNodePtr<TZEVRAASTNode> ParseScript(TZEVRA& instance, std::string source, bool jsonMode) {
  TZEVRAParser parser(instance);
  parser.Lexer().SetSource(std::move(source));
  return TZEVRAASTNodePtr<TZEVRAASTNode>(parser.Parse(false, jsonMode));
}


// ---------------------------------------------------------------- JSON check

void ValidateJSON(std::string_view source, bool allowUnsafeUTF8) {
  // The text as the lexer reads it (U+FFFD for bad bytes, the long forms of
  // "utf8_unsafe"), checked by the engine's JSON reader.
  std::u16string text;
  // Enough for well-formed text, as a character of n bytes takes at most n UTF-16 units: four
  // bytes become two.
  text.reserve(source.size());
  // ReadSourceChar advances pos by at least one byte, even on malformed input, so the loop ends.
  for (std::uint32_t pos = 0; pos < source.size();) AppendCodePointUTF16(text, ReadSourceChar(source, pos, allowUnsafeUTF8));
  ValidateJSONText(text);
}

}  // namespace gd::script
