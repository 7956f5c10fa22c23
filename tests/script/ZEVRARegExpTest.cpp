// Compiler, matcher and cache of the regular-expression engine: the byte
// code of the documented examples, syntax errors (operand limits included),
// match edge cases, and the bounds on stack, steps and memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"

using namespace gd::script;

namespace {

using Caps = std::vector<std::pair<int, int>>;

// Compiles the pattern afresh and tries it at the one index start. nullopt means no match, while a
// pair of -1 inside a result means a group that took no part; pair 0 is the whole match. A failed
// match must also leave the captures empty.
std::optional<Caps> MatchAt(const TZEVRARegExpSettings& settings, std::u16string_view pattern, std::uint8_t flags,
                        std::u16string_view input, std::uint32_t start) {
  TZEVRARegExp re(settings);
  re.Compile(pattern, flags);
  TZEVRARegExpCaptures caps;
  if (!re.Match(input, start, caps)) {
    EXPECT_TRUE(caps.empty());
    return std::nullopt;
  }
  Caps out;
  for (auto& c : caps) out.push_back({c.Start, c.End});
  return out;
}

// Only a syntax error counts as "does not compile". Any other exception leaves the helper and
// fails the calling test. The message is checked on each rejection, so every rejected pattern in
// this file also verifies the text.
bool Compiles(std::u16string_view pattern, std::uint8_t flags = 0, std::uint32_t compat = 0) {
  TZEVRARegExpSettings settings;
  settings.CompatibilityFlags = compat;
  TZEVRARegExp re(settings);
  try {
    re.Compile(pattern, flags);
    return true;
  } catch (const EZEVRASyntaxError& e) {
    EXPECT_EQ(e.UTF16Message(), u"regex syntax error");
    return false;
  }
}

std::u16string Repeat(std::u16string_view s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ZEVRARegExp, ByteCodeOfTheExamples) {
  TZEVRARegExpSettings settings;
  TZEVRARegExp star(settings);
  star.Compile(u"a*", 0);
  EXPECT_EQ(star.Code(), (std::vector<std::uint8_t>{0x11, 0x00, 0x0E, 0x09, 0x00, 0x00, 0x02, 0x00, 0x00, 0x0A, 0x00,
                                                     0x00, 0x0E, 0xFF, 0xF3, 0x01}));
  // The operand of CHAR is a class index, not a character: in a|b, a is class 0 and b is class 1.
  // Addresses follow from one opcode byte plus two bytes per operand, so in a{2,3} RDIST with
  // three operands takes 7 bytes, from 0x0C to 0x13, and REACH with two takes 5, from 0x1A to
  // 0x1F.
  struct Case {
    const char16_t* pattern;
    const char* disassembly;
  } cases[] = {
      {u"a|b", "0x00000000: GF 0x00000009\n0x00000003: CHAR 0\n0x00000006: GOTO 0x0000000C\n"
               "0x00000009: CHAR 1\n0x0000000C: SUCCEED\n"},
      {u"a{2,3}", "0x00000000: ZERO 0\n0x00000003: GF 0x0000001A\n0x00000006: MARK 0\n0x00000009: CHAR 0\n"
                  "0x0000000C: RDIST 0, 0, 2\n0x00000013: RNEXT 0, 3, 0x00000003\n0x0000001A: REACH 0, 2\n"
                  "0x0000001F: SUCCEED\n"},
      {u"(a)", "0x00000000: START 1\n0x00000003: CHAR 0\n0x00000006: END 1\n0x00000009: SUCCEED\n"},
      {u"a|b|c", "0x00000000: GF 0x00000009\n0x00000003: CHAR 0\n0x00000006: GOTO 0x00000015\n"
                 "0x00000009: GF 0x00000012\n0x0000000C: CHAR 1\n0x0000000F: GOTO 0x00000015\n"
                 "0x00000012: CHAR 2\n0x00000015: SUCCEED\n"},
      {u"x{0}", "0x00000000: SUCCEED\n"},
      {u"a{3}?", "0x00000000: ZERO 0\n0x00000003: CHAR 0\n0x00000006: RNEXT 0, 3, 0x00000003\n0x0000000D: SUCCEED\n"},
      {u"(?=a)b", "0x00000000: AS 0x00000007\n0x00000003: CHAR 0\n0x00000006: SUCCEED\n0x00000007: CHAR 1\n"
                  "0x0000000A: SUCCEED\n"},
  };
  for (const auto& c : cases) {
    TZEVRARegExp re(settings);
    re.Compile(c.pattern, 0);
    EXPECT_EQ(re.Disassemble(), c.disassembly);
  }
  TZEVRARegExp groups(settings);
  groups.Compile(u"(a)|b", 0);
  // The count includes capture 0, the whole match, so one group gives 2.
  EXPECT_EQ(groups.CaptureCount(), 2);
  TZEVRARegExp zero(settings);
  zero.Compile(u"(a){0}", 0);
  // A {0} quantifier drops the code of its atom, leaving the single SUCCEED byte, but the group
  // inside still counts, so that the numbers of later groups do not shift.
  EXPECT_EQ(zero.CaptureCount(), 2);
  EXPECT_EQ(zero.Code().size(), 1u);
  TZEVRARegExp dedupe(settings);
  dedupe.Compile(u"a.a", 0);
  // Both a's share one class; the dot is the second.
  EXPECT_EQ(dedupe.ClassCount(), 2);
  TZEVRARegExp refs(settings);
  refs.Compile(u"(a)\\7\\3", 0);
  // A reference beyond the last group still compiles, and the highest number is reported even
  // though a smaller one follows it.
  EXPECT_EQ(refs.HighestBackReference(), 7);
}

TEST(ZEVRARegExp, SyntaxErrors) {
  // The strict grammar applies: a lone bracket or brace is no literal, an unfinished escape is no
  // plain letter, a class escape cannot bound a range, and ^ and \b take no quantifier.
  for (const char16_t* p : {u")", u"*", u"a**", u"+a", u"?", u"]", u"{", u"}", u"a{", u"a{1", u"a{,3}", u"a{2,1}",
                            u"(", u"(a", u"(?", u"(?<a)", u"[a", u"[", u"\\", u"\\c1", u"\\c", u"\\x4", u"\\xg1",
                            u"\\u12", u"[\\1]", u"\\08", u"\\1a\\01", u"[z-a]", u"[\\d-z]", u"[a-\\w]", u"^*",
                            u"\\b+", u"a)", u"a)b"})
    EXPECT_FALSE(Compiles(p)) << std::string(p, p + std::char_traits<char16_t>::length(p));
  // These look doubtful but are valid: empty alternatives and classes, a hyphen at the edge of a
  // class, a quantified lookahead, a reference before its group, and 65535 as the largest repeat
  // bound.
  for (const char16_t* p : {u"", u"a||b", u"[]", u"[^]", u"[a-]", u"[-a]", u"\\0", u"\\00", u"(?=a)*", u"a{3}?",
                            u"\\1(a)", u"[\\b]", u"\\cJ", u"a{65535}", u"x\\u0041\\x41", u"(?:)"})
    EXPECT_TRUE(Compiles(p)) << std::string(p, p + std::char_traits<char16_t>::length(p));
  // The octal form needs its compatibility bit.
  EXPECT_FALSE(Compiles(u"\\012"));
  EXPECT_TRUE(Compiles(u"\\012", 0, kZEVRACompatOctalEscape));
  TZEVRARegExpSettings octal;
  octal.CompatibilityFlags = kZEVRACompatOctalEscape;
  // Octal 012 is 1 * 8 + 2 = 10, the line feed.
  EXPECT_EQ(MatchAt(octal, u"\\012", 0, u"\n", 0), (Caps{{0, 1}}));
}

TEST(ZEVRARegExp, OperandLimitsAreSyntaxErrors) {
  // 16-bit operands: bounds, groups, classes and jumps beyond them are
  // rejected, not truncated.
  EXPECT_FALSE(Compiles(u"a{70000}"));
  EXPECT_FALSE(Compiles(u"a{1,65536}"));
  // This bound exceeds even 64 bits, so the number must not wrap round to a small, acceptable
  // value while it is being read.
  EXPECT_FALSE(Compiles(u"a{99999999999999999999}"));
  // Groups are numbered from 1, since 0 is the whole match, so 65535 is the last number that fits
  // the operand.
  EXPECT_TRUE(Compiles(Repeat(u"()", 65535)));
  EXPECT_FALSE(Compiles(Repeat(u"()", 65536)));
  std::u16string classes;
  // Builds 65536 different classes, one for each upper end. They have to differ because equal
  // classes share an index. The class appended below starts at 1 instead of 0, so it equals none
  // of them and needs index 65536, one too many.
  for (std::uint32_t hi = 0; hi < 0x10000; ++hi) {
    classes += u"[\\u0000-\\u";
    // Writes hi as four hex digits, highest first: 0x1A2F gives 1, a, 2, f.
    for (int shift = 12; shift >= 0; shift -= 4) classes += u"0123456789abcdef"[(hi >> shift) & 15];
    classes += u"]";
  }
  EXPECT_TRUE(Compiles(classes));
  EXPECT_FALSE(Compiles(classes + u"[\\u0001]"));
  // A jump over an alternative or an optional group of 11,000 characters
  // (3 bytes each) does not fit 16 bits.
  EXPECT_FALSE(Compiles(u"(?:" + Repeat(u"a", 11000) + u")?"));
  // 11000 characters take 33000 bytes, above 32767, the largest signed 16-bit distance; the 10000
  // in the next check take 30000 and fit.
  EXPECT_FALSE(Compiles(Repeat(u"a", 11000) + u"|b"));
  EXPECT_TRUE(Compiles(Repeat(u"a", 10000) + u"|b"));
  // Nesting is bounded; deep patterns are errors, not stack overflows.
  EXPECT_TRUE(Compiles(Repeat(u"(", 200) + Repeat(u")", 200)));
  // Non-capturing groups and lookaheads are tested too, since they use up no group numbers and
  // only the nesting depth can reject them.
  EXPECT_FALSE(Compiles(Repeat(u"(?:", 100000) + Repeat(u")", 100000)));
  EXPECT_FALSE(Compiles(Repeat(u"(?=", 300) + Repeat(u")", 300)));
  // Many alternatives are a loop, not a recursion.
  EXPECT_TRUE(Compiles(Repeat(u"a|", 3000) + u"b"));
}

TEST(ZEVRARegExp, MatchEdgeCases) {
  TZEVRARegExpSettings s;
  constexpr std::uint8_t I = kRegExpIgnoreCase, M = kRegExpMultiline;
  const std::optional<Caps> none;
  // Captures inside a repeated group are reset on each pass. For (z)((a+)?(b+)?(c))* on zaacbbbcac
  // the last pass matches "ac" at 8 to 10, so group 3 is {8, 9} and group 4 is unset, although an
  // earlier pass matched the b's. A pass that matches nothing is dropped, which is why (a*)* on
  // "b" leaves its group unset. Offsets count UTF-16 units, so one astral character spans two.
  struct Case {
    const char16_t* pattern;
    std::uint8_t flags;
    std::u16string input;
    std::uint32_t start;
    std::optional<Caps> expect;
  } cases[] = {
      {u"a*", 0, u"aab", 0, Caps{{0, 2}}},
      {u"a*", 0, u"aab", 3, Caps{{3, 3}}},
      {u"a*", 0, u"aab", 4, none},  // a start beyond the input
      {u"(a)|b", 0, u"b", 0, Caps{{0, 1}, {-1, -1}}},
      {u"(a*)*", 0, u"b", 0, Caps{{0, 0}, {-1, -1}}},
      {u"(a*)+b", 0, u"aab", 0, Caps{{0, 3}, {0, 2}}},
      {u"(?=(a))a", 0, u"a", 0, Caps{{0, 1}, {0, 1}}},
      {u"(?!(a))b", 0, u"b", 0, Caps{{0, 1}, {-1, -1}}},
      {u"(?!a)\\w", 0, u"a", 0, none},
      {u"\\1(a)", 0, u"a", 0, Caps{{0, 1}, {0, 1}}},
      {u"^b", M, u"a\nb", 2, Caps{{2, 3}}},
      {u"^b", 0, u"a\nb", 2, none},
      {u"a$", M, u"a\nb", 0, Caps{{0, 1}}},
      {u"a$", 0, u"a\nb", 0, none},
      {u"\\bfoo", 0, u"foo", 0, Caps{{0, 3}}},
      {u"\\bfoo", 0, u"afoo", 1, none},
      {u"\\Boo", 0, u"afoo", 2, Caps{{2, 4}}},
      {u"(a)\\1", I, u"aA", 0, Caps{{0, 2}, {0, 1}}},
      {u"(a)\\1", 0, u"aA", 0, none},
      {u"\U0001F600", 0, u"x\U0001F600", 1, Caps{{1, 3}}},
      {u"^[^a]$", 0, u"\U0001F600", 0, Caps{{0, 2}}},
      {u"^.$", 0, u"\U0001F600", 0, Caps{{0, 2}}},
      {u"[^ca]", 0, u"b", 0, Caps{{0, 1}}},
      {u"[^\\d\\s]", 0, u"!", 0, Caps{{0, 1}}},
      {u"[a-c]+", I, u"AbC", 0, Caps{{0, 3}}},
      {u"[^a]", I, u"A", 0, none},
      {u"[a-]", 0, u"-", 0, Caps{{0, 1}}},
      {u"\\0", 0, std::u16string(1, u'\0'), 0, Caps{{0, 1}}},
      {u".", 0, u"\u2028", 0, none},
      {u"\\S", 0, u"\u3000", 0, none},
      {u"[^\\s]", 0, u"\u3000", 0, none},
      {u"a{3}?", 0, u"aaaa", 0, Caps{{0, 3}}},
      {u"a{2,}?", 0, u"aaaa", 0, Caps{{0, 2}}},
      {u"(?:a|ab)(c|bcd)(d*)", 0, u"abcd", 0, Caps{{0, 4}, {1, 4}, {4, 4}}},
      {u"(z)((a+)?(b+)?(c))*", 0, u"zaacbbbcac", 0, Caps{{0, 10}, {0, 1}, {8, 10}, {8, 9}, {-1, -1}, {9, 10}}},
      {u"(?=a)*", 0, u"b", 0, Caps{{0, 0}}},
      {u"\u00e9", I, u"\u00c9", 0, Caps{{0, 1}}},
      {u"\\u0130", I, u"i", 0, Caps{{0, 1}}},  // Unicode 2.0 simple mapping
  };
  // A start index is not a search position: the match must begin exactly there.
  for (const auto& c : cases)
    EXPECT_EQ(MatchAt(s, c.pattern, c.flags, c.input, c.start), c.expect)
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
}

TEST(ZEVRARegExp, LongInputsUseTheHeapStackWithACap) {
  TZEVRARegExpSettings s;
  std::u16string input;
  // Gives "baabaa...", so that both alternatives are taken along the way.
  for (int i = 0; i < 1000000; ++i) input += i % 3 ? u'a' : u'b';
  TZEVRARegExp re(s);
  re.Compile(u"^(?:a|b)*c", 0);
  TZEVRARegExpCaptures caps;
  // Without a c the matcher has to give back every repetition before it can fail.
  EXPECT_FALSE(re.Match(input, 0, caps));
  EXPECT_TRUE(re.Match(input + u"c", 0, caps));
  EXPECT_EQ(caps[0], (TZEVRARegExpCapture{0, 1000001}));
  // The cap raises; the expression stays usable.
  s.RegExpBacktrackLimit = 1000;
  // The limit was set on s after re was built, so re has to read the settings object it was given
  // and not a copy. Exceeding the limit raises an error instead of returning false, which would
  // look like an ordinary mismatch.
  try {
    re.Match(input, 0, caps);
    ADD_FAILURE() << "no limit";
  } catch (const EZEVRAError& e) {
    EXPECT_EQ(e.UTF16Message(), u"Recursion limit reached");
    EXPECT_EQ(e.ErrorName(), u"Error");
  }
  // This match needs few backtrack entries, so it succeeds with the low limit still in force.
  EXPECT_TRUE(re.Match(u"abc", 0, caps));
  EXPECT_EQ(caps[0], (TZEVRARegExpCapture{0, 3}));
}

TEST(ZEVRARegExp, StepLimitEndsOneMatch) {
  TZEVRARegExpSettings s;
  std::vector<std::string> lines;
  // Stores text only when it ends a line. The vector is captured by reference and shared by the
  // expressions below, hence the clear() calls between checks.
  s.OnDebugOutput = [&](std::string_view text, bool eol) {
    if (eol) lines.emplace_back(text);
  };
  TZEVRARegExp re(s);
  re.Compile(u"(a*)*b", 0);
  TZEVRARegExpCaptures caps;
  s.RegExpTimeOutSteps = 1000000;
  // False is right whether the search is exhausted or the step limit ends it: the input has no b,
  // and running out of steps counts as no match, not as an error.
  EXPECT_FALSE(re.Match(std::u16string(40, u'a'), 0, caps));
  EXPECT_TRUE(lines.empty());  // no trace and no TIMEOUT without a debug level
  // One step: nothing that needs two instructions matches; the trace shows
  // the one instruction and TIMEOUT.
  s.RegExpTimeOutSteps = 1;
  s.RegExpDebug = 1;
  TZEVRARegExp one(s);
  one.Compile(u"a", 0);
  EXPECT_FALSE(one.Match(u"a", 0, caps));
  EXPECT_EQ(lines, (std::vector<std::string>{"index=0 captures=[\"\"] ch=\"a\" result=true", "0x00000000: CHAR 0",
                                             "TIMEOUT"}));
  lines.clear();
  // Zero means no step limit: the five instructions below run without TIMEOUT.
  s.RegExpTimeOutSteps = 0;
  TZEVRARegExp trace(s);
  trace.Compile(u"(b)\\1", 0);
  EXPECT_TRUE(trace.Match(u"xbb", 1, caps));
  // Each state line precedes its instruction. A plus marks a group that has started but not ended:
  // it appears after START 1 and is gone after END 1. An unset group prints as undef. Matching
  // starts at index 1, so the leading x shows up nowhere.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "index=1 captures=[\"\",undef]", "0x00000000: START 1",
                       "index=1 captures=[\"\",\"\"+] ch=\"b\" result=true", "0x00000003: CHAR 0",
                       "index=2 captures=[\"b\",\"b\"+]", "0x00000006: END 1",
                       "index=2 captures=[\"b\",\"b\"]", "0x00000009: BACKREF 1",
                       "index=3 captures=[\"bb\",\"b\"]", "0x0000000C: SUCCEED"}));
  // The dump: classes above level 2, disassembly above level 1.
  lines.clear();
  s.RegExpDebug = 3;
  // The raised level reaches trace through s, without compiling again. Class 0 is the single
  // letter b, 0x62.
  trace.DebugDump();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "---CHARCLASSES-DUMP-BEGIN---", "---CHARCLASS-NUMBER-0x00000000-DUMP-BEGIN---",
                       "[0x00000062,0x00000062]", "---CHARCLASS-NUMBER-0x00000000-DUMP-END---",
                       "---CHARCLASSES-DUMP-END---", "", "---REGEXP-BYTECODE-DISASSEMBLY-BEGIN---",
                       "0x00000000: START 1", "0x00000003: CHAR 0", "0x00000006: END 1", "0x00000009: BACKREF 1",
                       "0x0000000C: SUCCEED", "---REGEXP-BYTECODE-DISASSEMBLY-END---", ""}));
}

TEST(ZEVRARegExp, CaseFoldedClassesMergeOnce) {
  TZEVRARegExpSettings s;
  TZEVRARegExp all(s);
  // Adding case variants must leave the full 16-bit range as one range. The negated class is the
  // complement, so it keeps just the values from 0x10000 up.
  all.Compile(u"[\\u0000-\\uffff][^\\u0000-\\uffff]", kRegExpIgnoreCase);
  ASSERT_EQ(all.ClassCount(), 2);
  EXPECT_EQ(all.Class(0).Ranges(), (std::vector<TZEVRARegExpCharClass::Range>{{0, 0xFFFF}}));
  EXPECT_EQ(all.Class(1).Ranges(), (std::vector<TZEVRARegExpCharClass::Range>{{0x10000, 0xFFFFFFFF}}));
  TZEVRARegExp letters(s);
  letters.Compile(u"[a-c\\u00ff]", kRegExpIgnoreCase);
  // Folding adds A-C for a-c, and 0x178 as the capital of 0xFF. The ranges come out sorted,
  // whatever order they were added in.
  EXPECT_EQ(letters.Class(0).Ranges(),
            (std::vector<TZEVRARegExpCharClass::Range>{{'A', 'C'}, {'a', 'c'}, {0xFF, 0xFF}, {0x178, 0x178}}));
}

TEST(ZEVRARegExpCache, SlotsAndReferences) {
  TZEVRARegExpSettings s;
  TZEVRARegExpCache cache(s);
  // The cache slot holds the one reference; the caller gets a plain pointer.
  TZEVRARegExp* a = cache.Get(u"a+", 0);
  EXPECT_EQ(cache.Get(u"a+", 0), a);
  EXPECT_EQ(a->RefCount(), 1);
  // The flags are part of the key, so the same pattern text gives a second object.
  TZEVRARegExp* ai = cache.Get(u"a+", kRegExpIgnoreCase);
  EXPECT_NE(ai, a);
  EXPECT_EQ(ai->Flags(), kRegExpIgnoreCase);
  {
    // A holder adds its own reference and gives it back at the end of the block, which returns the
    // count to 1.
    TZEVRARegExpRef held(a);
    EXPECT_EQ(a->RefCount(), 2);
    // A syntax error leaves the slot as it was.
    EXPECT_THROW(cache.Get(u"a+(", 0), EZEVRASyntaxError);
    EXPECT_EQ(cache.Get(u"a+", 0), a);
  }
  EXPECT_EQ(a->RefCount(), 1);
  // Sizes are rounded up to a power of two, here from 100 to 128.
  cache.SetSize(100);
  EXPECT_EQ(cache.Size(), 128);
  // With size 0 no slot keeps the expression, so Get returns it with a count of 0 and the caller
  // must take the first reference.
  cache.SetSize(0);
  TZEVRARegExp* loose = cache.Get(u"x", 0);
  EXPECT_EQ(loose->RefCount(), 0);
  TZEVRARegExpRef owner(loose);  // the single holder frees it
}
