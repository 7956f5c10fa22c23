// Sample data and oracle helpers shared by the compression and archive tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace gd::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Pseudo-random bytes (xorshift), the same on every run.
inline Bytes RandomBytes(std::size_t n, std::uint32_t seed = 1) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Text-like data with repeats at every distance.
inline Bytes SampleText(std::size_t n, std::uint32_t seed = 7) {
  static const char* words[] = {"shader ", "fragment ", "vertex ",  "uniform ", "texture ", "sampler ",
                                "scene ",  "pattern ",  "track ",   "music ",   "tick\n",   "camera ",
                                "path ",   "envelope ", "value\t",  "curve ",   "0.125 ",   "{\"id\": "};
  Bytes out;
  std::uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Prose-like text: pseudo-words of a 4000-word vocabulary drawn with a
// steep (Zipf-like) law, commas, full stops and line breaks. Its repeats are
// short and scattered as in English, unlike SampleText's.
inline Bytes SampleProse(std::size_t n, std::uint32_t seed = 5) {
  static const char* syllables[] = {"the", "an", "ing", "er", "re", "on", "at", "en", "ti", "es", "or", "te", "of", "ed",
                                    "is",  "it", "al",  "ar", "st", "to", "nt", "ng", "se", "ha", "as", "ou", "io", "le",
                                    "ve",  "co", "me",  "de", "hi", "ri", "ro", "ic", "ne", "ea", "ra", "ce", "pl", "wh"};
  constexpr std::size_t kSyllables = sizeof syllables / sizeof *syllables;
  std::uint32_t x = seed;
  auto next = [&x]() { return x = x * 1103515245u + 12345u; };
  std::vector<std::string> words(4000);
  for (std::string& w : words) {
    const unsigned parts = 1 + (next() >> 16) % 4;
    for (unsigned k = 0; k < parts; ++k) w += syllables[(next() >> 16) % kSyllables];
  }
  Bytes out;
  out.reserve(n + 64);
  std::size_t lineStart = 0;
  while (out.size() < n) {
    const double u = static_cast<double>(next() >> 8) / 16777216.0;
    const std::string& w = words[static_cast<std::size_t>(u * u * u * static_cast<double>(words.size()))];
    out.insert(out.end(), w.begin(), w.end());
    const unsigned r = (next() >> 16) % 100;
    if (r < 6) out.push_back(',');
    if (r >= 94) out.push_back('.');
    if (out.size() - lineStart > 72) {
      out.push_back('\n');
      lineStart = out.size();
    } else {
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// A mix: text, random bytes, a long run, text again.
inline Bytes SampleMixed(std::size_t n) {
  Bytes out = SampleText(n / 3);
  const Bytes noise = RandomBytes(n / 4, 3);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), n / 6, 0x5A);
  const Bytes more = SampleText(n - out.size(), 11);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a python3 script (Debian's) in dir; fails the test when it fails.
inline std::string RunPython(const std::string& script, const std::filesystem::path& dir) {
  const RunResult r = RunProgram({kPython, "-c", script}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

}  // namespace gd::test
