/*
 * Prints a syntax tree back as source text by one recursive walk that appends to a single string.
 * A dispatcher on the node's kind writes keywords and punctuation and calls itself for the
 * children, passing a flag that says whether an operator expression must bring its own
 * parentheses. Parentheses come from that flag rather than from a precedence table, so nested
 * operators carry more of them than the source may have had. Line breaks and tabs follow a shared
 * indent counter, which each construct raises and lowers in pairs. Each call starts with a fresh
 * printer, so nothing carries over between calls.
 */
#include "script/compiler/ZEVRADecompiler.h"

#include <cmath>
#include <cstdio>

#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRALexer.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAValue.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// Binary texts carry their own spaces, which "in" and "instanceof" need to stay apart from their
// operands; word-like unary operators carry a trailing one for the same reason. Prefix and postfix
// kinds share a text, and the caller decides on which side of the operand it goes. An unlisted
// kind gives an empty text, so an operator kind added to the tree needs a line here or its
// operands print side by side.
const char* OperatorText(int k) {
  switch (k) {
    case nkAssignmentExpression: return " = ";
    case nkAssignmentMultiplyExpression: return " *= ";
    case nkAssignmentDivideExpression: return " /= ";
    case nkAssignmentModuloExpression: return " %= ";
    case nkAssignmentPlusExpression: return " += ";
    case nkAssignmentMinusExpression: return " -= ";
    case nkAssignmentShiftLeftExpression: return " <<= ";
    case nkAssignmentShiftRightExpression: return " >>= ";
    case nkAssignmentShiftRightUnsignedExpression: return " >>>= ";
    case nkAssignmentBitwiseAndExpression: return " &= ";
    case nkAssignmentBitwiseXorExpression: return " ^= ";
    case nkAssignmentBitwiseOrExpression: return " |= ";
    case nkBinaryCommaExpression: return ", ";
    case nkBinaryDivideExpression: return " / ";
    case nkBinaryModuloExpression: return " % ";
    case nkBinaryMultiplyExpression: return " * ";
    case nkBinaryPlusExpression: return " + ";
    case nkBinaryMinusExpression: return " - ";
    case nkBinaryShiftLeftExpression: return " << ";
    case nkBinaryShiftRightExpression: return " >> ";
    case nkBinaryShiftRightUnsignedExpression: return " >>> ";
    case nkBinaryGreaterThanExpression: return " > ";
    case nkBinaryGreaterThanOrEqualExpression: return " >= ";
    case nkBinaryLessThanExpression: return " < ";
    case nkBinaryLessThanOrEqualExpression: return " <= ";
    case nkBinaryInstanceOfExpression: return " instanceof ";
    case nkBinaryInExpression: return " in ";
    case nkBinaryEqualEqualExpression: return " == ";
    case nkBinaryEqualEqualEqualExpression: return " === ";
    case nkBinaryNotEqualExpression: return " != ";
    case nkBinaryNotEqualEqualExpression: return " !== ";
    case nkBinaryBitwiseAndExpression: return " & ";
    case nkBinaryBitwiseXorExpression: return " ^ ";
    case nkBinaryBitwiseOrExpression: return " | ";
    case nkLogicalAndExpression: return " && ";
    case nkLogicalOrExpression: return " || ";
    case nkUnaryPlusExpression: return "+";
    case nkUnaryMinusExpression: return "-";
    case nkUnaryBitwiseNotExpression: return "~";
    case nkUnaryLogicalNotExpression: return "!";
    case nkUnaryVoidExpression: return "void ";
    case nkUnaryTypeOfExpression: return "typeof ";
    case nkDeleteExpression: return "delete ";
    case nkPrefixIncExpression:
    case nkPostfixIncExpression: return "++";
    case nkPrefixDecExpression:
    case nkPostfixDecExpression: return "--";
    default: return "";
  }
}

// True only if the text can stand unescaped as a name: not empty, a valid first character, valid
// part characters after it. Keywords pass or fail by their letters alone, so callers that care
// about them ask LookupKeyword as well.
bool IsIdentifierName(std::u16string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A backslash is refused before the character tests, whatever they say of it, because in
    // source it would begin an escape instead of standing for itself.
    if (c == u'\\') return false;
    if (i == 0 ? !IsIdentifierStartChar(c) : !IsIdentifierPartChar(c)) return false;
  }
  return true;
}

class Printer {
 public:
  std::string out;
  int indent = 0;

  // Drops one leading space when the output is empty or already ends in a space or line end, so
  // operator texts with built-in spaces don't double up. Only the first character is looked at;
  // the rest goes out unchanged.
  void Write(std::string_view text) {
    if (!text.empty() && text[0] == ' ' &&
        (out.empty() || out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      text.remove_prefix(1);
    out += text;
  }
  // Starts a line only if the output isn't already at the start of one, then indents. A trailing
  // space also suppresses the break, and "return " and "throw " depend on that: a named function
  // printed after them calls NewLine first, and a line break there would end a return statement
  // early or make a throw invalid.
  void NewLine() {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r' && out.back() != ' ') out += "\r\n";
    out.append(std::size_t(indent), '\t');
  }
  void WriteLine(std::string_view text) {
    Write(text);
    Write("\r\n");
  }
  void Name(std::u16string_view s) { Write(UTF16ToUTF8(s)); }
  // An identifier as source: the lexer reads escapes in identifiers without
  // checking what they denote, so a name may hold characters that cannot
  // stand there unescaped ("\\u0035x" is the name "5x"); those are
  // written as escapes again.
  void IdentifierName(std::u16string_view s) {
    if (IsIdentifierName(s)) return Name(s);
    std::string text;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char16_t c = s[i];
      if (c != u'\\' && (i == 0 ? IsIdentifierStartChar(c) : IsIdentifierPartChar(c))) {
        text += UTF16ToUTF8(std::u16string_view(&s[i], 1));
      } else {
        // Six characters and the terminator fit, since a UTF-16 unit never needs more than four
        // hex digits.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
        text += buf;
      }
    }
    Write(text);
  }

  // With wrap on, a comma expression among the items is parenthesised and stays one item: the call
  // f((a, b)) keeps its single argument. A null item prints nothing but still gets its separator.
  template <class T>
  void List(const std::vector<T*>& items, bool wrap = true) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) Write(", ");
      Node(items[i], wrap);
    }
  }

  // Statements of a body, block or case clause. The place a hoisted
  // function declaration left prints nothing (the declaration prints at the
  // top of its body; a ";" there would read back as one more statement).
  void StatementList(const TZEVRAASTNodes& items) {
    for (TZEVRAASTNode* s : items)
      if (s && !(s->NodeType == nkEmptyStatement && static_cast<TZEVRAASTNodeLeaf*>(s)->Bool)) Node(s, true);
  }

  // A quoted string with each unpaired surrogate as \uXXXX: UTF-8 cannot
  // hold one, and the lexer would read its bytes back as U+FFFD.
  static std::string Quoted(const std::u16string& text) {
    // Quoting comes first and the surrogate escapes after it; the other way round, the quoting
    // would escape the backslashes added here and the string would read back as literal text.
    const std::u16string q = QuoteJSONString(text);
    std::u16string out;
    out.reserve(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      const char16_t u = q[i];
      const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
      // A high unit followed by a low one is a valid pair: both are copied and the index moves
      // past the second, so it isn't then taken for a lone one. A lone 0xD800 falls to the next
      // branch, where the shifts 12, 8, 4 and 0 pick the digits d, 8, 0 and 0.
      if (high && i + 1 < q.size() && q[i + 1] >= 0xDC00 && q[i + 1] <= 0xDFFF) {
        out += u;
        out += q[++i];
      } else if (high || low) {
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        out += u"\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
      } else {
        out += u;
      }
    }
    return UTF16ToUTF8(out);
  }

  // Writes text that evaluates to the same double. NaN and the infinities have no literal form, so
  // they print as divisions, already parenthesised whatever wrap says.
  void Number(double v, bool wrap) {
    if (std::isnan(v)) return Write("(0/0)");
    if (std::isinf(v)) return Write(v > 0 ? "(1/0)" : "(-1/0)");
    // Negative zero needs its own case: it compares equal to 0 and would otherwise print as the
    // integer "0", losing the sign.
    if (v == 0 && std::signbit(v)) return Write(wrap ? "(-0)" : "-0");
    const std::int64_t i = NumberToInt64Checked(v);
    std::string text;
    // INT64_MIN counts as "no integer", and the comparison rejects anything the conversion
    // changed. So 3 prints as "3", while 0.5 takes the other branch and prints as
    // "5.0000000000000000E-01".
    if (i != INT64_MIN && double(i) == v) {
      text = std::to_string(i);
    } else {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.16E", v);  // 17 significant digits read back exactly
      text = buf;
    }
    // As an operand a negative number needs parentheses: the negation of -3 prints as "-(-3)",
    // where "--3" would read as a decrement.
    if (v < 0 && wrap) text = "(" + text + ")";
    Write(text);
  }

  // Prints everything after the name, for function literals and for accessors, which write "get"
  // or "set" and the key themselves. The literal and its body must not be null. For a body that
  // returns its parameter a, this gives "(a) {", then a tabbed "return a;", then "}" back at the
  // outer indent.
  void FunctionTail(TZEVRAASTNodeFunctionLiteral* f) {
    Write("(");
    List(f->Body->Parameters);
    WriteLine(") {");
    ++indent;
    Node(f->Body, true);
    --indent;
    NewLine();
    Write("}");
  }
  void FunctionLiteral(TZEVRAASTNodeFunctionLiteral* f) {
    if (f == nullptr) return;
    if (f->Name) {
      // A named function starts on a line of its own, so its text can begin with a break or tabs;
      // StatementExpression strips those before it looks at the first word.
      NewLine();
      Write("function ");
      IdentifierName(f->Name->Name);
    } else {
      Write("function");
    }
    FunctionTail(f);
  }

  // A statement's own expression: parenthesised when its text would start
  // with "function" or "{" (and so read as a declaration or a block).
  void StatementExpression(TZEVRAASTNode* e) {
    // The expression goes to a second printer first, because its opening characters are known only
    // once it is printed: in {a: 1}.a the brace comes from a node deep on the left side. The
    // indent is copied so that nested function bodies line up, and the view t points into this
    // printer's string, which must outlive it.
    Printer sub;
    sub.indent = indent;
    sub.Node(e, false);
    std::string_view t = sub.out;
    while (!t.empty() && (t[0] == '\r' || t[0] == '\n' || t[0] == '\t' || t[0] == ' ')) t.remove_prefix(1);
    // This is a plain prefix test, so an expression that starts with a name such as functionCount
    // also gets parentheses, which don't change its meaning.
    if (t.substr(0, 8) == "function" || t.substr(0, 1) == "{") {
      Write("(");
      Write(t);
      Write(")");
    } else {
      Write(t);
    }
  }

  // Prints one node and, through recursion, all below it; null prints nothing, which is how absent
  // optional parts and array holes pass through. With wrap set, an operator expression
  // parenthesises itself, so a + b * c comes out as a + (b * c). Callers pass false where the
  // surrounding syntax already delimits the expression.
  void Node(TZEVRAASTNode* n, bool wrap) {
    // Recursion follows the depth of the tree, so the check runs at each level before any other
    // work.
    CheckStackDepth();
    if (n == nullptr) return;
    const int k = n->NodeType;
    if (IsAssignmentKind(k) || IsBinaryOperatorKind(k) || k == nkLogicalAndExpression || k == nkLogicalOrExpression) {
      auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
      if (wrap) Write("(");
      Node(b->LeftExpression(), true);
      Write(OperatorText(k));
      Node(b->RightExpression(), true);
      if (wrap) Write(")");
      return;
    }
    if (IsUnaryOperatorKind(k) || k == nkDeleteExpression || k == nkPrefixIncExpression ||
        k == nkPrefixDecExpression) {
      if (wrap) Write("(");
      Write(OperatorText(k));
      Node(static_cast<TZEVRAASTNodeSlots*>(n)->Slot[0], true);
      if (wrap) Write(")");
      return;
    }
    // Each pointer is null unless the node is of that class, so a case may use only the one that
    // matches its kind.
    auto* slots = dynamic_cast<TZEVRAASTNodeSlots*>(n);
    auto* list = dynamic_cast<TZEVRAASTNodeList*>(n);
    auto* leaf = dynamic_cast<TZEVRAASTNodeLeaf*>(n);
    switch (k) {
      case nkProgram: Node(static_cast<TZEVRAASTNodeProgram*>(n)->Body, true); return;
      // A literal on its own (a function's text, js-print --functions).
      case nkFunctionLiteral: FunctionLiteral(static_cast<TZEVRAASTNodeFunctionLiteral*>(n)); return;
      case nkFunctionBody: {
        auto* body = static_cast<TZEVRAASTNodeFunctionBody*>(n);
        // The hoisted function declarations, then the var clause, then the
        // statements: the clause reads back as the first statement, so the
        // printed text prints again to itself.
        for (TZEVRAASTNode* f : body->Functions) Node(f, true);
        bool any = false;
        for (TZEVRAASTNodeIdentifier* v : body->Variables) {
          // Parameters also stand in this list but have already been printed in the function's
          // header.
          if (v->IsParameter || v->IsEmitted) continue;
          if (!any) {
            NewLine();
            Write("var ");
          } else {
            Write(", ");
          }
          any = true;
          IdentifierName(v->Name);
        }
        if (any) Write(";");
        StatementList(body->Statements);
        return;
      }
      case nkFunctionDeclaration: {
        auto* r = static_cast<TZEVRAASTNodeFunctionReference*>(n);
        if (r->Literal()) {
          // No ';' after the declaration: it would read back as an
          // empty statement.
          NewLine();
          FunctionLiteral(r->Literal());
        }
        return;
      }
      case nkFunctionExpression: {
        auto* r = static_cast<TZEVRAASTNodeFunctionReference*>(n);
        // Wrapped like an operator so that a call or member of it reads back.
        if (wrap) Write("(");
        FunctionLiteral(r->Literal());
        if (wrap) Write(")");
        return;
      }
      case nkVariableStatement:
        NewLine();
        Write("var ");
        List(static_cast<TZEVRAASTNodeVariableList*>(n)->Declarations, false);
        Write(";");
        return;
      case nkVariableExpression:
        Write("var ");
        List(static_cast<TZEVRAASTNodeVariableList*>(n)->Declarations, true);  // 'in' stays inside parentheses
        return;
      case nkVariableDeclaration: {
        auto* d = static_cast<TZEVRAASTNodeVariableDeclaration*>(n);
        Node(d->Identifier, false);
        if (d->Expression) {
          Write(" = ");
          // A comma expression is parenthesised even when wrap is off: in var a = (1, 2) the bare
          // comma would start a second declaration.
          Node(d->Expression, wrap || d->Expression->NodeType == nkBinaryCommaExpression);
        }
        return;
      }
      case nkExpressionStatement:
        NewLine();
        StatementExpression(slots->Slot[0]);
        Write(";");
        return;
      // The placeholder that StatementList leaves out does print its ";" when it is reached
      // directly, for instance as the body of a loop.
      case nkEmptyStatement: NewLine(); Write(";"); return;
      case nkBlockStatement:
        NewLine();
        Write("{");
        ++indent;
        StatementList(list->Items);
        --indent;
        NewLine();
        Write("}");
        return;
      case nkDebuggerStatement: NewLine(); Write("debugger;"); return;
      case nkBreakStatement:
      case nkContinueStatement:
        NewLine();
        Write(k == nkBreakStatement ? "break" : "continue");
        if (slots->Slot[0]) {
          Write(" ");
          Node(slots->Slot[0], false);
        }
        WriteLine(";");
        return;
      case nkDoStatement:
        NewLine();
        Write("do");
        // No space is written after "do", nor after "else" below: the statement printed next
        // begins with NewLine, which keeps the keyword apart from it. A new statement kind must
        // begin the same way.
        Node(slots->Slot[0], true);
        NewLine();
        Write("while(");
        Node(slots->Slot[1], false);
        WriteLine(");");
        return;
      case nkWhileStatement:
      case nkWithStatement:
        NewLine();
        Write(k == nkWhileStatement ? "while(" : "with(");
        Node(slots->Slot[0], false);
        Write(")");
        Node(slots->Slot[1], true);
        return;
      case nkForStatement:
        NewLine();
        Write("for(");
        Node(slots->Slot[0], true);
        Write(";");
        Node(slots->Slot[1], true);
        Write(";");
        Node(slots->Slot[2], true);
        Write(")");
        Node(slots->Slot[3], true);
        return;
      case nkForInStatement:
        NewLine();
        Write("for(");
        // The declaration node prints only its name and initialiser, so the keyword is added here;
        // a plain target such as for(x in o) gets none.
        if (slots->Slot[0] && slots->Slot[0]->NodeType == nkVariableDeclaration) Write("var ");
        Node(slots->Slot[0], true);
        Write(" in ");
        Node(slots->Slot[1], true);
        Write(")");
        Node(slots->Slot[2], true);
        return;
      case nkIfStatement: {
        NewLine();
        Write("if(");
        Node(slots->Slot[0], false);
        WriteLine(")");
        ++indent;
        // An else must not attach to an inner if that has none.
        TZEVRAASTNode* t = slots->Slot[1];
        // In if(a) { if(b) x; } else y, dropping the braces would hand the else to the inner if.
        // Loops, with and labels are listed because they can end in such an if; a do statement
        // isn't, since its own while closes it.
        const bool brace = slots->Slot[2] && t &&
                           (t->NodeType == nkIfStatement || t->NodeType == nkWhileStatement ||
                            t->NodeType == nkForStatement || t->NodeType == nkForInStatement ||
                            t->NodeType == nkWithStatement || t->NodeType == nkLabelledStatement);
        if (brace) {
          NewLine();
          Write("{");
          ++indent;
        }
        // A missing branch still prints ";", because the grammar wants a statement between the
        // condition and a possible else.
        if (t) Node(t, true); else { NewLine(); Write(";"); }
        if (brace) {
          --indent;
          NewLine();
          Write("}");
        }
        --indent;
        if (slots->Slot[2]) {
          WriteLine("");
          NewLine();
          Write("else");
          ++indent;
          Node(slots->Slot[2], true);
          --indent;
          WriteLine("");
        }
        return;
      }
      case nkLabelledStatement:
        NewLine();
        for (TZEVRAASTNode* label : list->Items) {
          Node(label, false);
          WriteLine(": ");
        }
        Node(list->Extra, true);
        return;
      case nkCaseStatement:
        NewLine();
        // A clause without an expression is the default clause.
        if (list->Extra) {
          Write("case ");
          Node(list->Extra, false);
        } else {
          Write("default");
        }
        WriteLine(":");
        ++indent;
        StatementList(list->Items);
        --indent;
        return;
      case nkSwitchStatement:
        NewLine();
        Write("switch(");
        Node(list->Extra, false);
        WriteLine(") {");
        ++indent;
        for (TZEVRAASTNode* c : list->Items) Node(c, true);
        --indent;
        NewLine();
        Write("}");
        return;
      case nkThrowStatement:
      case nkReturnStatement:
        NewLine();
        Write(k == nkThrowStatement ? "throw " : "return ");
        Node(slots->Slot[0], false);
        WriteLine(";");
        return;
      case nkTryStatement:
        NewLine();
        Write("try");
        Node(slots->Slot[0], true);
        // The catch block in slot 2 decides whether the clause is printed; slot 1 holds only the
        // name it binds.
        if (slots->Slot[2]) {
          NewLine();
          Write("catch(");
          Node(slots->Slot[1], false);
          Write(")");
          Node(slots->Slot[2], true);
        }
        if (slots->Slot[3]) {
          NewLine();
          Write("finally");
          Node(slots->Slot[3], true);
        }
        return;
      case nkConditionalExpression:
        if (wrap) Write("(");
        Node(slots->Slot[0], true);
        Write(" ? ");
        Node(slots->Slot[1], true);
        Write(" : ");
        Node(slots->Slot[2], true);
        if (wrap) Write(")");
        return;
      case nkPostfixIncExpression:
      case nkPostfixDecExpression:
        if (wrap) Write("(");
        Node(slots->Slot[0], true);
        Write(OperatorText(k));
        if (wrap) Write(")");
        return;
      case nkIdentifier: IdentifierName(static_cast<TZEVRAASTNodeIdentifier*>(n)->Name); return;
      case nkBooleanLiteral: Write(leaf->Bool ? "true" : "false"); return;
      case nkNullLiteral: Write("null"); return;
      case nkThisLiteral: Write("this"); return;
      case nkStringLiteral: Write(Quoted(leaf->Text)); return;
      case nkRegExpLiteral:
        Write("/");
        Name(leaf->Text);
        Write("/");
        Name(leaf->Flags);
        return;
      case nkNumberLiteral: Number(leaf->Number, wrap); return;
      case nkArrayLiteral:
        Write("[");
        for (std::size_t i = 0; i < list->Items.size(); ++i) {
          if (i) Write(", ");
          Node(list->Items[i], true);
        }
        // A trailing hole needs its own comma to survive.
        if (!list->Items.empty() && list->Items.back() == nullptr) Write(",");
        Write("]");
        return;
      case nkObjectLiteral:
        Write("{");
        ++indent;
        List(list->Items);
        --indent;
        Write("}");
        return;
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        // The key keeps the form it was written in (name, string or number),
        // so the printed text parses back to the same tree.
        std::string name;
        // A numeric key that isn't finite prints as 1e999, which overflows to infinity when read.
        // Keywords may stand bare as keys, so {if: 1} keeps its form; a name that is neither a
        // valid identifier nor a keyword falls back to a quoted string.
        if (p->NameKind == 2)
          name = std::isfinite(p->NameNumber) ? UTF16ToUTF8(p->Name) : "1e999";
        else if (p->NameKind == 0 && (IsIdentifierName(p->Name) || LookupKeyword(p->Name) != lttIDENTIFIER))
          name = UTF16ToUTF8(p->Name);
        else
          name = Quoted(p->Name);
        if (p->PropertyType == 1) {
          Write(p->PropertyAccessorType == 1 ? "get " : "set ");
          Write(name);
          if (p->Container && p->Container->Literal) FunctionTail(p->Container->Literal);
        } else {
          Write(name);
          Write(": ");
          Node(p->Value, true);
        }
        return;
      }
      case nkCallExpression:
      case nkNewExpression: {
        if (k == nkNewExpression) {
          Write("new ");
          // Any call inside the callee is parenthesised, so its arguments
          // are not taken for the new's.
          TZEVRAASTNode* c = list->Extra;
          bool simple = true;
          // The walk follows only the object side of property accesses. new a.b.c() reaches the
          // identifier a and stays bare, while in new (f().g)() it meets the call and asks for
          // parentheses. A call inside a bracketed key, as in a[f()], needs none, since the
          // brackets already enclose it.
          for (TZEVRAASTNode* s = c; s;) {
            if (s->NodeType == nkIdentifier) break;
            if (s->NodeType == nkPropertyExpression) {
              s = static_cast<TZEVRAASTNodeBinary*>(s)->LeftExpression();
              continue;
            }
            simple = false;
            break;
          }
          if (!simple) Write("(");
          Node(c, true);
          if (!simple) Write(")");
        } else {
          Node(list->Extra, true);
        }
        Write("(");
        List(list->Items);
        Write(")");
        return;
      }
      case nkPropertyExpression: {
        auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
        TZEVRAASTNode* object = b->LeftExpression();
        // The parentheses keep the dot out of the number: "5.x" would be read as the number "5."
        // followed by a name, while "(5).x" is a property access.
        const bool number = object && object->NodeType == nkNumberLiteral;
        if (number) Write("(");
        Node(object, true);
        if (number) Write(")");
        TZEVRAASTNode* key = b->RightExpression();
        // The dotted form is used only if the source had it and the key can follow a dot; keywords
        // can, as in a.if. Any other key goes in brackets, where a string prints quoted.
        if (b->Dot && key && key->NodeType == nkStringLiteral &&
            (IsIdentifierName(static_cast<TZEVRAASTNodeLeaf*>(key)->Text) ||
             LookupKeyword(static_cast<TZEVRAASTNodeLeaf*>(key)->Text) != lttIDENTIFIER)) {
          Write(".");
          Name(static_cast<TZEVRAASTNodeLeaf*>(key)->Text);
        } else {
          Write("[");
          Node(key, false);
          Write("]");
        }
        return;
      }
      // A kind without a case prints nothing and raises no error, so a new node kind would vanish
      // from the text until it gets one here.
      default: return;
    }
  }
};

}  // namespace

// The root is printed with wrap on, so a bare expression node comes back parenthesised, a + b as
// "(a + b)". A null node gives an empty string.
std::string TZEVRADecompiler::Decompile(TZEVRAASTNode* node) {
  Printer p;
  p.Node(node, true);
  return p.out;
}

}  // namespace gd::script
