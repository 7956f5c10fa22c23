// The command-line faces of the script engine's support libraries.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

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
  EXPECT_EQ(r.out, "[[[[0,1],null],null],[null]]\n\"syntax error\"\n[[null,[[1,2]],null]]\n");
  // A catastrophic pattern stops at the step limit, every start a failure.
  const std::string as(12, 'a');
  r = Tool({"js-regex", "--steps", "1000000", "--jsonl"}, "{\"p\":\"(a*)*b\",\"f\":\"\",\"s\":[\"" + as + "\"]}\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string nulls = "[[null";
  for (int i = 0; i < 12; ++i) nulls += ",null";
  EXPECT_EQ(r.out, nulls + "]]\n");
  r = Tool({"js-regex", "--steps", "1", "--debug", "1", "--jsonl"}, "{\"p\":\"a\",\"f\":\"\",\"s\":[\"a\"]}\n");
  EXPECT_NE(r.err.find("TIMEOUT"), std::string::npos);
  r = Tool({"js-regex", "--backtrack-limit", "100", "--jsonl"},
           "{\"p\":\"(?:a|b)*\",\"f\":\"\",\"s\":[\"" + std::string(200, 'a') + "\"]}\n");
  EXPECT_EQ(r.out.substr(0, 28), "[[\"Recursion limit reached\",");
}

TEST(ZEVRATextTool, OperationsAndHash) {
  EXPECT_EQ(Tool({"js-text", "codepage", "10", "24"}, "\xA3" "a").out, "\xC5\x81" "a");
  EXPECT_EQ(Tool({"js-text", "utf8-to-utf16"}, "\xC3\xA9").out, std::string("\x00\xE9", 2));
  EXPECT_EQ(Tool({"js-text", "base64", "encode"}, "abc").out, "YWJj");
  EXPECT_EQ(Tool({"js-text", "base64", "decode"}, "YQ==").out, "a");
  EXPECT_EQ(Tool({"js-text", "upper"}, "\xC3\xBF").out, "\xC5\xB8");
  EXPECT_EQ(Tool({"js-text", "lower"}, "\xC5\xB8").out, "\xC3\xBF");
  EXPECT_EQ(Tool({"js-text", "quote"}, "\n\x0b").out, "\"\\n\\u000b\"");
  EXPECT_EQ(Tool({"js-text", "bom"}, "\xE9").out, "\xC3\xA9");
  EXPECT_EQ(Tool({"js-hash", "", "a"}, "").out, "84222325\n" "8601ec8c\n");
  EXPECT_EQ(Tool({"js-hash"}, "a\n\n").out, "8601ec8c\n84222325\n");
  EXPECT_NE(Tool({"js-text", "codepage", "26", "0"}, "").exitCode, 0);
}
