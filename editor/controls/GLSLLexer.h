// The shader editors' highlighter on QScintilla: styles byte ranges with the
// Qt-free GLSL scanner, keeps each line's end range and fold depth in
// Scintilla's line state, and sets fold levels with the header flag on lines
// that open a block. Fifteen styles named as the highlighter's attributes;
// the main window sets their colours.
#pragma once

#include <Qsci/qscilexercustom.h>

#include "editor/core/GLSLScanner.h"

namespace gd {

class TGLSLLexer : public QsciLexerCustom {
 public:
  // Style numbers, in the order the attributes are created.
  enum Style {
    BuildinFunc = 0, BuildinVar, Comment, Identifier, Invalid, Key, Number, Char, Float, Hex, Octal, Space,
    String, Symbol, Direc, StyleCount
  };
  explicit TGLSLLexer(QObject* parent = nullptr);
  const char* language() const override { return "GLSL"; }
  QString description(int style) const override;
  void styleText(int start, int end) override;
  static int StyleOfKind(TGLSLTokenKind kind);

 private:
  TGLSLScanner Scanner_;
};

}  // namespace gd
