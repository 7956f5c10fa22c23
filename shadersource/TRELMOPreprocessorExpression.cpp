// Conditions of #if and #elif: the rest of the line is gathered into one
// expression text (macros expanded, `defined` resolved, other identifiers 0),
// then parsed by precedence climbing and evaluated in 32-bit arithmetic with
// a signedness flag (ISO C 6.10.1, with 32-bit instead of intmax_t values).
#include <string>
#include <vector>

#include "shadersource/TRELMOPreprocessorRun.h"
#include "shadersource/WEXLI.h"

namespace gd::trelmo {

namespace {

// Decides whether a conditional line holds by turning it into a string and evaluating that string.
// Run::EvaluateCondition pulls tokens from the input stack and appends their text;
// EvaluateExpression passes the result through Tokenize to a Parser, which computes values as it
// parses and builds no tree. The string is scanned afresh, so its characters, not the
// preprocessor's token borders, settle where operators and numbers begin. Errors leave as
// EPreprocessorError.
enum class Tok : std::uint8_t {
  Number,
  UnaryPlus,
  UnaryMinus,
  Not,       // !
  Compl,     // ~
  Mul,
  Div,
  Mod,
  Add,
  Sub,
  Shl,
  Shr,
  Less,
  LessEq,
  Greater,
  GreaterEq,
  Equal,
  NotEqual,
  BitAnd,
  BitXor,
  BitOr,
  LogAnd,
  LogOr,
  Question,
  Colon,
  Comma,
  LParen,
  RParen,
  Assign,
  Other,
};

struct EvalToken {
  Tok kind;
  std::string text;
};

// Higher binds tighter, and 0 means no binary operator, which is how the parser's loop comes to
// look for '?' or to stop. Level 2 is left free for the conditional operator, which lies between
// ',' and '||' and is handled apart in ParseInner.
int BinaryPrecedence(Tok t) {
  switch (t) {
    case Tok::Mul:
    case Tok::Div:
    case Tok::Mod: return 12;
    case Tok::Add:
    case Tok::Sub: return 11;
    case Tok::Shl:
    case Tok::Shr: return 10;
    case Tok::Less:
    case Tok::LessEq:
    case Tok::Greater:
    case Tok::GreaterEq: return 9;
    case Tok::Equal:
    case Tok::NotEqual: return 8;
    case Tok::BitAnd: return 7;
    case Tok::BitXor: return 6;
    case Tok::BitOr: return 5;
    case Tok::LogAnd: return 4;
    case Tok::LogOr: return 3;
    case Tok::Comma: return 1;
    default: return 0;
  }
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Takes the longest operator that one character of lookahead allows, so <<= comes out as << and =.
// Letters go with the digits they follow, which keeps 0x1F and 10UL whole for ParseNumber.
std::vector<EvalToken> Tokenize(std::string_view text) {
  std::vector<EvalToken> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= '0' && c <= '9') {
      std::size_t j = i + 1;
      while (j < text.size() && IsAsciiAlnum(static_cast<unsigned char>(text[j]))) ++j;
      out.push_back({Tok::Number, std::string(text.substr(i, j - i))});
      i = j;
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    auto two = [&](Tok t) {
      out.push_back({t, std::string(text.substr(i, 2))});
      i += 2;
    };
    auto one = [&](Tok t) {
      out.push_back({t, std::string(1, static_cast<char>(c))});
      ++i;
    };
    switch (c) {
      case '!': next == '=' ? two(Tok::NotEqual) : one(Tok::Not); continue;
      case '&': next == '&' ? two(Tok::LogAnd) : one(Tok::BitAnd); continue;
      case '|': next == '|' ? two(Tok::LogOr) : one(Tok::BitOr); continue;
      case '<':
        if (next == '=') two(Tok::LessEq);
        else if (next == '<') two(Tok::Shl);
        else one(Tok::Less);
        continue;
      case '>':
        if (next == '=') two(Tok::GreaterEq);
        else if (next == '>') two(Tok::Shr);
        else one(Tok::Greater);
        continue;
      case '=': next == '=' ? two(Tok::Equal) : one(Tok::Assign); continue;
      case '%': one(Tok::Mod); continue;
      case '*': one(Tok::Mul); continue;
      case '/': one(Tok::Div); continue;
      case '+': one(Tok::Add); continue;
      case '-': one(Tok::Sub); continue;
      case '^': one(Tok::BitXor); continue;
      case '~': one(Tok::Compl); continue;
      case '?': one(Tok::Question); continue;
      case ':': one(Tok::Colon); continue;
      case ',': one(Tok::Comma); continue;
      case '(': one(Tok::LParen); continue;
      case ')': one(Tok::RParen); continue;
      default: {
        // Any other character, decoded as UTF-8, is a token of its own.
        const std::size_t start = i;
        DecodeUTF8CharAndAdvance(text, i);
        out.push_back({Tok::Other, std::string(text.substr(start, i - start))});
        continue;
      }
    }
  }
  // + and - are unary at the start and after anything but a number, an
  // other-character token or ')'.
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Works left to right in place: in 1 - -2 the first minus follows a number and stays binary,
    // while the second follows that Sub and turns unary.
    if (out[k].kind != Tok::Add && out[k].kind != Tok::Sub) continue;
    const bool binary = k > 0 && (out[k - 1].kind == Tok::Number || out[k - 1].kind == Tok::Other ||
                                  out[k - 1].kind == Tok::RParen);
    if (!binary) out[k].kind = out[k].kind == Tok::Add ? Tok::UnaryPlus : Tok::UnaryMinus;
  }
  return out;
}

[[noreturn]] void Fail(const std::string& message) { throw EPreprocessorError(message); }

ExpressionValue Bool(bool b) { return {true, b ? 1u : 0u}; }

// One unsigned operand makes the operation unsigned, so -1 < 0u compares 4294967295 with 0 and
// gives 0. Shifts look at the signedness of the left operand alone.
ExpressionValue ApplyBinary(Tok op, ExpressionValue a, ExpressionValue b) {
  const bool bothSigned = a.Signed && b.Signed;
  const auto sa = static_cast<std::int32_t>(a.Value);
  const auto sb = static_cast<std::int32_t>(b.Value);
  switch (op) {
    // Computed on the unsigned bits, where overflow wraps; in signed arithmetic it would be
    // undefined.
    case Tok::Mul: return {bothSigned, a.Value * b.Value};
    case Tok::Add: return {bothSigned, a.Value + b.Value};
    case Tok::Sub: return {bothSigned, a.Value - b.Value};
    case Tok::BitAnd: return {bothSigned, a.Value & b.Value};
    case Tok::BitOr: return {bothSigned, a.Value | b.Value};
    case Tok::BitXor: return {bothSigned, a.Value ^ b.Value};
    case Tok::Div:
    case Tok::Mod: {
      if (b.Value == 0) Fail("TERM: divide by zero");
      if (bothSigned) {
        // On 64-bit values, so INT_MIN / -1 wraps instead of trapping.
        const std::int64_t x = sa;
        const std::int64_t y = sb;
        const std::int64_t r = op == Tok::Div ? x / y : x % y;
        // The quotient 2147483648 of INT_MIN / -1 becomes the bits 0x80000000, which read as
        // INT_MIN again.
        return {true, static_cast<std::uint32_t>(r)};
      }
      return {false, op == Tok::Div ? a.Value / b.Value : a.Value % b.Value};
    }
    case Tok::Less: return Bool(bothSigned ? sa < sb : a.Value < b.Value);
    case Tok::LessEq: return Bool(bothSigned ? sa <= sb : a.Value <= b.Value);
    case Tok::Greater: return Bool(bothSigned ? sa > sb : a.Value > b.Value);
    case Tok::GreaterEq: return Bool(bothSigned ? sa >= sb : a.Value >= b.Value);
    case Tok::Equal: return Bool(a.Value == b.Value);
    case Tok::NotEqual: return Bool(a.Value != b.Value);
    case Tok::LogAnd: return Bool(a.Value != 0 && b.Value != 0);
    case Tok::LogOr: return Bool(a.Value != 0 || b.Value != 0);
    // The mask keeps the count within 0 to 31, since shifting a 32-bit value by 32 or more is
    // undefined: 1 << 33 shifts by 1 and gives 2.
    case Tok::Shl: return {a.Signed, a.Value << (b.Value & 31)};
    case Tok::Shr: {
      const unsigned count = b.Value & 31;
      if (!a.Signed) return {false, a.Value >> count};
      // Signed: division by 2^count truncating towards zero.
      const std::int64_t divisor = static_cast<std::int32_t>(1u << count);
      // -5 >> 1 gives -5 / 2 = -2, where an arithmetic shift would give -3.
      return {true, static_cast<std::uint32_t>(static_cast<std::int64_t>(sa) / divisor)};
    }
    case Tok::Comma: return b;
    default: return a;
  }
}

class Parser {
 public:
  Parser(std::vector<EvalToken> tokens, std::int32_t maxDepth) : tokens_(std::move(tokens)), maxDepth_(maxDepth) {}

  // Reads one operand and the binary operators after it that bind tighter than minPrecedence,
  // leaving the rest to the caller; that makes operators of one level group to the left. In 10 - 4
  // - 3 the right operand is read by Parse(11), which stops at the second minus, so 6 is formed
  // before 3 is taken off.
  ExpressionValue Parse(int minPrecedence, bool evaluate) {
    // Bounds the native recursion. A parenthesis, a unary operator, a right operand and a branch
    // of ?: each hold one level while they are read: 1+2*3 needs 3, as the * is met inside the
    // right operand of +.
    if (++depth_ > maxDepth_) Fail("TERM: expression nested too deeply");
    const ExpressionValue v = ParseInner(minPrecedence, evaluate);
    --depth_;
    return v;
  }

 private:
  bool AtEnd() const { return index_ >= tokens_.size(); }

  ExpressionValue ParseInner(int minPrecedence, bool evaluate) {
    if (AtEnd()) Fail("TERM: truncated constant integral expression");
    const EvalToken& t = tokens_[index_++];
    ExpressionValue left;
    switch (t.kind) {
      case Tok::Number:
        left = ParseNumber(t.text);
        break;
      case Tok::LParen:
        left = Parse(0, evaluate);
        if (AtEnd()) Fail("TERM: truncated constant integral expression");
        if (tokens_[index_++].kind != Tok::RParen) Fail("TERM: a right parenthesis was expected");
        break;
      case Tok::UnaryPlus:
      case Tok::UnaryMinus:
      case Tok::Not:
      case Tok::Compl: {
        const Tok op = t.kind;
        // 13 lies above the highest binary level, so the operand ends before a binary operator: -2
        // + 3 is (-2) + 3.
        const ExpressionValue v = Parse(13, evaluate);
        // Plus, minus and ~ keep the operand's signedness, so -1u is an unsigned 4294967295; !
        // gives a signed 0 or 1.
        if (op == Tok::UnaryPlus) left = v;
        else if (op == Tok::UnaryMinus) left = {v.Signed, 0u - v.Value};
        else if (op == Tok::Compl) left = {v.Signed, ~v.Value};
        else left = Bool(v.Value == 0);
        break;
      }
      case Tok::RParen:
      case Tok::Assign:
      case Tok::Other:
        Fail("TERM: invalid token in constant integral expression");
      default:
        Fail("TERM: rogue operator '" + t.text + "' in constant integral");
    }
    while (!AtEnd()) {
      const Tok op = tokens_[index_].kind;
      const int p = BinaryPrecedence(op);
      if (p > 0) {
        if (p <= minPrecedence) return left;
        ++index_;
        const bool shortCircuit = (op == Tok::LogOr && left.Value != 0) || (op == Tok::LogAnd && left.Value == 0);
        if (shortCircuit) {
          // The right operand is still parsed and its operators applied
          // (a division by zero there is still an error); only the result is
          // fixed.
          Parse(p, false);
          left = Bool(op == Tok::LogOr);
        } else {
          const ExpressionValue right = Parse(p, evaluate);
          left = ApplyBinary(op, left, right);
        }
        continue;
      }
      if (op == Tok::Question) {
        // Strictly less, where binary operators use <=: a branch is read by Parse(2) and so takes
        // a following ?: into itself, which groups a ? b : c ? d : e to the right. The right
        // operand of ||, read at 3, leaves the '?' alone, so 1 || 0 ? 2 : 3 tests the whole of 1
        // || 0.
        if (2 < minPrecedence) return left;
        ++index_;
        const bool condition = left.Value != 0;
        // Both branches are parsed whichever is chosen, because index_ has to pass over their
        // tokens.
        const ExpressionValue second = Parse(2, evaluate && condition);
        if (AtEnd()) Fail("TERM: truncated constant integral expression");
        if (tokens_[index_++].kind != Tok::Colon) Fail("TERM: a colon was expected");
        const ExpressionValue third = Parse(2, evaluate && !condition);
        left = condition ? second : third;
        continue;
      }
      // A ')' or ':' closes the current part and stays unread for the caller to check.
      return left;
    }
    return left;
  }

  std::vector<EvalToken> tokens_;
  std::size_t index_ = 0;
  std::int32_t depth_ = 0;
  const std::int32_t maxDepth_;
};

}  // namespace

ExpressionValue ParseNumber(std::string_view text) {
  bool isUnsigned = false;
  // Suffix letters are dropped from the end in any mix and number: 10UL loses L, then U, and
  // becomes an unsigned 10. Hex digits stop at F, so none is mistaken for a suffix.
  while (!text.empty()) {
    const char c = text.back();
    if (c == 'L' || c == 'l') {
      text.remove_suffix(1);
    } else if (c == 'U' || c == 'u') {
      isUnsigned = true;
      text.remove_suffix(1);
    } else {
      break;
    }
  }
  std::uint32_t v = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      v = v * 16 + d;
    }
  } else {
    // Digits are not validated: each character adds its code minus '0'.
    const std::uint32_t base = !text.empty() && text[0] == '0' ? 8 : 10;
    // The leading 0 chooses base 8 and adds nothing itself: 017 is 1 * 8 + 7 = 15.
    for (std::size_t i = base == 8 ? 1 : 0; i < text.size(); ++i) {
      v = v * base + (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) - 48u);
    }
  }
  return {!isUnsigned, v};
}

// Reads like ParseNumber but in 64 bits, so that a number out of range comes back as nullopt
// instead of wrapped. Empty text gives 0.
std::optional<std::int32_t> ParseLineNumber(std::string_view text) {
  while (!text.empty() && (text.back() == 'L' || text.back() == 'l' || text.back() == 'U' || text.back() == 'u')) {
    text.remove_suffix(1);
  }
  // Characters that are not digits add their code minus '0' as ParseNumber
  // has them, so a value can dip below 0 on its way. Once its magnitude
  // exceeds 2^31 it cannot come back: each step multiplies it by 8 or more
  // and adds less than 256.
  constexpr std::int64_t kMax = INT32_MAX;
  std::int64_t v = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Tested before each step, so v is at most INT32_MAX when it is multiplied and cannot overflow
    // 64 bits. Hex digits add nothing negative, so this loop needs no lower bound.
    for (std::size_t i = 2; i < text.size() && v <= kMax; ++i) {
      const char c = text[i];
      std::int64_t d = 0;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      v = v * 16 + d;
    }
  } else {
    const std::int64_t base = !text.empty() && text[0] == '0' ? 8 : 10;
    for (std::size_t i = base == 8 ? 1 : 0; i < text.size() && v <= kMax && v >= -kMax; ++i) {
      v = v * base + (std::int64_t{static_cast<unsigned char>(text[i])} - 48);
    }
  }
  if (v < 0 || v > kMax) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

bool EvaluateExpression(std::string_view text, std::int32_t maxDepth) {
  Parser parser(Tokenize(text), maxDepth);
  return parser.Parse(0, true).Value != 0;
}

bool Run::EvaluateCondition() {
  const std::uint8_t savedMode = mode_;
  // Mode 2 makes the raw tokenizer decode literals to their values; in the other modes their text
  // would arrive with its quotes.
  mode_ = 2;
  // Finished expansions go first, so that depth is the height of the item holding the directive's
  // line.
  PopExhausted();
  const std::size_t depth = stackCount_;
  std::string expression;
  for (;;) {
    PopExhausted();
    // Above depth an expansion is being read, and a line end in it does not end the condition.
    // Back at depth the line end is just peeked at and stays in the input.
    if (stackCount_ <= depth) {
      const std::int32_t c = PeekChar();
      if (c == '\n' || c == kEnd) break;
      // A line comment ends the condition where the line ends; the line end
      // itself stays in the input, as it does after a condition without one
      // (read as a token, the comment would take the line end with it and
      // the condition would run on into the next line).
      if (c == '/' && PeekChar(1) == '/') {
        SkipRestOfLine();
        break;
      }
    }
    const std::uint8_t kind = NextToken();
    if (kind == kIdentifier) {
      if (tok_.Text != "defined") {
        expression += '0';
        continue;
      }
      // Raw tokens from here on: the name is wanted as written, and NextToken could replace it by
      // its expansion.
      std::uint8_t k = NextNonBlankRawToken();
      if (k == kCharacter && tok_.Value == '(') {
        if (NextNonBlankRawToken() != kIdentifier) RaiseError("TERM: missing macro name");
        const bool isDefined = FindMacro(tok_.Text) >= 0;
        if (NextNonBlankRawToken() != kCharacter || tok_.Value != ')') RaiseError("TERM: missing )");
        expression += isDefined ? "1L" : "0L";
      } else {
        if (k != kIdentifier) RaiseError("TERM: missing macro name");
        expression += FindMacro(tok_.Text) >= 0 ? "1L" : "0L";
      }
    } else if (IsCharacterLiteralKind(kind)) {
      // Going through unsigned keeps a '-' out of the text. ParseNumber's wrapping brings back the
      // low 32 bits: -1 prints as 18446744073709551615 and is read as 0xFFFFFFFF.
      const auto value = static_cast<std::uint64_t>(tok_.Number);
      expression += std::to_string(value);
      if (value > 255 || kind != kCharacterLiteral) expression += 'L';
    } else if (IsStringKind(kind)) {
      RaiseError("TERM: string literal not allowed here");
    } else if (kind == kNumber) {
      // May hold more than a number, as the raw tokenizer reads 1+2 as one token; Tokenize splits
      // it again.
      expression += tok_.Text;
    } else if (!IsBlank(tok_.Value) && tok_.Value != '\n' && tok_.Value > 0) {
      // The raw tokenizer gives operators one character at a time; appended side by side, they let
      // Tokenize see && or >= whole.
      expression += tok_.Text;
    }
  }
  mode_ = savedMode;
  return EvaluateExpression(expression, limits_.MaxExpressionDepth);
}

}  // namespace gd::trelmo
