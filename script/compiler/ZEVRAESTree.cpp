/*
 * Turns a syntax tree into one line of ESTree JSON in a single recursive walk. TreeToESTree
 * creates a Writer and hands it the root; Node picks the output shape from NodeType, and children
 * come back to Node directly or through List and Function. All of them append to the one string,
 * so the order of the calls is the order of the JSON members. Nothing written is revisited, so a
 * branch that opens an object has to close it on its own path.
 */
#include "script/compiler/ZEVRAESTree.h"

#include <cmath>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// Unary and binary forms share texts: + stands for both nkUnaryPlusExpression and
// nkBinaryPlusExpression. The text alone doesn't identify a node, so callers also write a
// distinguishing type or the prefix flag.
const char* ESTreeOperatorText(int kind) {
  switch (kind) {
    case nkAssignmentExpression: return "=";
    case nkAssignmentMultiplyExpression: return "*=";
    case nkAssignmentDivideExpression: return "/=";
    case nkAssignmentModuloExpression: return "%=";
    case nkAssignmentPlusExpression: return "+=";
    case nkAssignmentMinusExpression: return "-=";
    case nkAssignmentShiftLeftExpression: return "<<=";
    case nkAssignmentShiftRightExpression: return ">>=";
    case nkAssignmentShiftRightUnsignedExpression: return ">>>=";
    case nkAssignmentBitwiseAndExpression: return "&=";
    case nkAssignmentBitwiseXorExpression: return "^=";
    case nkAssignmentBitwiseOrExpression: return "|=";
    case nkBinaryCommaExpression: return ",";
    case nkBinaryDivideExpression: return "/";
    case nkBinaryModuloExpression: return "%";
    case nkBinaryMultiplyExpression: return "*";
    case nkBinaryPlusExpression: return "+";
    case nkBinaryMinusExpression: return "-";
    case nkBinaryShiftLeftExpression: return "<<";
    case nkBinaryShiftRightExpression: return ">>";
    case nkBinaryShiftRightUnsignedExpression: return ">>>";
    case nkBinaryGreaterThanExpression: return ">";
    case nkBinaryGreaterThanOrEqualExpression: return ">=";
    case nkBinaryLessThanExpression: return "<";
    case nkBinaryLessThanOrEqualExpression: return "<=";
    case nkBinaryInstanceOfExpression: return "instanceof";
    case nkBinaryInExpression: return "in";
    case nkBinaryEqualEqualExpression: return "==";
    case nkBinaryEqualEqualEqualExpression: return "===";
    case nkBinaryNotEqualExpression: return "!=";
    case nkBinaryNotEqualEqualExpression: return "!==";
    case nkBinaryBitwiseAndExpression: return "&";
    case nkBinaryBitwiseXorExpression: return "^";
    case nkBinaryBitwiseOrExpression: return "|";
    case nkLogicalAndExpression: return "&&";
    case nkLogicalOrExpression: return "||";
    case nkUnaryPlusExpression: return "+";
    case nkUnaryMinusExpression: return "-";
    case nkUnaryBitwiseNotExpression: return "~";
    case nkUnaryLogicalNotExpression: return "!";
    case nkUnaryVoidExpression: return "void";
    case nkUnaryTypeOfExpression: return "typeof";
    case nkDeleteExpression: return "delete";
    case nkPostfixIncExpression:
    case nkPrefixIncExpression: return "++";
    case nkPostfixDecExpression:
    case nkPrefixDecExpression: return "--";
    // A placeholder rather than nullptr, because callers append the result straight to a
    // std::string between quotes.
    default: return "?";
  }
}

class Writer {
 public:
  std::string out;

  // Callers add no quotes around the result, so the quoted form must bring its own. Any text that
  // comes from the script goes through here; Key and Open escape nothing and take only fixed
  // names.
  void Str(std::u16string_view s) { out += UTF16ToUTF8(QuoteJSONString(s)); }
  // Starts with a comma, so it can't write the first member of an object. That works after Open,
  // which has already written the type member.
  void Key(const char* k) {
    out += ",\"";
    out += k;
    out += "\":";
  }
  // Leaves the object open. The caller adds members with Key and then the closing brace.
  void Open(const char* type) {
    out += "{\"type\":\"";
    out += type;
    out += "\"";
  }
  // A nil item becomes null through Node and isn't skipped, so the items after it keep their
  // index.
  void List(const TZEVRAASTNodes& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      Node(items[i]);
    }
    out += ']';
  }
  // Serves vectors of derived node pointers, which C++ doesn't convert to a vector of base
  // pointers even though each element converts.
  template <class T>
  void List(const std::vector<T*>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      Node(items[i]);
    }
    out += ']';
  }

  // A nil literal still gives a complete function with a null id, no parameters and an empty body,
  // so the reader of the JSON finds the same members in both cases. A literal that isn't nil must
  // have a Body, which is used unchecked.
  void Function(const char* type, TZEVRAASTNodeFunctionLiteral* f) {
    Open(type);
    Key("id");
    Node(f ? f->Name : nullptr);
    Key("params");
    if (f) List(f->Body->Parameters); else out += "[]";
    Key("body");
    Open("BlockStatement");
    Key("body");
    if (f) {
      // Works on a copy, so joining the lists leaves the tree as it was. Nested functions come
      // first and the statements follow, whatever their order in the source.
      TZEVRAASTNodes all = f->Body->Functions;
      all.insert(all.end(), f->Body->Statements.begin(), f->Body->Statements.end());
      List(all);
    } else {
      out += "[]";
    }
    // The first brace closes the BlockStatement, the second the function.
    out += "}}";
  }

  // Handles the operator families first, since many kinds share one shape there, and then the
  // remaining kinds one by one in the switch.
  void Node(TZEVRAASTNode* n) {
    // The recursion is as deep as the tree, so the guard runs on each entry before more stack is
    // used.
    CheckStackDepth();
    // Lets callers pass optional parts, such as the alternate of an if, without testing them
    // first.
    if (n == nullptr) {
      out += "null";
      return;
    }
    const int k = n->NodeType;
    // Each cast gives nullptr when the node has another layout. The branches below use the
    // pointers unchecked, so a kind must only be handled with the layout that its nodes really
    // have.
    auto* slots = dynamic_cast<TZEVRAASTNodeSlots*>(n);
    auto* list = dynamic_cast<TZEVRAASTNodeList*>(n);
    auto* leaf = dynamic_cast<TZEVRAASTNodeLeaf*>(n);
    if (IsAssignmentKind(k) || IsBinaryOperatorKind(k) || k == nkLogicalAndExpression || k == nkLogicalOrExpression) {
      auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
      if (k == nkBinaryCommaExpression) {
        // Flatten the left-nested chain without recursion.
        std::vector<TZEVRAASTNode*> parts;
        // For a, b, c the tree is ((a, b), c), so the loop collects c and then b, and the push
        // after it adds a. Only the left side is followed: in a, (b, c) the right operand goes
        // through Node and becomes a sequence of its own.
        TZEVRAASTNode* cur = b;
        while (cur && cur->NodeType == nkBinaryCommaExpression) {
          parts.push_back(static_cast<TZEVRAASTNodeBinary*>(cur)->RightExpression());
          cur = static_cast<TZEVRAASTNodeBinary*>(cur)->LeftExpression();
        }
        parts.push_back(cur);
        Open("SequenceExpression");
        Key("expressions");
        out += '[';
        // Walks backwards to restore source order: with three parts i runs 2, 1, 0, and a comma
        // follows the first two. The index is unsigned, so the test must come before the
        // decrement; i >= 0 would never be false.
        for (std::size_t i = parts.size(); i-- > 0;) {
          Node(parts[i]);
          if (i) out += ',';
        }
        out += "]}";
        return;
      }
      Open(IsAssignmentKind(k) ? "AssignmentExpression"
           : (k == nkLogicalAndExpression || k == nkLogicalOrExpression) ? "LogicalExpression"
                                                                           : "BinaryExpression");
      Key("operator");
      out += '"';
      out += ESTreeOperatorText(k);
      out += '"';
      Key("left");
      Node(b->LeftExpression());
      Key("right");
      Node(b->RightExpression());
      out += '}';
      return;
    }
    if (IsUnaryOperatorKind(k) || k == nkDeleteExpression) {
      Open("UnaryExpression");
      Key("operator");
      out += '"';
      out += ESTreeOperatorText(k);
      out += '"';
      // ESTree expects this member on unary expressions, where the operator always stands before
      // its operand.
      Key("prefix");
      out += "true";
      Key("argument");
      Node(slots->Slot[0]);
      out += '}';
      return;
    }
    switch (k) {
      case nkProgram:
        Open("Program");
        Key("body");
        List(static_cast<TZEVRAASTNodeProgram*>(n)->Body->Statements);
        out += '}';
        return;
      case nkFunctionDeclaration:
        Function("FunctionDeclaration", static_cast<TZEVRAASTNodeFunctionReference*>(n)->Literal());
        return;
      case nkFunctionExpression:
        Function("FunctionExpression", static_cast<TZEVRAASTNodeFunctionReference*>(n)->Literal());
        return;
      case nkIdentifier:
        Open("Identifier");
        Key("name");
        Str(static_cast<TZEVRAASTNodeIdentifier*>(n)->Name);
        out += '}';
        return;
      case nkVariableStatement:
      // Both kinds keep their declarators in the same list class, and ESTree has a single node
      // type for them.
      case nkVariableExpression:
        Open("VariableDeclaration");
        Key("declarations");
        List(static_cast<TZEVRAASTNodeVariableList*>(n)->Declarations);
        Key("kind");
        out += "\"var\"}";
        return;
      case nkVariableDeclaration: {
        auto* d = static_cast<TZEVRAASTNodeVariableDeclaration*>(n);
        Open("VariableDeclarator");
        Key("id");
        Node(d->Identifier);
        // A declaration without an initialiser gives null here.
        Key("init");
        Node(d->Expression);
        out += '}';
        return;
      }
      case nkExpressionStatement:
        Open("ExpressionStatement");
        Key("expression");
        Node(slots->Slot[0]);
        out += '}';
        return;
      case nkEmptyStatement: Open("EmptyStatement"); out += '}'; return;
      case nkDebuggerStatement: Open("DebuggerStatement"); out += '}'; return;
      case nkBlockStatement:
        Open("BlockStatement");
        Key("body");
        List(list->Items);
        out += '}';
        return;
      case nkBreakStatement:
      case nkContinueStatement:
        Open(k == nkBreakStatement ? "BreakStatement" : "ContinueStatement");
        Key("label");
        Node(slots->Slot[0]);
        out += '}';
        return;
      // The body is in slot 0 and the condition in slot 1, the reverse of the while statement
      // below.
      case nkDoStatement:
        Open("DoWhileStatement");
        Key("body");
        Node(slots->Slot[0]);
        Key("test");
        Node(slots->Slot[1]);
        out += '}';
        return;
      case nkWhileStatement:
      case nkWithStatement:
        Open(k == nkWhileStatement ? "WhileStatement" : "WithStatement");
        Key(k == nkWhileStatement ? "test" : "object");
        Node(slots->Slot[0]);
        Key("body");
        Node(slots->Slot[1]);
        out += '}';
        return;
      case nkForStatement:
        Open("ForStatement");
        Key("init");
        Node(slots->Slot[0]);
        Key("test");
        Node(slots->Slot[1]);
        Key("update");
        Node(slots->Slot[2]);
        Key("body");
        Node(slots->Slot[3]);
        out += '}';
        return;
      case nkForInStatement:
        Open("ForInStatement");
        Key("left");
        // A lone declarator isn't a valid left side in ESTree, so for (var k in o) gets a
        // VariableDeclaration with one entry around it. Other targets are written as they are.
        if (slots->Slot[0] && slots->Slot[0]->NodeType == nkVariableDeclaration) {
          Open("VariableDeclaration");
          Key("declarations");
          out += '[';
          Node(slots->Slot[0]);
          out += ']';
          Key("kind");
          out += "\"var\"}";
        } else {
          Node(slots->Slot[0]);
        }
        Key("right");
        Node(slots->Slot[1]);
        Key("body");
        Node(slots->Slot[2]);
        out += '}';
        return;
      case nkIfStatement:
      case nkConditionalExpression:
        Open(k == nkIfStatement ? "IfStatement" : "ConditionalExpression");
        Key("test");
        Node(slots->Slot[0]);
        Key("consequent");
        Node(slots->Slot[1]);
        Key("alternate");
        Node(slots->Slot[2]);
        out += '}';
        return;
      // For a: b: x the loop opens two objects and stops each at its body member. The statement x
      // then fills the inner body, and one brace per label closes them all.
      case nkLabelledStatement: {
        // Several labels of one statement nest as ESTree labelled statements.
        for (TZEVRAASTNode* label : list->Items) {
          Open("LabeledStatement");
          Key("label");
          Node(label);
          Key("body");
        }
        Node(list->Extra);
        out.append(list->Items.size(), '}');
        return;
      }
      case nkSwitchStatement:
        Open("SwitchStatement");
        Key("discriminant");
        Node(list->Extra);
        Key("cases");
        List(list->Items);
        out += '}';
        return;
      // A nil Extra gives a null test, which is how ESTree marks the default clause.
      case nkCaseStatement:
        Open("SwitchCase");
        Key("test");
        Node(list->Extra);
        Key("consequent");
        List(list->Items);
        out += '}';
        return;
      case nkThrowStatement:
      case nkReturnStatement:
        Open(k == nkThrowStatement ? "ThrowStatement" : "ReturnStatement");
        Key("argument");
        Node(slots->Slot[0]);
        out += '}';
        return;
      case nkTryStatement:
        Open("TryStatement");
        Key("block");
        Node(slots->Slot[0]);
        Key("handler");
        // The catch body in slot 2 decides whether there is a handler; the parameter in slot 1 is
        // read only then.
        if (slots->Slot[2]) {
          Open("CatchClause");
          Key("param");
          Node(slots->Slot[1]);
          Key("body");
          Node(slots->Slot[2]);
          out += '}';
        } else {
          out += "null";
        }
        Key("finalizer");
        Node(slots->Slot[3]);
        out += '}';
        return;
      case nkArrayLiteral:
        Open("ArrayExpression");
        Key("elements");
        List(list->Items);
        out += '}';
        return;
      case nkCallExpression:
      case nkNewExpression:
        Open(k == nkCallExpression ? "CallExpression" : "NewExpression");
        Key("callee");
        Node(list->Extra);
        Key("arguments");
        List(list->Items);
        out += '}';
        return;
      case nkPostfixIncExpression:
      case nkPostfixDecExpression:
      case nkPrefixIncExpression:
      case nkPrefixDecExpression:
        Open("UpdateExpression");
        Key("operator");
        out += '"';
        out += ESTreeOperatorText(k);
        out += '"';
        Key("prefix");
        // The operator text is the same for i++ and ++i, so this flag alone tells them apart.
        out += (k == nkPrefixIncExpression || k == nkPrefixDecExpression) ? "true" : "false";
        Key("argument");
        Node(slots->Slot[0]);
        out += '}';
        return;
      case nkPropertyExpression: {
        auto* b = static_cast<TZEVRAASTNodeBinary*>(n);
        Open("MemberExpression");
        Key("object");
        Node(b->LeftExpression());
        Key("property");
        // With a.b the right node is a leaf whose Text is the name. Passing it to Node would print
        // it by its own kind, so the Identifier is built by hand. With a[b] the right side is an
        // ordinary expression and takes the normal path.
        if (b->Dot) {
          Open("Identifier");
          Key("name");
          Str(static_cast<TZEVRAASTNodeLeaf*>(b->RightExpression())->Text);
          out += '}';
        } else {
          Node(b->RightExpression());
        }
        Key("computed");
        out += b->Dot ? "false" : "true";
        out += '}';
        return;
      }
      case nkBooleanLiteral:
        Open("Literal");
        Key("value");
        out += leaf->Bool ? "true" : "false";
        out += '}';
        return;
      case nkNullLiteral:
        Open("Literal");
        Key("value");
        out += "null}";
        return;
      case nkNumberLiteral:
        Open("Literal");
        Key("value");
        // JSON has no form for infinities or NaN, so they become null. In the output such a number
        // looks the same as a null literal.
        out += std::isfinite(leaf->Number) ? UTF16ToUTF8(NumberToString(leaf->Number)) : "null";
        out += '}';
        return;
      case nkStringLiteral:
        Open("Literal");
        Key("value");
        Str(leaf->Text);
        out += '}';
        return;
      case nkRegExpLiteral:
        Open("Literal");
        Key("regex");
        // Written by hand because Key would put a comma before the first member.
        out += "{\"pattern\":";
        Str(leaf->Text);
        out += ",\"flags\":";
        Str(leaf->Flags);
        out += "}}";
        return;
      case nkThisLiteral: Open("ThisExpression"); out += '}'; return;
      case nkObjectLiteral:
        Open("ObjectExpression");
        Key("properties");
        List(list->Items);
        out += '}';
        return;
      case nkObjectLiteralProperty: {
        auto* p = static_cast<TZEVRAASTNodeObjectLiteralProperty*>(n);
        Open("Property");
        Key("key");
        // NameKind 0 is a plain name, 1 a quoted string, and other values take the key from
        // NameNumber. So {a: 1} and {"a": 1} keep different key nodes although both name the same
        // property.
        if (p->NameKind == 0) {
          Open("Identifier");
          Key("name");
          Str(p->Name);
        } else {
          Open("Literal");
          Key("value");
          if (p->NameKind == 1)
            Str(p->Name);
          else
            out += std::isfinite(p->NameNumber) ? UTF16ToUTF8(NumberToString(p->NameNumber)) : "null";
        }
        out += '}';
        Key("kind");
        // PropertyType 1 marks an accessor. Within it, PropertyAccessorType 1 is the getter and
        // any other value the setter.
        out += p->PropertyType == 1 ? (p->PropertyAccessorType == 1 ? "\"get\"" : "\"set\"") : "\"init\"";
        Key("value");
        if (p->PropertyType == 1)
          Function("FunctionExpression", p->Container ? p->Container->Literal : nullptr);
        else
          Node(p->Value);
        out += '}';
        return;
      }
      default:
        // Keeps the JSON well formed for a kind without a case. The children of such a node aren't
        // written.
        Open("Unknown");
        out += '}';
        return;
    }
  }
};

}  // namespace

// Each call has its own Writer, so nothing carries over between trees. A nil node gives the text
// null, not an empty string.
std::string TreeToESTree(TZEVRAASTNode* node) {
  Writer w;
  w.Node(node);
  return w.out;
}

}  // namespace gd::script
