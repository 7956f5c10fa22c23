// libFuzzer target: the script front end on arbitrary bytes. The first byte
// picks strictness, compatibility bits and JSON mode; the rest is the source.
// A compilation (parse, scope pass, optimiser) gives a tree or EZEVRAError;
// a tree is printed, and the printed text must parse again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/compiler/ZEVRADecompiler.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gd::script;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  TZEVRA instance;
  instance.IsStrict = (mode & 1) != 0;
  instance.Compatibility = (mode & 0x1E);
  const bool json = (mode & 0x20) != 0;
  if (json) {
    try {
      ValidateJSON(source, false);
    } catch (const EZEVRASyntaxError&) {
    }
  }
  std::string printed;
  try {
    auto tree = TZEVRACompiler(instance).Compile(source, "", false, json);
    printed = TZEVRADecompiler().Decompile(tree.get());
  } catch (const EZEVRAError&) {
    return 0;
  }
  if (instance.Compatibility != 0 || json) return 0;  // "js" forms print as plain ES5
  try {
    TZEVRA again;
    again.IsStrict = instance.IsStrict;
    ParseScript(again, printed);
  } catch (const EZEVRAError& e) {
    if (std::string(e.what()) != "Nesting too deep") __builtin_trap();
  }
  return 0;
}
