// The JSON document model: the stored-file rules, the mended faults, python3's
// json module as oracle for what we write, node's JSON.parse as oracle for
// what we accept.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <sstream>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;

TTarvoJSONItemPtr Parse(const std::string& s) { return TarvoJSON::parse(s); }

// Only ETarvoJSONSyntaxError counts as a rejection; another exception type escapes and fails the
// calling test. The rfind with start 0 can match at index 0 alone, so it tests that the message
// begins with the fixed prefix.
bool Accepts(const std::string& s) {
  try {
    Parse(s);
    return true;
  } catch (const ETarvoJSONSyntaxError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JSON syntax error at line ", 0), 0u) << e.what();
    return false;
  }
}

// A syntax error says what was wrong and where: byte offset, line and
// column (a line ends at LF, CR LF or CR; a column counts characters).
TEST(BaseTarvoJSON, SyntaxErrorsSayWhatAndWhere) {
  struct Case {
    // Becomes a std::string built from a C string when it reaches Parse, so a case here cannot
    // contain a zero byte.
    const char* text;
    std::size_t offset;
    int line, column;
    const char* what;
  };
  // Offsets count bytes from 0, lines and columns count from 1. In the third case the third line
  // starts at byte 14, so the '2' at byte 20 is in column 7. In the fifth case two characters of
  // two bytes each put byte 9 in column 8. An unterminated string or array is reported where it
  // opens, not where the text ends.
  const Case cases[] = {
      {"", 0, 1, 1, "the text holds no value"},
      {"[1,]", 3, 1, 4, "a comma before ']'"},
      {"{\r\n  \"a\": 1,\r\n  \"b\" 2\r\n}", 20, 3, 7, "unexpected '2' where ':' is expected after a member name"},
      {"[1,\n2,\r3,\r\n tru]", 12, 4, 2, "invalid literal (expected true)"},
      {"[\"\xC3\xA9\xC3\xA9\", 01]", 9, 1, 8, "invalid number (a leading zero)"},
      {"{\"k\": \"abc", 6, 1, 7, "unterminated string"},
      {"[[1]", 0, 1, 1, "unterminated array"},
      {"[\"a\\qb\"]", 3, 1, 4, "invalid escape in a string"},
      {"[1] x", 4, 1, 5, "unexpected 'x' after the value"},
      {"[\x01]", 1, 1, 2, "unexpected byte 0x01 where a value is expected"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ETarvoJSONSyntaxError& e) {
      EXPECT_EQ(e.Offset(), c.offset) << c.text;
      EXPECT_EQ(e.Line(), c.line) << c.text;
      EXPECT_EQ(e.Column(), c.column) << c.text;
      // What() is the bare reason, while what() wraps the same reason with line, column and byte,
      // so changing the wording of either breaks this pair of checks.
      EXPECT_EQ(e.What(), c.what) << c.text;
      EXPECT_EQ(std::string(e.what()), "JSON syntax error at line " + std::to_string(c.line) + ", column " +
                                           std::to_string(c.column) + " (byte " + std::to_string(c.offset) +
                                           "): " + c.what)
          << c.text;
    }
  }
}

// Gives null when the item is null or of another kind, so code that dereferences the result relies
// on the text having produced the kind it asks for. The pointer is borrowed and lasts only as long
// as the tree that owns the item.
template <typename T>
const T* As(const TTarvoJSONItem* item) {
  return dynamic_cast<const T*>(item);
}

// Commas between elements may be left out but not doubled or left dangling: "[1 2]" passes while
// "[1,]", "[,1]" and "[1,,2]" fail. Comments may follow a value, even unclosed, yet a text holding
// nothing but a comment has no value and is refused. Vertical tab and form feed do not count as
// blanks.
TEST(BaseTarvoJSON, AcceptsAndRejectsAsStoredFilesNeed) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", false},
      {"  \r\n\t ", false},
      {"/* only a comment */", false},
      {"// line", false},
      {"[1 2]", true},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[,1]", false},
      {"[1,,2]", false},
      {"[1] /* open to the end", true},
      {"[1] // done", true},
      {"[1] / ", false},
      {"01", false},
      {"-", false},
      {"-01", false},
      {"1.", false},
      {"1e", false},
      {"1e+", false},
      {"+1", false},
      {".5", false},
      {"NaN", false},
      {"Infinity", false},
      {"\"a\tb\"", false},
      {"\"\\v\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      {"\"open", false},
      {"truex", false},
      {"[truex]", false},
      {"[true x]", false},
      {"tru", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{\"a\":}", false},
      {"\xEF\xBB\xBF[1]", true},
      {"\v1", false},
      {"\f1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Accepts(c.text), c.ok) << "'" << c.text << "'";
}

// The error's offset is the byte where the reader stopped: the offending
// character, or the text's end when it ended too early.
TEST(BaseTarvoJSON, ValuesReadAsStoredFilesNeed) {
  auto n = Parse("-0");
  // Comparing with -0.0 would also accept +0.0, so the sign bit is tested directly.
  ASSERT_TRUE(std::signbit(As<TTarvoJSONItemNumber>(n.get())->Value));
  // The parsed tree is a temporary that lives until the end of the full expression, which is why
  // the Value behind the borrowed pointer can still be compared here.
  EXPECT_EQ(As<TTarvoJSONItemNumber>(Parse("1E+5").get())->Value, 100000);
  // 2^53 + 1 has no double of its own and rounds to the even neighbour 2^53.
  EXPECT_EQ(As<TTarvoJSONItemNumber>(Parse("9007199254740993").get())->Value, 9007199254740992.0);
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\"\\u00e9\"").get())->Value, u"\u00e9");
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\"\\uD83D\\uDE00\"").get())->Value, std::u16string({0xD83D, 0xDE00}));
  // A high surrogate without its partner is kept as one unit, and the x after it is not swallowed.
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\"\\ud800x\"").get())->Value, std::u16string({0xD800, u'x'}));
  // UTF-8 with and without the mark; a stray byte is Latin-1 unmarked, U+FFFD marked.
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\"\xC3\xA9\"").get())->Value, u"\u00e9");
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\xEF\xBB\xBF\"\xC3\xA9\"").get())->Value, u"\u00e9");
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\"\xE9\"").get())->Value, u"\u00e9");
  EXPECT_EQ(As<TTarvoJSONItemString>(Parse("\xEF\xBB\xBF\"\xE9\"").get())->Value, u"\uFFFD");
  // Characters above U+FFFF become surrogate pairs (they used to lose their
  // upper bits: U+1F600 came back as U+F600).
  auto emoji = Parse("\"\xF0\x9F\x98\x80\"");
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten bits,
  // 0x200, give 0xDE00.
  EXPECT_EQ(As<TTarvoJSONItemString>(emoji.get())->Value, std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(utf::UTF16ToUTF8(As<TTarvoJSONItemString>(emoji.get())->Value), "\xF0\x9F\x98\x80");
  EXPECT_EQ(TarvoJSONStringify(emoji.get(), false), "\"\\ud83d\\ude00\"");
  // Duplicate keys keep both pairs; lookups find the first.
  auto obj = Parse("{\"id\": 1, \"id\": 2}");
  // Borrowed from obj, which has to stay alive for the checks below.
  auto* o = As<TTarvoJSONItemObject>(obj.get());
  ASSERT_EQ(o->Count(), 2);
  EXPECT_EQ(TarvoJSONGetNumber(o->GetValue("id"), 0), 1);
  EXPECT_EQ(TarvoJSONGetNumber(o->GetValueAt(1), 0), 2);
  // An index past the two pairs yields an empty key, and the lookup of a missing name yields null;
  // neither throws.
  EXPECT_EQ(o->GetKey(5), u"");
  EXPECT_EQ(o->GetValue(u"missing"), nullptr);
  // Getters never convert between kinds.
  auto arr = Parse("[1, \"1\", true, null]");
  auto* a = As<TTarvoJSONItemArray>(arr.get());
  // A getter hands back the caller's default unless the item has exactly the kind asked for, so
  // the defaults here are chosen to differ from anything a conversion would give: 7 rather than 1
  // for "1" and true.
  EXPECT_EQ(TarvoJSONGetString(a->GetItem(0), u"d"), u"d");
  EXPECT_EQ(TarvoJSONGetNumber(a->GetItem(1), 7), 7);
  EXPECT_EQ(TarvoJSONGetNumber(a->GetItem(2), 7), 7);
  EXPECT_EQ(TarvoJSONGetBoolean(a->GetItem(2), false), true);
  EXPECT_EQ(TarvoJSONGetBoolean(a->GetItem(9), false), false);
  EXPECT_EQ(TarvoJSONGetNumber(nullptr, 3), 3);
}

TEST(BaseTarvoJSON, WriterLayout) {
  TTarvoJSONItemObject root;
  // The children are owned through unique_ptr and move into their parent. The root itself may live
  // on the stack, because the writer only borrows the raw pointer it is given.
  auto fbos = std::make_unique<TTarvoJSONItemArray>();
  fbos->Add(std::make_unique<TTarvoJSONItemNumber>(1));
  fbos->Add(std::make_unique<TTarvoJSONItemNumber>(2));
  root.Add("fbos", std::move(fbos));
  root.Add("music", std::make_unique<TTarvoJSONItemNull>());
  EXPECT_EQ(TarvoJSONStringify(&root, true), "{\r\n  \"fbos\": [\r\n    1,\r\n    2\r\n  ],\r\n  \"music\": null\r\n}");
  EXPECT_EQ(TarvoJSONStringify(&root, false), "{\"fbos\":[1,2],\"music\":null}");
  TTarvoJSONItemArray empty;
  // Even without elements the formatted layout breaks the line between the brackets.
  EXPECT_EQ(TarvoJSONStringify(&empty, true), "[\r\n]");
  // The third argument is the nesting level to start from, at two blanks a level: level 2 puts
  // four blanks before the closing bracket. The opening bracket gets none, since it continues a
  // line already begun.
  EXPECT_EQ(TarvoJSONStringify(&empty, true, 2), "[\r\n    ]");
  TTarvoJSONItemArray holes;
  // A null pointer as an element is written as null, the same text that a Null item gives.
  holes.Add(nullptr);
  EXPECT_EQ(TarvoJSONStringify(&holes, false), "[null]");

  struct NumberCase {
    double v;
    const char* text;
  };
  // Minus 2^63 is the lowest 64-bit integer and comes out with all its digits. Plus 2^63 is one
  // past the highest, and there only the shortest digits that identify the double are written,
  // padded with zeros.
  const NumberCase numbers[] = {{3, "3"},
                                {-0.0, "0"},
                                {0.1, "0.1"},
                                {1e21, "1e+21"},
                                {1e-7, "1e-7"},
                                {9223372036854775808.0, "9223372036854776000"},
                                {-9223372036854775808.0, "-9223372036854775808"},
                                {NAN, "null"},  // was "NaN", which no reader takes back
                                {INFINITY, "null"},
                                {-INFINITY, "null"}};
  for (const auto& c : numbers) {
    TTarvoJSONItemNumber n(c.v);
    EXPECT_EQ(TarvoJSONStringify(&n, false), c.text) << c.v;
  }
  struct StringCase {
    std::u16string s;
    const char* text;
  };
  const StringCase strings[] = {
      {u"a\tb/c", "\"a\\tb/c\""},
      {u"\u000b~\u00ad\u0100", "\"\\u000b\\u007e\\u00ad\\u0100\""},
      {u"q\"b\\", "\"q\\\"b\\\\\""},
      {u"\u007f\u0080\u009f", "\"\\u007f\\u0080\\u009f\""},
      // U+00A0..U+00FF as escapes: they used to be single bytes, which the
      // reader took for UTF-8 when two of them formed a sequence.
      {u"\u00c3\u00a9", "\"\\u00c3\\u00a9\""},
      {u"\u00e9\u00ff", "\"\\u00e9\\u00ff\""},
  };
  for (const auto& c : strings) {
    TTarvoJSONItemString s(c.s);
    std::string text = TarvoJSONStringify(&s, false);
    EXPECT_EQ(text, c.text);
    // Reading the text back must restore the same UTF-16 units, so an escape that merely looks
    // right is not enough.
    EXPECT_EQ(As<TTarvoJSONItemString>(Parse(text).get())->Value, c.s);
  }
}

TEST(BaseTarvoJSON, NestingIsBounded) {
  // 256 open brackets are the deepest nesting accepted and 257 the first refused. The million
  // brackets below must end in an ordinary syntax error too, which a reader that recursed without
  // a limit could not deliver. The 300 nested objects show that braces count towards the limit as
  // brackets do.
  std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(Accepts(ok));
  EXPECT_FALSE(Accepts(std::string(257, '[') + std::string(257, ']')));
  EXPECT_FALSE(Accepts(std::string(1000000, '[')));
  std::string objs;
  for (int i = 0; i < 300; ++i) objs += "{\"a\":";
  EXPECT_FALSE(Accepts(objs + "1" + std::string(300, '}')));
}

// Cases where we accept on purpose what strict JSON (node's JSON.parse)
// rejects, or reject what it accepts.
TEST(BaseTarvoJSON, DeliberateLeniencyAgainstNode) {
  if (!test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::string text;
    bool ours;
    bool strict;
  };
  // The first two flags differ in every row by design. The last row is the only one where our
  // reader is the stricter side: its 300 levels exceed the limit of 256.
  const Case cases[] = {
      {"[1 2]", true, false},                       // commas between elements may be left out
      {"{\"a\":1 \"b\":2}", true, false},
      {"[1 /* c */, 2]", true, false},              // block comments
      {"[1] // c", true, false},                    // line comments
      {"[1] /* open", true, false},                 // a block comment may run to the end
      {"\xEF\xBB\xBF[1]", true, false},             // a byte-order mark
      {std::string(300, '[') + std::string(300, ']'), false, true},  // nesting limit
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(Accepts(c.text), c.ours) << c.text.substr(0, 20);
    test::WriteText(dir / "in.json", c.text);
    // The script catches the parse error and prints a word in either case, so the verdict comes
    // from the output and not from the exit code. The text travels through a file, which spares it
    // the quoting of a command line.
    auto r = test::RunProgram({"node", "-e",
                               "try { JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')); "
                               "console.log('ok') } catch (e) { console.log('error') }",
                               (dir / "in.json").string()});
    EXPECT_EQ(r.out, c.strict ? "ok\n" : "error\n") << c.text.substr(0, 20);
  }
}

// Valid texts from which the mutations start. They cover empty containers, an empty key, all the
// short escapes, a negative zero with an exponent, and numbers such as 1E400 that are correct by
// the grammar though a double cannot hold them.
const char* const kCorpus[] = {
    "{\"a\":[1,2.5,-3e-7,true,false,null],\"b\":{\"c\":\"d\\n\\u00e9\\ud83d\\ude00\"}}",
    "[[],{},[[]],{\"\":0}]",
    "\"str\\\"ing\\\\ \\/ \\b\\f\\n\\r\\t\"",
    "-0.0e-0",
    "[1E400, -1e-400, 123456789012345678901234567890]",
    "{\"k\": {\"k\": {\"k\": [0, 1, 2, 3.25, \"\xC3\xA9\xE2\x82\xAC\"]}}}",
    "  [ true , false , null ]  ",
    "1234.5678e+12",
};

// True when two values follow each other with no comma between them (the
// one leniency the mutations below can step into): a small tokenizer of its
// own, independent of the reader.
bool HasAdjacentValues(const std::string& s) {
  // True after a string, number, literal or closing bracket. Any other character, such as a comma,
  // a colon or an opening bracket, clears it, while blanks leave it alone, so "[1 2]" still counts
  // as adjacent.
  bool prevEndsValue = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    bool startsValue = c == '"' || c == '[' || c == '{' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
                       c == 'f' || c == 'n';
    if (startsValue && prevEndsValue) return true;
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      // Steps over the closing quote. An escape at the very end or a missing quote can carry i
      // past the size, and the outer loop condition then ends the scan.
      ++i;
      prevEndsValue = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ++i;
      // A sign belongs to the number only straight after e or E. "1-2" therefore splits into 1 and
      // -2 and counts as adjacent, whereas "01" stays one token, so a reader that took it would
      // not be excused.
      while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' ||
                              ((s[i] == 'e' || s[i] == 'E')) ||
                              ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      prevEndsValue = true;
    } else if (c == 't' || c == 'f' || c == 'n') {
      while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
      // The whole run of lower-case letters is one token: "truefalse" does not count as two
      // values.
      prevEndsValue = true;
    } else {
      prevEndsValue = c == ']' || c == '}';
      ++i;
    }
  }
  return false;
}

// Mutated texts: our accept/reject equals node's, except where values sit
// next to each other without a comma (no comma is removed and no blank or
// slash added, so comments and blank-separated values do not arise).
TEST(BaseTarvoJSON, AcceptRejectEqualsNodeOnMutations) {
  if (!test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  // A fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(17);
  const std::string alphabet = "{}[]\":,0123456789.-+eEtrufalsn\\x";
  std::vector<std::string> texts;
  // The unchanged seeds go in first, so both readers must also agree on them.
  for (const char* c : kCorpus) texts.push_back(c);
  for (int i = 0; i < 4000; ++i) {
    std::string s = kCorpus[rng() % std::size(kCorpus)];
    int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::size_t p = rng() % s.size();
      int kind = int(rng() % 3);
      // Skipping the edit altogether keeps every comma and blank of the seed in place. The attempt
      // still counts, so a text may end up with fewer changes than drawn, or with none.
      if (s[p] == ',' || s[p] == ' ') continue;
      if (kind == 0) s.erase(p, 1);
      else if (kind == 1) s[p] = alphabet[rng() % alphabet.size()];
      else s.insert(p, 1, alphabet[rng() % alphabet.size()]);
    }
    texts.push_back(s);
  }
  std::string input;
  for (auto& t : texts) {
    for (char c : t) {
      char b[3];
      // Two hex digits and the terminator fill the three bytes. Without the cast a byte such as
      // 0xC3 could be negative as a char and print as ffffffc3, of which only "ff" would fit.
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
      input += b;
    }
    input += "\n";
  }
  test::TempDir dir;
  test::WriteText(dir / "in.txt", input);
  // Each text is one line of hex, so quotes, backslashes and line ends inside it cannot disturb
  // the framing. The answer is one digit per line, in the same order.
  auto r = test::RunProgram({"node", "-e", R"(
const lines = require('fs').readFileSync(process.argv[1], 'utf8').split('\n').filter(l => l !== '' || false);
const out = [];
for (const l of lines) {
  const text = Buffer.from(l, 'hex').toString('utf8');
  try { JSON.parse(text); out.push('1'); } catch (e) { out.push('0'); }
}
console.log(out.join(''));
)",
                             (dir / "in.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.out.size(), texts.size());
  int accepted = 0;
  // The shortest seed has seven characters and a text gets at most three edits, so none becomes
  // empty and digit i belongs to text i.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;  // node's line filter drops it
    bool ours = Accepts(texts[i]);
    accepted += ours;
    const bool strict = r.out[i] == '1';
    // Excuses one direction only: we accept, node refuses, and two values touch. A text that node
    // accepts and we refuse always fails.
    if (ours && !strict && HasAdjacentValues(texts[i])) continue;
    EXPECT_EQ(ours, strict) << texts[i];
  }
  EXPECT_GT(accepted, 100);  // the mutations leave enough valid texts to matter
}

// A random tree written by us and read by python's json module (pairs kept in
// order, duplicates included) is the same tree.
void Canon(std::string& out, const TTarvoJSONItem* item) {
  // Two trees give the same string only if they are equal: each kind has its own lead letter,
  // numbers have a fixed 16 digits, strings end with ';' and containers close their bracket. A
  // null pointer and a Null item share "n" because the writer gives both the same text.
  char buf[40];
  if (!item) {
    out += "n";
    return;
  }
  switch (item->Kind()) {
    case TTarvoJSONKind::Null:
      out += "n";
      break;
    case TTarvoJSONKind::Boolean:
      out += As<TTarvoJSONItemBoolean>(item)->Value ? "T" : "F";
      break;
    case TTarvoJSONKind::Number: {
      double v = As<TTarvoJSONItemNumber>(item)->Value;
      // Without this the bit pattern of -0.0 would print as d8000000000000000, while the written
      // "0" reads back as d0000000000000000.
      if (v == 0) v = 0;  // the writer drops the sign of zero
      std::snprintf(buf, sizeof buf, "d%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
      out += buf;
      break;
    }
    case TTarvoJSONKind::String:
      out += "s";
      // Four digits per UTF-16 unit equal the hex of big-endian UTF-16, which is what the Python
      // side prints. Lone surrogates survive on both sides.
      for (char16_t u : As<TTarvoJSONItemString>(item)->Value) {
        std::snprintf(buf, sizeof buf, "%04x", unsigned(u));
        out += buf;
      }
      out += ";";
      break;
    case TTarvoJSONKind::Array:
      out += "[";
      for (auto& i : As<TTarvoJSONItemArray>(item)->Items) Canon(out, i.get());
      out += "]";
      break;
    case TTarvoJSONKind::Object:
      out += "{";
      for (auto& p : As<TTarvoJSONItemObject>(item)->Properties) {
        // Wrapping the key in a string item sends it through the same encoding as a value.
        TTarvoJSONItemString key(p.Key);
        Canon(out, &key);
        Canon(out, p.Value.get());
      }
      out += "}";
      break;
  }
}

TTarvoJSONItemPtr RandomTree(std::mt19937_64& rng, int depth) {
  // Past depth 4 only the four scalar kinds can be drawn, which is what ends the recursion.
  int kind = int(rng() % (depth > 4 ? 4 : 6));
  auto str = [&] {
    std::u16string s;
    int n = int(rng() % 8);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 4) {
        case 0: s += char16_t(0x20 + rng() % 0x60); break;
        case 1: s += char16_t(rng() % 0x20); break;
        case 2: s += char16_t(0x80 + rng() % 0x180); break;
        default: s += char16_t(rng() % 0x10000); break;  // lone surrogates too
      }
    }
    return s;
  };
  switch (kind) {
    case 0:
      return std::make_unique<TTarvoJSONItemNull>();
    case 1:
      return std::make_unique<TTarvoJSONItemBoolean>(rng() % 2);
    case 2: {
      double v;
      // Random bits reach doubles of every magnitude. Infinities and NaN are drawn again, because
      // they would be written as null and the tree read back would differ.
      do v = std::bit_cast<double>(rng()); while (!std::isfinite(v));
      // About a third of the numbers become whole numbers instead; the shift by 0 to 63 bits
      // spreads them from 64-bit size down to 0 or -1.
      if (rng() % 3 == 0) v = double(std::int64_t(rng()) >> (rng() % 64));
      return std::make_unique<TTarvoJSONItemNumber>(v);
    }
    case 3:
      return std::make_unique<TTarvoJSONItemString>(str());
    case 4: {
      auto a = std::make_unique<TTarvoJSONItemArray>();
      int n = int(rng() % 5);
      for (int i = 0; i < n; ++i) a->Add(RandomTree(rng, depth + 1));
      return a;
    }
    default: {
      auto o = std::make_unique<TTarvoJSONItemObject>();
      int n = int(rng() % 5);
      // Roughly one key in four is "dup", so objects with repeated names turn up, and their pairs
      // must keep both number and order.
      for (int i = 0; i < n; ++i) o->Add(rng() % 4 ? str() : u"dup", RandomTree(rng, depth + 1));
      return o;
    }
  }
}

TEST(BaseTarvoJSON, RoundTripsThroughPythonJson) {
  std::mt19937_64 rng(23);
  std::vector<std::string> expected;
  std::string input;
  for (int i = 0; i < 600; ++i) {
    // Starting at depth 0, 1 or 2 mixes deep trees with shallower ones.
    auto tree = RandomTree(rng, i % 3);
    std::string canon;
    Canon(canon, tree.get());
    const bool formatted = i % 2;
    std::string text = TarvoJSONStringify(tree.get(), formatted);
    // Our own reader gives the same tree back.
    std::string again;
    Canon(again, Parse(text).get());
    ASSERT_EQ(again, canon) << text;
    // The Python script decodes the bytes as ASCII and would stop at the first byte above 0x7F.
    for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "output is pure ASCII";
    expected.push_back(canon);
    std::string hex;
    for (char c : text) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
      hex += b;
    }
    input += hex + "\n";
  }
  test::TempDir dir;
  test::WriteText(dir / "in.txt", input);
  // The hook puts a marker in front of an object's pairs, because otherwise {} and [] would both
  // arrive as an empty list. Arrays from json.loads contain no tuples, so the marker cannot be
  // confused with data. The bool tests come before the number test, as Python counts True and
  // False as integers.
  auto r = test::RunProgram({test::kPython, "-c", R"(
import sys, json, struct
def canon(v):
    if v is None: return 'n'
    if v is True: return 'T'
    if v is False: return 'F'
    if isinstance(v, (int, float)):
        f = float(v)
        if f == 0: f = 0.0
        return 'd' + struct.pack('>d', f).hex()
    if isinstance(v, str):
        b = v.encode('utf-16-be', 'surrogatepass')
        return 's' + b.hex() + ';'
    if isinstance(v, list):
        if v and isinstance(v[0], tuple) and v[0] == ('__pairs__', None):
            return '{' + ''.join(canon(k) + canon(x) for k, x in v[1:]) + '}'
        return '[' + ''.join(canon(x) for x in v) + ']'
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode('ascii')
    v = json.loads(text, object_pairs_hook=lambda pairs: [('__pairs__', None)] + pairs)
    print(canon(v))
)",
                             (dir / "in.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, expected[i]) << i;
  }
}

TEST(BaseTarvoJSON, SyntaxErrorsLeaveNothingBehind) {
  // Partly built trees are freed on the way out (LeakSanitizer checks).
  EXPECT_FALSE(Accepts("{\"a\":[1,2,{\"b\":[\"x\",tru]}]}"));
  EXPECT_FALSE(Accepts("[\"abc\", [1, 2, \"\\q\"]]"));
}

}  // namespace
