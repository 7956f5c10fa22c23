// With '#' as directive character the preprocessor reads C sources; a corpus
// of macro, conditional and include cases must give the token stream that
// `gcc -E -P -undef` gives. The cases where this preprocessor differs from
// GCC on purpose are listed in a table of their own, each with our output,
// and each is checked to really differ from GCC.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "shadersource/TRELMOPreprocessor.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::test::TempDir;

// Splits C text into tokens (ISO C 6.4), whitespace dropped.
std::vector<std::string> CTokens(const std::string& s) {
  // The first match wins, so a longer spelling has to stand before its own prefix: "<<=" before
  // "<<" and "<=". With "<<" first, "a<<=1" would split into "<<" and "=". Single characters are
  // not listed, as the caller's default length of one covers them.
  static const char* const kPunctuators[] = {"...", "<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
                                             "!=",  "&&",  "||",  "*=", "/=", "%=", "+=", "-=", "&=", "^=", "|=",
                                             "##",  "<:",  ":>",  "<%", "%>", "%:"};
  // The cast matters: std::isalnum is undefined for negative values, and a plain char holding a
  // byte of 0x80 or more can be negative.
  auto isIdent = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // Starting one past i means a character that no branch extends becomes a token of its own, and
    // that each round moves forward.
    std::size_t j = i + 1;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (j < s.size() && isIdent(s[j])) ++j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))) {
      // A preprocessing number is wider than a valid constant: letters, digits, underscores and
      // dots all continue it, and a sign does so only right after e, E, p or P. So "1e+5" is one
      // token, while "1+N" gives "1", "+", "N".
      while (j < s.size()) {
        if ((s[j] == '+' || s[j] == '-') && std::strchr("eEpP", s[j - 1]) != nullptr) ++j;
        else if (isIdent(s[j]) || s[j] == '.') ++j;
        else break;
      }
    } else if (c == '"' || c == '\'') {
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      // A backslash steps over two characters, which can carry j beyond the end when the text
      // stops there, and the closing quote adds one more. The clamp keeps i within the text for
      // the next round.
      j = std::min(j + 1, s.size());
    } else {
      for (const char* p : kPunctuators) {
        if (s.compare(i, std::strlen(p), p) == 0) {
          j = i + std::strlen(p);
          break;
        }
      }
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Puts one blank between tokens, so two texts compare equal when their tokens agree, however they
// were spaced, while token borders still count. For "x-NEG" with NEG as -1, the right result joins
// to "x - - 1"; an output that ran the signs together would join to "x -- 1" and fail.
std::string Join(const std::vector<std::string>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += (s.empty() ? "" : " ") + t;
  return s;
}

// A file that a case includes. The name is relative to the case's folder and may hold a subfolder,
// as "sub/x.h" does.
struct GCCFile {
  std::string name;
  std::string text;
};

// What both preprocessors made of one source. An error of ours is kept as text, so a test can
// compare it like any other result; for GCC the exit code tells failure from success.
struct Outputs {
  std::string ours;  // or "error: message"
  gd::test::RunResult gcc;
};

// Runs one source through both preprocessors over the same files on disk. Ours gets the full path
// of main.c, which lets quoted includes be looked up beside it; GCC gets the bare name and runs
// inside that folder.
Outputs RunBoth(const std::string& source, const std::vector<GCCFile>& files) {
  TempDir dir;
  for (const GCCFile& f : files) {
    // The parent folder has to exist before a name such as "sub/x.h" can be written.
    std::filesystem::create_directories((dir.Path() / f.name).parent_path());
    gd::test::WriteText(dir.Path() / f.name, f.text);
  }
  gd::test::WriteText(dir.Path() / "main.c", source);
  Outputs o;
  // A new object for each run keeps the state of one case, such as its counter, out of the next.
  gd::TTRELMOPreprocessor p('#');
  // Only the preprocessor's own exception becomes a result. Anything else leaves the function and
  // fails the test.
  try {
    o.ours = p.Preprocess(source, (dir.Path() / "main.c").string());
  } catch (const gd::EPreprocessorError& e) {
    o.ours = std::string("error: ") + e.what();
  }
  // -P leaves out the line markers, which would otherwise show up as extra tokens on GCC's side,
  // and -undef keeps the system-specific macros from replacing names in a case.
  o.gcc = gd::test::RunProgram({"gcc", "-E", "-P", "-undef", "-x", "c", "main.c"}, dir.Path());
  return o;
}

// One source on which both must agree. The name is used only in failure messages, so it should
// identify the case by itself.
struct GCCCase {
  const char* name;
  std::string source;
  std::vector<GCCFile> files;
};

// The cases for which GCC is the reference: they carry no expected output, so a new one needs only
// a source and its files. GCC must accept the source with exit code 0, since the test asserts
// that; a source that either side rejects belongs in the other table.
const std::vector<GCCCase>& Corpus() {
  // Built once, at the first call. Many cases print a word that shows which branch was taken: in
  // "unsigned comparison" the 0u turns -1 into the largest unsigned value, so -1 < 0u is false and
  // "unsigned" comes out. In the comment cases, a comment that was read as text would leave an
  // extra E or M in the tokens.
  static const std::vector<GCCCase> corpus = {
      {"object-like", "#define A 1\n#define B A + A\nB * B\n#undef A\nB\n", {}},
      {"redefinition", "#define A 1\nA\n#undef A\n#define A 2\nA\n", {}},
      {"empty macro", "#define E\n[E]\n#define F(x) <x>\nF(E) F(E)E\n", {}},
      {"function-like", "#define F(a, b) ((a) + (b))\nF(1, 2) F((1, 2), 3) F(  x  , y )\n", {}},
      {"empty arguments", "#define T(a,b,c) [a|b|c]\nT(,,) T(1,,3) T( , 2 , )\n", {}},
      {"name without arguments", "#define F(x) x\nint F = F + F(1);\n", {}},
      {"macro names a function-like macro", "#define F(x) [x]\n#define G F\nG(1) G (2)\n", {}},
      {"argument expansion", "#define B 2\n#define F(x) [x x]\nF(B) F(B + B)\n", {}},
      {"nested calls of one macro", "#define MAX(a,b) ((a)>(b)?(a):(b))\nMAX(MAX(1,2),MAX(3,4))\n", {}},
      {"macro in macro", "#define SQ(x) ((x)*(x))\n#define CUBE(x) (SQ(x)*(x))\nCUBE(a+1) SQ(SQ(y))\n", {}},
      {"self reference", "#define foo foo + 1\n#define a b\n#define b a\nfoo a b\n", {}},
      {"function-like self reference", "#define R(x) R(x) + x\nR(1) R(R(2))\n", {}},
      {"stringize", "#define S(x) #x\nS(a + b) S(\"q\\n\" c) S(1.0f)x\n", {}},
      {"stringize after expansion", "#define S(x) #x\n#define XS(x) S(x)\n#define V 42\nXS(V) S(V)\n", {}},
      {"paste", "#define CAT(a, b) a ## b\n#define XY x ## y\nCAT(x, y) CAT(1, 2) CAT(, z) XY\n", {}},
      {"paste then expand", "#define CAT(a,b) a##b\n#define XCAT(a,b) CAT(a,b)\n#define P pre\nXCAT(P, 1)\n", {}},
      {"variadic", "#define V(f, ...) f(__VA_ARGS__)\nV(g, 1, 2) V(h, (a, b))\n", {}},
      {"multi-line invocation", "#define F(a, b) a + b\nF(1,\n  2) F(3,\n4\n)\n", {}},
      {"comments", "a /* b */ c // d\n/* multi\nline */ e\n#define X 1 /* c */\nX\n", {}},
      {"splice inside a token", "ab\\\nc = 1;\n#define L long \\\nname\nL\n", {}},
      {"if arithmetic", "#if 1 + 2 * 3 == 7 && (8 >> 1) == 4\nyes\n#else\nno\n#endif\n", {}},
      {"if with macros", "#define N 4\n#define TWICE(x) (2 * (x))\n#if TWICE(N) > 7\nbig\n#endif\n", {}},
      {"elif chain", "#define M 2\n#if M == 1\none\n#elif M == 2\ntwo\n#elif M == 2\nagain\n#else\nother\n#endif\n", {}},
      {"nested conditionals",
       "#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\n#ifdef X\nc\n#elif !defined(Y)\nd\n#endif\n#endif\n", {}},
      {"defined forms", "#define X\n#if defined X && defined(X) && !defined Z\nok\n#endif\n", {}},
      {"ifndef guard", "#ifndef G\n#define G\nonce\n#endif\n#ifndef G\ntwice\n#endif\n", {}},
      {"character constants in if", "#if 'A' == 65 && '\\n' == 10 && '\\0' == 0\nchars\n#endif\n", {}},
      {"unsigned comparison", "#if -1 < 0u\nsigned\n#else\nunsigned\n#endif\n", {}},
      {"undefined identifiers are 0", "#if UNDEFINED || FOO == 0\nzero\n#endif\n", {}},
      {"line and __LINE__", "__LINE__\n#line 100\n__LINE__\n__LINE__\n", {}},
      {"include", "#include \"a.h\"\nA\n", {{"a.h", "#define A from_a\nint a;\n"}}},
      {"nested include next to the includer", "#include \"sub/x.h\"\n",
       {{"sub/x.h", "x1\n#include \"y.h\"\nx2\n"}, {"sub/y.h", "y __LINE__\n"}}},
      {"include guard", "#include \"g.h\"\n#include \"g.h\"\nG\n",
       {{"g.h", "#ifndef G_H\n#define G_H\n#define G guarded\nbody\n#endif\n"}}},
      {"include through a macro", "#define HDR \"h.h\"\n#include HDR\n", {{"h.h", "from_h\n"}}},
      {"punctuators meet at an expansion edge", "#define NEG -1\n#define P +\nx-NEG +P -NEG\n", {}},
      {"punctuators meet at a substituted argument",
       "#define F(x) -x\n#define T(a,b,c) [a|b|c]\nF(-1) T(,,) T(&,&,=)\n", {}},
      {"a name at the end of its own expansion", "#define f(x) x f\nf(1)(2)\n", {}},
      {"line comment ends a true if", "#if 1 == 1 // c\nT\n#endif\nafter\n", {}},
      {"line comment ends a false if", "#if 0 // c\n1\nA\n#endif\nafter\n", {}},
      {"line comment ends an elif", "#if 0\nX\n#elif 1 // c\nfirst\nsecond\n#endif\n", {}},
      {"line comment ends a false elif", "#if 0\nX\n#elif 0 // c\n#else\nZ\n#endif\n", {}},
      {"block comment opened on an endif line", "#if 1\nT\n#endif /*\nE\n*/\nZ\n", {}},
      {"block comment opened on a taken else line", "#if 0\nA\n#else /*\nE\n*/\nB\n#endif\n", {}},
      {"block comment opened on an undef line", "#define M 1\n#undef M /*\nM\n*/\nM\n", {}},
      {"block comment opened on a line directive", "#line 10 /*\nE\n*/\n__LINE__\n", {}},
      {"splice before blanks", "return\\\n x;\n", {}},
      {"splice before blanks in a macro body", "#define R return\\\n x;\nR\n", {}},
      {"splice before blanks in macro arguments", "#define F(a) [a]\n#define G(a, b) a|b\nF(b\\\n c) G(d\\\n e, f)\n", {}},
      {"include file without final line end", "#include \"n.h\"\nafter\n", {{"n.h", "last"}}},
  };
  return corpus;
}

TEST(ShadersourceTRELMOPreprocessorGCC, CorpusGivesGCCsTokens) {
  // GCC is the yardstick here, so without it the test is skipped instead of failing.
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc not installed";
  for (const GCCCase& c : Corpus()) {
    const Outputs o = RunBoth(c.source, c.files);
    // If GCC rejects a case there is nothing to compare with, so this assertion ends the whole
    // test and shows GCC's messages. A mismatch in the line below is only recorded, and the
    // remaining cases still run.
    ASSERT_EQ(o.gcc.exitCode, 0) << c.name << "\n" << o.gcc.err;
    EXPECT_EQ(Join(CTokens(o.ours)), Join(CTokens(o.gcc.out))) << c.name;
  }
}

// Where this preprocessor differs from GCC by design: our output, and a check
// that GCC's really differs.
TEST(ShadersourceTRELMOPreprocessorGCC, DeliberateDifferences) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc not installed";
  // How a case is compared: by tokens, by error message, or by the exact text. The exact form is
  // for the literal that runs across lines, because CTokens ends a literal at the line end and so
  // would not see it as one.
  enum Compare { kTokens, kError, kText };
  // Expected token streams pass through CTokens as well, so their spacing is free: "1+N" is
  // compared as "1 + N". That case shows the difference clearly: we read 1+N as a single number
  // and leave N alone, while GCC sees three tokens and gives 1+5.
  const struct {
    const char* name;
    std::string source;
    Compare compare;
    std::string ours;  // our token stream, error message or whole output text
  } cases[] = {
      {"arguments must start on the line of the name", "#define F(x) x\nF\n(1)\n", kTokens, "F ( 1 )"},
      {"a comment between name and parenthesis", "#define F(x) x\nF /**/ (1)\n", kTokens, "F ( 1 )"},
      {"pasted parts are rescanned as two tokens", "#define CAT(a,b) a##b\n#define xy 1\nCAT(x,y)\n", kTokens, "xy"},
      {"later tokens of a stringized argument are expanded", "#define S(x) #x\n#define B 2\nS(B B)\n", kTokens,
       "\"B 2\""},
      {"blanks inside a stringized argument stay", "#define S(x) #x\nS(a   +  b)\n", kTokens, "\"a   +  b\""},
      {"stringizing escapes ? and '", "#define S(x) #x\nS(a?b)\n", kTokens, "\"a\\?b\""},
      {"comma before empty variadic arguments goes", "#define E(f,...) g(f, __VA_ARGS__)\nE(a)\n", kTokens,
       "g ( a )"},
      {"F() is no argument", "#define F(x) [x]\nF()\n", kError, "F: Wrong amount of parameters"},
      {"a sign belongs to a number", "#define N 5\n1+N\n", kTokens, "1+N"},
      {"a dot starts a number", "#define xy Q\nv.xy\n", kTokens, "v .xy"},
      {"tokens run on past the end of an expansion", "#define F(x) x\nF(a)b\n", kTokens, "ab"},
      {"__INCLUDE_LEVEL__ counts the main text", "__INCLUDE_LEVEL__\n", kTokens, "1"},
      {"division by zero in an unevaluated operand", "#if 0 && 1/0\n#endif\n", kError, "TERM: divide by zero"},
      {"signed right shift rounds towards zero", "#if -1 >> 1\nneg\n#else\nzero\n#endif\n", kTokens, "zero"},
      {"character constants are unsigned bytes", "#if '\\xff' < 0\nneg\n#else\npos\n#endif\n", kTokens, "pos"},
      {"tokens of an if line are joined", "#if 1 2 == 12\njoined\n#endif\n", kTokens, "joined"},
      {"an apostrophe opens a literal across lines", "don't\n#define X 1\nX'\n", kText,
       "don't\n#define X 1\nX'\n"},
  };
  for (const auto& c : cases) {
    const Outputs o = RunBoth(c.source, {});
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // result starts with the prefix that RunBoth puts before an error.
    const bool failed = o.ours.rfind("error: ", 0) == 0;
    std::string ours;
    // Besides checking the expectation, each branch leaves our result in the form that GCC's is
    // brought into below.
    switch (c.compare) {
      case kTokens:
        ours = Join(CTokens(o.ours));
        EXPECT_EQ(ours, Join(CTokens(c.ours))) << c.name;
        break;
      case kError:
        ours = o.ours;
        EXPECT_EQ(ours, "error: " + c.ours) << c.name;
        break;
      case kText:
        ours = o.ours;
        EXPECT_EQ(ours, c.ours) << c.name;
        break;
    }
    // GCC's result in the same form as ours. A failure on either side shrinks to the word "error",
    // because the wording of messages differs anyway: if both reject a source they count as
    // agreeing, and the case fails.
    const std::string gcc = o.gcc.exitCode != 0 ? "error" : c.compare == kText ? o.gcc.out : Join(CTokens(o.gcc.out));
    // Fails as soon as GCC gives the same result, which means that the case no longer shows a
    // difference and should leave this table.
    EXPECT_NE(gcc, failed ? "error" : ours) << c.name << ": GCC agrees now";
  }
}

}  // namespace
