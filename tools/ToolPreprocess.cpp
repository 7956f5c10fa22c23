// preprocess: runs the preprocessor over a file and prints the output text.
// Errors are printed as FILE:LINE: message, with exit code 1.
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "shadersource/TRELMOPreprocessor.h"
#include "tools/ToolRegistry.h"

namespace {

int Preprocess(const std::vector<std::string>& args) {
  char directiveChar = '$';
  std::vector<std::string> includeDirectories;
  std::string file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--directive-char") {
      if (i + 1 >= args.size() || args[i + 1].size() != 1) {
        throw gd::tool::UsageError{"--directive-char takes one character"};
      }
      directiveChar = args[++i][0];
    } else if (a == "-I" || (a.size() > 2 && a.compare(0, 2, "-I") == 0)) {
      std::string dir = a.size() > 2 ? a.substr(2) : (i + 1 < args.size() ? args[++i] : std::string());
      if (dir.empty()) throw gd::tool::UsageError{"-I takes a folder"};
      // The preprocessor puts the name directly behind each folder.
      if (dir.back() != '/') dir += '/';
      includeDirectories.push_back(std::move(dir));
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw gd::tool::UsageError{"unknown option " + a};
    } else if (file.empty()) {
      file = a;
    } else {
      throw gd::tool::UsageError{"one FILE only"};
    }
  }
  if (file.empty()) throw gd::tool::UsageError{"FILE is missing"};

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
