// preprocess: runs the preprocessor over a file and prints the output text.
// Errors are printed as FILE:LINE: message, with exit code 1.
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "shadersource/TRELMOPreprocessor.h"
#include "tools/ToolRegistry.h"

namespace {

int Preprocess(const gd::tool::Arguments& args) {
  char directiveChar = '$';
  if (args.Has("--directive-char")) {
    const std::string c = args.Value("--directive-char");
    if (c.size() != 1) throw gd::tool::UsageError{"--directive-char takes one character"};
    directiveChar = c[0];
  }
  std::vector<std::string> includeDirectories;
  for (std::string dir : args.Values("-I")) {
    // The preprocessor puts the name directly behind each folder.
    if (dir.back() != '/') dir += '/';
    includeDirectories.push_back(std::move(dir));
  }
  const std::string& file = args[0];

  const std::vector<std::uint8_t> bytes = gd::platform::ReadWholeFile(file);
  gd::TTRELMOPreprocessor preprocessor(directiveChar);
  preprocessor.IncludeDirectories = std::move(includeDirectories);
  try {
    const std::string& out = preprocessor.Preprocess(std::string(bytes.begin(), bytes.end()), file);
    gd::tool::WriteStdout(out.data(), out.size());
  } catch (const gd::EPreprocessorError& e) {
    std::string where = preprocessor.CurrentSourceName();
    if (where.empty()) where = file;
    std::fprintf(stderr, "%s:%d: %s\n", where.c_str(), preprocessor.CurrentLineNumber(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("preprocess", "[--directive-char C] [-I DIR]... FILE", Preprocess);
