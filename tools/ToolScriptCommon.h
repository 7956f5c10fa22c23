// Helpers the script engine's tool commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "script/core/ZEVRA.h"
#include "tools/ToolRegistry.h"

namespace gd::tool {

// The text of FILE, or of standard input for "-".
inline std::string ReadScriptSource(const std::string& path) {
  if (path == "-") {
    const std::vector<unsigned char> in = ReadStdin();
    return std::string(in.begin(), in.end());
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw UsageError{path + ": is a directory"};
  std::ifstream f(path, std::ios::binary);
  if (!f) throw UsageError{"cannot read " + path};
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The longest --timeout-ms: a week.
inline constexpr long long kMaxTimeoutMs = 7LL * 24 * 3600 * 1000;

// The --compat list: "js", "sgmlcom", "utf8_unsafe", "zevra", comma separated.
inline std::uint32_t ParseScriptCompat(const std::string& list) {
  std::uint32_t bits = 0;
  std::stringstream ss(list);
  std::string word;
  while (std::getline(ss, word, ',')) {
    if (word == "js") bits |= script::kZEVRACompatJS;
    else if (word == "sgmlcom") bits |= script::kZEVRACompatSGMLComments;
    else if (word == "utf8_unsafe") bits |= script::kZEVRACompatUTF8Unsafe;
    else if (word == "zevra") bits |= script::kZEVRACompatZEVRA;
    else if (!word.empty()) throw UsageError{"--compat: unknown word " + Shown(word)};
  }
  return bits;
}

}  // namespace gd::tool
