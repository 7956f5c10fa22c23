// minify: the GLSL minifier over files, one run for all of them.
// resample: the RGBA resampler over a raw picture file.
#include <charconv>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "project/ResampleImageRGBA.h"
#include "shadersource/GLSLMinifier.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::tool::UsageError;

// A file named "-" stands for standard input. Both commands read through here, so IN.rgba may be
// "-" as well as a FILE.
std::string ReadText(const std::string& file) {
  if (file == "-") {
    const auto data = gd::tool::ReadStdin();
    return std::string(data.begin(), data.end());
  }
  const auto data = gd::platform::ReadWholeFile(file);
  return std::string(data.begin(), data.end());
}

// Prints each file's minified text followed by a line break.
int Minify(const gd::tool::Arguments& args) {
  std::string keep;  // as a non-replace list: one word per line
  for (const std::string& name : args.Values("--keep")) keep += name + "\n";
  const std::vector<std::string>& files = args.Words();
  std::vector<std::string> texts;
  for (const auto& file : files) texts.push_back(ReadText(file));

  // One minifier serves the whole run. It collects the identifiers of every text before short
  // names are assigned, and only then rewrites the texts, so the three steps must stay in this
  // order and the texts are kept in memory between them.
  gd::TGLSLMinifier minifier(keep);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    try {
      minifier.CollectShaderIdentifiers(texts[i]);
    } catch (const gd::EGLSLMinifier& e) {
      // texts[i] was read from files[i], so the index puts the file's name in front of a message
      // that came from the text alone.
      throw std::runtime_error(files[i] + ": " + e.what());
    }
  }
  minifier.AssignShortIdentifierNames();
  for (const auto& text : texts) {
    std::string out = minifier.MinifyShaderSource(text);
    // A line break is added only where the text does not end in one, so an empty result still
    // prints one empty line.
    if (out.empty() || out.back() != '\n') out += '\n';
    gd::tool::WriteStdout(out.data(), out.size());
  }
  return 0;
}

// The range 1 to 65536 keeps the narrowing to 32 bits exact.
std::int32_t ParseSize(const std::string& text, const char* what) {
  return static_cast<std::int32_t>(gd::tool::IntArgument(what, text, 1, 65536));
}

int Resample(const gd::tool::Arguments& args) {
  const std::vector<std::string>& positional = args.Words();
  const std::string mode = args.Value("--mode");
  const std::int32_t w = ParseSize(positional[1], "W");
  const std::int32_t h = ParseSize(positional[2], "H");
  const std::int32_t outW = ParseSize(positional[3], "OUT_W");
  const std::int32_t outH = ParseSize(positional[4], "OUT_H");
  // The method chosen from the sizes holds when --mode is absent, and a named mode replaces it.
  gd::TResampleMethod method = gd::ChooseResampleMethod(w, h, outW, outH);
  if (mode == "box") {
    method = gd::TResampleMethod::Area;
  } else if (mode == "bilinear") {
    method = gd::TResampleMethod::Bilinear;
  } else if (mode == "half") {
    // Doubling the output size also refuses odd inputs: for W = 5 no OUT_W fits, since 2 gives 4
    // and 3 gives 6.
    if (outW * 2 != w || outH * 2 != h) throw UsageError{"--mode half needs OUT_W = W / 2 and OUT_H = H / 2"};
    method = gd::TResampleMethod::Half;
  } else if (!mode.empty()) {
    throw UsageError{"unknown mode '" + mode + "'"};
  }
  const std::string in = ReadText(positional[0]);
  // Widened before multiplying, since 65536 x 65536 x 4 is 17179869184 and does not fit 32 bits.
  // The raw file has no header to tell its size, so the byte count must match exactly: 2 x 3
  // pixels need 24 bytes.
  const std::size_t need = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  if (in.size() != need) {
    throw std::runtime_error(positional[0] + ": " + std::to_string(in.size()) + " bytes, expected " +
                             std::to_string(need) + " for " + positional[1] + " x " + positional[2] + " pixels");
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 4);
  gd::ResampleImageRGBA(method, in.data(), w, h, out.data(), outW, outH);
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("minify", "[--keep NAME]... FILE...", Minify);
GD_TOOL_COMMAND("resample", "IN.rgba W H OUT_W OUT_H [--mode box|bilinear|half] > OUT.rgba", Resample);
