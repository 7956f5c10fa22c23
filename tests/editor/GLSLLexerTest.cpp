// The QScintilla adapter of the GLSL scanner: the style of every byte and
// the fold levels equal what `glimmerdock-tool glsl-tokens` reports, also
// after an edit opens a comment that restyles the lines after it.
#include "editor/controls/GLSLLexer.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

std::vector<int> StylesOf(QsciScintilla& ed) {
  ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
  std::vector<int> styles;
  const int n = static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  for (int i = 0; i < n; ++i) styles.push_back(static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, i)));
  return styles;
}

// Styles per byte and fold level per line from the tool face.
void Expected(const std::string& text, std::vector<int>& styles, std::vector<int>& folds) {
  TempDir dir;
  WriteText(dir / "a.glsl", text);
  const RunResult r = RunProgram({(BinDir() / "glimmerdock-tool").string(), "glsl-tokens", (dir / "a.glsl").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  styles.assign(text.size(), -1);
  folds.clear();
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    long a = 0, b = 0, c = 0;
    if (std::sscanf(line.c_str(), "{\"offset\":%ld,\"length\":%ld,\"kind\":%ld}", &a, &b, &c) == 3) {
      for (long i = a; i < a + b; ++i) styles[static_cast<std::size_t>(i)] = TGLSLLexer::StyleOfKind(static_cast<TGLSLTokenKind>(c));
    } else if (std::sscanf(line.c_str(), "{\"line\":%ld,\"range\":%ld,\"fold\":%ld", &a, &b, &c) == 3) {
      const bool header = line.find("\"header\":true") != std::string::npos;
      folds.push_back(static_cast<int>(c) | (header ? QsciScintillaBase::SC_FOLDLEVELHEADERFLAG : 0));
    }
  }
}

TEST(EditorGLSLLexer, StylesAndFoldsEqualTheToolFace) {
  std::string text =
      "#version 430\n#define A(x) \\\n  (x + 1) /* c\nstill */ more\nvoid main() {\n  vec3 c = vec3(0.5f, 1e-3, 0x1F);\n"
      "  /* open\n  close */ if (c.x > 1.0) { gl_FragColor = \"s\\\"\"; }\n}\n\xC3\xBC @ x\n";
  const auto lygia = SourceDir() / "build/npm/node_modules/lygia/generative/snoise.glsl";
  if (std::filesystem::exists(lygia)) {
    std::ifstream f(lygia, std::ios::binary);
    text += std::string(std::istreambuf_iterator<char>(f), {});
  }
  QsciScintilla ed;
  TGLSLLexer lexer;
  ed.setLexer(&lexer);
  ed.SendScintilla(QsciScintillaBase::SCI_SETTEXT, text.c_str());
  std::vector<int> want, folds;
  Expected(text, want, folds);
  EXPECT_EQ(StylesOf(ed), want);
  for (std::size_t line = 0; line < folds.size(); ++line) {
    EXPECT_EQ(static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line)) & 0x2FFF, folds[line])
        << line;
  }
  // Opening a comment on the first line restyles everything after it.
  ed.insertAt(QStringLiteral("/*\n"), 0, 0);
  text.insert(0, "/*\n");
  Expected(text, want, folds);
  EXPECT_EQ(StylesOf(ed), want);
  EXPECT_STREQ(lexer.language(), "GLSL");
  EXPECT_EQ(lexer.description(TGLSLLexer::Direc), "Preprocessor");
}

}  // namespace
}  // namespace gd::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
