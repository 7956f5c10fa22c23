// The compiler's front half after the parser: the scope pass and its
// analyses, the optimiser's pruning, and the driver (floating-point mode,
// function mode). Pruned programs are checked against node: printed and run,
// they write what the original writes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/ZEVRACompiler.h"
#include "script/compiler/ZEVRADecompiler.h"
#include "script/compiler/ZEVRAOptimizer.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/compiler/ZEVRAScope.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAFloatingPoint.h"
#include "script/support/ZEVRAStrings.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

// The cast is unchecked, so the root must be a program node. A root compiled in function mode is a
// function expression and must not be passed here.
TZEVRAASTNodeFunctionBody* ProgramBody(TZEVRAASTNode* root) { return static_cast<TZEVRAASTNodeProgram*>(root)->Body; }

// Takes a function reference from either place it can sit: the body's Statements before the scope
// pass has run, or its Functions list afterwards. The cast is unchecked here too.
TZEVRAASTNodeFunctionLiteral* DeclaredLiteral(TZEVRAASTNode* declaration) {
  return static_cast<TZEVRAASTNodeFunctionReference*>(declaration)->Literal();
}

// Joins name and slot index, as in "b#1", so that one vector comparison checks the names, their
// order and the Index given to each.
std::vector<std::string> Names(const std::vector<TZEVRAASTNodeIdentifier*>& ids) {
  std::vector<std::string> out;
  for (auto* id : ids) out.push_back(UTF16ToUTF8(id->Name) + "#" + std::to_string(id->Index));
  return out;
}

// Parses and runs the scope pass.
TZEVRAASTNodePtr<TZEVRAASTNode> Scoped(TZEVRA& instance, const std::string& text) {
  // The pass works in place on the parsed tree, so the tree returned is the same one with its
  // declarations hoisted and its flags set. Callers declare the instance before the tree, which
  // makes the tree go first at the end of the scope.
  auto tree = ParseScript(instance, text);
  ScopePass(instance, tree.get());
  return tree;
}

// Compiles (scope pass and optimiser) and prints with blanks squeezed.
std::string Compiled(const std::string& text, bool strict = false) {
  // Turns line ends and tabs into blanks, keeps one blank of each run and drops those at both
  // ends. The squeeze does not know about quotes, so blanks inside a printed string literal are
  // collapsed as well; expected texts must allow for that.
  TZEVRA instance;
  instance.IsStrict = strict;
  auto tree = TZEVRACompiler(instance).Compile(text, "", false, false);
  const std::string printed = TZEVRADecompiler().Decompile(tree.get());
  std::string out;
  for (char c : printed) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Returns the error's message, or an empty string when the text compiles. The message carries no
// line, so that is read from the instance while handling the error. The line argument is written
// only on failure; after a successful compile it still holds what an earlier call put there.
std::string CompileError(const std::string& text, bool strict = false, int* line = nullptr) {
  TZEVRA instance;
  instance.IsStrict = strict;
  try {
    TZEVRACompiler(instance).Compile(text, "", false, false);
  } catch (const EZEVRAError& e) {
    EXPECT_EQ(instance.IsStrict, strict) << "strictness restored after " << text;
    if (line) *line = instance.CurrentLineNumber;
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ZEVRAScope, DeclaresParametersAndVariablesOncePerBody) {
  TZEVRA instance;
  // The names sit in the places a declaration can hide: a for-in head, loop bodies, a catch block
  // and a loop that never runs. All of them belong to f, whose list is in order of first
  // appearance.
  auto tree = Scoped(instance,
                     "var g = 1, g2; function f(a, b, a) { var a, c; for (var i in o) { var c, d; }"
                     " try {} catch (e) { var e2; } while (0) { var w; } return function (x) { var y; }; }");
  TZEVRAASTNodeFunctionBody* program = ProgramBody(tree.get());
  EXPECT_EQ(Names(program->Variables), (std::vector<std::string>{"g#0", "g2#1"}));
  EXPECT_FALSE(program->AllowLocalSlots);
  ASSERT_EQ(program->Functions.size(), 1u);
  ASSERT_EQ(program->Statements.size(), 2u);
  EXPECT_EQ(program->Statements[1]->NodeType, nkEmptyStatement);  // the declaration's place
  TZEVRAASTNodeFunctionBody* f = DeclaredLiteral(program->Functions[0])->Body;
  // Parameters first; a repeated parameter and a var of a parameter's name
  // declare nothing; the catch parameter is not a variable.
  EXPECT_EQ(Names(f->Variables), (std::vector<std::string>{"a#0", "b#1", "c#2", "i#3", "d#4", "e2#5", "w#6"}));
  // The third parameter repeats a, which already owns slot 0. It therefore gets no slot of its
  // own: its Index stays -1 and it is not marked as a parameter, while b keeps both its slot and
  // its parameter position 1.
  EXPECT_EQ(f->Parameters[2]->Index, -1);
  EXPECT_FALSE(f->Parameters[2]->IsParameter);
  EXPECT_TRUE(f->Parameters[1]->IsParameter);
  EXPECT_EQ(f->Parameters[1]->ParameterIndex, 1);
  EXPECT_EQ(f->Variables[2]->ParameterIndex, -1);
  // Neither the try statement nor the inner function clears this flag for the body. Their effect
  // on register use is found per statement by ScanLocalSlots, tested further down.
  EXPECT_TRUE(f->AllowLocalSlots);
  EXPECT_TRUE(f->NoArgumentsObject);
  EXPECT_FALSE(f->IsEmpty);
  // The inner function's var stays in its own body.
  for (auto* v : f->Variables) EXPECT_NE(v->Name, u"y");
  // A second run (on its own output) keeps the hoisted declaration.
  ScopePass(instance, tree.get());
  // After the first run the statement list holds only an empty statement where f stood, so a
  // second run cannot find the declaration there again. It has to keep the list it was given
  // instead of building a fresh one.
  EXPECT_EQ(program->Functions.size(), 1u);
  EXPECT_EQ(Names(program->Variables), (std::vector<std::string>{"g#0", "g2#1"}));
}

TEST(ZEVRAScope, BodyFlags) {
  struct Case {
    const char* text;
    bool empty, noArguments;
  };
  // Lone semicolons and nested function declarations leave a body empty, but a var does not. The
  // arguments flag is lost on any use of the name arguments, as a variable or parameter too, and
  // on a call of eval, whose text could name it. The two flags are independent: a body with a
  // parameter called arguments is empty and still loses the second one.
  const Case cases[] = {
      {"function f() { function g() {} ; ; }", true, true},
      {"function f() { ; }", true, true},
      {"function f() { var x; }", false, true},
      {"function f() { return arguments; }", false, false},
      {"function f() { eval('1'); }", false, false},
      {"function f() { var arguments; }", false, false},
      {"function f() { o.arguments; o.eval; }", false, true},  // names after a dot are strings
      {"function f(arguments) { }", true, false},
  };
  for (const Case& c : cases) {
    TZEVRA instance;
    auto tree = Scoped(instance, c.text);
    TZEVRAASTNodeFunctionBody* f = DeclaredLiteral(ProgramBody(tree.get())->Functions[0])->Body;
    EXPECT_EQ(f->IsEmpty, c.empty) << c.text;
    EXPECT_EQ(f->NoArgumentsObject, c.noArguments) << c.text;
  }
  // A nested function's use of arguments is its own; program code never
  // makes an arguments object.
  TZEVRA instance;
  // Two ways to get this wrong: the eval at program level must not clear the program's flag, and
  // the arguments inside the returned function must not clear the flag of outer, which only
  // contains that function.
  auto tree = Scoped(instance, "eval('x'); function outer() { return function () { return arguments; }; }");
  TZEVRAASTNodeFunctionBody* program = ProgramBody(tree.get());
  EXPECT_TRUE(program->NoArgumentsObject);
  EXPECT_TRUE(DeclaredLiteral(program->Functions[0])->Body->NoArgumentsObject);
  TZEVRA instance2;
  auto empty = Scoped(instance2, "function a() {} ;");
  EXPECT_TRUE(ProgramBody(empty.get())->IsEmpty);
}

TEST(ZEVRAScope, PlacementErrorsAndRestoredState) {
  // The parser refuses both already; the pass checks trees built otherwise.
  {
    TZEVRA instance;
    // Parsed as sloppy code, because the parser would reject the statement in strict code. Setting
    // IsStrict on the finished body then leaves the scope pass as the one to object. Its message
    // differs from the parser's, which shows who refused.
    auto tree = ParseScript(instance, "x;\n\nwith (o) p();");
    ProgramBody(tree.get())->IsStrict = true;
    try {
      ScopePass(instance, tree.get());
      ADD_FAILURE() << "with in strict code passed";
    } catch (const EZEVRASyntaxError& e) {
      EXPECT_STREQ(e.what(), "\"with\" not allowed here");
      EXPECT_EQ(instance.CurrentLineNumber, 3);
      // The pass takes on the strictness of the body it walks, so it has to put the instance's own
      // value back when it leaves by an exception as well.
      EXPECT_FALSE(instance.IsStrict);
    }
  }
  {
    TZEVRA instance;
    auto tree = ParseScript(instance, "function f() {\n return 1; }");
    // Move the return out to program level.
    TZEVRAASTNodeFunctionBody* body = ProgramBody(tree.get());
    // The scope pass has not run yet, so the declaration is still the first statement and not in
    // Functions.
    TZEVRAASTNodeFunctionBody* inner = DeclaredLiteral(body->Statements[0])->Body;
    body->Statements.push_back(inner->Statements[0]);
    // Clearing f's list takes the return out of its old body, so the node hangs in one place only
    // when the pass walks the tree and when the tree is freed.
    inner->Statements.clear();
    try {
      ScopePass(instance, tree.get());
      ADD_FAILURE() << "return at program level passed";
    } catch (const EZEVRASyntaxError& e) {
      EXPECT_STREQ(e.what(), "Return outside a function");
      EXPECT_EQ(instance.CurrentLineNumber, 2);
    }
    // The declaration the pass had hoisted belongs to the tree again (no
    // leak under LeakSanitizer).
    EXPECT_EQ(body->Functions.size(), 1u);
  }
  int line = 0;
  // Through the whole compiler the parser sees the statement first, hence its wording and not the
  // one of the scope pass above.
  EXPECT_EQ(CompileError("a;\nwith (o) {}", true, &line), "WITH isn't allowed in strict mode");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(CompileError("\n\nreturn 1", false, &line), "Return outside a function");
  EXPECT_EQ(line, 3);
  // Strictness follows each body and comes back.
  TZEVRA instance;
  auto tree = Scoped(instance, "function f() { 'use strict'; } function g() {}");
  EXPECT_FALSE(instance.IsStrict);
  EXPECT_TRUE(DeclaredLiteral(ProgramBody(tree.get())->Functions[0])->Body->IsStrict);
}

TEST(ZEVRAScope, LocalSlotScanLabelsAndJumps) {
  struct Case {
    const char* statement;  // the first statement of a function body
    bool escapes, nested, deletes, usesEval, inRegisters;
  };
  // The flags vary separately. Deleting a property lets the scope escape but deletes no
  // identifier. A with or a try takes variables out of registers without an escape. A plain
  // closure does the reverse, unless it uses eval. After a dot, eval and arguments are ordinary
  // property names and change nothing.
  const Case cases[] = {
      {"x = a + b * c;", false, false, false, false, true},
      {"x = eval('1');", true, false, false, true, false},
      {"x = arguments[0];", true, false, false, false, false},
      {"x = function () { return y; };", true, true, false, false, true},
      {"x = [function () { eval(s); }];", true, true, false, true, false},
      {"delete o.p;", true, false, false, false, false},
      {"delete q;", true, false, true, false, false},
      {"with (o) p();", false, false, false, false, false},
      {"try { a(); } catch (e) { b(); }", false, false, false, false, false},
      {"x = {get p() { return arguments; }};", true, true, false, false, false},
      {"x = o.eval + o.arguments;", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    TZEVRA instance;
    auto tree = Scoped(instance, std::string("function f() { ") + c.statement + " }");
    TZEVRAASTNode* statement = DeclaredLiteral(ProgramBody(tree.get())->Functions[0])->Body->Statements[0];
    TZEVRALocalSlotFlags flags;
    // Set by the caller before the scan, since the scan takes it away where a statement rules
    // registers out. Starting from true lets both outcomes show.
    flags.VariablesInRegisters = true;
    ScanLocalSlots(instance, statement, flags);
    EXPECT_EQ(flags.ScopeEscapes, c.escapes) << c.statement;
    EXPECT_EQ(flags.HasNestedFunctions, c.nested) << c.statement;
    EXPECT_EQ(flags.DeletesIdentifier, c.deletes) << c.statement;
    EXPECT_EQ(flags.UsesEval, c.usesEval) << c.statement;
    EXPECT_EQ(flags.VariablesInRegisters, c.inRegisters) << c.statement;
  }

  struct LabelCase {
    const char* text;
    bool labels;
  };
  const LabelCase labelCases[] = {
      {"while (1) { break; }", false},
      {"for (;;) { if (a) continue; else break; }", false},
      {"a: while (1) { }", true},
      {"a: while (1) { while (1) { continue a; } }", true},
      {"x = function () { b: for (;;) break b; };", true},
      {"x = {get p() { c: ; }};", true},
      {"x = y + function () { d: ; };", true},
  };
  for (const LabelCase& c : labelCases) {
    TZEVRA instance;
    auto tree = Scoped(instance, c.text);
    TZEVRAASTNode* statement = ProgramBody(tree.get())->Statements[0];
    // The inner statement of a labelled loop, taken alone, holds a labelled jump.
    EXPECT_EQ(ContainsLabels(instance, statement), c.labels) << c.text;
  }
  {
    TZEVRA instance;
    auto tree = Scoped(instance, "a: while (1) { while (1) { continue a; } }");
    // Extra holds the statement behind the label. That part declares no label itself and only
    // contains "continue a", so the scan must count labelled jumps as well as labels.
    auto* labelled = static_cast<TZEVRAASTNodeList*>(ProgramBody(tree.get())->Statements[0]);
    EXPECT_TRUE(ContainsLabels(instance, labelled->Extra));
  }

  struct JumpCase {
    const char* body;
    bool ends;
  };
  // Only a jump itself, or a block whose last direct statement is a jump, counts. The rule does
  // not look deeper: "{ { return; } }" is false, and so is an if without else, since control may
  // pass it.
  const JumpCase jumpCases[] = {
      {"return;", true},        {"{ a(); return 1; }", true}, {"{ return; a(); }", false},
      {"{ { return; } }", false}, {"{}", false},              {"a();", false},
      {"if (a) return;", false}, {"for (;;) { break; }", false}, {"for (;;) { { continue; } }", false},
  };
  for (const JumpCase& c : jumpCases) {
    TZEVRA instance;
    // The function makes return legal and the endless loop does the same for break and continue,
    // so each body parses without changing the statement under test.
    auto tree = Scoped(instance, std::string("function f() { for (;;) ") + c.body + " }");
    // The loop's body is the statement under test.
    auto* loop = static_cast<TZEVRAASTNodeSlots*>(
        DeclaredLiteral(ProgramBody(tree.get())->Functions[0])->Body->Statements[0]);
    EXPECT_EQ(EndsWithJump(loop->Slot[3]), c.ends) << c.body;
  }
  EXPECT_FALSE(EndsWithJump(nullptr));
}

TEST(ZEVRAOptimizer, PrunesBranchesLoopsAndDeadStatements) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Logical operators yield an operand, not a boolean, so 's' || f() becomes "s". A pruned
  // statement leaves ";" where one is required, and a var inside it is still declared. Only
  // statements after a jump in the same list go: d() stays after an inner block ending in break.
  // The sum 1 + 2 + y + 3 * 4 stops at (3 + y) + 12, because y may be a string and the additions
  // cannot be regrouped.
  const Case cases[] = {
      {"if (0) a(); else b();", "b();"},
      {"if (0) a();", ";"},
      {"if ('x') a(); else b();", "a();"},
      {"if (1 < 2) { a(); }", "{ a(); }"},
      {"if (x) a(); else b();", "if(x) a(); else b();"},
      {"while (false) x();", ";"},
      {"while (1 - 1) { var v = 1; }", "var v; ;"},
      {"while (true) break;", "while(true) break;"},
      {"do x(); while (false);", "do x(); while(false);"},
      {"x = 0 && f();", "x = 0;"},
      {"x = 1 && f();", "x = f();"},
      {"x = 0 || f();", "x = f();"},
      {"x = 's' || f();", "x = \"s\";"},
      {"x = 1 && 2;", "x = 2;"},
      {"x = 0 || '';", "x = \"\";"},
      {"x = '' ? a : b;", "x = b;"},
      {"x = !0 ? a : b;", "x = a;"},
      {"x = y ? 1 + 1 : 2 * 2;", "x = (y ? 2 : 4);"},
      {"x = null == undefined; y = typeof 1;", "x = (null == undefined); y = (typeof 1);"},
      {"function f() { return 1; f(); var v = 2; }", "function f() { var v; return 1; }"},
      {"for (;;) { a(); { b(); break; c(); } d(); }", "for(;;) { a(); { b(); break; } d(); }"},
      {"do switch (x) { case 1: a(); break; b(); case 2 + 1: c(); continue; d(); } while (x);",
       "do switch(x) { case 1: a(); break; case 3: c(); continue; } while(x);"},
      {"L: { a(); break L; b(); }", "L: { a(); break L; }"},
      {"for (;;) { if (true) continue\n x(); }", "for(;;) { continue; }"},
      {"if (1) if (0) a(); else b();", "b();"},
      {"x = 1 + 2 + y + 3 * 4;", "x = ((3 + y) + 12);"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compiled(c.text), c.printed) << c.text;
}

namespace {

// Random programs full of constant conditions, jumps followed by dead code
// and declarations in pruned places. Nothing here depends on how a function
// declaration inside a block is hoisted (engines differ on that).
struct ProgramGen {
  std::uint32_t s;
  int vars = 0;
  // The comma operator stores the new state first and then returns it without its low eight bits.
  // With a modulus of 2^32 the low bits repeat after very short periods, and the callers take
  // small remainders such as Next() % 2, which would show that pattern.
  std::uint32_t Next() { return s = s * 1664525u + 1013904223u, s >> 8; }
  std::string Pick(std::initializer_list<const char*> list) {
    // The list must not be empty, as its size is the divisor.
    return *(list.begin() + Next() % list.size());
  }
  std::string Constant() {
    // Mixes truthy and falsy results that need JavaScript's conversions: ' 0x1F ' * 1 is 31, '1e'
    // - 1 is NaN, 2 >>> 33 shifts by 33 & 31 = 1 and gives 1, and ~-1 is 0. A folding mistake in
    // one of them sends the pruned program down another branch.
    return Pick({"0", "1", "-0", "''", "'a'", "true", "false", "0/0", "1/0", "1 + 1 === 2", "'a' < 'b'", "!0",
                 "'0' == 0", "1 - 1", "' 0x1F ' * 1", "'1e' - 1", "-(0)", "2 >>> 33", "(1 && 0)", "(0 || 'z')",
                 "(1 ? 0 : 1)", "~-1", "'b' + 1 > 'b'"});
  }
  // One condition in four depends on a variable, so branches that must survive are mixed with
  // those that can be pruned.
  std::string Condition() { return Next() % 4 == 0 ? Pick({"x", "x > 1", "y"}) : Constant(); }
  std::string Expression(int depth) {
    // Below depth 2 only leaves are produced, which ends the recursion.
    if (depth > 2) return Pick({"x", "y", "1", "'s'", "-0"});
    switch (Next() % 7) {
      case 0: return "(" + Condition() + " ? " + Expression(depth + 1) + " : " + Expression(depth + 1) + ")";
      case 1: return "(" + Condition() + " && " + Expression(depth + 1) + ")";
      case 2: return "(" + Condition() + " || " + Expression(depth + 1) + ")";
      case 3: return "(" + Expression(depth + 1) + " + " + Expression(depth + 1) + ")";
      // May name a variable that is declared only in pruned code, or nowhere. Reading it gives
      // undefined or throws a ReferenceError, so a lost declaration changes what the program does.
      case 4: return "v" + std::to_string(Next() % 4);
      default: return Constant();
    }
  }
  // canBreak: inside a loop or switch; inLoop: inside a do-while (false).
  std::string Statement(int depth, bool inLoop, bool inFunction, bool canBreak = false) {
    canBreak = canBreak || inLoop;
    // From depth 3 on, only the first three kinds are chosen. They hold no nested statements, so
    // generation ends.
    const int choices = depth > 2 ? 3 : 10;
    switch (Next() % choices) {
      case 0: return "out(" + Expression(0) + ");";
      case 1: return "var v" + std::to_string(Next() % 4) + " = " + Expression(0) + ";";
      case 2: return "x = " + Expression(0) + ";";
      case 3:
        return "if (" + Condition() + ") " + Statement(depth + 1, inLoop, inFunction, canBreak) +
               (Next() % 2 ? " else " + Statement(depth + 1, inLoop, inFunction, canBreak) : "");
      // continue only where it cannot loop for ever
      case 4: return "while (" + Condition() + ") { " + Block(depth + 1, false, inFunction, true) + " break; }";
      // The condition is false, so a continue in the body goes to the test and leaves the loop.
      // That is why this is the one case that turns inLoop on.
      case 5: return "do { " + Block(depth + 1, true, inFunction) + " } while (" + Pick({"false", "0", "''"}) + ");";
      case 6: {
        std::string t = "switch (" + Expression(0) + ") {";
        for (int i = 0, n = 1 + int(Next() % 3); i < n; ++i) {
          // A default can come only as the last clause, so there is at most one. Clauses without a
          // break fall through, and a break is followed by a dead statement for the optimiser to
          // drop.
          t += (i == n - 1 && Next() % 2 ? " default: " : " case " + Constant() + ": ");
          t += Block(depth + 1, inLoop, inFunction, true);
          if (Next() % 2) t += " break; " + Statement(depth + 1, inLoop, inFunction, true);
        }
        return t + " }";
      }
      case 7: {
        std::string t = "{ " + Block(depth + 1, inLoop, inFunction, canBreak);
        if (canBreak && Next() % 2)
          t += (inLoop ? Pick({" break;", " continue;"}) : std::string(" break;")) + " " +
               Block(depth + 1, inLoop, inFunction, canBreak);
        else if (inFunction && Next() % 2)
          t += " return " + Expression(0) + "; " + Block(depth + 1, inLoop, inFunction, canBreak);
        return t + " }";
      }
      // A new function starts with neither a loop nor a switch around it, because break and
      // continue cannot cross its edge. It is called at once, so its result is compared, and the
      // block after the return is dead code that may still declare variables.
      case 8: return "out((function () { " + Block(depth + 1, false, true) + " return " + Expression(0) + "; " +
                     Block(depth + 1, false, true) + " })());";
      default: return "try { " + Block(depth + 1, inLoop, inFunction, canBreak) + " } catch (e) { out('caught'); }";
    }
  }
  std::string Block(int depth, bool inLoop, bool inFunction, bool canBreak = false) {
    std::string t;
    for (int i = 0, n = int(Next() % 3); i < n; ++i) t += Statement(depth, inLoop, inFunction, canBreak) + " ";
    return t;
  }
};

}  // namespace

TEST(ZEVRAOptimizer, PrunedProgramsRunLikeTheOriginalsInNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  // The seed is constant, so repeated runs of a build generate the same programs and a failure can
  // be reproduced.
  ProgramGen gen{20261214u};
  std::string lines;
  int changed = 0;
  for (int i = 0; i < 400; ++i) {
    std::string program = "var x = " + std::to_string(i % 3) + ", y = 'q'; ";
    // Both flags are false because a program has no loop to continue and no function to return
    // from at its top level.
    for (int k = 0; k < 5; ++k) program += gen.Statement(0, false, false) + "\n";
    // Every variable name, declared in pruned code or not, must still exist.
    program += "try { out(v0, v1, v2, v3); } catch (e) { out('undeclared'); }\n";
    TZEVRA instance;
    auto tree = TZEVRACompiler(instance).Compile(program, "", false, false);
    const std::string printed = TZEVRADecompiler().Decompile(tree.get());
    changed += Compiled(program) != Compiled("x;") ? 1 : 0;
    // JSON quoting escapes tabs and line ends within the programs, so a raw tab can separate the
    // two texts and a raw line end can close the case.
    lines += UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(program))) + "\t" +
             UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(printed))) + "\n";
  }
  EXPECT_GT(changed, 0);
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "cases.txt", lines);
  // Each value is recorded with its type, so 1 and '1' differ, and -0 is told apart from 0. For an
  // uncaught error only the name is recorded. Each text runs in a fresh context with a time limit,
  // and at most five differences are printed.
  gd::test::WriteText(
      dir / "run.js",
      "const vm = require('vm');\n"
      "function run(text) { const got = []; const show = (v) => Object.is(v, -0) ? '-0' : typeof v + ':' + "
      "String(v);\n"
      "  try { vm.runInNewContext(text, { out: (...a) => got.push(a.map(show).join(',')) }, { timeout: 2000 }); }\n"
      "  catch (e) { got.push('threw ' + e.name); }\n  return got.join('\\n'); }\n"
      "let bad = 0;\n"
      "for (const l of require('fs').readFileSync(process.argv[2], 'utf8').split('\\n')) {\n"
      "  if (!l) continue; const [a, b] = l.split('\\t').map(JSON.parse);\n"
      "  const want = run(a), got = run(b);\n"
      "  if (want !== got && bad++ < 5) console.log('PROGRAM\\n' + a + '\\nPRINTED\\n' + b + '\\nWANT\\n' + want + "
      "'\\nGOT\\n' + got);\n}\n");
  const auto r = gd::test::RunProgram({"node", (dir / "run.js").string(), (dir / "cases.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The script exits with 0 even when programs differ, so the exit code only shows that it ran;
  // the verdict is the empty output.
  EXPECT_EQ(r.out, "") << "pruned programs that run differently";
}

TEST(ZEVRACompiler, FunctionModeFloatingPointModeAndReuse) {
  TZEVRA instance;
  TZEVRACompiler compiler(instance);
  {
    auto root = compiler.Compile("return a + b", "a, b", true, false);
    ASSERT_EQ(root->NodeType, nkFunctionExpression);
    TZEVRAASTNodeFunctionLiteral* literal = static_cast<TZEVRAASTNodeFunctionReference*>(root.get())->Literal();
    EXPECT_EQ(Names(literal->Body->Variables), (std::vector<std::string>{"a#0", "b#1"}));
    EXPECT_TRUE(literal->Body->AllowLocalSlots);
  }
  // Parameters are ignored outside function mode.
  auto program = compiler.Compile("1 + 2", ") garbage (", false, false);
  ASSERT_EQ(program->NodeType, nkProgram);
  // The parameter text and the body text each stay on their side.
  struct Case {
    const char* parameters;
    const char* body;
  };
  // These would matter if both texts were pasted into one source. In the first, the parameter text
  // closes the list, supplies a body and comments out the rest. Parsed on their own sides, they
  // are all syntax errors.
  const Case refused[] = {{"a){return 1}//", "x"}, {"a", "return 1} f(); {"}, {"a){}, function(b", "x"},
                          {"/*", "*/"}, {"a", "}"}};
  for (const Case& c : refused) {
    try {
      compiler.Compile(c.body, c.parameters, true, false);
      ADD_FAILURE() << c.parameters << " | " << c.body << " compiled";
    } catch (const EZEVRASyntaxError&) {
    }
  }

  // Folding runs with every trap masked and rounding to nearest, and the
  // caller's mode comes back, also after an error.
  const TZEVRAFloatingPointState initial = ReadFloatingPointState();
  // Puts the thread into a mode the engine does not use, so that the compiler has something to
  // change and something to restore.
  std::fesetround(FE_UPWARD);
#if defined(__GLIBC__)
  // With these traps on, an unmasked 1 / 0, 0 / 0 or 1e308 * 10 in the folder would end the
  // process with a signal. Getting past the next Compile already shows that they were masked.
  feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
#endif
  const TZEVRAFloatingPointState before = ReadFloatingPointState();
  // Makes sure the mode set above really differs from the engine's; otherwise the comparisons
  // below would hold without any restoring.
  EXPECT_FALSE(IsEngineFloatingPointState(before));
  auto folded = compiler.Compile("x = [1 / 0, 0 / 0, 1e308 * 10, 0.1 + 0.2];", "", false, false);
  const TZEVRAFloatingPointState after = ReadFloatingPointState();
  EXPECT_THROW(compiler.Compile("x = 1 / 0; (", "", false, false), EZEVRASyntaxError);
  const TZEVRAFloatingPointState afterError = ReadFloatingPointState();
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
  // The normal mode is back before the results are checked, so the checks and later tests do not
  // run with upward rounding. The states were captured in variables for this reason.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(after.X87ControlWord, before.X87ControlWord);
  // The mask leaves out the low six bits, the sticky exception flags, which arithmetic may set
  // along the way. The control bits for traps, rounding and denormals must match exactly.
  EXPECT_EQ(after.MXCSR & 0xFFC0u, before.MXCSR & 0xFFC0u);
  EXPECT_EQ(after.Rounding, FE_UPWARD);
  EXPECT_EQ(after.EnabledTraps, before.EnabledTraps);
  EXPECT_EQ(afterError.Rounding, FE_UPWARD);
  EXPECT_EQ(afterError.EnabledTraps, before.EnabledTraps);
  // 0.1 + 0.2 rounded to nearest, not upward.
  auto* statement = static_cast<TZEVRAASTNodeUnary*>(ProgramBody(folded.get())->Statements[0]);
  // Walks from the expression statement to the assignment and on to its right side, the array. The
  // elements are then read as leaves, which holds only because each division, product and sum has
  // been folded to a number.
  auto* array = static_cast<TZEVRAASTNodeList*>(static_cast<TZEVRAASTNodeBinary*>(statement->Slot[0])->RightExpression());
  ASSERT_EQ(array->Items.size(), 4u);
  EXPECT_TRUE(std::isinf(static_cast<TZEVRAASTNodeLeaf*>(array->Items[0])->Number));
  EXPECT_TRUE(std::isnan(static_cast<TZEVRAASTNodeLeaf*>(array->Items[1])->Number));
  EXPECT_TRUE(std::isinf(static_cast<TZEVRAASTNodeLeaf*>(array->Items[2])->Number));
  EXPECT_EQ(static_cast<TZEVRAASTNodeLeaf*>(array->Items[3])->Number, 0.30000000000000004);
  const TZEVRAFloatingPointState final = ReadFloatingPointState();
  EXPECT_EQ(final.X87ControlWord, initial.X87ControlWord);
  EXPECT_EQ(final.MXCSR & 0xFFC0u, initial.MXCSR & 0xFFC0u);
}

TEST(ZEVRACompiler, DeepNestingCompilesOrFailsCleanly) {
  const int n = 100000;
  struct Case {
    std::string open, close;
  };
  // Opening and closing parts are repeated as whole runs. The closers of the conditional still fit
  // when joined: two levels give a?a?1:11:1, which reads as a?(a?1:11):1.
  const Case cases[] = {{"(", ")"}, {"[", "]"}, {"!", ""}, {"a=", "1"}, {"x=function(){", "}"}, {"if(1)", ";"},
                        {"-", "1"}, {"a?", "1:1"}};
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < n; ++i) text += c.open;
    // The prefix operator ! has no closing part, so its single operand is added here.
    text += c.open == "!" ? "1" : "";
    for (int i = 0; i < n; ++i) text += c.close;
    const std::string r = CompileError(text);
    // Either outcome is accepted, as the depth limit is the parser's affair. What must not happen
    // is another error or a stack overflow, also while the deep tree is freed at the end of the
    // compile.
    EXPECT_TRUE(r == "" || r == "Nesting too deep") << c.open << ": " << r;
  }
  // Left-nested chains as long as the parser builds them compile, and fold.
  for (const char* term : {"+a", "+1", ".b", "()", "[0]", ",a", "&&a"}) {
    std::string text = "a";
    for (int i = 0; i < 100000; ++i) text += term;
    EXPECT_EQ(CompileError(text), "") << term;
  }
  // One plus 100000 further ones is 100001, so the whole chain must fold to a single number and
  // not stop at some depth.
  std::string sum = "x = 1";
  for (int i = 0; i < 100000; ++i) sum += "+1";
  EXPECT_EQ(Compiled(sum), "x = 100001;");
}

TEST(ZEVRACompilerTool, PrintAndCompileFaces) {
  // Runs the built tool as a separate process. The input goes to its standard input, which the
  // tool reads when the file argument is "-".
  auto tool = [](const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return gd::test::RunProgram(argv, {}, input);
  };
  auto squeeze = [](std::string t) {
    std::string out;
    for (char c : t) {
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string source = "if (0) a(); else { var v = 1 + 2; }\nfunction f() { return 1; g(); }\n";
  auto r = tool({"js-print", "-"}, source);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The code generator emitted `var v`, so no hoisted clause names it; the
  // place the declaration of f left prints nothing.
  EXPECT_EQ(squeeze(r.out), "function f() { return 1; } { var v = 3; }");
  r = tool({"js-print", "--no-fold", "-"}, source);
  // Without folding, the hoisted clause for v is printed beside the declaration still standing in
  // the else branch, and the unreachable g() stays.
  EXPECT_EQ(squeeze(r.out), "function f() { return 1; g(); } var v; if(0) a(); else { var v = 1 + 2; }");
  // A declaration dropped as unreachable is listed after the hoisted
  // functions, where it reads back as the first statement: printing the
  // printed text again gives the same text.
  const std::string dead = "function f(x) { return g(x); var d = 1; function g(y) { for (var k in y) return k; } }";
  r = tool({"js-print", "-"}, dead);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(squeeze(r.out), "function f(x) { function g(y) { for(var k in y) return k; } var d; return g(x); }");
  EXPECT_EQ(tool({"js-print", "-"}, r.out).out, r.out);
  // Unpaired surrogates cannot be written as UTF-8: they print escaped.
  r = tool({"js-print", "-"}, "x = '\\ud800a\\udc00' + '\\ud83d\\udca9'; y = {'\\udfff': 1};");
  EXPECT_EQ(squeeze(r.out), "x = \"\\ud800a\\udc00\U0001F4A9\"; y = {\"\\udfff\": 1};");
  r = tool({"js-print", "--parsed", "-"}, source);
  // The parsed tree has not been through the scope pass, so f is printed where it was written and
  // no clause for v appears.
  EXPECT_EQ(squeeze(r.out), "if(0) a(); else { var v = 1 + 2; } function f() { return 1; g(); }");
  r = tool({"js-print", "--functions", "-"}, source + "x = {get p() { return function () {}; }};");
  // An enclosing function comes before the one inside it, and the getter is listed as a function
  // without a name.
  EXPECT_EQ(squeeze(r.out), "function f() { return 1; } function() { return function() { }; } function() { }");
  r = tool({"js-print", "-"}, "x = 1;\n\nreturn;");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "SyntaxError: Return outside a function (line 3)\n");

  gd::test::TempDir dir;
  gd::test::WriteText(dir / "good.js", "var a = 1 / 0;");
  gd::test::WriteText(dir / "bad.js", "a;\n(");
  r = tool({"js-compile", (dir / "good.js").string(), (dir / "bad.js").string()});
  // A file that fails to compile is a result and not a failure of the tool: it gets a JSON line in
  // its place, in argument order, and the exit code stays 0. Dividing by zero in good.js is just a
  // folded constant.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n{\"error\":\"SyntaxError: identifier or literal expected (line 2)\"}\n");
  gd::test::WriteText(dir / "with.js", "with (o) {}");
  EXPECT_EQ(tool({"js-compile", "--strict", (dir / "with.js").string()}).out,
            "{\"error\":\"SyntaxError: WITH isn't allowed in strict mode (line 1)\"}\n");
}
