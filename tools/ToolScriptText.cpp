// js-text and js-hash: the script engine's text plumbing and string hash on
// the command line.
//   js-text utf8-to-utf16        stdin UTF-8 -> stdout UTF-16 big-endian
//   js-text codepage F T         stdin bytes in encoding F -> encoding T (indexes 0..25)
//   js-text base64 encode|decode stdin -> stdout
//   js-text upper|lower          stdin UTF-8 -> case-mapped UTF-8
//   js-text quote                stdin UTF-8 -> JSON string literal (UTF-8)
//   js-text bom                  stdin bytes of unknown encoding -> UTF-8
//   js-hash [TEXT...]            HashString of each argument (else of each
//                                stdin line), 8 hex digits a line
#include <cstdio>
#include <string>

#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd::script;

std::string Stdin() {
  const std::vector<unsigned char> in = gd::tool::ReadStdin();
  return std::string(in.begin(), in.end());
}

void Out(const std::string& s) { gd::tool::WriteStdout(s.data(), s.size()); }

int PageIndex(const std::string& text) { return int(gd::tool::IntArgument("encoding index", text, 0, kCodePageCount - 1)); }

int JsText(const gd::tool::Arguments& args) {
  const std::string& op = args[0];
  if (op == "utf8-to-utf16") {
    std::string out;
    for (char16_t u : ZEVRAUTF8ToUTF16(Stdin())) {
      out += char(u >> 8);
      out += char(u & 0xFF);
    }
    Out(out);
  } else if (op == "codepage") {
    Out(ConvertCodePage(Stdin(), PageIndex(args[1]), PageIndex(args[2])));
  } else if (op == "base64") {
    Out(args[1] == "encode" ? ZEVRABase64Encode(Stdin()) : ZEVRABase64Decode(Stdin()));
  } else if (op == "upper" || op == "lower") {
    const std::u16string s = ZEVRAUTF8ToUTF16(Stdin());
    Out(UTF16ToUTF8(op == "upper" ? UnicodeUpperCase(s) : UnicodeLowerCase(s)));
  } else if (op == "quote") {
    Out(UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(Stdin()))));
  } else if (op == "bom") {
    Out(DecodeTextWithBOM(Stdin()));
  } else {
    throw gd::tool::UsageError{"unknown operation: " + op};
  }
  return 0;
}

int JsHash(const gd::tool::Arguments& args) {
  std::vector<std::string> texts = args.Words();
  if (texts.empty()) {
    const std::string in = Stdin();
    std::size_t start = 0;
    while (start < in.size()) {
      std::size_t end = in.find('\n', start);
      if (end == std::string::npos) end = in.size();
      texts.push_back(in.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string out;
  for (const auto& t : texts) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x\n", unsigned(HashString(ZEVRAUTF8ToUTF16(t))));
    out += buf;
  }
  Out(out);
  return 0;
}

GD_TOOL_COMMAND("js-text",
                "utf8-to-utf16 | codepage FROM TO | base64 (encode|decode) | upper | lower | quote | bom  "
                "(stdin -> stdout)",
                JsText);
GD_TOOL_COMMAND("js-hash", "[TEXT...]  (else one text per stdin line)", JsHash);

}  // namespace
