// Fonts and oracles shared by the TrueType engine's tests.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "vector/TrueTypeFont.h"

namespace gd::vector::fonttest {

// Gets font bytes and expected values for tests. ReadBytes feeds either the engine's loader or
// TableOffsets, which finds tables in the raw bytes so that a test can alter them before loading.
// RunFontTools returns a Python script's output for comparison. A failed read or run is recorded
// without stopping the test, so the caller still gets a result, possibly empty.
inline const std::vector<std::string> kDebianFonts = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::unique_ptr<TTrueTypeFont> LoadFontFile(const std::string& path) {
  return TTrueTypeFont::Create(ReadBytes(path));
}

// Table tag to file offset of a plain font file.
inline std::map<std::string, std::size_t> TableOffsets(const std::vector<std::uint8_t>& b) {
  std::map<std::string, std::size_t> out;
  const std::size_t n = static_cast<std::size_t>(b[4] << 8 | b[5]);
  for (std::size_t i = 0; i < n; ++i) {
    // Records are 16 bytes each after a 12-byte header, so record 2 starts at 44; b must hold the
    // whole directory.
    const std::size_t at = 12 + 16 * i;
    const std::string tag(reinterpret_cast<const char*>(&b[at]), 4);
    // Big-endian offset; widening before the shift keeps a top byte of 0x80 or more out of int's
    // sign bit.
    out[tag] = static_cast<std::size_t>(b[at + 8]) << 24 | static_cast<std::size_t>(b[at + 9]) << 16 |
               static_cast<std::size_t>(b[at + 10]) << 8 | b[at + 11];
  }
  return out;
}

inline std::string RunFontTools(const std::string& path, const std::string& option = {}) {
  std::vector<std::string> argv{gd::test::kPython, (gd::test::DataDir() / "vector" / "ttf_oracle.py").string(), path};
  // An empty string would still reach the script as an argument.
  if (!option.empty()) argv.push_back(option);
  const auto r = gd::test::RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

}  // namespace gd::vector::fonttest
