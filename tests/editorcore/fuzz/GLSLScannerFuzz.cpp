// libFuzzer target for the GLSL scanner: random text scanned line by line
// with the range and fold depth carried, as the highlighter does. Every byte
// must be styled exactly once, in order, and the fold depth stay in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/core/GLSLScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static gd::TGLSLScanner scanner;
  gd::TGLSLRange range = gd::TGLSLRange::Normal;
  std::int32_t depth = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    std::size_t next = 0;
    const gd::TGLSLLineResult r =
        gd::ScanGLSLLine(scanner, line, 0, range, depth, [&](std::size_t pos, std::size_t len, gd::TGLSLTokenKind k) {
          if (pos != next || len == 0 || static_cast<int>(k) >= gd::kGLSLTokenKindCount) std::abort();
          next = pos + len;
        });
    if (next != line.size()) std::abort();
    if (r.DepthEnd < 0 || r.DepthEnd > gd::kGLSLMaxFoldDepth || static_cast<int>(r.EndRange) > 4) std::abort();
    range = r.EndRange;
    depth = r.DepthEnd;
    start = end;
  }
  return 0;
}
