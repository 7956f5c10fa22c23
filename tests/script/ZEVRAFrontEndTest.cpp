// The script engine's front end: errors, primitive values, lexer, parser
// (every early error), JSON mode and the nesting guard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <filesystem>
#include <sstream>

#include "script/compiler/ZEVRADecompiler.h"
#include "script/compiler/ZEVRAESTree.h"
#include "script/compiler/ZEVRAOptimizer.h"
#include "script/compiler/ZEVRALexer.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAValue.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

// Parses text; returns "" on success or "Name: message" on failure.
std::string ParseResult(const std::string& text, bool strict = false, std::uint32_t compat = 0, bool json = false,
                        std::string* tree = nullptr) {
  // A new instance for each call keeps strictness, compatibility flags and the error line of one
  // case from reaching the next.
  TZEVRA instance;
  instance.IsStrict = strict;
  instance.Compatibility = compat;
  try {
    auto root = ParseScript(instance, text, json);
    // The tree is turned into text here because root frees its nodes at the end of the block.
    // Callers compare or search that text and own no nodes.
    if (tree) *tree = TreeToESTree(root.get());
    // A "use strict" in the text changes this flag while parsing. It has to be put back on success
    // and, as the handler below checks, on failure too, or one script would make the next one
    // strict.
    EXPECT_EQ(instance.IsStrict, strict) << "strictness restored after " << text;
    return "";
  } catch (const EZEVRAError& e) {
    EXPECT_EQ(instance.IsStrict, strict) << "strictness restored after " << text;
    return UTF16ToUTF8(e.ErrorName()) + ": " + e.what();
  }
}

// For text that must parse. On a failure it records the error and returns an empty string, so a
// search in the result fails too instead of stopping the test.
std::string Tree(const std::string& text, bool strict = false, std::uint32_t compat = 0) {
  std::string tree;
  const std::string err = ParseResult(text, strict, compat, false, &tree);
  EXPECT_EQ(err, "") << text;
  return tree;
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(ZEVRAErrors, ClassesNamesValuesAndMessages) {
  try {
    // A value thrown by a script travels inside the C++ exception. The handler must get back the
    // number itself, not a text made from it, while what() is just the fixed word "Throw".
    RaiseThrow(TZEVRAValue::Number(42));
  } catch (const EZEVRAThrowException& e) {
    EXPECT_STREQ(e.what(), "Throw");
    EXPECT_EQ(e.Value().ValueType, vkNumber);
    EXPECT_EQ(e.Value().Num, 42);
    EXPECT_EQ(e.ErrorName(), u"ThrowException");
  }
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*raise)();
    const char16_t* name;
    const char* message;
  };
  const Case cases[] = {
      {[] { RaiseNotDefined(u"foo"); }, u"ReferenceError", "\"foo\" is not defined"},
      {[] { RaisePutFailed(u"x"); }, u"TypeError", "Put for \"x\" failed"},
      {[] { RaiseRecursionLimitReached(); }, u"Error", "Recursion limit reached"},
      {[] { RaiseNotWritable(u"f"); }, u"TypeError", "\"f\" not writable or is a accessor descriptor"},
      {[] { RaiseRangeError(u"Array too long"); }, u"RangeError", "Array too long"},
      {[] { throw EZEVRAUseStrict(u"w"); }, u"Error", "w"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      // Reached when a raise function returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const EZEVRAError& e) {
      EXPECT_EQ(e.ErrorName(), c.name);
      EXPECT_STREQ(e.what(), c.message);
      // Errors raised by the engine carry undefined here, unlike the 42 of RaiseThrow above; name
      // and message are what describe them.
      EXPECT_EQ(e.Value().ValueType, vkUndefined);
    }
  }
  // An 8-bit message with a byte-order mark reaches the script as UTF-16.
  EXPECT_EQ(EZEVRAError(std::string_view("\xEF\xBB\xBF\xC3\xA9")).UTF16Message(), u"\u00e9");
}

TEST(ZEVRAValue, ConversionsOfPrimitives) {
  const double nan = std::nan("");
  auto num = TZEVRAValue::Number;
  // Truncating -0.5 gives negative zero. Since -0 == 0 holds, the sign bit has to be looked at
  // separately.
  EXPECT_TRUE(std::signbit(ToInteger(num(-0.5))) && ToInteger(num(-0.5)) == 0);
  EXPECT_EQ(ToInteger(num(nan)), 0);
  EXPECT_EQ(ToInt32(num(4294967296.5)), 0);
  EXPECT_EQ(ToInt32(num(2147483648.0)), -2147483647 - 1);
  EXPECT_EQ(ToUInt16(num(-1)), 65535);
  EXPECT_EQ(ToUInt32(num(-1)), 4294967295u);
  // Out-of-range and infinite values give INT64_MIN, never an undefined cast.
  EXPECT_EQ(ToInt(num(1e300)), INT64_MIN);
  EXPECT_EQ(ToInt(num(-INFINITY)), INT64_MIN);
  // This literal has no exact double and rounds up to 2^63, one past the largest int64. The next
  // line's -2^63 does fit, so INT64_MIN can be a real value as well as the mark for out of range.
  EXPECT_EQ(ToInt(num(9223372036854775807.0)), INT64_MIN);
  EXPECT_EQ(ToInt(num(-9223372036854775808.0)), INT64_MIN);
  EXPECT_EQ(ToInt(num(-12.7)), -12);
  struct S {
    const char16_t* text;
    double value;
  };
  // White space around the number is dropped and empty text counts as 0, but what remains must be
  // a number to its last character: "Infinityx" and "1e" give NaN. Hexadecimal takes no sign, so
  // "-0x1F" is NaN although "0x1F" is 31.
  for (const S& s : {S{u"", 0}, S{u"  ", 0}, S{u"0x1F", 31}, S{u" 0x1F ", 31}, S{u"-0x1F", nan}, S{u"0x1Fz", nan},
                     S{u"Infinityx", nan}, S{u"1e", nan}, S{u"-Infinity", -INFINITY}, S{u"1.5e1", 15}}) {
    const double d = ToNumber(TZEVRAValue::String(s.text));
    if (std::isnan(s.value))
      EXPECT_TRUE(std::isnan(d)) << UTF16ToUTF8(s.text);
    else
      EXPECT_EQ(d, s.value) << UTF16ToUTF8(s.text);
  }
  EXPECT_EQ(ToString(num(1e21)), u"1e+21");
  EXPECT_EQ(ToString(num(-0.0)), u"0");
  EXPECT_FALSE(ToBoolean(num(-0.0)));
  EXPECT_FALSE(ToBoolean(TZEVRAValue::String(u"")));
  EXPECT_TRUE(ToBoolean(TZEVRAValue::String(u"0")));
  TZEVRAValue none;
  // A value of this type has no number form, and asking for one must raise a TypeError instead of
  // returning some default.
  none.ValueType = vkNone;
  EXPECT_THROW(ToNumber(none), EZEVRATypeError);
}

TEST(ZEVRAValue, EqualityAndRelations) {
  auto num = TZEVRAValue::Number;
  auto str = TZEVRAValue::String;
  EXPECT_TRUE(EqualityExpressionEquals(TZEVRAValue::Null(), TZEVRAValue::Undefined()));
  EXPECT_FALSE(EqualityExpressionEquals(num(NAN), num(NAN)));
  // The boolean becomes 1 first and then the string does too, so the two are equal. Null, on the
  // next line, is not turned into a number and so differs from 0.
  EXPECT_TRUE(EqualityExpressionEquals(str(u"1"), TZEVRAValue::Boolean(true)));
  EXPECT_FALSE(EqualityExpressionEquals(TZEVRAValue::Null(), num(0)));
  // Strict equality and SameValue disagree in two places, both checked here: the zeros of either
  // sign, and NaN with itself.
  EXPECT_TRUE(StrictEquals(num(0.0), num(-0.0)));
  EXPECT_FALSE(SameValue(num(0.0), num(-0.0)));
  EXPECT_TRUE(SameValue(num(NAN), num(NAN)));
  // A comparison with NaN is neither true nor false. LessThan reports undefined, which lets a
  // caller tell it from a plain false when it derives the other relations.
  EXPECT_EQ(LessThan(num(NAN), num(1)).ValueType, vkUndefined);
  EXPECT_TRUE(LessThan(str(u"a"), str(u"ab")).Bool);
  // Two strings compare by code unit, and "1" comes before "9", so "10" is less than "9". With a
  // number on one side, as on the next line, both become numbers and 9 < 10 holds.
  EXPECT_FALSE(LessThan(str(u"10"), str(u"9")).Bool == 0);  // string order
  EXPECT_TRUE(LessThan(str(u"9"), num(10)).Bool);
  std::int64_t index = -1;
  // An index has to be written the way the number itself prints, so "00" and "01" are ordinary
  // names. The highest one is 4294967294, because the length is one more than the last index and
  // must fit in 32 bits.
  EXPECT_TRUE(StringToArrayIndex(u"0", index) && index == 0);
  EXPECT_TRUE(StringToArrayIndex(u"4294967294", index) && index == 4294967294LL);
  for (const char16_t* bad : {u"00", u"01", u"4294967295", u"4294967296", u"", u"1a", u"99999999999"})
    EXPECT_FALSE(StringToArrayIndex(bad, index)) << UTF16ToUTF8(bad);
  // The sum would be 2^32, one more than a 32-bit length can hold, and must raise an error instead
  // of wrapping to 0.
  EXPECT_THROW(AddArrayLength(0xFFFFFFFFu, 1), EZEVRARangeError);
}

namespace {

// A copy of the token fields the tests look at, needed because Lex reads all tokens into one
// reused object.
struct Tok {
  TZEVRALexerTokenType type;
  std::u16string value;
  int line;
  // True when a line end lies between the previous token and this one.
  bool lineEnd;
};

std::vector<Tok> Lex(const std::string& text, bool strict = false, std::uint32_t compat = 0) {
  TZEVRA instance;
  instance.IsStrict = strict;
  instance.Compatibility = compat;
  TZEVRALexer lexer(instance);
  lexer.SetSource(text);
  std::vector<Tok> out;
  TZEVRALexerToken t;
  // The limit stops a lexer that no longer advances from hanging the test. The texts here are far
  // shorter than 100 tokens.
  for (int i = 0; i < 100; ++i) {
    lexer.GetToken(t);
    out.push_back({t.TokenType, t.TokenType == lttSTRING ? t.StringValue : t.Name, t.LineNumber, t.WasLineEnd});
    // The closing EOF or unknown token has already been stored, so the list is never empty and its
    // last entry tells how lexing ended.
    if (t.TokenType == ltEOF || t.TokenType == ltUNKNOWN) break;
    // Numbers are stored as their printed text, so one string field serves all tokens: 0x1F is
    // compared as "31".
    if (t.TokenType == lttFLOAT) out.back().value = NumberToString(t.FloatValue);
  }
  return out;
}

// Returns the message of a syntax error and "" when lexing ends normally. A token of unknown type
// is not an error here, so "@" also gives "".
std::string LexError(const std::string& text, bool strict = false, std::uint32_t compat = 0) {
  try {
    Lex(text, strict, compat);
    return "";
  } catch (const EZEVRASyntaxError& e) {
    return e.what();
  }
}

}  // namespace

TEST(ZEVRALexer, LinesCommentsAndTokens) {
  auto t = Lex("a\r\nb /*\n*/ c /* open");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].line, 1);
  EXPECT_EQ(t[1].line, 2);
  EXPECT_TRUE(t[1].lineEnd);
  EXPECT_TRUE(t[2].lineEnd);  // a line end inside a block comment counts
  EXPECT_EQ(t[3].type, ltEOF);  // a block comment open at the end ends silently
  // The longest operator wins, so ">>>=" is one token and not ">>" followed by ">=". A number ends
  // where its digits do, and "3in" gives 3 and the keyword.
  t = Lex(">>>= >>= === !== 3in");
  EXPECT_EQ(t[0].type, ltoSHIFTRIGHTUNSIGNEDASSIGNMENT);
  EXPECT_EQ(t[1].type, ltoSHIFTRIGHTASSIGNMENT);
  EXPECT_EQ(t[2].type, ltoEQUALEQUALEQUAL);
  EXPECT_EQ(t[3].type, ltoNOTEQUALEQUAL);
  EXPECT_EQ(t[4].type, lttFLOAT);
  EXPECT_EQ(t[5].type, ltkIN);
  // The comment runs to the end of its line, so y is the first token. Without the compatibility
  // flag the same characters would be operators.
  EXPECT_EQ(Lex("<!-- x\ny", false, kZEVRACompatSGMLComments)[0].value, u"y");
  EXPECT_EQ(Lex("# x", false, kZEVRACompatJS)[0].type, ltkFUNCTION);
  EXPECT_EQ(LookupKeyword(u"instanceof"), ltkINSTANCEOF);
  EXPECT_EQ(LookupKeyword(u"yield"), ltkYIELD);
  EXPECT_EQ(LookupKeyword(u"Break"), lttIDENTIFIER);
}

// Octal escapes take as many octal digits as fit: \101 is 65, the letter A, while \08 stops before
// the 8 and gives a zero unit and "8". Strict mode refuses them. The number 010 is bad unless the
// "js" flag is on, where it is 8, and strict mode refuses it even then.
TEST(ZEVRALexer, StringsNumbersAndIdentifiers) {
  struct Case {
    const char* text;
    bool strict;
    std::uint32_t compat;
    // A full string instead of a pointer, because some expected values contain a zero unit that
    // would end a C string early.
    std::u16string value;  // first token's value
    const char* error;
  };
  const Case cases[] = {
      {"'\\0'", false, 0, std::u16string(1, u'\0'), ""},
      {"'\\101'", false, 0, u"A", ""},
      {"'\\08'", false, 0, std::u16string(u"\0" "8", 2), ""},
      {"'\\777'", false, 0, u"\u01ff", ""},
      {"'\\01'", true, 0, u"", "Octals aren't allowed in strict mode"},
      {"'a\\\nb'", false, 0, u"a\nb", ""},
      {"'\\s'", false, 0, u"\ufffe", ""},
      {"'\\x4'", false, 0, u"", "Invalid escape char x"},
      {"'\\x4'", false, kZEVRACompatJS, u"x4", ""},
      {"'\\u00e9\\x41'", false, 0, u"\u00e9A", ""},
      {"'a\nb'", false, 0, u"", "Unterminated string literal"},
      {"'a", false, 0, u"", "Unterminated string literal"},
      {"0x1F", false, 0, u"31", ""},
      {"08", false, 0, u"", "Bad number literal"},
      {"010", false, 0, u"", "Bad number literal"},
      {"010", false, kZEVRACompatJS, u"8", ""},
      {"010", true, kZEVRACompatJS, u"", "Bad number literal"},
      {".5", false, 0, u"0.5", ""},
      {"5.", false, 0, u"5", ""},
      {"1.5e+3", false, 0, u"1500", ""},
      {"l\\u0065t", false, 0, u"let", ""},
      {"\\u200Cx", false, 0, u"", "Invalid identifier because <ZWJ> and <ZWNJ> are prohibited as first character"},
      {"x\\u200C", false, 0, u"x\u200c", ""},
      {"\xc3\xa9t\xc3\xa9", false, 0, u"\u00e9t\u00e9", ""},
  };
  for (const Case& c : cases) {
    const std::string err = LexError(c.text, c.strict, c.compat);
    EXPECT_EQ(err, c.error) << c.text;
    // Lex throws for the failing rows, so the value is read only where no error is expected.
    if (*c.error == 0) {
      EXPECT_EQ(UTF16ToUTF8(Lex(c.text, c.strict, c.compat)[0].value), UTF16ToUTF8(c.value)) << c.text;
    }
  }
  // Escapes are decoded before the keyword lookup, so an escaped spelling of "if" is still the
  // keyword.
  EXPECT_EQ(Lex("\\u0069f")[0].type, ltkIF);
  // Malformed numbers and stray characters end in an unknown token instead of an exception, and
  // reporting them is left to the parser. Lex stops at that token, so it is the last one.
  for (const char* unknown : {"0x", "1e", ".5e+", "@"}) EXPECT_EQ(Lex(unknown).back().type, ltUNKNOWN) << unknown;
}

TEST(ZEVRALexer, MalformedUTF8NeverDecodesToASCII) {
  // An overlong '"' (C0 A2) and an encoded surrogate read as U+FFFD, one per
  // byte, so the string does not close early.
  auto t = Lex("'\xC0\xA2' x");
  // If C0 A2 were decoded as a quote, the string would end in the wrong place and what follows
  // would be read as code.
  ASSERT_EQ(t[0].type, lttSTRING);
  EXPECT_EQ(t[0].value, u"\ufffd\ufffd");
  EXPECT_EQ(Lex("\"a\xC0\xA2\"")[0].value, u"a\ufffd\ufffd");
  EXPECT_EQ(Lex("'\xED\xA0\x80'")[0].value, u"\ufffd\ufffd\ufffd");
  // A well-formed four-byte sequence must still decode, here to a surrogate pair, so the
  // strictness above does not cost valid text.
  EXPECT_EQ(Lex("'\xF0\x9F\x98\x80'")[0].value, u"\U0001F600");
  // Five-byte forms only in "utf8_unsafe".
  EXPECT_EQ(Lex("'\xF8\x88\x80\x80\x80'")[0].value.size(), 5u);
  // With the flag the five bytes are read as one sequence of value 0x200000. That lies above
  // 0x10FFFF, so the result is a single replacement character instead of five.
  EXPECT_EQ(Lex("'\xF8\x88\x80\x80\x80'", false, kZEVRACompatUTF8Unsafe)[0].value, u"\ufffd");
}

TEST(ZEVRALexer, RegularExpressionLiterals) {
  // A slash inside a character class does not end the literal, so the pattern is a[/]b and just
  // the last slash closes it.
  std::string tree = Tree("x = /a[/]b/gi");
  EXPECT_TRUE(Contains(tree, "\"pattern\":\"a[/]b\",\"flags\":\"gi\"")) << tree;
  EXPECT_TRUE(Contains(Tree("x = /a/\n1"), "\"flags\":\"\""));
  // The literal is checked while parsing, so bad flags and a bad pattern such as /(/ are syntax
  // errors before anything runs. A digit after the closing slash is no flag but a new token, hence
  // the missing semicolon in the third message.
  EXPECT_EQ(ParseResult("x = /a/gg"), "SyntaxError: Too many global regular expression flags");
  EXPECT_EQ(ParseResult("x = /a/x"), "SyntaxError: Unknown regular expression flag");
  EXPECT_EQ(ParseResult("x = /a/1"), "SyntaxError: \";\" expected");
  EXPECT_EQ(ParseResult("x = /a\n/"), "SyntaxError: regex literal expected");
  EXPECT_EQ(ParseResult("x = /a"), "SyntaxError: regex literal expected");
  EXPECT_EQ(ParseResult("x = /a\\"), "SyntaxError: unterminated regex");
  EXPECT_EQ(ParseResult("x = /(/"), "SyntaxError: Invalid regular expression");
  // After an expression a slash divides.
  EXPECT_TRUE(Contains(Tree("a\n/re/i"), "\"operator\":\"/\",\"left\":{\"type\":\"BinaryExpression\""));
}

// Inside a for header a line end does not stand for a semicolon, so the return followed by a line
// end that passes in a plain function fails there. In object literals a getter and a setter may
// share a name, but a data property and an accessor may not. Repeated data names fail in strict
// mode alone, with '1' and 1 counting as the same name.
TEST(ZEVRAParser, EarlyErrorsAndMessages) {
  struct Case {
    const char* text;
    // Strictness set from outside, on the instance, before parsing begins. Rows with false can
    // still become strict through a directive in their own text.
    bool strict;
    const char* error;  // "" = accepted
  };
  const Case cases[] = {
      {"return\n1", false, "SyntaxError: Return outside a function"},
      {"function f(){ return\n1 }", false, ""},
      {"function f(){ for(;function(){return\n1};); }", false, "SyntaxError: Illegal line terminator after return"},
      {"throw\n1", false, "SyntaxError: Illegal line terminator after throw"},
      {"a = b\nc", false, ""},
      {"a = b c", false, "SyntaxError: \";\" expected"},
      {"\"use strict\"; var eval;", false, "SyntaxError: \"eval\" not allowed here"},
      {"\"use strict\"; \"use strict\"; x", false, ""},
      {"function f(a, a) {}", true, "SyntaxError: Duplicate parameter \"a\""},
      {"function f(a, a) {}", false, ""},
      {"function f(a, a) { \"use strict\" }", false, "SyntaxError: Duplicate parameter \"a\""},
      {"function eval() { \"use strict\" }", false,
       "SyntaxError: \"eval\" not allowed here as function parameter name"},
      {"L: L: x;", false, "SyntaxError: Duplicate label \"L\""},
      {"a: while (1) { continue a; }", false, ""},
      {"a: { continue a; }", false, "SyntaxError: Label name \"a\" not suitable for continue"},
      {"a: { break a; }", false, ""},
      {"while (1) { switch (x) { case 1: continue; } }", false, ""},
      {"switch (x) { case 1: continue; }", false, "SyntaxError: Continue statement not within a loop"},
      {"break;", false, "SyntaxError: Break statement not within a loop or switch"},
      {"break b;", false, "SyntaxError: Label name \"b\" not defined, or not reachable"},
      // A function literal sees no enclosing label or loop.
      {"while(1){(function(){break;})()}", false, "SyntaxError: Break statement not within a loop or switch"},
      {"a: while(1){(function(){continue a;})()}", false,
       "SyntaxError: Label name \"a\" not defined, or not reachable"},
      {"switch (x) { default: case 1: default: }", false,
       "SyntaxError: duplication default clause in switch statement"},
      {"if (x) function f() {}", false, "SyntaxError: function keyword not allowed here"},
      {"for (var i = 0 in o);", false, "SyntaxError: \";\" expected"},
      {"for (var i in o);", false, ""},
      {"for (a in b in c);", false, ""},
      {"for (x = a ? b in c : d;;);", false, ""},
      {"for (var i = 0;", false, "SyntaxError: \";\" expected"},
      {"for (", false, "SyntaxError: \";\" expected"},
      {"for (;;", false, "SyntaxError: \")\" expected"},
      {"for (x in o", false, "SyntaxError: \")\" expected"},
      {"with (o) {}", true, "SyntaxError: WITH isn't allowed in strict mode"},
      {"try {}", false, "SyntaxError: catch or finally expected after try"},
      {"try {} catch (eval) {}", true, "SyntaxError: \"eval\" not allowed here"},
      {"f(a b)", false, "SyntaxError: \")\" expected"},
      {"f(a,)", false, "SyntaxError: identifier or literal expected"},
      {"[1 2]", false, "SyntaxError: ',' or ']' expected"},
      {"x = {get a() {}, get a() {}}", false, "SyntaxError: Duplicate accessor property getter \"a\""},
      {"x = {a: 1, get a() {}}", false, "SyntaxError: Invalid property \"a\""},
      {"x = {a: 1, a: 2}", false, ""},
      {"x = {a: 1, a: 2}", true, "SyntaxError: Duplicate data property \"a\""},
      {"x = {get a() {}, set a(v) {}}", true, ""},
      {"x = {set a(v) {}, get a() {}, set a(w) {}}", false, "SyntaxError: Duplicate accessor property setter \"a\""},
      {"x = {get a() {}, set a(v) {}, a: 1}", false, "SyntaxError: Invalid property \"a\""},
      {"x = {b: 1, a: 1, c: 2, b: 3, a: 4}", false, ""},
      {"x = {b: 1, a: 1, c: 2, '1': 3, 1: 4}", true, "SyntaxError: Duplicate data property \"1\""},
      {"x = {get a(x) {}}", false, "SyntaxError: Getter must have no parameters"},
      {"x = {set a() {}}", false, "SyntaxError: Setter must have only one parameter"},
      {"x = {get if() {}}", false, "SyntaxError: \":\" expected"},
      {"x = {a: 1 b: 2}", false, "SyntaxError: ',' or '}' expected"},
      {"x = {[1]: 2}", false, "SyntaxError: identifier or numeric literal expected"},
      {"o['eval']", true, "SyntaxError: \"eval\" not allowed here"},
      {"o.eval; o[x]", true, ""},
      {"a\n++b", false, ""},
      {"for (a\n++;;);", false, "SyntaxError: Illegal line terminator before postfix increment"},
      {"do x; while (y) z", false, "SyntaxError: \";\" expected"},
      {"do x; while (y)\nz", false, ""},
      {"class", false, "SyntaxError: identifier or literal expected"},
      {"var let;", false, ""},
      {"var let;", true, "SyntaxError: \"let\" is a reserved keyword"},
      {"l\\u0065t = 1", true, "SyntaxError: \"let\" is a reserved keyword"},
      {"x = static + 1", true, "SyntaxError: \"static\" is a reserved keyword"},
      {"x = {let: 1}; x.static = o.yield", true, ""},
      {"@", false, "SyntaxError: identifier or literal expected"},
      // Where this parser is knowingly wider than ES5: do-while's condition
      // is any expression, escaped identifier characters are not classified.
      {"do ; while x;", false, ""},
      {"var \\u0031x, a\\u0020b;", false, ""},
  };
  // Whole messages are compared, so changing the wording of an error means changing this table
  // too.
  for (const Case& c : cases) EXPECT_EQ(ParseResult(c.text, c.strict), c.error) << c.text;
}

TEST(ZEVRAParser, ErrorLineAndStrictProloguesReparse) {
  TZEVRA instance;
  EXPECT_THROW(ParseScript(instance, "a;\n\nb c"), EZEVRASyntaxError);
  EXPECT_EQ(instance.CurrentLineNumber, 3);
  // A later "use strict" governs the directives before it as well.
  EXPECT_EQ(ParseResult("'a'; 'use strict'; var eval;"), "SyntaxError: \"eval\" not allowed here");
  // The octal escape was already read when the directive turned up. It can still be refused
  // because the text is parsed again in strict mode from the start.
  EXPECT_EQ(ParseResult("'\\01'; 'use strict';"), "SyntaxError: Octals aren't allowed in strict mode");
  EXPECT_EQ(ParseResult("'use\\x20strict'; var eval;"), "");  // an escaped directive does not count
  // A directive inside a function ends with that function, so the code after it may still use eval
  // as a name.
  EXPECT_EQ(ParseResult("function f() { 'use strict'; } var eval;"), "");
  // The repeated directive warns once.
  TZEVRA warned;
  // The parser is used directly because the warning callback has to be set before parsing starts.
  TZEVRAParser parser(warned);
  int warnings = 0;
  parser.OnWarning = [&](std::int32_t, std::u16string_view m) {
    ++warnings;
    EXPECT_EQ(m, u"\"use strict\"/'use strict' already seen!");
  };
  parser.Lexer().SetSource("'use strict'; 'use strict'; 'use strict';");
  // Parse hands over a bare pointer here, so the caller has to free the tree.
  DestroyTree(parser.Parse(false, false));
  // The first directive switches the mode silently, and the second and third warn once each.
  EXPECT_EQ(warnings, 2);
}

TEST(ZEVRAParser, TreeShapes) {
  struct Case {
    const char* text;
    // Text that must occur in the printed tree. It depends on the order in which TreeToESTree
    // writes its keys, so a change there breaks these rows even if the trees are right.
    const char* fragment;
  };
  // The rows fix precedence, grouping and holes. Subtraction groups to the left and assignment to
  // the right. In new A.B(1).c() the arguments in the first parentheses belong to new, and the
  // call is made on its result. "[,]" has one hole, shown as null, while the last comma in "[1,]"
  // adds nothing.
  const Case cases[] = {
      {"a + b * c", "\"operator\":\"+\",\"left\":{\"type\":\"Identifier\",\"name\":\"a\"},\"right\":{\"type\":"
                    "\"BinaryExpression\",\"operator\":\"*\""},
      {"a - b - c", "\"operator\":\"-\",\"left\":{\"type\":\"BinaryExpression\",\"operator\":\"-\""},
      {"a = b = c", "\"left\":{\"type\":\"Identifier\",\"name\":\"a\"},\"right\":{\"type\":\"AssignmentExpression\""},
      {"new A.B(1).c()", "{\"type\":\"CallExpression\",\"callee\":{\"type\":\"MemberExpression\",\"object\":{\"type\":"
                         "\"NewExpression\",\"callee\":{\"type\":\"MemberExpression\""},
      {"new A", "\"callee\":{\"type\":\"Identifier\",\"name\":\"A\"},\"arguments\":[]"},
      {"[1,,3]", "\"elements\":[{\"type\":\"Literal\",\"value\":1},null,{\"type\":\"Literal\",\"value\":3}]"},
      {"[,]", "\"elements\":[null]"},
      {"[1,]", "\"elements\":[{\"type\":\"Literal\",\"value\":1}]"},
      {"x = {if: 1, 1.5: 2, \"s\": 3, get: 4}", "\"key\":{\"type\":\"Identifier\",\"name\":\"if\"}"},
      {"x = {if: 1, 1.5: 2, \"s\": 3, get: 4}", "\"key\":{\"type\":\"Literal\",\"value\":1.5}"},
      {"x = {if: 1, 1.5: 2, \"s\": 3, get: 4}", "\"key\":{\"type\":\"Literal\",\"value\":\"s\"}"},
      {"x = {if: 1, 1.5: 2, \"s\": 3, get: 4}", "\"key\":{\"type\":\"Identifier\",\"name\":\"get\"},\"kind\":\"init\""},
      {"(a, b)", "\"type\":\"SequenceExpression\""},
      {"a: b: while (1) break a;", "\"label\":{\"type\":\"Identifier\",\"name\":\"b\"},\"body\":{\"type\":"
                                   "\"WhileStatement\""},
      {"o.if.new", "\"property\":{\"type\":\"Identifier\",\"name\":\"new\"}"},
  };
  for (const Case& c : cases) {
    const std::string tree = Tree(c.text);
    EXPECT_TRUE(Contains(tree, c.fragment)) << c.text << "\n" << tree;
  }
  // "js" mode: a function statement is an assignment.
  EXPECT_TRUE(Contains(Tree("if (x) function f() {}", false, kZEVRACompatJS),
                       "\"operator\":\"=\",\"left\":{\"type\":\"Identifier\",\"name\":\"f\"}"));
  // In this mode a function body may be a bare expression, and the parser wraps it in a return
  // statement.
  EXPECT_TRUE(Contains(Tree("x = function (a) a * 2", false, kZEVRACompatJS), "\"ReturnStatement\""));
}

TEST(ZEVRAParser, JSONMode) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "SyntaxError: JSON.parse"},
      {"  ", "SyntaxError: JSON.parse"},
      {"01", "SyntaxError: JSON.parse"},
      {"1.", "SyntaxError: JSON.parse"},
      {".5", "SyntaxError: JSON.parse"},
      {"-", "SyntaxError: JSON.parse"},
      {"+1", "SyntaxError: JSON.parse"},
      {"1e", "SyntaxError: JSON.parse"},
      {"\"\\x41\"", "SyntaxError: JSON.parse"},
      {"'a'", "SyntaxError: JSON.parse"},
      {"[1,]", "SyntaxError: JSON.parse"},
      {"{\"a\":1,}", "SyntaxError: JSON.parse"},
      {"{a:1}", "SyntaxError: JSON.parse"},
      {"undefined", "SyntaxError: JSON.parse"},
      {"NaN", "SyntaxError: JSON.parse"},
      {"\"\t\"", "SyntaxError: JSON.parse"},
      {"[1 2]", "SyntaxError: ',' or ']' expected"},
      {"{\"a\":1 \"b\":2}", "SyntaxError: ',' or '}' expected"},
      {" [ 1 , { \"a\" : null } ] ", ""},
      {"{\"a\":1,\"a\":2}", ""},
      {"-0", ""},
      {"\"\xE2\x80\xA8\"", ""},  // a raw U+2028 is valid JSON
      {"[[[]]]", ""},
      {"[[[]]", "SyntaxError: JSON.parse"},
  };
  // Strict mode is on to show that JSON does not follow it: {"a":1,"a":2} passes here although a
  // strict script refuses repeated names. A missing comma keeps the parser's own message, while
  // the other malformed rows give the fixed "JSON.parse".
  for (const Case& c : cases) EXPECT_EQ(ParseResult(c.text, true, 0, true), c.error) << c.text;
}

TEST(ZEVRAParser, NestingTooDeepNeverCrashes) {
  struct Case {
    std::string open, close;
  };
  // Deep enough that a parser recursing without a limit would run out of native stack on these
  // texts.
  const int n = 100000;
  const Case cases[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"!", ""}, {"a=", "1"}, {"function(){", "}"},
                        {"x=function(){", "}"}, {"if(1)", ";"}, {"-", "1"}, {"a?", "1:1"}};
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < n; ++i) text += c.open;
    // The "!" row has no closing text, so it needs an operand of its own.
    text += c.open == "!" ? "1" : "";
    for (int i = 0; i < n; ++i) text += c.close;
    const std::string r = ParseResult(text);
    // The point is that the process survives: either the text parses or the nesting guard refuses
    // it. A function without a name is not a valid statement, so for that row any error will do.
    EXPECT_TRUE(r == "" || r == "SyntaxError: Nesting too deep" || c.open == "function(){") << c.open << ": " << r;
  }
  // JSON nesting costs no native stack in the validator.
  std::string json(n, '[');
  json += std::string(n, ']');
  const std::string r = ParseResult(json, false, 0, true);
  EXPECT_TRUE(r == "" || r == "SyntaxError: Nesting too deep") << r;
  // A million-term sum is a left-nested chain built and freed without recursion.
  std::string sum = "a";
  // Unlike the rows above, the depth here comes from a loop and not from nested source, so the
  // guard must not fire and the result has to be a clean parse. Freeing the tree recursively could
  // overflow the stack.
  for (int i = 0; i < 1000000; ++i) sum += "+a";
  EXPECT_EQ(ParseResult(sum), "");
}

namespace {

// Print, reparse, and compare the ESTree forms.
void ExpectRoundTrip(const std::string& text, bool strict = false) {
  std::string before;
  // ASSERT leaves just this helper, not the calling test, so the remaining texts of a list are
  // still tried.
  ASSERT_EQ(ParseResult(text, strict, 0, false, &before), "") << text;
  TZEVRA instance;
  instance.IsStrict = strict;
  auto tree = ParseScript(instance, text);
  // Printed from a second parse of the same text, under the same strictness as the first.
  const std::string printed = TZEVRADecompiler().Decompile(tree.get());
  std::string after;
  ASSERT_EQ(ParseResult(printed, strict, 0, false, &after), "") << text << "\nprinted:\n" << printed;
  // Trees are compared instead of texts, because printing is free to change spacing, quotes and
  // needless parentheses but not the meaning.
  EXPECT_EQ(after, before) << text << "\nprinted:\n" << printed;
}

}  // namespace

TEST(ZEVRADecompiler, PrintedTextReparsesToTheSameTree) {
  // Each text holds a place where leaving out a token changes the tree. Without parentheses
  // (typeof a).b becomes typeof a.b, without a space - -1 becomes a decrement, without braces an
  // else moves to the inner if, and a bare "in" at the start of a for header turns it into a
  // for-in loop.
  const char* cases[] = {
      "(typeof a).b; typeof a.b; (void 0)(); delete a[b]",
      "new (f())(); new f()(); new a.b.c(1); new (a().b)(); new new A()()",
      "(function () {})(); (function f() {}).call(x); ({}).toString(); ({a: 1}.a)",
      "x = {\"a b\": 1, \"\": 2, if: 3, 1.5: 4, get \"x y\"() { return 1; }, set z(v) {}}",
      "1..toString(); (1.5).toFixed(); x = 1e21; y = 0.1; z = 123456789012345680000; w = 5e-324",
      "a = -(-b); a = +(+b); a = - -1; a = !(!b); a = ~(-b); a - -b; a + +b; a++ + ++b; a-- - --b",
      "if (a) if (b) x(); else y(); if (a) { if (b) x(); } else y()",
      "for (var i = (a in b); i < 1; ++i); for (x = (a in b);;) break; for (var k in o) ; for (a.b in o) {}",
      "a: b: while (1) { continue a; } switch (x) { case 1: y(); default: break; }",
      "try { a(); } catch (e) { b(); } finally { c(); } do x(); while (y); with (o) p();",
      "x = [1, , 3, , ]; y = [,]; z = []; s = 'q\"\\u2028\\n\\\\'; r = /a[/]b\\//gi",
      "x = a ? b : c ? d : e; x = (a, b), c; f((a, b)); var v = (1, 2), w = a = b",
      "o.if.new = o['a-b']; o['a'](); function g(a, b) { return; } var f = function () { return this; }",
      "debugger; ; {} L: { break L; } throw new Error('x')",
      // escapes in identifiers are not checked, so names may need them again
      "var \\u0035x = a\\u002Db; x\\u0020y: while (\\u0061) break x\\u0020y; function f\\u002A(\\u0031) {}",
  };
  for (const char* c : cases) ExpectRoundTrip(c);
  ExpectRoundTrip("'use strict'; var a = {b: 1}; function f(x) { return x; }", true);
}

TEST(ZEVRADecompiler, CorpusFilesRoundTrip) {
  const char* files[] = {"/usr/share/javascript/underscore/underscore.js",
                         "/usr/share/javascript/backbone/backbone.js", "/usr/share/javascript/jquery/jquery.js"};
  int done = 0;
  for (const char* f : files) {
    // The libraries come from system packages, so the test uses those it finds and is skipped only
    // when none is there.
    if (!std::filesystem::exists(f)) continue;
    ExpectRoundTrip(gd::test::ReadText(f));
    ++done;
  }
  if (done == 0) GTEST_SKIP() << "no corpus files installed";
}

TEST(ZEVRAOptimizer, FoldsConstantsLikeNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  // Picked for the edges of conversion: padded and malformed number strings, both zeros, shift
  // counts of 32 and 33 that wrap to 0 and 1, values just outside 32 bits, and NaN as 0/0.
  const char* operands[] = {"\" 0x1F \"", "\"1e\"", "\"Infinityx\"", "\"\"", "\"abc\"", "\"10\"", "\"9\"", "0",
                            "-0", "1", "33", "32", "-1", "4294967296", "1.5", "0/0", "true", "false", "1e21", "0.1",
                            "-2147483649", "\"-0\""};
  const char* binary[] = {"+", "-", "*", "/", "%", "<<", ">>", ">>>", "<", ">", "<=", ">=", "==", "!=", "===",
                          "!==", "&", "|", "^", "&&", "||"};
  std::vector<std::string> exprs;
  for (const char* a : operands) {
    // The parentheses keep signs apart: "-" before "-1" would otherwise read as a decrement. With
    // 22 operands, 4 unary and 21 binary operators this makes 10252 expressions.
    for (const char* u : {"+", "-", "~", "!"}) exprs.push_back(std::string(u) + "(" + a + ")");
    for (const char* b : operands)
      for (const char* op : binary) exprs.push_back("(" + std::string(a) + ") " + op + " (" + b + ")");
  }
  std::string lines;
  int notFolded = 0;
  for (const std::string& e : exprs) {
    TZEVRA instance;
    auto tree = ParseScript(instance, e);
    // Optimise takes over the released tree, and the pointer it returns becomes the new owner's,
    // since folding may replace nodes.
    tree.reset(Optimise(instance, tree.release()));
    // The casts are unchecked. They hold because each text is a single expression, so the program
    // has one expression statement whose first slot is that expression.
    auto* statement = static_cast<TZEVRAASTNodeUnary*>(static_cast<TZEVRAASTNodeProgram*>(tree.get())->Body->Statements[0]);
    const int kind = statement->Slot[0]->NodeType;
    // Any other node kind means that a part of the expression was left to run time.
    if (kind != nkNumberLiteral && kind != nkStringLiteral && kind != nkBooleanLiteral) ++notFolded;
    std::string printed = TZEVRADecompiler().Decompile(tree.get());
    // Each line holds the source and the printed result as JSON strings with a tab between.
    // Quoting keeps quotes and special characters intact, and the script gets both back with
    // JSON.parse.
    lines += UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(e))) + "\t" +
             UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(printed))) + "\n";
  }
  EXPECT_EQ(notFolded, 0);
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "cases.txt", lines);
  // Object.is tells -0 from 0 and takes NaN as equal to itself, which === would get wrong both
  // ways. Just the mismatches are printed, so no output at all means that the folds agree.
  gd::test::WriteText(dir / "run.js",
                      "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
                      "for (const l of lines) { if (!l) continue; const [e, p] = l.split('\\t').map(JSON.parse);\n"
                      "  const want = eval('(' + e + ')'), got = eval(p);\n"
                      "  if (!Object.is(want, got)) console.log(e + ' => ' + JSON.stringify(p) + ', node: ' + "
                      "String(want)); }\n");
  const auto r = gd::test::RunProgram({"node", (dir / "run.js").string(), (dir / "cases.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "") << "folds that differ from node";
  // Printed numbers without a literal form.
  for (const char* e : {"-0", "0/0", "1/0", "-1/0", "-(1.5)"}) {
    TZEVRA instance;
    auto tree = ParseScript(instance, e);
    tree.reset(Optimise(instance, tree.release()));
    const std::string printed = TZEVRADecompiler().Decompile(tree.get());
    // NaN and the infinities are written as divisions in parentheses, which evaluate to the same
    // value and can stand inside a larger expression. Names such as NaN would depend on what the
    // script has in scope.
    EXPECT_TRUE(printed == "-0;" || printed == "(0/0);" || printed == "(1/0);" || printed == "(-1/0);" ||
                printed == "-1.5000000000000000E+00;")
        << e << " -> " << printed;
  }
}

namespace {

// A small JSON text generator (values nested up to depth 3).
struct JsonGen {
  std::uint32_t s;
  // A linear congruential step that relies on unsigned wrap-around. The comma returns the new
  // state without its low 8 bits, because the low bits of such a generator repeat after short
  // periods.
  std::uint32_t Next() { return s = s * 1664525u + 1013904223u, s >> 8; }
  std::string Value(int depth) {
    // From depth 3 on the choice is among 5 cases, which leaves out arrays and objects and so ends
    // the recursion. Strings hold two of the cases and come up twice as often as each other kind.
    switch (Next() % (depth > 2 ? 5 : 7)) {
      case 0: return "null";
      case 1: return Next() % 2 ? "true" : "false";
      case 2: {
        static const char* nums[] = {"0", "-0", "12", "-3.5", "1e5", "2E-3", "0.25", "123456789012345678901"};
        return nums[Next() % 8];
      }
      case 3:
      case 4: {
        static const char* strs[] = {"\"\"", "\"a\"", "\"\\n\\u00e9\\\"\"", "\"\\/\\\\\"", "\"\xC3\xA9\"", "\"x y\""};
        return strs[Next() % 6];
      }
      case 5: {
        std::string t = "[";
        const int n = int(Next() % 4);
        for (int i = 0; i < n; ++i) t += (i ? ", " : "") + Value(depth + 1);
        return t + "]";
      }
      default: {
        std::string t = "{";
        const int n = int(Next() % 4);
        // Names are k0, k1 and so on, so an object never repeats one.
        for (int i = 0; i < n; ++i) t += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":" + Value(depth + 1);
        return t + "}";
      }
    }
  }
};

}  // namespace

TEST(ZEVRAParser, JSONAcceptanceMatchesNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  JsonGen gen{20261214u};
  // Mostly characters that matter to JSON, so that one change often lands near the border between
  // valid and invalid. The tab, the newline, x and the single quote bring in forms that scripts
  // allow and JSON does not.
  const std::string bytes = "[]{},:\"\\ -+.0123456789eEtrufalsn\t\nx'";
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    const std::string v = gen.Value(0);
    texts.push_back(v);
    // Twelve variants of each generated text, each with one byte replaced, removed or inserted,
    // make 150 * 13 = 1950 texts in all. The change works on bytes, so it can also cut a two-byte
    // letter in half.
    for (int m = 0; m < 12 && !v.empty(); ++m) {
      std::string t = v;
      const std::size_t at = gen.Next() % t.size();
      switch (gen.Next() % 3) {
        case 0: t[at] = bytes[gen.Next() % bytes.size()]; break;
        case 1: t.erase(at, 1); break;
        default: t.insert(at, 1, bytes[gen.Next() % bytes.size()]); break;
      }
      texts.push_back(t);
    }
  }
  std::string lines;
  // Quoting puts a text with a newline on one line and gives an empty text two quotes, so the
  // script's skip of empty lines drops only the end of the file and the answers stay in step.
  for (const std::string& t : texts) lines += UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(t))) + "\n";
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "cases.txt", lines);
  // The inner JSON.parse undoes the quoting and the outer one is the judgement to compare with.
  gd::test::WriteText(dir / "run.js",
                      "for (const l of require('fs').readFileSync(process.argv[2], 'utf8').split('\\n')) {\n"
                      "  if (!l) continue; let ok = 1; try { JSON.parse(JSON.parse(l)); } catch (e) { ok = 0; }\n"
                      "  console.log(ok); }\n");
  const auto r = gd::test::RunProgram({"node", (dir / "run.js").string(), (dir / "cases.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream node(r.out);
  int accepted = 0;
  for (const std::string& t : texts) {
    std::string want;
    // Answers are matched to texts by position, so the test stops as soon as one is missing.
    ASSERT_TRUE(std::getline(node, want));
    const bool ours = ParseResult(t, false, 0, true) == "";
    accepted += ours;
    EXPECT_EQ(ours, want == "1") << t;
  }
  // Guards against a run that agrees because both sides refuse nearly everything.
  EXPECT_GT(accepted, 150);  // the originals, and some mutations
}
