#include "shadersource/TRELMOPreprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using gd::EPreprocessorError;
using gd::TTRELMOPreprocessor;

// Every call has its own object, so no macro or counter value passes from one case to the next.
// The empty source name means that the text belongs to no file. An error is not caught here and
// fails the calling test.
std::string Pp(const std::string& text, char directive = '$') {
  TTRELMOPreprocessor p(directive);
  return p.Preprocess(text, "");
}

// The message of the error a text raises, or "" when it raises none.
std::string ErrorOf(const std::string& text, char directive = '$') {
  // The output is dropped; use this only where the message matters. An error with an empty message
  // could not be told from success.
  TTRELMOPreprocessor p(directive);
  try {
    p.Preprocess(text, "");
  } catch (const EPreprocessorError& e) {
    return e.what();
  }
  return "";
}

// One table row: the name appears only in failure messages, and the output is the complete text
// expected.
struct Case {
  const char* name;
  std::string input;
  std::string output;
};

TEST(ShadersourceTRELMOPreprocessor, DirectivesWithDollar) {
  // In "blanks and comments before it" the four blanks are the two leading ones, one for the
  // comment and the one after it. They are written before the directive is recognised, and as the
  // define takes its line end, the 2 lands on the same output line. A missing endif is tolerated
  // when the group was taken, unlike in a group still being skipped at the end.
  const Case cases[] = {
      {"hash lines are text, dollar lines directives", "#define A 1\n#line 5\n$define A 1\nA\n",
       "#define A 1\n#line 5\n1\n"},
      {"digraph is a directive", "%:define X 7\nX\n", "7\n"},
      {"directive character not first", "x $define Y\nY\n", "x $define Y\nY\n"},
      {"blanks and comments before it", "  /* c */ $define Y 2\nY\n", "    2\n"},
      {"alone on its line", "$\nA\n", "A\n"},
      {"unknown directive keeps its line end", "$foo bar\nA\n", "\nA\n"},
      {"if 0 else", "$if 0\nA\n$else\nB\n$endif\n", "\nB\n\n"},
      {"if 1 else", "$if 1\nA\n$else\nB\n$endif\n", "\nA\n\n"},
      {"elif chain", "$if 0\nX\n$elif 1\nA\n$else\nB\n$endif\n", "\nA\n\n"},
      {"nested skipped groups", "$if 0\n$if 1\nX\n$else\nY\n$endif\n$else\nZ\n$endif\n", "\nZ\n\n"},
      {"ifdef and ifndef", "$define D\n$ifdef D\nA\n$endif\n$ifndef D\nB\n$endif\n", "\nA\n\n\n"},
      {"text after ifdef name", "$define D\n$ifdef D tail\n$endif\n", " tail\n\n"},
      {"if 1 without endif is no error", "$if 1\nA\n", "\nA\n"},
      {"apostrophe literal runs across lines", "#error don't\n$define Z 1\nit's Z\n",
       "#error don't\n$define Z 1\nit's Z\n"},
      {"pragma writes nothing", "a\n$pragma once\nb\n", "a\nb\n"},
      {"warning writes nothing", "$warning careful\nb\n", "b\n"},
      {"undef", "$define A 1\n$undef A\nA\n", "\nA\n"},
      {"empty text", "", ""},
      {"line directive", "$line 10\n__LINE__\n", "\n10\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
}

// While a group is skipped, the name after the directive character is read
// with macro expansion; where text is read it is taken as written.
TEST(ShadersourceTRELMOPreprocessor, SkippedGroupsExpandDirectiveNames) {
  // In "nested if" the expanded $IF has to count as a level: otherwise the first $else would end
  // the outer group and A would be written. In the last case the group is live, so $ELSE is just
  // an unknown directive that leaves its line end, and both A and B appear.
  const Case cases[] = {
      {"else", "$define ELSE else\n$if 0\nA\n$ELSE\nB\n$endif\n", "\nB\n\n"},
      {"elif", "$define ELIF elif\n$if 0\nA\n$ELIF 1\nB\n$endif\n", "\nB\n\n"},
      {"endif", "$define ENDIF endif\n$if 0\nA\n$ENDIF\nB\n", "\nB\n"},
      {"nested if", "$define IF if\n$if 0\n$IF 1\n$else\nA\n$endif\n$else\nB\n$endif\n", "\nB\n\n"},
      {"function-like", "$define E() else\n$if 0\nA\n$E()\nB\n$endif\n", "\nB\n\n"},
      {"expanding to nothing", "$define N\n$if 0\n$N\nA\n$else\nB\n$endif\n", "\nB\n\n"},
      {"taken as written in text", "$define ELSE else\n$if 1\nA\n$ELSE\nB\n$endif\n", "\nA\n\nB\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
  // A macro named like a directive hides that directive in skipped groups.
  EXPECT_EQ(ErrorOf("$define endif X\n$if 0\nA\n$endif\nB\n"), "missing #endif");
}

// A line comment ends a condition at its line end, which stays: the next
// line is never read into the condition.
TEST(ShadersourceTRELMOPreprocessor, LineCommentEndsACondition) {
  // The "1" after the false condition is there on purpose. The tokens of a condition are joined,
  // so reading on into the next line would turn 0 into 01, which is true, and A would be written.
  const Case cases[] = {
      {"true if", "$if 1 == 1 // c\nT\n$endif\nafter\n", "\nT\n\nafter\n"},
      {"false if", "$if 0 // c\n1\nA\n$endif\n", "\n"},
      {"false if then else", "$if 0 // c\nA\n$else\nB\n$endif\n", "\nB\n\n"},
      {"true elif", "$if 0\nX\n$elif 1 // c\nfirst\nsecond\n$endif\n", "\nfirst\nsecond\n\n"},
      {"false elif then else", "$if 0\nX\n$elif 0 // c\nY\n$else\nZ\n$endif\n", "\nZ\n\n"},
      {"after a macro", "$define ON 1\n$if ON // c\nT\n$endif\n", "\nT\n\n"},
      {"after a block comment", "$if 1 /* b */ // c\nT\n$endif\n", "\nT\n\n"},
      {"at the end of the text", "$if 1 // c", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
}

// A block comment that opens on a directive line is one blank wherever it
// ends (ISO C 5.1.1.2, phase 3), also on the lines whose rest is not read;
// the directive's line ends after it.
TEST(ShadersourceTRELMOPreprocessor, CommentsOpenedOnDirectiveLinesAreComments) {
  const Case cases[] = {
      {"endif", "$if 1\nT\n$endif /*\nE\n*/\nZ\n", "\nT\n\nZ\n"},
      {"endif with text after the close", "$if 1\nT\n$endif /*\nE\n*/ W\nZ\n", "\nT\n\nZ\n"},
      {"taken else", "$if 0\nA\n$else /*\nE\n*/\nB\n$endif\n", "\nB\n\n"},
      {"endif after a skipped else", "$if 1\nT\n$else\nF\n$endif /*\nE\n*/\nZ\n", "\nT\n\nZ\n"},
      {"undef", "$define M 1\n$undef M /*\nM\n*/\nM\n", "\nM\n"},
      {"unknown directive", "$foo /*\nE\n*/\nZ\n", "\nZ\n"},
      {"pragma", "$pragma x /*\nE\n*/\nZ\n", "Z\n"},
      {"line", "$line 10 \"f\" /*\nE\n*/\n__LINE__\n", "\n10\n"},
      {"define without a name", "$define /*\nE\n*/\nZ\n", "\nZ\n"},
      {"line comment", "$if 1\nT\n$endif // it's\nZ\n", "\nT\n\nZ\n"},
      {"a comment opener in a string is none", "$if 1\nT\n$endif \"/*\"\nZ\n*/\n", "\nT\n\nZ\n*/\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
  // Even where the rest of a line is ignored, a comment that never closes is an error.
  EXPECT_EQ(ErrorOf("$if 1\n$endif /* never closed\nZ\n"), "Not closed /* */ comment");
  TTRELMOPreprocessor p('$');
  // The block comment becomes one blank between the two already around it, which makes three
  // between a and d. The line comment is cut off, but the blank before it stays.
  p.Preprocess("$pragma a /* b\nc */ d // e\n", "");
  // An assertion, because the next line reads the first record and must not run when there is
  // none.
  ASSERT_EQ(p.PragmaInfo.size(), 1u);
  EXPECT_EQ(p.PragmaInfo[0].Text, " a   d ");
}

TEST(ShadersourceTRELMOPreprocessor, Macros) {
  // An argument left empty is written as one blank, "[1| |3]", while one that expands to nothing
  // leaves nothing, "[]". Pasting also has two forms: in an object-like macro x $$ y becomes the
  // single name xy and expands to 1, but in a function-like macro the parts are rescanned
  // separately, so xy is written although a macro of that name exists. Blanks may stand between a
  // name and its parenthesis, a line end may not.
  const Case cases[] = {
      {"function-like needs a parenthesis", "$define F(x) x\nF (1)\nF\nF\n(1)\n", "1\nF\nF\n(1)\n"},
      {"blank before the list makes it object-like", "$define F (x)\nF\n", "(x)\n"},
      {"trailing blanks belong to the body", "$define A 1  \nA|\n", "1  |\n"},
      {"trailing blanks before a line comment", "$define A 1  // c\nA|\n", "1  |\n"},
      {"block comment in the body is one blank", "$define A 1/**/\nA|\n", "1 |\n"},
      {"stringize", "$define S(x) $x\nS(a+b)\n", "\"a+b\"\n"},
      {"stringize escapes", "$define S(x) $x\nS(\"x\\y\")\n", "\"\\\"x\\\\y\\\"\"\n"},
      {"charize", "$define C(x) $@x\nC(abc)\n", "'a'\n"},
      {"paste in a function-like macro", "$define CAT(a,b) a$$b\nCAT(x,y)\n", "xy\n"},
      {"pasted parts are rescanned apart", "$define CAT(a,b) a$$b\n$define xy 1\nCAT(x,y)\n", "xy\n"},
      {"paste in an object-like macro", "$define xy 1\n$define PASTE x $$ y\nPASTE\n", "1\n"},
      {"variadic without arguments drops the comma", "$define E(f,...) g(f, __VA_ARGS__)\nE(a)\n", "g(a)\n"},
      {"variadic arguments", "$define E(f,...) g(f, __VA_ARGS__)\nE(a,b,c)\n", "g(a, b,c)\n"},
      {"no endless expansion", "$define R(x) R(x)\nR(1)\n", "R(1)\n"},
      {"first argument token as written when stringized", "$define S(x) $x\n$define B 2\nS(B B)\n",
       "\"B 2\"\n"},
      {"variadic parameter list", "$define V(a,...) a\nV(1,2)\n", "1\n"},
      {"bad parameter list defines nothing", "$define W(a ...) a\nW(1)\n", "\nW(1)\n"},
      {"empty arguments", "$define T(a,b,c) [a|b|c]\nT(1,,3)\n", "[1| |3]\n"},
      {"an argument that expands to nothing", "$define E\n$define F(x) [x]\nF(E)\n", "[]\n"},
      {"nested parentheses in arguments", "$define F(a,b) a;b\nF((1,2),(3))\n", "(1,2);(3)\n"},
      {"arguments are expanded", "$define B 2\n$define F(x) [x]\nF(B B)\n", "[2 2]\n"},
      {"counter", "__COUNTER__ __COUNTER__\n", "0 1\n"},
      {"line is an ordinary macro once defined", "$define __LINE__ 7\n__LINE__\n", "7\n"},
      {"builtin can be removed", "$undef __FILE__\n__FILE__\n", "\n__FILE__\n"},
      {"__LINE__", "a\n\n__LINE__\n", "a\n\n3\n"},
      {"__INCLUDE_LEVEL__ in the main text", "__INCLUDE_LEVEL__ x\n", "1 x\n"},
      {"_Pragma writes nothing", "a _Pragma(\"x\") b\n", "a  b\n"},
      {"predefined macro", "__TRELMO__ __SIZEOF_LONG__\n", "1 8\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
}

// Hide sets compare macro names exactly: FOO does not hide foo.
TEST(ShadersourceTRELMOPreprocessor, HideSetsAreCaseSensitive) {
  // Expanding FOO hides FOO while its body is read. If case were ignored, foo would be hidden too
  // and the result would be "foo" instead of 2. The third check shows that an exact match does
  // hide, which ends the recursion.
  EXPECT_EQ(Pp("$define foo 2\n$define FOO foo\nFOO\n"), "2\n");
  EXPECT_EQ(Pp("$define Max(a) max(a)\n$define max(a) [a]\nMax(1)\n"), "[1]\n");
  EXPECT_EQ(Pp("$define foo foo\nfoo\n"), "foo\n");
}

// A macro used inside its own argument expands there (as in ISO C, where
// arguments are expanded before they are substituted), and a name that its
// own expansion left alone stays alone when the argument is read again.
TEST(ShadersourceTRELMOPreprocessor, NestedCallsOfTheSameMacro) {
  // The inner call first becomes ((a)*(a)), and that text then replaces both x in the outer body.
  // For F(1 c), c becomes c*2. while the argument is expanded; were that c replaced again on the
  // second reading, the result would hold *2. twice. A stringized argument is the exception, as
  // S(S(1)) keeps the inner call as written.
  EXPECT_EQ(Pp("$define SQ(x) ((x)*(x))\nSQ(SQ(a))\n"), "((((a)*(a)))*(((a)*(a))))\n");
  EXPECT_EQ(Pp("$define F(x) x(x)\nF(F)\n"), "F(F)\n");
  EXPECT_EQ(Pp("$define c c*2.\n$define F(x) [x]\nF(1 c) F(c)\n"), "[1 c*2.] [c*2.]\n");
  EXPECT_EQ(Pp("$define S(x) $x\nS(S(1))\n"), "\"S(1)\"\n");
  EXPECT_EQ(Pp("$define texture(s,p) texture(s,p*k)\ntexture(t,texture(u,v).xy)\n"),
            "texture(t,texture(u,v*k).xy*k)\n");
}

TEST(ShadersourceTRELMOPreprocessor, CounterCarriesOverRuns) {
  // One object for both runs, as the counter belongs to the object and a new run does not reset
  // it. The member holds the next value to hand out, so it is 3 after 0, 1 and 2.
  TTRELMOPreprocessor p('$');
  EXPECT_EQ(p.Preprocess("__COUNTER__ __COUNTER__\n", ""), "0 1\n");
  EXPECT_EQ(p.Preprocess("__COUNTER__\n", ""), "2\n");
  EXPECT_EQ(p.Counter, 3);
}

TEST(ShadersourceTRELMOPreprocessor, PragmaRecords) {
  TTRELMOPreprocessor p('$');
  EXPECT_EQ(p.Preprocess("ab\n$pragma once\nc _Pragma(\"x\\\"y\") d\n", ""), "ab\nc  d\n");
  ASSERT_EQ(p.PragmaInfo.size(), 2u);
  EXPECT_EQ(p.PragmaInfo[0].Text, " once");
  EXPECT_EQ(p.PragmaInfo[0].OutputPosition, 3);
  EXPECT_EQ(p.PragmaInfo[1].Text, "x\"y");
  EXPECT_EQ(p.PragmaInfo[1].OutputPosition, 5);
}

TEST(ShadersourceTRELMOPreprocessor, DefinesAndUndefines) {
  // A definition without "=" gets the value 1, and one with nothing after "=" is empty. An entry
  // for __STDC__ does not replace the built-in value, which stays 1, but a built-in name can be
  // removed through Undefines.
  TTRELMOPreprocessor p('$');
  p.Defines = {"A=1", "B=", "C", "__STDC__=7"};
  p.Undefines = {"__STDC_HOSTED__"};
  EXPECT_EQ(p.Preprocess("A|B|C|__STDC__|__STDC_HOSTED__\n", ""), "1||1|1|__STDC_HOSTED__\n");
}

TEST(ShadersourceTRELMOPreprocessor, Errors) {
  // An empty message means that the text must raise no error. Messages about include and line
  // begin with the directive character in use, while those about a missing if or endif always show
  // '#'. An open $line string has two messages: one when the text ends inside it, another when a
  // line end comes first. For $error, leading blanks are dropped, but inner and trailing ones
  // stay.
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"$endif\n", "missing #if"},
      {"$else\n", "missing #if"},
      {"$if 0\n", "missing #endif"},
      {"$if 0\n$else\n", ""},
      {"$error stop here\n", "stop here"},
      {"$error   a  b // c\n", "a  b "},
      {"$define F(x) x\nF()\n", "F: Wrong amount of parameters"},
      {"$define F(x) x\nF(1,2)\n", "F: Wrong amount of parameters"},
      {"$define F(x) x\nF(1\n", "F: missing )"},
      {"/* abc", "Not closed /* */ comment"},
      {"$if 'ab' == 1\n$endif\n", ""},
      {"$if ''\n$endif\n", "Empty character constant"},
      {"$include\n", "$include: missing filename"},
      {"$include <a.h\n", "$include: missing >"},
      {"$include \"nope-x.h\"\n", "$include: File \"nope-x.h\" not found"},
      {"$include <nope-x.h>\n", "$include: File <nope-x.h> not found"},
      {"$line 5 \"", "$line: string not closed"},
      {"$line 5 \"a\n", "$line: invalid string"},
      {"_Pragma x\n", "_Pragma: missing ("},
      {"_Pragma(x)\n", "_Pragma: string was expected"},
      {"_Pragma(\"x\" y\n", "_Pragma: missing )"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.input), c.message) << c.input;
}

TEST(ShadersourceTRELMOPreprocessor, WarningsAreReportedToTheSinkOnly) {
  TTRELMOPreprocessor p('$');
  std::vector<std::string> warnings;
  // Warnings reach the caller only through this callback: they neither stop the run nor appear in
  // the output.
  p.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
  // Six lines give five line ends: $warning takes its own, while a define that fails leaves its
  // line end behind, unlike one that succeeds.
  EXPECT_EQ(p.Preprocess("$foo\n$define\n$undef 1\n$ifdef\n$warning w  x\n$define V(x) __VA_ARGS__\n", ""),
            "\n\n\n\n\n");
  const std::vector<std::string> expected = {"undefined statement: foo", "$define: missing macro name",
                                             "$undef: missing macro name", "$ifdef: missing identifier",
                                             "w  x", "$define: __VA_ARGS__ not allowed here"};
  // Compares the whole list, so the order of the warnings and the absence of further ones are
  // checked too.
  EXPECT_EQ(warnings, expected);
}

TEST(ShadersourceTRELMOPreprocessor, SourceReading) {
  // Any of CR LF, LF CR, CR or LF is one line end, so two CR in a row are two. A number takes in
  // signs and names: ".xy+N" is one token in which neither xy nor N is replaced, but in "v . xy"
  // the blank sets xy free to become Q. A byte that is not part of valid UTF-8 is read as the
  // character of that value and written as UTF-8, so E9 comes out as C3 A9. Question marks are
  // split over adjacent literals to keep the compiler from seeing trigraphs.
  const Case cases[] = {
      {"a splice removes only the backslash and the line end", "a\\\n   b\n", "a   b\n"},
      {"a splice inside a word joins it", "ret\\\nurn x\n", "return x\n"},
      {"splices in a macro body and arguments", "$define R return\\\n x\n$define F(a) [a]\nR; F(b\\\n c)\n",
       "return x; [b c]\n"},
      {"line ends", "a\r\nb\n\rc\rd\ne\r\rf", "a\nb\nc\nd\ne\n\nf"},
      {"other trigraph-like text stays", "?" "?x ?" "?\n", "?" "?x ?" "?\n"},
      {"universal character name outside literals", "\\u00e9 \"\\u00e9\"\n", "\xC3\xA9 \"\\u00e9\"\n"},
      {"text ending in a backslash keeps it", "a\\", "a\\"},
      {"byte order mark", "\xEF\xBB\xBFx\n", "x\n"},
      {"brace group in a string", "$define b X\n\"a\\{\"}\" b\n", "\"a\\{\"}\" X\n"},
      {"doubled apostrophe", "$define s X\n'it''s' s\n", "'it''s' X\n"},
      {"unterminated string swallows the rest", "\"abc\n$define X 1\nX\n", "\"abc\n$define X 1\nX\n"},
      {"sign inside a number", "$define N 5\n1+N x+N\n", "1+N x+5\n"},
      {"swizzles are numbers", "$define xy Q\n$define N 5\nv.xy+N v . xy\n", "v.xy+N v . Q\n"},
      {"prefixed literals keep their prefix", "$define F(x) x\nF(L\"a\") u8'b' U\"c\"\n", "L\"a\" u8'b' U\"c\"\n"},
      {"line comment", "a // x\nb\n", "a \nb\n"},
      {"ill-formed UTF-8 reads as single bytes", "a\xE9z \xE2\x82\n", "a\xC3\xA9z \xC3\xA2\xC2\x82\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pp(c.input), c.output) << c.name;
  // The trigraph stands for '#', so it starts a directive only when '#' is the directive
  // character.
  EXPECT_EQ(Pp("?" "?=define X 1\nX\n", '#'), "1\n");
}

TEST(ShadersourceTRELMOPreprocessor, ErrorLocation) {
  TTRELMOPreprocessor p('$');
  EXPECT_THROW(p.Preprocess("a\nb\n\n$error x\n", "main.glsl"), EPreprocessorError);
  EXPECT_EQ(p.CurrentSourceName(), "main.glsl");
  EXPECT_EQ(p.CurrentLineNumber(), 4);
  // The directive gives the number of the line after it: the empty line is 40 and $error is on 41.
  // The splice before it uses up a source line, but that no longer matters once the count is set
  // anew.
  EXPECT_THROW(p.Preprocess("a\\\nb\n$line 40 \"other.glsl\"\n\n$error x\n", "main.glsl"), EPreprocessorError);
  EXPECT_EQ(p.CurrentSourceName(), "other.glsl");
  EXPECT_EQ(p.CurrentLineNumber(), 41);
}

TEST(ShadersourceTRELMOPreprocessor, LineDirectiveRenumbersLaterLines) {
  TTRELMOPreprocessor p('$');
  // The new name and number hold from the following line on, and __FILE__ yields the name with its
  // quotes.
  EXPECT_EQ(p.Preprocess("__LINE__\n$line 100 \"x.c\"\n__LINE__ __FILE__\n__LINE__\n", "m.c"),
            "1\n\n100 \"x.c\"\n101\n");
}

// Line numbers are 1 to 2147483647 (ISO C 6.10.4); a larger number is an
// error, and lines after the largest one stay at it.
TEST(ShadersourceTRELMOPreprocessor, LineNumbersAtTheirLimits) {
  // Zero is accepted and counts up to 1 on the next line. Starting at 2147483646, the three lines
  // read 2147483646, 2147483647 and 2147483647 again, as the count stops there instead of
  // overflowing an int.
  const struct {
    std::string input;
    std::string output;  // "" when the error below is raised
    std::string error;
  } cases[] = {
      {"$line 0\n__LINE__\n__LINE__\n", "\n0\n1\n", ""},
      {"$line 1\n__LINE__\n", "\n1\n", ""},
      {"$line 2147483646\n__LINE__\n__LINE__\n__LINE__\n", "\n2147483646\n2147483647\n2147483647\n", ""},
      {"$line 2147483647 \"f\"\na\nb\n__LINE__\n", "\na\nb\n2147483647\n", ""},
      {"$line 0x7FFFFFFF\n__LINE__\n", "\n2147483647\n", ""},
      {"$line 2147483648\n__LINE__\n", "", "$line: number out of range"},
      {"$line 4294967296\n__LINE__\n", "", "$line: number out of range"},
      {"$line 0x80000000u\n", "", "$line: number out of range"},
      {"$line 99999999999\n", "", "$line: number out of range"},
      {"$line 99999999999999999999999999\n", "", "$line: number out of range"},
      {"$line 0-5\n", "", "$line: number out of range"},  // digits are not checked; no line is negative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ErrorOf(c.input), c.error);
    // Pp lets the exception through, so the output can be compared only for texts that raise none.
    if (c.error.empty()) {
      EXPECT_EQ(Pp(c.input), c.output);
    }
  }
  // Where reading stood, for messages, and the output's line map.
  TTRELMOPreprocessor p('$');
  // Three more lines follow at the limit, so a map that kept counting would leave the range
  // checked below. The map counts lines from 0, which makes its largest value one less than the
  // largest line number.
  EXPECT_EQ(p.Preprocess("$line 2147483647\na\n\nb\n", ""), "\na\n\nb\n");
  for (const auto& info : p.OutputInfo) {
    EXPECT_GE(info.Line, 0);
    EXPECT_LE(info.Line, 2147483646);
  }
  EXPECT_THROW(p.Preprocess("$line 2147483647\na\n\n$error x\n", "main.glsl"), EPreprocessorError);
  EXPECT_EQ(p.CurrentLineNumber(), 2147483647);
}

TEST(ShadersourceTRELMOPreprocessor, OutputInfoMapsOutputToSourceLines) {
  TTRELMOPreprocessor p('$');
  // The map describes the latest run of this object, so it has to be read before another call to
  // Preprocess.
  const std::string& out = p.Preprocess("$define A x\nA\n\nb c\n", "f");
  EXPECT_EQ(out, "x\n\nb c\n");
  // Spreads the ranges into one entry per character. A range includes its start and excludes its
  // end, and its line counts from 0, hence the + 1.
  std::map<int, int> lineOfOutput;  // output offset -> 1-based source line
  for (const auto& info : p.OutputInfo) {
    EXPECT_LE(info.StartPosition, info.EndPosition);
    for (int i = info.StartPosition; i < info.EndPosition; ++i) lineOfOutput[i] = info.Line + 1;
  }
  // Has to come before the lookups: operator[] would quietly add an entry for an offset that no
  // range covers. Equal sizes show that as many offsets are mapped as the output has characters.
  ASSERT_EQ(lineOfOutput.size(), out.size());
  EXPECT_EQ(lineOfOutput[0], 2);  // x
  EXPECT_EQ(lineOfOutput[3], 4);  // b
}

// Hostile input ends with the preprocessor's error, not with a stack
// overflow, an endless loop or unbounded memory.
TEST(ShadersourceTRELMOPreprocessor, BoundsOnHostileInput) {
  TTRELMOPreprocessor p('$');
  // About a million characters, which keeps the growing cases below quick to reach their limit.
  p.Limits.MaxInputLength = 1 << 20;

  // Each macro names the one before it twice, so a40 stands for 2 to the power of 40 copies of a0,
  // roughly a million million, from a source of under a thousand characters.
  std::string doubling;
  for (int i = 1; i <= 40; ++i) doubling += "$define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" + std::to_string(i - 1) + "\n";
  doubling += "a40\n";
  EXPECT_THROW(p.Preprocess(doubling, ""), EPreprocessorError);
  // The same growth inside a macro argument, which is expanded before it is substituted. The
  // substr call cuts off the four characters of the final "a40" line so that the name appears only
  // within the call.
  EXPECT_THROW(p.Preprocess("$define F(x) x\n$define B a40\n" + doubling.substr(0, doubling.size() - 4) + "F(1 a40)\n", ""),
               EPreprocessorError);

  // A body that repeats its argument: the size is checked before the
  // replacement is built.
  EXPECT_THROW(p.Preprocess("$define T(x) x x x x x x x x x x x x x x x x\nT(T(T(T(T(T(T(T(1))))))))\n", ""),
               EPreprocessorError);

  // Every argument is itself a call, so expansion has to nest 100000 deep. The source is only some
  // 300000 characters long, well under the limit set above.
  std::string deepCall = "$define F(x) x\n";
  for (int i = 0; i < 100000; ++i) deepCall += "F(";
  for (int i = 0; i < 100000; ++i) deepCall += ")";
  // Catches the error by hand to check its text: the nesting limit has to be what stops the run,
  // not one of the size limits.
  try {
    p.Preprocess(deepCall, "");
    ADD_FAILURE() << "no error";
  } catch (const EPreprocessorError& e) {
    EXPECT_STREQ(e.what(), "F: expansion nested too deeply");
  }

  // Each macro expands to just the next one, so the text never grows and only the depth of the
  // chain can stop it.
  std::string chain;
  for (int i = 0; i < 5000; ++i) chain += "$define m" + std::to_string(i) + " m" + std::to_string(i + 1) + "\n";
  chain += "m0\n";
  EXPECT_THROW(p.Preprocess(chain, ""), EPreprocessorError);

  // Three ways to nest an expression: parentheses, unary signs and conditionals. The last has no
  // ":" at all, but the depth error comes before that can matter.
  for (const std::string& expr : {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "1?";
                                    return s + "1";
                                  }()}) {
    try {
      p.Preprocess("$if " + expr + "\n$endif\n", "");
      ADD_FAILURE() << "no error";
    } catch (const EPreprocessorError& e) {
      EXPECT_STREQ(e.what(), "TERM: expression nested too deeply");
    }
  }

  // Plain text without macros also counts towards the output limit: 2000 characters against 1000.
  p.Limits.MaxOutputLength = 1000;
  EXPECT_THROW(p.Preprocess(std::string(2000, 'x'), ""), EPreprocessorError);
  // The object stays usable after an error.
  EXPECT_EQ(p.Preprocess("$define A 1\nA\n", ""), "1\n");
}

// Inputs that a careless implementation handles in quadratic time.
TEST(ShadersourceTRELMOPreprocessor, LongRunsStayLinear) {
  // Long enough that rescanning the blanks for every character would make the test noticeably
  // slow; no time is measured.
  const std::string blanks(200000, ' ');
  // Blanks before the parenthesis and at the end of the argument are dropped, while those inside
  // the argument are kept.
  EXPECT_EQ(Pp("$define F(x) [x]\nF" + blanks + "(a" + blanks + "b" + blanks + ")\n"), "[a" + blanks + "b]\n");
  // The blanks are read in search of a parenthesis; as none follows, they have to be written out
  // in full.
  EXPECT_EQ(Pp("$define F(x) [x]\nF" + blanks + "\n"), "F" + blanks + "\n");
  // Every __VA_ARGS__ is empty here and leaves the two blanks before it, so 20000 of them give
  // 40000 blanks after the x.
  std::string variadic = "$define V(...) x";
  for (int i = 0; i < 20000; ++i) variadic += "  __VA_ARGS__";
  EXPECT_EQ(Pp(variadic + "\nV()\n"), "x" + std::string(40000, ' ') + "\n");
}

// Chains of macros within the limit still expand in full.
TEST(ShadersourceTRELMOPreprocessor, LongChainWithinLimits) {
  // The counterpart of the chain of 5000 that must fail: 400 steps have to reach m400, so a lower
  // depth limit would break this.
  std::string chain;
  for (int i = 0; i < 400; ++i) chain += "$define m" + std::to_string(i) + " m" + std::to_string(i + 1) + "\n";
  chain += "m0\n";
  EXPECT_EQ(Pp(chain), "m400\n");
}

// Gives each test a folder of its own, since GoogleTest builds a new fixture object for every
// test.
class ShadersourceTRELMOPreprocessorIncludes : public ::testing::Test {
 protected:
  // Names are relative to the test's folder, and missing subfolders are created. Writing the same
  // name again replaces the file, which one test relies on between two runs.
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    gd::test::WriteText(dir_ / name, text);
  }
  // The name of the main source. No test writes this file; its text is passed directly, and the
  // path only tells where quoted includes are looked up.
  std::string Main() const { return (dir_ / "main.c").string(); }
  gd::test::TempDir dir_;
};

TEST_F(ShadersourceTRELMOPreprocessorIncludes, OnceAndAgain) {
  Write("x.h", "X\n");
  TTRELMOPreprocessor p('$');
  // The first directive writes the file's X line and then its own line end. The second writes only
  // a line end, because the file was already read. A plain $include ignores that and reads it
  // again, while $import behaves like $include_once.
  EXPECT_EQ(p.Preprocess("$include_once \"x.h\"\n$include_once \"x.h\"\n$include \"x.h\"\n$import \"x.h\"\n", Main()),
            "X\n\n\nX\n\n\n");
}

TEST_F(ShadersourceTRELMOPreprocessorIncludes, RelativeToIncluderThenMainThenFolders) {
  // The first $include is not first on its line, so it remains text. The other two are found in
  // different places: c.h beside the main source, although its includer is in sub, and d.h in the
  // include folder.
  Write("sub/a.h", "a $include \"b.h\"\n$include \"c.h\"\n$include <d.h>\n");
  Write("sub/b.h", "b-sub");
  Write("c.h", "c-main");
  Write("inc/d.h", "d-inc");
  TTRELMOPreprocessor p('$');
  // The folder carries its own final slash, as do the others in these tests.
  p.IncludeDirectories = {(dir_ / "inc").string() + "/"};
  EXPECT_EQ(p.Preprocess("$include \"sub/a.h\"\n", Main()), "a $include \"b.h\"\nc-main\nd-inc\n\n");
  // Whatever follows the file name on the line is written after the included text, blank included.
  EXPECT_EQ(p.Preprocess("$include \"sub/a.h\" tail\n", Main()), "a $include \"b.h\"\nc-main\nd-inc\n tail\n");
  // With the directive first on its line, b.h is found beside its includer in sub, the first place
  // searched. The two line ends belong to the two include directives.
  Write("sub/a.h", "$include \"b.h\"\n");
  EXPECT_EQ(p.Preprocess("$include \"sub/a.h\"\n", Main()), "b-sub\n\n");
}

TEST_F(ShadersourceTRELMOPreprocessorIncludes, MacroNamesTheFileAndStaysUsableInside) {
  Write("x.h", "H __INCLUDE_LEVEL__ __FILE__\n");
  // H is expanded to find the file, yet must not stay hidden while that file is read, so it
  // expands again inside. The main text is level 1, which makes this file level 2, and __FILE__
  // shows the name as the directive gave it, without the folder.
  EXPECT_EQ(TTRELMOPreprocessor('$').Preprocess("$define H \"x.h\"\n$include H\n", Main()), "\"x.h\" 2 \"x.h\"\n\n");
}

TEST_F(ShadersourceTRELMOPreprocessorIncludes, ErrorsNameTheIncludedFile) {
  Write("x.h", "ok\n\n$error in x\n");
  TTRELMOPreprocessor p('$');
  EXPECT_THROW(p.Preprocess("a\n$include \"x.h\"\n", Main()), EPreprocessorError);
  EXPECT_EQ(p.CurrentSourceName(), "x.h");
  EXPECT_EQ(p.CurrentLineNumber(), 3);
}

TEST_F(ShadersourceTRELMOPreprocessorIncludes, SelfInclusionIsBounded) {
  Write("self.h", "s\n$include \"self.h\"\n");
  TTRELMOPreprocessor p('$');
  // The message shows that the nesting limit ended the run, and it names the file concerned.
  try {
    p.Preprocess("$include \"self.h\"\n", Main());
    ADD_FAILURE() << "no error";
  } catch (const EPreprocessorError& e) {
    EXPECT_STREQ(e.what(), "$include: File \"self.h\" nested too deeply");
  }
  // A file has to be marked as read before its text is processed, otherwise this one would include
  // itself again. The inner directive then writes only its line end, and the outer one adds
  // another.
  Write("once.h", "o\n$include_once \"once.h\"\n");
  EXPECT_EQ(p.Preprocess("$include_once \"once.h\"\n", Main()), "o\n\n\n");
}

TEST(ShadersourceTRELMOPreprocessor, FileSystemHook) {
  TTRELMOPreprocessor p('#');
  std::map<std::string, std::string> files = {{"lib/v.h", "#define V 3\n"}};
  // Both callbacks hold the map by reference, so a file added later is visible to the next run.
  p.FileSystem.FileExists = [&](const std::string& path) { return files.count(path) != 0; };
  p.FileSystem.ReadFile = [&](const std::string& path) -> std::optional<std::string> {
    if (path == "lib/v.h") return files[path];
    return std::nullopt;
  };
  p.IncludeDirectories = {"lib/"};
  // The folder entry and the name are put together as "lib/v.h". The define in the file writes
  // nothing, so only the directive's line end comes before the 3.
  EXPECT_EQ(p.Preprocess("#include <v.h>\nV\n", ""), "\n3\n");
  // This file exists for the first callback, but the second returns no content for it. That has to
  // be reported as a read error, not as a file that was not found.
  files["bad.h"] = "";
  try {
    p.Preprocess("#include \"bad.h\"\n", "");
    ADD_FAILURE() << "no error";
  } catch (const EPreprocessorError& e) {
    EXPECT_STREQ(e.what(), "#include: File \"bad.h\" I/O error");
  }
}

}  // namespace
