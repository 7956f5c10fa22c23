#include "shadersource/GLSLMinifier.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using gd::CompactShaderText;
using gd::EGLSLMinifier;
using gd::TGLSLMinifier;

struct CompactCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(ShaderSourceGLSLMinifier, CompactionKeepsOnlyNeededBlanks) {
  const CompactCase cases[] = {
      {"only comments and blanks", "  /* one */ // two\r\n\t\n  ", ""},
      {"words on separate lines", "float\nx;", "float x;"},
      {"blanks around punctuation", "x = ( a + b ) * c ;", "x=(a+b)*c;"},
      {"plus at end of line, plus at start of next", "a +\n+b", "a+ +b"},
      {"minus blank minus", "a - -b", "a- -b"},
      {"minus minus stays fused", "a--;b", "a--;b"},
      {"slash blank slash after comment", "a / /*c*/ /b", "a/ /b"},
      {"block comment between words", "int/**/x;", "int x;"},
      {"byte order mark", "\xEF\xBB\xBFint a;", "int a;"},
      {"zero byte ends the text", std::string("int a;\0int b;", 13), "int a;"},
      {"quoted stretch kept", "x = \"a  /* b */ \\\" c\";", "x=\"a  /* b */ \\\" c\";"},
      {"CR line breaks", "a\rb\r\nc", "a b c"},
      {"three preprocessor lines",
       "  #define A  1 // one\n\n /* c */\n\t#define B 2\n// x\n   #if A\nint y = A;\n#endif",
       "#define A  1 // one\n#define B 2\n#if A\nint y=A;\n#endif"},
      {"line comment after the last preprocessor line", "#define A 1\n// note\nint a;", "#define A 1\nint a;"},
      {"preprocessor line at the very end", "int a;\n#endif", "int a;\n#endif"},
      // A backslash before a line break joins the lines (GLSL 4.30 section
      // 3.2), so a continued macro body stays in its directive.
      {"continued macro", "#define F(x) \\\n  ((x) * 2)\nint y = F(3);", "#define F(x)   ((x) * 2)\nint y=F(3);"},
      {"continued macro with CR LF", "#define F(x) \\\r\n  x\r\nint y;", "#define F(x)   x\nint y;"},
      // A block comment that opens on a directive line belongs to it.
      {"comment spanning lines in a directive", "#define A 1 /* x\n y */ + 2\nint a = A;",
       "#define A 1 /* x\n y */ + 2\nint a=A;"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompactShaderText(c.input), c.expected) << c.name;
}

TEST(ShaderSourceGLSLMinifier, CompactionErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"int a; /* open", "Unterminated comment"},
      {"x = \"open;", "Unterminated string literal"},
      {"x = \"a\\", "Unterminated string literal"},
      {"#define A /* open\nint b;", "Unterminated comment"},
  };
  for (const auto& [input, message] : cases) {
    try {
      CompactShaderText(input);
      ADD_FAILURE() << input;
    } catch (const EGLSLMinifier& e) {
      EXPECT_STREQ(e.what(), message) << input;
    }
  }
}

TEST(ShaderSourceGLSLMinifier, CompactionReportsEveryIdentifierWritten) {
  std::vector<std::string> seen;
  CompactShaderText("#version 430\nfloat a_1$x = 1e5 + b;\n// c d\nfoo",
                    [&](std::string_view id) { seen.emplace_back(id); });
  const std::vector<std::string> expected = {"version", "float", "a_1$x", "e5", "b", "foo"};
  EXPECT_EQ(seen, expected);
}

// Names in naming order for identifiers each met once.
std::vector<std::string> NamesOf(const TGLSLMinifier& m) {
  std::vector<std::string> names;
  for (const auto& id : m.GLSLIdentifiers()) names.push_back(id.NewName);
  return names;
}

TEST(ShaderSourceGLSLMinifier, ShortNamesSkipSwizzlesAndReservedWords) {
  TGLSLMinifier m;
  std::string text;
  for (int i = 0; i < 45; ++i) text += "v" + std::to_string(100 + i) + ";";
  m.CollectShaderIdentifiers(text);
  m.AssignShortIdentifierNames();
  const auto names = NamesOf(m);
  ASSERT_EQ(names.size(), 45u);
  const std::vector<std::string> first = {"c", "d", "e", "f", "h", "i", "j", "k", "l", "m", "n", "o", "u", "v"};
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(names[i], first[i]) << i;
  for (int i = 0; i < 26; ++i) EXPECT_EQ(names[14 + i], std::string(1, static_cast<char>('A' + i)));
  // Then two letters, the first the least significant; "ab" and "bb" are swizzles.
  EXPECT_EQ(names[40], "cb");
  EXPECT_EQ(names[41], "db");
  for (const auto& n : names) EXPECT_FALSE(m.ReservedWords().IsReserved(n)) << n;
}

TEST(ShaderSourceGLSLMinifier, FrequentAndLongerIdentifiersGetShorterNames) {
  TGLSLMinifier m;
  m.CollectShaderIdentifiers("alpha0; longer_name; tie_b; tie_a; alpha0; longer_name; alpha0;");
  m.AssignShortIdentifierNames();
  std::vector<std::string> order;
  for (const auto& id : m.GLSLIdentifiers()) order.push_back(id.Name + "=" + id.NewName);
  // Counts 3, 2, 1, 1; the tie in count and length keeps the order of meeting.
  const std::vector<std::string> expected = {"alpha0=c", "longer_name=d", "tie_b=e", "tie_a=f"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(m.GLSLIdentifiers()[0].Count, 3);
}

TEST(ShaderSourceGLSLMinifier, RenamingIsConsistentOverTheRun) {
  TGLSLMinifier m("keepMe\n");
  const std::string vs = "#version 430\nout vec3 shared_value; uniform float keepMe;\nvoid main(){ shared_value = vec3(keepMe); }";
  const std::string fs = "#version 430\nin vec3 shared_value;\nout vec4 color; void main(){ color = vec4(shared_value, 1.0); }";
  m.CollectShaderIdentifiers(vs);
  m.CollectShaderIdentifiers(fs);
  m.AssignShortIdentifierNames();
  EXPECT_EQ(m.MinifyShaderSource(vs), "#version 430\nout vec3 c;uniform float keepMe;void main(){c=vec3(keepMe);}");
  EXPECT_EQ(m.MinifyShaderSource(fs), "#version 430\nin vec3 c;out vec4 color;void main(){color=vec4(c,1.0);}");
  EXPECT_EQ(m.RenameOf("shared_value"), "c");
  // A word collecting never met keeps its name.
  EXPECT_EQ(m.MinifyShaderSource("unknownWord+shared_value"), "unknownWord+c");
}

TEST(ShaderSourceGLSLMinifier, NumbersAreCopiedWhole) {
  TGLSLMinifier m;
  const std::string text = "val = 0x1Fu + 1.5e-3 + 2.0f + .5E+2 + 3u + 1.0lf + 2.5LF + 0XABC + 017;other = val";
  m.CollectShaderIdentifiers(text);
  m.AssignShortIdentifierNames();
  // Collecting counts the letters inside numbers too; they take names but are never replaced.
  const std::string expected =
      "c=0x1Fu+1.5e-3+2.0f+.5E+2+3u+1.0lf+2.5LF+0XABC+017;" + std::string(m.RenameOf("other")) + "=c";
  EXPECT_EQ(m.MinifyShaderSource(text), expected);
  for (const char* last : {"0x1Fu", "1.5e-3", "2.0f", "4.0lf"}) {
    const std::string t = std::string("val = ") + last;
    EXPECT_EQ(m.MinifyShaderSource(t), std::string("c=") + last) << last;
  }
}

TEST(ShaderSourceGLSLMinifier, IdentifierLengthLimit) {
  TGLSLMinifier m;
  EXPECT_NO_THROW(m.CollectShaderIdentifiers(std::string(255, 'q') + ";"));
  try {
    m.CollectShaderIdentifiers("x; " + std::string(256, 'q') + ";");
    FAIL();
  } catch (const EGLSLMinifier& e) {
    EXPECT_STREQ(e.what(), "Too long identifier");
  }
  // What was counted before the error stays.
  ASSERT_EQ(m.GLSLIdentifiers().size(), 1u);
  EXPECT_EQ(m.GLSLIdentifiers()[0].Name, std::string(255, 'q'));
}

TEST(ShaderSourceGLSLMinifier, TextsThatCannotBeCompactedComeBackUnchanged) {
  TGLSLMinifier m;
  for (const std::string text : {"int a; /* never closed", "x = \"open"}) {
    EXPECT_THROW(m.CollectShaderIdentifiers(text), EGLSLMinifier);
    EXPECT_EQ(m.MinifyShaderSource(text), text);
  }
}

TEST(ShaderSourceGLSLMinifier, ExtensionNamesAndPrefixedWordsKeepTheirNames) {
  TGLSLMinifier m;
  const std::string text =
      "#version 430\n#extension GL_ARB_shader_ballot : require\n#extension my_ext1 : enable\n"
      "#ifdef GL_ARB_shader_ballot\nuint sz1 = gl_SubGroupSizeARB;\n#endif\nint my_ext1 = gl_Custom;";
  m.CollectShaderIdentifiers(text);
  m.AssignShortIdentifierNames();
  EXPECT_EQ(m.MinifyShaderSource(text),
            "#version 430\n#extension GL_ARB_shader_ballot : require\n#extension my_ext1 : enable\n"
            "#ifdef GL_ARB_shader_ballot\nuint c=gl_SubGroupSizeARB;\n#endif\nint my_ext1=gl_Custom;");
}

// One run over `texts`; the minified texts in order.
std::vector<std::string> MinifyAll(const std::vector<std::string>& texts) {
  TGLSLMinifier m;
  for (const auto& t : texts) m.CollectShaderIdentifiers(t);
  m.AssignShortIdentifierNames();
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(m.MinifyShaderSource(t));
  return out;
}

// GLSL has no character literals: an apostrophe in a skipped group or a
// comment hides nothing, and a double-quoted stretch ends at its line end.
TEST(ShaderSourceGLSLMinifier, QuotesNeverHideCode) {
  const std::string text =
      "#if 0\nisn't used\n#endif\nuniform float level;\nout vec4 o;\n"
      "void main() {\n  float a = level; // it's the level\n  a *= 2.0;\n  o = vec4(a);\n}\n";
  const std::string minified = MinifyAll({text})[0];
  EXPECT_NE(minified.find("*=2.0;"), std::string::npos) << minified;
  EXPECT_EQ(minified.find("'s"), std::string::npos) << minified;
  // A single apostrophe, and an unpaired double quote, are no error.
  for (const std::string odd : {"#if 0\nit's\n#endif\nfloat x = 1.0;\n", "#if 0\nsay \"hi\n#endif\nfloat x = 1.0;\n"}) {
    TGLSLMinifier m;
    EXPECT_NO_THROW(m.CollectShaderIdentifiers(odd)) << odd;
    m.AssignShortIdentifierNames();
    EXPECT_NE(m.MinifyShaderSource(odd).find("#endif\nfloat x=1.0;"), std::string::npos) << m.MinifyShaderSource(odd);
  }
  // A string of an extension keeps its text, blanks and all.
  EXPECT_EQ(MinifyAll({"void main() { debugPrintfEXT(\"level  %f // x\", level); }"})[0],
            "void main(){debugPrintfEXT(\"level  %f // x\",c);}");
}

// Names that "##" builds, and its written operands, keep their spelling;
// the reference compiler accepts the minified shader as it does the original.
TEST(ShaderSourceGLSLMinifier, PastedNamesAreKept) {
  const std::vector<std::string> texts = {
      "#version 430\n#define CALL(n) layer##n(level)\n"
      "float layer1(float v) { return v; }\nfloat layer2(float v) { return v * 2.0; }\n"
      "float f(float level) { return CALL(1) + CALL(2); }\n"
      // Through a macro that passes its parameters on to a paste of two parameters.
      "#define CAT(a, b) a##b\n#define XCAT(a, b) CAT(a, b)\n"
      "float headTail; float other;\nfloat g() { return XCAT(head, Tail) + other; }\n"
      // A macro that expands to the pasting macro's name, which takes the
      // group after it; the name passed as an argument and invoked or
      // returned; an argument that expands to both operands.
      "#define PICK(x) CAT\n#define APPLY(f, x, y) f(x, y)\n#define ID(f) f\n"
      "#define CAT1(x) CAT(x)\n#define PAIR west, East\n"
      "float leftRight = 1.0; float upDown = 2.0; float fromTo = 3.0; float westEast = 4.0;\n"
      "float h() { return PICK(0)(left, Right) + APPLY(CAT, up, Down) + ID(CAT)(from, To) + CAT1(PAIR); }\n"
      "out vec4 color;\nvoid main() { color = vec4(f(1.0) + g() + h()); }\n",
  };
  const std::string minified = MinifyAll(texts)[0];
  EXPECT_NE(minified.find(" layer##"), std::string::npos) << minified;
  EXPECT_NE(minified.find("float layer1("), std::string::npos) << minified;
  EXPECT_NE(minified.find("float layer2("), std::string::npos) << minified;
  EXPECT_NE(minified.find("float headTail;"), std::string::npos) << minified;
  EXPECT_NE(minified.find("(head,Tail)"), std::string::npos) << minified;
  for (const char* kept : {"leftRight", "(left,Right)", "upDown", ",up,Down)", "fromTo", "(from,To)",
                           "westEast", "west, East"})
    EXPECT_NE(minified.find(kept), std::string::npos) << kept << "\n" << minified;
  // The walk followed every paste: the other names are still renamed.
  EXPECT_EQ(minified.find("other"), std::string::npos) << minified;
  // A paste the walk cannot follow (deferred behind an empty macro) keeps
  // every name as written.
  const std::string deferred =
      "#version 430\n#define CAT(a, b) a##b\n#define EMPTY()\n#define DEFER(f) f EMPTY()\n#define EXPAND(x) x\n"
      "float headTail = 1.0; float other;\nout vec4 color;\n"
      "void main() { color = vec4(EXPAND(DEFER(CAT)(head, Tail)) + other); }\n";
  const std::string minifiedDeferred = MinifyAll({deferred})[0];
  EXPECT_NE(minifiedDeferred.find("vec4(EXPAND(DEFER(CAT)(head,Tail))+other)"), std::string::npos)
      << minifiedDeferred;
  if (!gd::test::HaveProgram("glslangValidator")) GTEST_SKIP() << "glslangValidator missing";
  for (const std::string& text : {texts[0], minified, deferred, minifiedDeferred}) {
    gd::test::TempDir dir;
    gd::test::WriteText(dir / "paste.frag", text);
    const auto r = gd::test::RunProgram({"glslangValidator", (dir / "paste.frag").string()});
    EXPECT_EQ(r.exitCode, 0) << text << "\n" << r.out << r.err;
  }
}

// Following pastes rescans each invocation to its end once per round, so
// deep nests and long chains of macros passing an argument on would take
// quadratic time: past a bound the run keeps every name as written instead.
TEST(ShaderSourceGLSLMinifier, PasteWalksAreBounded) {
  std::string nest = "#define CAT(a, b) a##b\n#define F(x) (x + 1.0)\nfloat value;\nfloat g() { return ";
  for (int i = 0; i < 20000; ++i) nest += "F(";
  nest += "value";
  nest += std::string(20000, ')') + " + CAT(val, ue); }\n";
  std::string chain = "float headTail;\n";
  for (int i = 3000; i > 0; --i) chain += "#define M" + std::to_string(i) + "(a) M" + std::to_string(i - 1) + "(a)\n";
  chain += "#define M0(a) a##Tail\nfloat g() { return M3000(head); }\n";
  // Every name as written, the macros' too.
  const std::pair<std::string, const char*> cases[] = {{nest, "#define CAT(a, b) a##b\n#define F(x)"},
                                                       {chain, "float g(){return M3000(head);}"}};
  for (const auto& [text, kept] : cases) {
    const std::string minified = MinifyAll({text})[0];
    EXPECT_NE(minified.find(kept), std::string::npos) << minified.substr(0, 200);
  }
}

// The operands of #line, #if and #elif are macro-expanded: a macro named
// there takes the name its definition takes, and a paste there keeps the
// names it builds. Each text builds as written and minified: #line with the
// reference compiler, a paste in #elif (which that compiler does not
// expand) with the C preprocessor, where the #error marks a lost name.
TEST(ShaderSourceGLSLMinifier, MacroExpandedDirectiveOperandsFollowRenaming) {
  struct Case {
    std::string text;
    bool cpp;  // checked with the C preprocessor
  };
  const Case cases[] = {
      {"#version 430\n#define SOURCE_NUMBER 2\n#line 10 SOURCE_NUMBER\n"
       "out vec4 color;\nvoid main() { color = vec4(float(__FILE__)); }\n",
       false},
      {"#version 430\n#define FIRST 7\n#define SOURCE 3\n#line FIRST SOURCE // a comment\n"
       "out vec4 color;\nvoid main() { color = vec4(float(__LINE__ + __FILE__)); }\n",
       false},
      {"#define CAT(a, b) a##b\n#define FOG_ON 1\n#if 0\n#elif CAT(FOG, _ON)\n"
       "float SOURCE;\n#else\n#error pasted name lost\n#endif\n",
       true},
  };
  for (const Case& c : cases) {
    const std::string minified = MinifyAll({c.text})[0];
    EXPECT_EQ(minified.find("SOURCE"), std::string::npos) << minified;  // still renamed
    const char* oracle = c.cpp ? "cpp" : "glslangValidator";
    if (!gd::test::HaveProgram(oracle)) continue;
    for (const std::string& stage : {c.text, minified}) {
      gd::test::TempDir dir;
      gd::test::WriteText(dir / "line.frag", stage);
      const auto r = c.cpp ? gd::test::RunProgram({"cpp", "-P", "-undef", "line.frag"}, dir.Path())
                           : gd::test::RunProgram({oracle, (dir / "line.frag").string()});
      EXPECT_EQ(r.exitCode, 0) << stage << "\n" << r.out << r.err;
    }
  }
  // A file name string on a #line line keeps its words, which are not counted
  // (tint, written once, comes after FILE_ID).
  EXPECT_EQ(MinifyAll({"#define FILE_ID 4\n#line 3 \"tint file.glsl\"\nfloat tint = 1.0;\n"})[0],
            "#define c 4\n#line 3 \"tint file.glsl\"\nfloat d=1.0;");
}

// A text that uses __LINE__ keeps every token on its line, so the macro
// gives the number it gave: in a condition, in code, in a macro body (which
// takes the line of its use), after #line, and where a splice joined two
// lines (the compiler counts spliced line ends too; a word split by one
// takes the later line). The text checks its own numbers: an array of
// negative size does not compile, nor does the #error branch.
TEST(ShaderSourceGLSLMinifier, LineNumbersStayWhereTheTextUsesThem) {
  const std::string text =
      "#version 430\n"
      "// a comment line\n"
      "\n"
      "/* a block comment\n"
      "   over two lines */\n"
      "#define HERE __LINE__\n"
      "#define NEXT(x) \\\n"
      "    ((x) + 1.0)\n"
      "uniform float level;\n"
      "out vec4 color;\n"
      "#if __LINE__ != 11\n"
      "#error the line of the condition is lost\n"
      "#endif\n"
      "const int probe = __LINE__;\n"
      "int checkProbe[probe == 14 ? 1 : -1];\n"
      "int checkHere[HERE == 16 ? 1 : -1];\n"
      "void main() {\n"
      "  float a = NEXT(level) /* spans\n"
      "  a line */ + 2.0;\n"
      "  color = vec4(a, float(__LINE__), 0.0, 1.0);\n"
      "  int checkSplit[__LI\\\n"
      "NE__ == 22 ? 1 : -1];\n"
      "  int checkAfter[__LINE__\\\n"
      "== 24 ? 1 : -1];\n"
      "}\n"
      "#line 100\n"
      "int checkLine[__LINE__ == 100 ? 1 : -1];\n";
  const std::string minified = MinifyAll({text})[0];
  EXPECT_EQ(minified,
            "#version 430\n\n\n\n\n"
            "#define e __LINE__\n"
            "#define f(x)     \\\n((x) + 1.0)\n"
            "uniform float c;\n"
            "out vec4 color;\n"
            "#if __LINE__ != 11\n"
            "#error the line of the condition is lost\n"
            "#endif\n"
            "const int d=__LINE__;\n"
            "int h[d==14?1:-1];\n"
            "int k[e==16?1:-1];\n"
            "void main(){\n"
            "float a=f(c)\n"
            "+2.0;\n"
            "color=vec4(a,float(__LINE__),0.0,1.0);\n"
            "int i[__LINE__\\\n"
            "==22?1:-1];\n"
            "int j[__LINE__\\\n"
            "==24?1:-1];\n"
            "}\n"
            "#line 100\n"
            "int l[__LINE__==100?1:-1];");
  // A splice between the directive character and the name still leaves a
  // directive whose names are renamed.
  EXPECT_EQ(MinifyAll({"#\\\ndefine SCALE __LINE__\nfloat level = SCALE;\n"})[0],
            "#\\\ndefine c __LINE__\nfloat d=c;");
  // Without __LINE__ the lines are joined as before.
  EXPECT_EQ(MinifyAll({"float level = 1.0;\n\nfloat tint = level;\n"})[0], "float c=1.0;float d=c;");
  if (!gd::test::HaveProgram("glslangValidator")) GTEST_SKIP() << "glslangValidator missing";
  for (const std::string& stage : {text, minified}) {
    gd::test::TempDir dir;
    gd::test::WriteText(dir / "line.frag", stage);
    const auto r = gd::test::RunProgram({"glslangValidator", (dir / "line.frag").string()});
    EXPECT_EQ(r.exitCode, 0) << stage << "\n" << r.out << r.err;
  }
}

// Built-in words, number suffixes and the text of directives that do not
// define macros stay as written.
TEST(ShaderSourceGLSLMinifier, BuiltinsSuffixesAndDirectivesStay) {
  const auto minified = MinifyAll({
      "#pragma optionNV(unroll all)\n#line 3 \"common.glsl\"\n#define SCALE 2.0hf\n"
      "int64_t big = 5000000000l; uint64_t u = 7ul; float16_t h = 1.5hf * SCALE;\n"
      "bool b = anyInvocation(true) && allInvocationsEqual(false);\n"
      "uvec2 t = clock2x32ARB(); float r = readFirstInvocationARB(1.0);\n"
      "layout(pixel_interlock_ordered) in; layout(bindless_sampler) uniform;\n"
      "uint k = atomicCounterAdd(counter, 1u) + atomicCounterXor(counter, 2u);\n",
  });
  EXPECT_EQ(minified[0],
            "#pragma optionNV(unroll all)\n#line 3 \"common.glsl\"\n#define e 2.0hf\n"
            "int64_t h=5000000000l;uint64_t c=7ul;float16_t j=1.5hf*e;"
            "bool b=anyInvocation(true)&&allInvocationsEqual(false);"
            "uvec2 t=clock2x32ARB();float r=readFirstInvocationARB(1.0);"
            "layout(pixel_interlock_ordered)in;layout(bindless_sampler)uniform;"
            "uint k=atomicCounterAdd(d,1u)+atomicCounterXor(d,2u);");
}

// Arbitrary bytes: compaction returns or raises its own error, minifying
// never raises, and nothing reads past the text.
TEST(ShaderSourceGLSLMinifier, ArbitraryBytes) {
  static constexpr char kAlphabet[] = "ab_1.e+-*/#\"'`\\\n\r\t {}();x0\0\xEF\xBB\xBF\x80\xFF$";
  std::uint32_t seed = 1;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  TGLSLMinifier m;
  for (int i = 0; i < 3000; ++i) {
    std::string text(next(60), ' ');
    for (auto& c : text) c = kAlphabet[next(sizeof kAlphabet - 1)];
    try {
      m.CollectShaderIdentifiers(text);
    } catch (const EGLSLMinifier&) {
      // Unterminated comments and quoted stretches are expected here.
    }
    if (i == 1500) m.AssignShortIdentifierNames();
    EXPECT_NO_THROW(m.MinifyShaderSource(text));
  }
}

TEST(ShaderSourceGLSLMinifier, EscapeWideStringLiteral) {
  EXPECT_EQ(gd::EscapeWideStringLiteral(u"Az09._-$: "), "Az09._-$: ");
  EXPECT_EQ(gd::EscapeWideStringLiteral(u"\t"), "\\x09");
  EXPECT_EQ(gd::EscapeWideStringLiteral(u"\u00E9"), "\\u00E9");
  EXPECT_EQ(gd::EscapeWideStringLiteral(u"\\"), "\\\\");
  EXPECT_EQ(gd::EscapeWideStringLiteral(u"a\"\u20AC\n"), "a\\x22\\u20AC\\x0A");
}

}  // namespace
