// json-format: reads a JSON document from standard input and writes it back
// formatted (CR LF, two spaces) or compact.
#include "base/TarvoJSON.h"
#include "tools/ToolRegistry.h"

namespace {

int JSONFormat(const gd::tool::Arguments& args) {
  const bool compact = args.Has("--compact");
  const std::vector<unsigned char> in = gd::tool::ReadStdin();
  auto tree = gd::TarvoJSON::parse(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
  std::string out = gd::TarvoJSONStringify(tree.get(), !compact);
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("json-format", "[--compact] < in.json > out.json", JSONFormat);
