// The shader editors' GLSL scanner from the command line:
//   glsl-tokens FILE...
//       one JSON line per token {"offset","length","kind"} (offset in bytes
//       from the start of the file, kind the token-kind number; line breaks
//       are space tokens), and after each line's tokens one line
//       {"line","range","fold","header"}: the range at the line's end, the
//       line's fold level (0x400 + open braces and parentheses before it)
//       and whether the line opens a fold block.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/GLSLScanner.h"
#include "platform/Files.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd;

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void TokensOfFile(const std::string& name) {
  const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(name);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TGLSLScanner scanner;
  TGLSLRange range = TGLSLRange::Normal;
  std::int32_t depth = 0;
  std::int32_t lineNumber = 0;
  std::string out;
  char buffer[160];
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    const TGLSLLineResult r =
        ScanGLSLLine(scanner, line, lineNumber, range, depth, [&](std::size_t pos, std::size_t len, TGLSLTokenKind k) {
          const int n = std::snprintf(buffer, sizeof buffer, "{\"offset\":%zu,\"length\":%zu,\"kind\":%d}\n",
                                      lineStart + pos, len, static_cast<int>(k));
          out.append(buffer, static_cast<std::size_t>(n));
        });
    const int n = std::snprintf(buffer, sizeof buffer, "{\"line\":%d,\"range\":%d,\"fold\":%d,\"header\":%s}\n",
                                lineNumber, static_cast<int>(r.EndRange), kGLSLFoldLevelBase + r.DepthStart,
                                r.Header() ? "true" : "false");
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) {
      gd::tool::WriteStdout(out.data(), out.size());
      out.clear();
    }
    range = r.EndRange;
    depth = r.DepthEnd;
    ++lineNumber;
    lineStart = lineEnd;
  }
  gd::tool::WriteStdout(out.data(), out.size());
}

int GLSLTokens(const gd::tool::Arguments& args) {
  for (const std::string& file : args.Words()) {
    if (args.Count() > 1) {
      const std::string header = "{\"file\":" + Quote(file) + "}\n";
      gd::tool::WriteStdout(header.data(), header.size());
    }
    TokensOfFile(file);
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("glsl-tokens", "FILE...", GLSLTokens);
