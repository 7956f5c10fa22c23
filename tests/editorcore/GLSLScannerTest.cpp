// The GLSL scanner: token tables from the highlighter's edge cases, ranges
// carried across lines, fold depth, hostile input; the lygia corpus against
// the npm glsl-tokenizer through the tool face.
#include "editor/core/GLSLScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

using K = TGLSLTokenKind;
using R = TGLSLRange;

// The defaulted comparison lets a test compare whole token vectors at once, so a wrong count,
// order, text or kind fails the same expectation.
struct Tok {
  std::string Text;
  K Kind;
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails. The kind
// is printed as its number in the enumeration.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "«" << t.Text << "»:" << static_cast<int>(t.Kind);
}

// Tokens of one line (end of line left out) and the range after it.
std::vector<Tok> Scan(const std::string& line, R start = R::Normal, R* end = nullptr) {
  // A fresh scanner for each call means that nothing but the start range passes from one scanned
  // line to the next.
  TGLSLScanner s;
  std::vector<Tok> out;
  // The callback's positions index straight into line, and substr copies the text, so the returned
  // tokens stay valid after the line is gone. Fold depth starts at 0 and its result is dropped
  // here.
  const TGLSLLineResult r = ScanGLSLLine(s, line, 0, start, 0, [&](std::size_t pos, std::size_t len, K kind) {
    out.push_back({line.substr(pos, len), kind});
  });
  if (end != nullptr) *end = r.EndRange;
  return out;
}

TEST(GLSLScanner, LineOfMixedTokens) {
  EXPECT_EQ(Scan("vec3 x = gl_Position.xyz; // c"),
            (std::vector<Tok>{{"vec3", K::ReservedWord}, {" ", K::Space}, {"x", K::Identifier}, {" ", K::Space},
                              {"=", K::Symbol}, {" ", K::Space}, {"gl_Position", K::BuiltinVariable},
                              {".", K::Symbol}, {"xyz", K::Identifier}, {";", K::Symbol}, {" ", K::Space},
                              {"// c", K::Comment}}));
  // An illegal byte stands alone between two identifiers and does not spoil its neighbours.
  EXPECT_EQ(Scan("a@b"), (std::vector<Tok>{{"a", K::Identifier}, {"@", K::Illegal}, {"b", K::Identifier}}));
  // Adjacent illegal bytes join into one token: the two UTF-8 bytes between x and y, and again the
  // backslash with the backtick.
  EXPECT_EQ(Scan("x\xC3\xBCy\\`"),
            (std::vector<Tok>{{"x", K::Identifier}, {"\xC3\xBC", K::Illegal}, {"y", K::Identifier},
                              {"\\`", K::Illegal}}));
  // The longest operator wins: <<= is one symbol rather than << and =, and the three dots are one
  // symbol too.
  EXPECT_EQ(Scan("a<<=b>>c->d...e"),
            (std::vector<Tok>{{"a", K::Identifier}, {"<<=", K::Symbol}, {"b", K::Identifier}, {">>", K::Symbol},
                              {"c", K::Identifier}, {"->", K::Symbol}, {"d", K::Identifier}, {"...", K::Symbol},
                              {"e", K::Identifier}}));
  // A slash opens a comment only when another slash or a star follows; before = it belongs to the
  // operator, and before c it is a symbol by itself.
  EXPECT_EQ(Scan("a/=b/c"), (std::vector<Tok>{{"a", K::Identifier}, {"/=", K::Symbol}, {"b", K::Identifier},
                                              {"/", K::Symbol}, {"c", K::Identifier}}));
}

// Matching is case-sensitive and takes the whole identifier: brea is too short, vec3a too long,
// and Vec3 differs in one letter. Each word must also come back as a single token.
TEST(GLSLScanner, WordListsMatchWholeWordsOnly) {
  const std::pair<const char*, K> cases[] = {
      {"gl_fragColor", K::Identifier}, {"Vec3", K::Identifier}, {"vec3a", K::Identifier},
      {"_vec3", K::Identifier},        {"brea", K::Identifier}, {"break", K::ReservedWord},
      {"samplerCubeShadow", K::ReservedWord}, {"true", K::ReservedWord}, {"smoothstep", K::BuiltinFunction},
      {"texture2DProjLod", K::BuiltinFunction}, {"gl_VertexID", K::BuiltinVariable},
      {"gl_ModelViewProjectionMatrixInverseTranspose", K::BuiltinVariable}, {"texture", K::Identifier},
      {"gl_", K::Identifier}, {"x", K::Identifier}};
  for (const auto& [word, kind] : cases) {
    EXPECT_EQ(Scan(word), (std::vector<Tok>{{word, kind}})) << word;
  }
}

// A number that runs into a byte it cannot take becomes illegal up to that byte, and scanning
// resumes there: 1uu gives illegal 1u, then identifier u. A leading zero is judged once the number
// is complete, so 09 is illegal while 08.5 is a float. In 1..2 the 1 leaves both dots alone,
// giving 1, a dot and .2, yet 1.2.3 stays one float.
TEST(GLSLScanner, NumberTable) {
  struct Case {
    const char* text;
    std::vector<Tok> tokens;
  };
  const Case cases[] = {
      {"10", {{"10", K::Number}}},         {"10l", {{"10l", K::Number}}},
      {"5u", {{"5u", K::Number}}},         {"1ul", {{"1ul", K::Number}}},
      {"1.5e+3f", {{"1.5e+3f", K::Float}}}, {"1e-5", {{"1e-5", K::Float}}},
      {"0.5f", {{"0.5f", K::Float}}},       {"1f", {{"1f", K::Float}}},
      {"5.f", {{"5.f", K::Float}}},         {"08.5", {{"08.5", K::Float}}},
      {".5", {{".5", K::Float}}},           {"1.2.3", {{"1.2.3", K::Float}}},
      {"0x1F", {{"0x1F", K::Hexadecimal}}}, {"0XAB", {{"0XAB", K::Hexadecimal}}},
      {"0xABL", {{"0xABL", K::Hexadecimal}}}, {"0x1u", {{"0x1u", K::Hexadecimal}}},
      {"017", {{"017", K::Octal}}},         {"09", {{"09", K::Illegal}}},
      {"0x", {{"0x", K::Illegal}}},         {"1e-", {{"1e-", K::Illegal}}},
      {"1uu", {{"1u", K::Illegal}, {"u", K::Identifier}}},
      {"0xfg", {{"0xf", K::Illegal}, {"g", K::Identifier}}},
      {"1..2", {{"1", K::Number}, {".", K::Symbol}, {".2", K::Float}}},
      {"1lll", {{"1ll", K::Illegal}, {"l", K::Identifier}}},
      {"1ff", {{"1f", K::Illegal}, {"f", K::Identifier}}},
      {"1e5e5", {{"1e5", K::Illegal}, {"e5", K::Identifier}}},
      {"0x1.5", {{"0x1", K::Illegal}, {".5", K::Float}}},
      {"1+2", {{"1", K::Number}, {"+", K::Symbol}, {"2", K::Number}}},
      {"1.0abc", {{"1.0", K::Illegal}, {"abc", K::Identifier}}},
      {"1fl", {{"1f", K::Illegal}, {"l", K::Identifier}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST(GLSLScanner, DirectivesCommentsAndStringsAcrossLines) {
  // A row scans one line by itself, with start standing for what the line before left open and end
  // for what the next line would receive.
  struct Line {
    const char* text;
    R start;
    std::vector<Tok> tokens;
    R end;
  };
  // An empty line ends a continued directive, since no backslash carries it on, but leaves
  // comments and double-quoted strings open. An unclosed single quote does not carry over: 'c ends
  // in Normal, whereas "abc ends in String.
  const Line cases[] = {
      {"x $y // z", R::Normal,
       {{"x", K::Identifier}, {" ", K::Space}, {"$y ", K::Preprocessor}, {"// z", K::Comment}}, R::Normal},
      {"#define Y /* c", R::Normal, {{"#define Y ", K::Preprocessor}, {"/* c", K::Comment}},
       R::CommentInDirective},
      {"c */ more", R::CommentInDirective, {{"c */", K::Comment}, {" more", K::Preprocessor}}, R::Normal},
      {"#define A(x) \\", R::Normal, {{"#define A(x) \\", K::Preprocessor}}, R::Directive},
      {"  x + \"s\" {", R::Directive, {{"  x + \"s\" {", K::Preprocessor}}, R::Normal},
      {"", R::Directive, {}, R::Normal},
      {"", R::Comment, {}, R::Comment},
      {"", R::CommentInDirective, {}, R::CommentInDirective},
      {"", R::String, {}, R::String},
      {"a /* b */ c /* d", R::Normal,
       {{"a", K::Identifier}, {" ", K::Space}, {"/* b */", K::Comment}, {" ", K::Space}, {"c", K::Identifier},
        {" ", K::Space}, {"/* d", K::Comment}},
       R::Comment},
      {"e */ f", R::Comment, {{"e */", K::Comment}, {" ", K::Space}, {"f", K::Identifier}}, R::Normal},
      {"x=\"abc", R::Normal, {{"x", K::Identifier}, {"=", K::Symbol}, {"\"abc", K::String}}, R::String},
      {"\"; y", R::String, {{"\"", K::String}, {";", K::Symbol}, {" ", K::Space}, {"y", K::Identifier}}, R::Normal},
      {"ab\\\"c\" d", R::String, {{"ab\\\"c\"", K::String}, {" ", K::Space}, {"d", K::Identifier}}, R::Normal},
      {"'a\\'b' 'c", R::Normal, {{"'a\\'b'", K::String}, {" ", K::Space}, {"'c", K::String}}, R::Normal},
      // The line break is a space token apart from the range.
      {"#if X \\\r\n", R::Normal, {{"#if X \\", K::Preprocessor}, {"\r\n", K::Space}}, R::Directive},
  };
  for (const Line& c : cases) {
    R end;
    // Scan fills end through the pointer, so this comparison has to run before end is read.
    EXPECT_EQ(Scan(c.text, c.start, &end), c.tokens) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  // A NUL inside a line is one illegal byte and does not end the line.
  R end;
  // The explicit length 3 is needed because a string built from the bare literal would stop at the
  // NUL and hold just the a.
  EXPECT_EQ(Scan(std::string("a\0b", 3), R::Comment, &end),
            (std::vector<Tok>{{"a", K::Comment}, {std::string(1, '\0'), K::Illegal}, {"b", K::Comment}}));
  EXPECT_EQ(end, R::Comment);
}

TEST(GLSLScanner, FoldDepthFromBracesAndParentheses) {
  TGLSLScanner s;
  // Tokens are thrown away here; the line result alone carries the depths and the header flag.
  auto depthAfter = [&](const std::string& line, std::int32_t depth) {
    return ScanGLSLLine(s, line, 0, R::Normal, depth, [](std::size_t, std::size_t, K) {});
  };
  // The parentheses go from 0 to 1 and back, then the brace leaves 1 open. Ending deeper than it
  // started makes the line a header.
  TGLSLLineResult r = depthAfter("if (a) { b; ", 0);
  EXPECT_EQ(r.DepthStart, 0);
  EXPECT_EQ(r.DepthEnd, 1);
  EXPECT_TRUE(r.Header());
  // The first brace takes depth 1 to 0. Everything after the two slashes is comment, so its
  // openers do not count.
  r = depthAfter("} // ( { \"(\" '{' #x {", 1);
  EXPECT_EQ(r.DepthEnd, 0);
  EXPECT_FALSE(r.Header());
  // Unmatched closers stay at the base; deep nesting stops below the field's top.
  EXPECT_EQ(depthAfter(")))}}}", 0).DepthEnd, 0);
  // Five thousand openers must be clamped to the limit, not counted in full.
  EXPECT_EQ(depthAfter(std::string(5000, '('), 0).DepthEnd, kGLSLMaxFoldDepth);
  // Square brackets do not change the depth, so 2 stays 2.
  EXPECT_EQ(depthAfter("[[", 2).DepthEnd, 2);
}

// Every byte in exactly one token, in order, for hostile lines; bounded time
// on 10 MiB lines that used to be quadratic for the number scanner.
TEST(GLSLScanner, HostileLinesAreCoveredOnceAndLinearly) {
  std::string random;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The next line takes the top byte
    // because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    random += static_cast<char>(x >> 24);
  }
  const std::string lines[] = {random, std::string(10u << 20, '7'), std::string(10u << 20, '('),
                               "1" + std::string(1u << 20, 'l'), std::string(1u << 20, '.') + "5"};
  TGLSLScanner s;
  for (const std::string& line : lines) {
    for (R start : {R::Normal, R::Comment, R::Directive, R::CommentInDirective, R::String}) {
      std::size_t next = 0;
      bool ordered = true;
      const auto t0 = std::chrono::steady_clock::now();
      ScanGLSLLine(s, line, 0, start, 0, [&](std::size_t pos, std::size_t len, K) {
        // Requiring pos to equal the previous end rules out gaps and overlaps, and len > 0 rules
        // out empty tokens. The result gathers in one flag, which keeps an assertion per token out
        // of the timed scan.
        ordered = ordered && pos == next && len > 0;
        next = pos + len;
      });
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_TRUE(ordered);
      // The ordering flag cannot notice a scan that stops early; this check shows that the tokens
      // reach the end of the line.
      EXPECT_EQ(next, line.size());
      // Generous even under sanitizers; a quadratic scan takes hours here.
      EXPECT_LT(seconds, 30.0);
    }
  }
}

TEST(GLSLScanner, LygiaCorpusAgreesWithGlslTokenizer) {
  const auto modules = SourceDir() / "build/npm/node_modules";
  // Both packages must be present; if either is absent the test is skipped, not failed.
  if (!std::filesystem::exists(modules / "glsl-tokenizer") || !std::filesystem::exists(modules / "lygia")) {
    GTEST_SKIP() << "run make npm-deps";
  }
  const RunResult r = RunProgram({kPython, (SourceDir() / "tests/editorcore/scripts/glsl_tokens_oracle.py").string(),
                                  (BinDir() / "glimmerdock-tool").string(), modules.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(GLSLScanner, ToolPrintsTokensAndLines) {
  TempDir dir;
  // The comment opens on the second line and closes on the third, so the output has to show a
  // range carried over a line break.
  WriteText(dir / "a.glsl", "void main() {\n  /* x\n*/ }\n");
  const RunResult r = RunProgram({(BinDir() / "glimmerdock-tool").string(), "glsl-tokens", (dir / "a.glsl").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("{\"offset\":0,\"length\":4,\"kind\":5}"), std::string::npos) << r.out;
  // The fold value is 1024 plus the depth at the start of the line, here 0; the brace left open
  // makes the line a header.
  EXPECT_NE(r.out.find("{\"line\":0,\"range\":0,\"fold\":1024,\"header\":true}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"line\":1,\"range\":1,\"fold\":1025,\"header\":false}"), std::string::npos) << r.out;
  // The closing brace is on this line, yet fold is still 1025 because the line starts at depth 1.
  // The range is back to 0 since the comment has ended.
  EXPECT_NE(r.out.find("{\"line\":2,\"range\":0,\"fold\":1025,\"header\":false}"), std::string::npos) << r.out;
  // A path that does not exist must give a nonzero exit code.
  EXPECT_NE(RunProgram({(BinDir() / "glimmerdock-tool").string(), "glsl-tokens", (dir / "none").string()}).exitCode,
            0);
}

}  // namespace
}  // namespace gd::test
