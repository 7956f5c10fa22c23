#include "shadersource/ShaderSourcePreparation.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/TextLines.h"
#include "shadersource/TRELMOPreprocessor.h"

namespace gd {

namespace {

// A directive line: trimmed, at least two characters, '#' or '$' first; the
// word runs up to the first character of code 1 to 32 (a line without one
// has no word), the argument is the rest, both trimmed.
struct DirectiveLine {
  char marker = 0;  // 0: not a directive line with a word
  std::string_view word;
  std::string_view argument;
};

DirectiveLine SplitDirective(std::string_view line) {
  DirectiveLine d;
  const std::string_view t = TrimText(line);
  if (t.size() < 2 || (t[0] != '#' && t[0] != '$')) return d;
  const std::string_view rest = t.substr(1);
  std::size_t p = 0;
  while (p < rest.size() && !(rest[p] >= 1 && rest[p] <= 32)) ++p;
  if (p == rest.size()) return d;
  d.marker = t[0];
  d.word = TrimText(rest.substr(0, p));
  d.argument = TrimText(rest.substr(p + 1));
  return d;
}

constexpr std::array<std::string_view, 7> kIncludeWords = {
    "includevertexshader",   "includetessellationcontrolshader", "includetessellationevaluationshader",
    "includegeometryshader", "includefragmentshader",            "includecomputeshader",
    "includesharedshader"};

// The argument as a decimal integer; -1 when it is not one. Values past
// 2^31 - 1 are held there (no shader has such an ID).
std::int64_t IncludeNumber(std::string_view argument) {
  if (argument.empty()) return -1;
  std::int64_t v = 0;
  for (char c : argument) {
    if (c < '0' || c > '9') return -1;
    v = std::min<std::int64_t>(v * 10 + (c - '0'), 0x7FFFFFFF);
  }
  return v;
}

// Includes can nest five deep and a text can name many shaders; this bounds
// what a project can make the expansion produce. Real stage texts stay far
// below it (a 10,000-line shader is about half a megabyte).
constexpr std::size_t kMaxExpandedLength = std::size_t{4} << 20;

struct Expansion {
  const TShaderArrayView& shaders;
  std::int32_t shaderIndex;
  bool suppressLineDirectives;
  std::vector<std::string> lines;
  // Per line, the number of the line its user wrote within its own text
  // (a "#line" line takes that of the line it marks).
  std::vector<std::int32_t> numbers;
  std::size_t length = 0;

  void Append(std::string line, std::int32_t number) {
    length += line.size() + 2;
    if (length > kMaxExpandedLength) throw EPreprocessorError("shader includes too large");
    lines.push_back(std::move(line));
    numbers.push_back(number);
  }

  void Expand(std::string_view text, int depth) {
    if (depth <= 0) return;
    bool continuation = false;
    std::int32_t number = 0;
    for (const std::string_view line : SplitTextLines(text)) {
      ++number;
      const DirectiveLine d = SplitDirective(line);
      if (d.marker != 0) {
        const auto word = std::find(kIncludeWords.begin(), kIncludeWords.end(), d.word);
        const std::int64_t id = word != kIncludeWords.end() ? IncludeNumber(d.argument) : -1;
        if (id >= 0) {
          const auto which = static_cast<TShaderText>(word - kIncludeWords.begin());
          std::int32_t found = -1;
          if (id <= 65535) {
            for (std::int32_t i = 0; i < shaders.Count(); ++i) {
              if (shaders.ID(i) == id) {
                found = i;
                break;
              }
            }
          }
          if (found < 0 && which == TShaderText::Shared && shaderIndex >= 0 && shaderIndex < shaders.Count()) {
            found = shaderIndex;
          }
          if (found >= 0) {
            Expand(shaders.Text(found, which), depth - 1);
            continuation = false;
            continue;
          }
        }
      }
      if (!suppressLineDirectives && !continuation && !TrimText(line).empty()) {
        Append("#line " + std::to_string(number), number);
      }
      Append(std::string(line), number);
      continuation = !line.empty() && line.back() == '\\';
    }
  }
};

// The preprocessor reads CR LF and LF alike as one line end and writes LF
// either way; lines joined with LF take its fast path for plain texts.
std::string JoinWithLF(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string ExpandShaderIncludes(const TShaderArrayView& shaders, std::string_view Source, std::int32_t ShaderIndex,
                                 bool SuppressLineDirectives) {
  Expansion expansion{shaders, ShaderIndex, SuppressLineDirectives, {}, {}};
  expansion.Expand(Source, 6);
  return JoinTextLines(expansion.lines);
}

std::string MoveVersionDirectiveToTop(std::string_view text) {
  const std::vector<std::string_view> split = SplitTextLines(text);
  std::vector<std::string> lines(split.begin(), split.end());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DirectiveLine d = SplitDirective(lines[i]);
    if (d.marker == '#' && d.word == "version") {
      std::string version = std::move(lines[i]);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      lines.insert(lines.begin(), std::move(version));
      break;
    }
  }
  return JoinTextLines(lines);
}

std::string PrepareShaderSource(const TShaderArrayView& shaders, std::string_view Source, std::int32_t ShaderIndex,
                                bool SuppressLineDirectives) {
  Expansion expansion{shaders, ShaderIndex, SuppressLineDirectives, {}, {}};
  expansion.Expand(Source, 6);
  const std::string expanded = JoinWithLF(expansion.lines);
  TTRELMOPreprocessor preprocessor('$');
  // __LINE__ is the line the user wrote: neither the "#line" lines nor the
  // lines of included texts count.
  preprocessor.MainTextLineNumbers = std::move(expansion.numbers);
  preprocessor.Limits.MaxInputLength = std::size_t{16} << 20;
  preprocessor.Limits.MaxOutputLength = std::size_t{16} << 20;
  return MoveVersionDirectiveToTop(preprocessor.Preprocess(expanded, ""));
}

std::string StripShaderComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto isBlank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  // One blank in place of a comment, unless a blank already stands on either side.
  auto replace = [&](std::size_t end) {
    if (!out.empty() && isBlank(out.back())) return;
    if (end < text.size() && isBlank(text[end])) return;
    out += ' ';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '/' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char d = text[i + 1];
    if (d == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      replace(end);
      i = end;
    } else if (d == '/') {
      const std::size_t lineEnd = text.find_first_of("\r\n", i + 2);
      const std::size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd;
      replace(end);
      i = end;
    } else {
      out += c;
      out += d;
      i += 2;
    }
  }
  return out;
}

bool IsShaderSourceEmpty(std::string_view text) {
  const std::string stripped = StripShaderComments(text);
  for (const std::string_view raw : SplitTextLines(TrimText(stripped))) {
    const std::string_view line = TrimText(raw);
    if (line.empty() || line[0] == '#' || line[0] == '$') continue;
    if (line.size() >= 2 && line[0] == '/' && line[1] == '/') continue;
    return false;
  }
  return true;
}

}  // namespace gd
