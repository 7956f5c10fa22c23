// Faces of the vector library: XML reading and writing, the rasteriser on
// raw polygons, and vector movies rendered or saved again.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "base/UTF8.h"
#include "platform/Files.h"
#include "tools/ToolRegistry.h"
#include "vector/NIMBOXML.h"

namespace {

using gd::tool::UsageError;
using namespace gd::vector;

std::string ReadFileText(const std::string& path) {
  const auto bytes = gd::platform::ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

int XMLDump(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError{"expected one input file"};
  TXML xml;
  if (!xml.Parse(ReadFileText(args[1]))) {
    std::cerr << "xml-dump: " << args[1] << ": not well-formed\n";
    return 1;
  }
  std::string out;
  out = DumpXMLItems(*xml.Root);
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

int XMLFormat(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) throw UsageError{"expected IN [OUT]"};
  TXML xml;
  if (!xml.Parse(ReadFileText(args[1]))) {
    std::cerr << "xml-format: " << args[1] << ": not well-formed\n";
    return 1;
  }
  const std::string out = xml.WriteToString(2);
  if (args.size() == 3) {
    gd::platform::ReplaceFileAtomically(args[2], out.data(), out.size(), 0644);
  } else {
    gd::tool::WriteStdout(out.data(), out.size());
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("xml-dump", "IN.xml   (JSON lines: kind, depth, name, attributes, text)", XMLDump);
GD_TOOL_COMMAND("xml-format", "IN.xml [OUT.xml]", XMLFormat);
