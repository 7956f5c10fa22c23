// See GLSLLexer.h.
#include "editor/controls/GLSLLexer.h"

#include <Qsci/qsciscintilla.h>
#include <Qsci/qsciscintillabase.h>

#include <QFont>

#include <algorithm>
#include <string>

namespace gd {
namespace {
// Indexed by Style, so the order here has to follow that enum.
constexpr const char* kStyleNames[TGLSLLexer::StyleCount] = {
    "System functions and variables", "System value", "Comment", "Identifier", "Illegal char", "Reserved word",
    "Number", "Character", "Float", "Hexadecimal", "Octal", "Space", "String", "Symbol", "Preprocessor"};

// Line state: bits 0-2 the range at the line's end, the rest the fold depth.
int PackState(TGLSLRange range, std::int32_t depth) { return static_cast<int>(range) | (depth << 3); }
}  // namespace

TGLSLLexer::TGLSLLexer(QObject* parent) : QsciLexerCustom(parent) {
  QFont italic = defaultFont(Comment);
  italic.setItalic(true);
  setFont(italic, Comment);
  QFont bold = defaultFont(Key);
  bold.setBold(true);
  setFont(bold, Key);
}

QString TGLSLLexer::description(int style) const {
  return style >= 0 && style < StyleCount ? QString::fromLatin1(kStyleNames[style]) : QString();
}

int TGLSLLexer::StyleOfKind(TGLSLTokenKind kind) {
  // Indexed by the token kind's number, so the entries follow that enum's order, not Style's. Two
  // kinds share Space.
  static constexpr int kStyles[kGLSLTokenKindCount] = {BuildinFunc, BuildinVar, Comment, Direc, Identifier, Key,
                                                       Space,       Number,     Space,   String, Symbol,    Invalid,
                                                       Char,        Float,      Hex,     Octal};
  return kStyles[static_cast<int>(kind)];
}

void TGLSLLexer::styleText(int start, int end) {
  QsciScintilla* ed = editor();
  if (ed == nullptr || start >= end) return;
  const int lines = ed->lines();
  int line = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, start));
  TGLSLRange range = TGLSLRange::Normal;
  std::int32_t depth = 0;
  if (line > 0) {
    const int state = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_GETLINESTATE, line - 1));
    range = static_cast<TGLSLRange>(std::min(state & 7, 4));
    depth = std::clamp<std::int32_t>(state >> 3, 0, kGLSLMaxFoldDepth);
  }
  const int lineStart = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
  // SCI_SETSTYLINGEX writes at a position that advances with each call, so it has to begin exactly
  // at the line start.
  startStyling(lineStart);
  // The document's bytes in place (styling leaves the text alone, so the
  // pointer stays valid), and each line's styles handed over in one message.
  const auto* document = reinterpret_cast<const char*>(ed->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  if (document == nullptr) return;
  std::string styles;
  // Style whole lines to `end`, then on while a line's end state changed
  // (an opened comment restyles the lines after it).
  for (; line < lines; ++line) {
    const int from = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
    const int to = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line));
    // The text runs to the next line's start so that the line-end bytes get a style too; the last
    // line stops at its own end.
    const int next = line + 1 < lines
                         ? static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1))
                         : to;
    const std::string_view text(document + from, static_cast<std::size_t>(std::max(next - from, 0)));
    styles.clear();
    const TGLSLLineResult r = ScanGLSLLine(Scanner_, text, line, range, depth,
                                           [&](std::size_t, std::size_t length, TGLSLTokenKind kind) {
                                             styles.append(length, static_cast<char>(StyleOfKind(kind)));
                                           });
    // Every byte of the line is in exactly one token.
    styles.resize(text.size(), static_cast<char>(Space));
    ed->SendScintilla(QsciScintillaBase::SCI_SETSTYLINGEX, static_cast<unsigned long>(styles.size()), styles.data());
    // The old state has to be read before it is overwritten, as the exit test compares the two.
    const int old = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_GETLINESTATE, line));
    const int state = PackState(r.EndRange, r.DepthEnd);
    ed->SendScintilla(QsciScintillaBase::SCI_SETLINESTATE, line, state);
    // The level comes from the depth at the line's start, so a line that opens a block stays at
    // the outer level as its header.
    int level = kGLSLFoldLevelBase + r.DepthStart;
    if (r.Header()) level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
    ed->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, line, level);
    range = r.EndRange;
    depth = r.DepthEnd;
    // An unchanged end state means the next line starts as it did when last styled, so its styles
    // still hold. Before `end` the loop goes on regardless.
    if (next >= end && old == state) break;
  }
}

}  // namespace gd
