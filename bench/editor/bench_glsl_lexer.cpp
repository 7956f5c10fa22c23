// Milliseconds to style 1 MiB of shader text (the GLSL files of npm lygia,
// joined) in a QsciScintilla with folding on: our GLSL highlighter against
// QScintilla's own C++ lexer, both styling the whole document from scratch
// per iteration. Without lygia (make npm-deps) a synthetic shader is used.
#include <benchmark/benchmark.h>

#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "editor/controls/GLSLLexer.h"

namespace {

constexpr std::size_t kTextSize = 1 << 20;
// Filled by main before the benchmarks run; both lexers style this same text.
std::string text;

std::string LoadShaderText() {
  // The environment variable, when set, takes precedence over the source path compiled in.
  const char* source = std::getenv("GD_SOURCE_DIR");
  const std::filesystem::path root = std::filesystem::path(source != nullptr ? source : GD_SOURCE_DIR) /
                                     "build/npm/node_modules/lygia";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined gives false instead of an
  // exception, and the synthetic shader takes over.
  if (std::filesystem::exists(root, ec)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
      if (e.is_regular_file() && e.path().extension() == ".glsl") files.push_back(e.path());
    }
  }
  // Directory iteration has no fixed order; sorting makes every run join the same files in the
  // same sequence.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
    // Keeps the first line of the next file from being glued to a last line without a break, where
    // a // comment would swallow it.
    all += '\n';
    // Files are appended whole, so the text may pass the limit here; the cut further down trims
    // it.
    if (all.size() >= kTextSize) break;
  }
  if (all.empty()) {
    std::fprintf(stderr, "lygia not found under %s: a synthetic shader instead\n", root.c_str());
    // Holds directives, a comment across lines, several number forms and nested braces, so both
    // styling and folding have work to do.
    const std::string block =
        "#define PI 3.14159265\n/* a block\n   comment */\nuniform vec3 uColor; // colour\n"
        "float f(in vec2 p) {\n  return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453e0);\n}\n"
        "void main() {\n  vec4 c = vec4(uColor * f(gl_FragCoord.xy), 1.0);\n  if (c.x > 0.5f) { c.y = 0x1Fu; }\n"
        "  gl_FragColor = c;\n}\n";
    while (all.size() < kTextSize) all += block;
  }
  // Cut at the last line break within 1 MiB.
  if (all.size() > kTextSize) all.resize(all.rfind('\n', kTextSize) + 1);
  return all;
}

void StyleAll(QsciScintilla& ed) {
  // Sets all styles back to 0 and clears the fold levels, so no iteration profits from the one
  // before.
  ed.SendScintilla(QsciScintillaBase::SCI_CLEARDOCUMENTSTYLE);
  ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
}

// Both benchmarks share this body, so the lexer type is the only difference between them.
template <typename Lexer>
void BM_Style(benchmark::State& state) {
  QsciScintilla ed;
  ed.setFolding(QsciScintilla::BoxedTreeFoldStyle);
  // Declared after the editor and therefore destroyed before it, which is why the editor must let
  // go of it at the end.
  Lexer lexer;
  ed.setLexer(&lexer);
  ed.SendScintilla(QsciScintillaBase::SCI_SETTEXT, text.c_str());
  for (auto _ : state) {
    StyleAll(ed);
    benchmark::DoNotOptimize(ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED));
  }
  // Styled to the end, with something other than the default style.
  long styled = 0;
  // Looks at every 997th byte, about 1050 samples in 1 MiB, and counts those with a nonzero style.
  // A count near zero would show that a fast time came from a lexer that did no work.
  for (std::size_t i = 0; i < text.size(); i += 997) {
    styled += ed.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(i)) != 0;
  }
  // Equals the text size when styling reached the end.
  state.counters["endstyled"] = static_cast<double>(ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED));
  state.counters["sampled_styled"] = static_cast<double>(styled);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  ed.setLexer(nullptr);
}

void BM_GLSLLexer(benchmark::State& state) { BM_Style<gd::TGLSLLexer>(state); }
void BM_QsciLexerCPP(benchmark::State& state) { BM_Style<QsciLexerCPP>(state); }
BENCHMARK(BM_GLSLLexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QsciLexerCPP)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  // Must come before QApplication, whose constructor picks the platform plugin. A platform already
  // chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  text = LoadShaderText();
  std::printf("shader text: %zu bytes\n", text.size());
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These benchmarks take no arguments, so their names carry no suffix.
  reporter.PrintRatio("BM_GLSLLexer", "BM_QsciLexerCPP");
  return 0;
}
