// The command-line faces of the script engine's support libraries.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

// Puts the tool's path in front of the arguments and returns the whole result unchecked, since
// some callers expect a failing exit code.
gd::test::RunResult Tool(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return gd::test::RunProgram(argv, {}, input);
}

}  // namespace

TEST(ZEVRARegExpTool, JsonLinesAndStepLimit) {
  auto r = Tool({"js-regex", "--jsonl"},
                "{\"p\":\"(a)|b\",\"f\":\"\",\"s\":[\"b\",\"\"]}\n{\"p\":\"a{2,1}\",\"f\":\"\",\"s\":[\"a\"]}\n"
                "{\"p\":\"A\",\"f\":\"i\",\"s\":[\"xa\"]}\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each input line gives one output line, with an entry per subject and in it a result per start
  // offset, the end of the text included. So "b" has two results: at 0 the span [0,1] with group 1
  // unset, at 1 no match. The bad pattern gives a string in place of its list, and the exit code
  // stays 0.
  EXPECT_EQ(r.out, "[[[[0,1],null],null],[null]]\n\"syntax error\"\n[[null,[[1,2]],null]]\n");
  // A catastrophic pattern stops at the step limit, every start a failure.
  const std::string as(12, 'a');
  r = Tool({"js-regex", "--steps", "1000000", "--jsonl"}, "{\"p\":\"(a*)*b\",\"f\":\"\",\"s\":[\"" + as + "\"]}\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Twelve characters have 13 start offsets: one null here and twelve from the loop.
  std::string nulls = "[[null";
  for (int i = 0; i < 12; ++i) nulls += ",null";
  EXPECT_EQ(r.out, nulls + "]]\n");
  r = Tool({"js-regex", "--steps", "1", "--debug", "1", "--jsonl"}, "{\"p\":\"a\",\"f\":\"\",\"s\":[\"a\"]}\n");
  EXPECT_NE(r.err.find("TIMEOUT"), std::string::npos);
  r = Tool({"js-regex", "--backtrack-limit", "100", "--jsonl"},
           "{\"p\":\"(?:a|b)*\",\"f\":\"\",\"s\":[\"" + std::string(200, 'a') + "\"]}\n");
  // The message takes the place of the result at offset 0. Only these 28 characters are compared,
  // because later starts see a shorter text and may stay within the limit.
  EXPECT_EQ(r.out.substr(0, 28), "[[\"Recursion limit reached\",");
}

TEST(ZEVRATextTool, OperationsAndHash) {
  // 10 and 24 are the numbers of Windows-1250 and UTF-8.
  EXPECT_EQ(Tool({"js-text", "codepage", "10", "24"}, "\xA3" "a").out, "\xC5\x81" "a");
  EXPECT_EQ(Tool({"js-text", "utf8-to-utf16"}, "\xC3\xA9").out, std::string("\x00\xE9", 2));
  EXPECT_EQ(Tool({"js-text", "base64", "encode"}, "abc").out, "YWJj");
  EXPECT_EQ(Tool({"js-text", "base64", "decode"}, "YQ==").out, "a");
  EXPECT_EQ(Tool({"js-text", "upper"}, "\xC3\xBF").out, "\xC5\xB8");
  EXPECT_EQ(Tool({"js-text", "lower"}, "\xC5\xB8").out, "\xC3\xBF");
  EXPECT_EQ(Tool({"js-text", "quote"}, "\n\x0b").out, "\"\\n\\u000b\"");
  EXPECT_EQ(Tool({"js-text", "bom"}, "\xE9").out, "\xC3\xA9");
  EXPECT_EQ(Tool({"js-hash", "", "a"}, "").out, "84222325\n" "8601ec8c\n");
  // Without arguments each line of stdin is hashed, the blank one too, so the two hashes appear in
  // the opposite order.
  EXPECT_EQ(Tool({"js-hash"}, "a\n\n").out, "8601ec8c\n84222325\n");
  // A page number of 26 is refused with a failing exit code.
  EXPECT_NE(Tool({"js-text", "codepage", "26", "0"}, "").exitCode, 0);
}

// js-parse --estree writes every object-literal key as acorn does: an
// Identifier for a name (keywords too), a Literal for a string or a number
// (with the number's value).
TEST(ZEVRAParseTool, ObjectLiteralKeysAsAcornWritesThem) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  gd::test::TempDir dir;
  // The last line adds a dotted and a bracketed member access, so the computed flag is compared in
  // both states.
  const std::string source =
      "var o = {a: 1, 'b': 2, \"c d\": 3, 4: 4, 0x10: 5, 1.5: 6, 1e3: 7, if: 8, get g() { return 1 },"
      " set 's'(v) {}, get 9() { return 0 }, .5: 10};\n"
      "o.a = o['b'];\n";
  gd::test::WriteText(dir / "in.js", source);
  const auto parsed = Tool({"js-parse", "--estree", (dir / "in.js").string()}, "");
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  gd::test::WriteText(dir / "ours.json", parsed.out);
  // The same walk runs over both trees and collects just the key and member fields, so differences
  // elsewhere, such as positions, don't count. JSON.stringify leaves out undefined fields, so an
  // absent name or value compares equal to an undefined one. With node -e the first extra argument
  // is process.argv[1].
  const char* script =
      "const acorn = require('/usr/share/nodejs/acorn'); const fs = require('fs');"
      "function keys(t) { const out = [];"
      "  (function walk(n) { if (Array.isArray(n)) return n.forEach(walk);"
      "    if (!n || typeof n !== 'object') return;"
      "    if (n.type === 'Property') out.push({key: {type: n.key.type, name: n.key.name, value: n.key.value},"
      "      computed: n.computed, method: n.method, shorthand: n.shorthand, kind: n.kind});"
      "    if (n.type === 'MemberExpression') out.push({property: n.property.type, computed: n.computed});"
      "    for (const k of Object.keys(n)) walk(n[k]); })(t);"
      "  return JSON.stringify(out); }"
      "const a = keys(acorn.parse(fs.readFileSync(process.argv[1], 'utf8'), {ecmaVersion: 5}));"
      "const b = keys(JSON.parse(fs.readFileSync(process.argv[2], 'utf8')));"
      "console.log(a === b ? 'same' : 'acorn ' + a + '\\nours  ' + b);";
  const auto r = gd::test::RunProgram({"node", "-e", script, (dir / "in.js").string(), (dir / "ours.json").string()});
  EXPECT_EQ(r.out, "same\n") << r.err;
}
