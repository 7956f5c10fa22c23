// Conditions of #if: the documented cases, and random expressions checked
// against cpp. cpp computes in intmax_t (64 bits) and we in 32 bits, so the
// random expressions avoid everything whose 32-bit result differs: overflow,
// negative values turned unsigned, shifts of negative values.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "shadersource/TRELMOPreprocessor.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::EPreprocessorError;
using gd::TTRELMOPreprocessor;

// "true", "false" or the error message.
std::string Condition(const std::string& expression, const std::string& prelude = "") {
  // A new preprocessor for each call keeps macros of one case from reaching the next.
  TTRELMOPreprocessor p('$');
  try {
    // The prelude has to end in a line break, since $if is appended straight to it. Only the kept
    // branch reaches the output, so the letter found there tells how the condition came out.
    const std::string out = p.Preprocess(prelude + "$if " + expression + "\nT\n$else\nF\n$endif\n", "");
    if (out.find('T') != std::string::npos) return "true";
    if (out.find('F') != std::string::npos) return "false";
    return "neither";
  } catch (const EPreprocessorError& e) {
    return e.what();
  }
}

// Arithmetic wraps at 32 bits: 2147483647 + 1 is negative, and -1 < 0u compares 4294967295 with 0.
// Both sides of && are evaluated, so 0 && 1/0 is an error. Shift counts are taken modulo 32, so 1
// << 33 equals 1 << 1. A right shift of a negative value rounds toward zero: -1 >> 1 is 0.
TEST(ShadersourceTRELMOPreprocessorExpression, DocumentedCases) {
  // The first character of 'ab' lands in the low byte, giving 0x6261. Tokens left over after a
  // complete expression are ignored, as in "1 2" or "1 )", but inside parentheses they are an
  // error.
  const struct {
    std::string expression;
    std::string result;
  } cases[] = {
      {"-1", "true"},
      {"0 - -1", "true"},
      {"1 - 1", "false"},
      {"2147483647 + 1 < 0", "true"},
      {"-1 < 0u", "false"},
      {"0 && 1/0", "TERM: divide by zero"},
      {"1 % 0", "TERM: divide by zero"},
      {"1 || 2", "true"},
      {"'A' == 65", "true"},
      {"L'A' == 65", "true"},
      {"'\\n' == 10 && '\\x41' == 65 && '\\101' == 65 && '\\'' == 39", "true"},
      {"'ab' == 0x6261", "true"},
      {"\"s\"", "TERM: string literal not allowed here"},
      {"UNDEFINED_NAME", "false"},
      {"(1", "TERM: truncated constant integral expression"},
      {"", "TERM: truncated constant integral expression"},
      {"1 )", "true"},
      {"(1 = 2", "TERM: a right parenthesis was expected"},
      {"(1 2", "TERM: truncated constant integral expression"},
      {"* 2", "TERM: rogue operator '*' in constant integral"},
      {") 1", "TERM: invalid token in constant integral expression"},
      {"1 = 1", "true"},
      {"= 1", "TERM: invalid token in constant integral expression"},
      {"1 ? 0 : 2", "false"},
      {"0 ? 1 : 0 ? 1 : 3", "true"},
      {"1 ? 2", "TERM: truncated constant integral expression"},
      {"1 ? 2 = 3", "TERM: a colon was expected"},
      {"1 ? 2 , 3", "TERM: a colon was expected"},
      {"0x10 == 16 && 010 == 8 && 10u == 10", "true"},
      {"-2147483647 - 1 == -2147483648", "true"},
      {"(-2147483647 - 1) / -1 == -2147483647 - 1", "true"},
      {"-7 / 2 == -3 && -7 % 2 == -1", "true"},
      {"-1 >> 1 == 0 && -8 >> 1 == -4", "true"},
      {"0xFFFFFFFFu >> 31 == 1", "true"},
      {"1 << 33 == 2", "true"},
      {"~0 == -1 && !5 == 0 && !0 == 1", "true"},
      {"4294967295u + 1 == 0", "true"},
      {"(1, 0)", "false"},
      {"1 2", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Condition(c.expression), c.result) << c.expression;
}

TEST(ShadersourceTRELMOPreprocessorExpression, DefinedAndMacros) {
  // X has an empty body and still counts as defined. F(TWO) expands to ((2) * 3), which is 6.
  const std::string prelude = "$define X\n$define Y 1\n$define TWO 2\n$define F(a) ((a) * 3)\n";
  EXPECT_EQ(Condition("defined(X) || defined Y", prelude), "true");
  EXPECT_EQ(Condition("defined(X) && defined Z", prelude), "false");
  EXPECT_EQ(Condition("defined ( Y ) && F(TWO) == 6", prelude), "true");
  EXPECT_EQ(Condition("defined", prelude), "TERM: missing macro name");
  EXPECT_EQ(Condition("defined(1)", prelude), "TERM: missing macro name");
  EXPECT_EQ(Condition("defined(X", prelude), "TERM: missing )");
  // defined does not expand its operand: D is defined even though it
  // expands to an undefined name.
  EXPECT_EQ(Condition("defined D", "$define D UNDEF\n"), "true");
}

// A random expression with its value as cpp computes it; nullopt when a part
// of it would give different results in 32 and 64 bits.
struct Expr {
  std::string text;
  std::int64_t value = 0;
  bool isUnsigned = false;
  int precedence = 14;  // of the outermost operator (14 for a primary)
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Depth limits the recursion: at 0 only a primary is possible. Above that a primary comes up one
  // time in four, and otherwise a binary operator is twice as likely as a unary or a ternary one.
  // An empty result from a part makes the whole expression empty, and the caller draws again.
  std::optional<Expr> Make(int depth) {
    if (depth == 0 || Pick(4) == 0) return Primary();
    switch (Pick(4)) {
      case 0: return Unary(depth);
      case 1: return Ternary(depth);
      default: return Binary(depth);
    }
  }

 private:
  // The standard fixes the sequence of mt19937 but not that of its distributions, so a plain
  // remainder keeps the draws the same for a given seed.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  static bool FitsSigned(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
  static bool FitsUnsigned(std::int64_t v) { return v >= 0 && v <= UINT32_MAX; }

  std::optional<Expr> Primary() {
    Expr e;
    switch (Pick(7)) {
      case 0: {
        e.value = Pick(20);
        e.text = std::to_string(e.value);
        break;
      }
      case 1: {
        // Stays below 2^31, so the literal without a suffix is a non-negative signed value in 32
        // bits too.
        e.value = static_cast<std::int64_t>(rng_() % 2147483648u);
        e.text = std::to_string(e.value);
        break;
      }
      case 2: {
        // Covers the full 32-bit range, which is why the text needs an unsigned suffix.
        e.value = static_cast<std::int64_t>(rng_() % 4294967296u);
        e.isUnsigned = true;
        std::ostringstream s;
        if (Pick(2) == 0) s << "0x" << std::hex << e.value << "u";
        else s << e.value << (Pick(2) == 0 ? "U" : "ul");
        e.text = s.str();
        break;
      }
      case 3: {
        e.value = Pick(512);
        std::ostringstream s;
        // The leading 0 makes the literal octal: 8 is written as 010, and 0 as 00.
        s << "0" << std::oct << e.value;
        e.text = s.str();
        break;
      }
      case 4: {
        e.value = 'a' + Pick(26);
        e.text = std::string("'") + static_cast<char>(e.value) + "'";
        break;
      }
      case 5: {
        static const char* const kNames[] = {"DEF_ONE", "DEF_SEVEN", "UNDEF_A"};
        const int k = Pick(3);
        // DEF_ONE is 1 and DEF_SEVEN is 7, matching the prelude in AgreesWithCpp. UNDEF_A must
        // stay undefined there, since an unknown name counts as 0.
        e.value = k == 1 ? 7 : k == 0 ? 1 : 0;
        e.text = kNames[k];
        // Half of the time the name is tested with defined instead, which gives 1 for the two
        // defined names whatever their value.
        if (Pick(2) == 0) {
          e.value = k < 2 ? 1 : 0;
          e.text = Pick(2) == 0 ? std::string("defined(") + kNames[k] + ")" : std::string("defined ") + kNames[k];
        }
        break;
      }
      default: {
        e.value = Pick(100);
        // SCALE expands to ((x) * 3). Its outer parentheses make the call bind like a primary, so
        // the default precedence stays right.
        e.text = "SCALE(" + std::to_string(e.value) + ")";
        e.value *= 3;
        break;
      }
    }
    return e;
  }

  // needed is the lowest precedence that may stand bare at that place. A sum (11) as operand of *
  // (12) gets parentheses, while a product under + does not.
  static std::string Wrap(const Expr& e, int needed) {
    return e.precedence < needed ? "(" + e.text + ")" : e.text;
  }

  std::optional<Expr> Unary(int depth) {
    auto a = Make(depth - 1);
    if (!a) return std::nullopt;
    static const char kOps[] = {'-', '+', '~', '!'};
    const char op = kOps[Pick(4)];
    Expr e;
    e.precedence = 13;
    e.isUnsigned = a->isUnsigned;
    std::string operand = Wrap(*a, 13);
    // Without the blank, a minus before -1 would read as the single token --.
    if (operand[0] == '-' || operand[0] == '+') operand = " " + operand;
    e.text = std::string(1, op) + operand;
    switch (op) {
      case '-':
        // Negating an unsigned 1 gives 2^32 - 1 in 32 bits but 2^64 - 1 in cpp. Zero is the one
        // unsigned value whose negation is the same in both.
        if (a->isUnsigned && a->value != 0) return std::nullopt;
        e.value = -a->value;
        // Rejects the negation of -2147483648, which has no signed 32-bit counterpart.
        if (!FitsSigned(e.value)) return std::nullopt;
        break;
      case '+': e.value = a->value; break;
      case '~':
        if (a->isUnsigned) return std::nullopt;
        e.value = ~a->value;
        break;
      default:
        e.value = a->value == 0;
        // The result of ! is a signed 0 or 1, whatever its operand was.
        e.isUnsigned = false;
        break;
    }
    return e;
  }

  std::optional<Expr> Ternary(int depth) {
    auto c = Make(depth - 1);
    auto a = Make(depth - 1);
    auto b = Make(depth - 1);
    // Branches of different signedness would be converted to unsigned, so a negative one would
    // depend on the width. The branch that is not chosen must be valid as well.
    if (!c || !a || !b || a->isUnsigned != b->isUnsigned) return std::nullopt;
    Expr e;
    e.precedence = 2;
    // A ternary used as the condition needs parentheses, hence 3. In the branches a nested one may
    // stand bare, since the operator groups to the right.
    e.text = Wrap(*c, 3) + " ? " + Wrap(*a, 2) + " : " + Wrap(*b, 2);
    e.value = c->value != 0 ? a->value : b->value;
    e.isUnsigned = a->isUnsigned;
    return e;
  }

  std::optional<Expr> Binary(int depth) {
    static const struct {
      const char* op;
      int precedence;
    } kOps[] = {{"*", 12},  {"/", 12},  {"%", 12}, {"+", 11}, {"-", 11}, {"<<", 10}, {">>", 10},
                {"<", 9},   {"<=", 9},  {">", 9},  {">=", 9}, {"==", 8}, {"!=", 8},  {"&", 7},
                {"^", 6},   {"|", 5},   {"&&", 4}, {"||", 3}};
    const auto& o = kOps[Pick(static_cast<int>(std::size(kOps)))];
    auto a = Make(depth - 1);
    auto b = Make(depth - 1);
    if (!a || !b) return std::nullopt;
    const std::string op = o.op;
    const bool logical = op == "&&" || op == "||";
    const bool shift = op == "<<" || op == ">>";
    // A shift takes its type from the left operand alone. Other arithmetic is unsigned as soon as
    // one side is, while && and || compare each side with zero separately and need no common type.
    const bool isUnsigned = !logical && (shift ? a->isUnsigned : (a->isUnsigned || b->isUnsigned));
    // Mixed signedness turns a negative value into a huge one, whose size
    // depends on the width.
    if (!logical && !shift && isUnsigned && (a->value < 0 || b->value < 0)) return std::nullopt;
    const std::int64_t x = a->value;
    const std::int64_t y = b->value;
    Expr e;
    e.precedence = o.precedence;
    e.isUnsigned = isUnsigned;
    if (op == "*") e.value = x * y;
    else if (op == "/" || op == "%") {
      // Our preprocessor reports a division by zero even in a part that && or || would skip, so
      // such expressions are never produced.
      if (y == 0) return std::nullopt;
      e.value = op == "/" ? x / y : x % y;
    } else if (op == "+") e.value = x + y;
    else if (op == "-") e.value = x - y;
    else if (shift) {
      // x is below 2^32 and y at most 30, so x << y stays below 2^62 and fits the 64-bit value.
      // The range check at the end then rejects results too large for 32 bits.
      if (x < 0 || y < 0 || y > 30) return std::nullopt;
      e.value = op == "<<" ? x << y : x >> y;
    } else if (op == "<") e.value = x < y;
    else if (op == "<=") e.value = x <= y;
    else if (op == ">") e.value = x > y;
    else if (op == ">=") e.value = x >= y;
    else if (op == "==") e.value = x == y;
    else if (op == "!=") e.value = x != y;
    else if (op == "&") e.value = x & y;
    else if (op == "^") e.value = x ^ y;
    else if (op == "|") e.value = x | y;
    else if (op == "&&") e.value = x != 0 && y != 0;
    else e.value = x != 0 || y != 0;
    if (e.precedence >= 8 && e.precedence <= 9) e.isUnsigned = false;  // comparisons give int
    if (logical) e.isUnsigned = false;
    // The check uses the type of the result: 2147483647 + 1 is rejected as signed but accepted as
    // unsigned, and 0u - 1u is rejected because it is negative here.
    if (e.isUnsigned ? !FitsUnsigned(e.value) : !FitsSigned(e.value)) return std::nullopt;
    // Left-associative: the right operand needs parentheses at equal precedence.
    e.text = Wrap(*a, o.precedence) + " " + op + " " + Wrap(*b, o.precedence + 1);
    return e;
  }

  std::mt19937 rng_;
};

TEST(ShadersourceTRELMOPreprocessorExpression, AgreesWithCpp) {
  if (!gd::test::HaveProgram("cpp")) GTEST_SKIP() << "cpp not installed";
  Generator gen(20240611);
  const std::string prelude = "#define DEF_ONE 1\n#define DEF_SEVEN 7\n#define SCALE(x) ((x) * 3)\n";
  std::string text = prelude;
  std::vector<std::string> expressions;
  while (expressions.size() < 3000) {
    // Depth runs from 1 to 6 in turn. It depends on the number accepted so far, so a rejected draw
    // is repeated at the same depth.
    const auto e = gen.Make(1 + static_cast<int>(expressions.size() % 6));
    if (!e) continue;
    // Each condition leaves exactly one word, T or F with its index, so equal words mean the same
    // branch of the same expression.
    text += "#if " + e->text + "\nT" + std::to_string(expressions.size()) + "\n#else\nF" +
            std::to_string(expressions.size()) + "\n#endif\n";
    expressions.push_back(e->text);
  }
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "e.c", text);
  // -P leaves out cpp's own line markers, which would otherwise add words to the output, and
  // -undef drops the predefined system macros.
  const auto cpp = gd::test::RunProgram({"cpp", "-P", "-undef", "e.c"}, dir.Path());
  ASSERT_EQ(cpp.exitCode, 0) << cpp.err;
  // With '#' as the marker the same text can be given to both preprocessors unchanged.
  TTRELMOPreprocessor p('#');
  const std::string ours = p.Preprocess(text, "");

  // Splitting at white space makes differences in blank lines and line ends irrelevant.
  auto results = [](const std::string& out) {
    std::vector<std::string> r;
    std::istringstream in(out);
    std::string word;
    while (in >> word) r.push_back(word);
    return r;
  };
  const auto a = results(ours);
  const auto b = results(cpp.out);
  // Both counts are checked first, because the loop below indexes the two lists by expression
  // number.
  ASSERT_EQ(a.size(), expressions.size());
  ASSERT_EQ(b.size(), expressions.size());
  int disagreements = 0;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    // The increment runs for each mismatch, so the total is complete, but only the first ten are
    // printed.
    if (a[i] != b[i] && ++disagreements <= 10) ADD_FAILURE() << expressions[i] << ": ours " << a[i] << ", cpp " << b[i];
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
