// See UnitFormMainShaderEditors.h.
#include "editor/main/UnitFormMainShaderEditors.h"

#include <Qsci/qscilexer.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFont>
#include <QMimeData>
#include <QPalette>

#include "editor/controls/GLSLLexer.h"
#include "editor/controls/dlgSearchText.h"

namespace gd {
namespace {

// The lowest byte is red, the reverse of the usual RRGGBB notation. 0xCC6666 thus gives red 0x66,
// green 0x66 and blue 0xCC, a blue and not a red.
QColor BGR(unsigned v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }

}  // namespace

// ---------------------------------------------------------------- setup

QsciLexer* CreateShaderLexer(QObject* parent) {
  auto* lexer = new TGLSLLexer(parent);
  struct TAttr {
    int Style;
    unsigned Colour;  // 0xBBGGRR
    bool Bold, Italic;
  };
  // The seven-digit hexadecimal colour of the window's design reads as
  // 0x2222CC once its palette byte is dropped.
  const TAttr attrs[] = {{TGLSLLexer::BuildinFunc, 0xCC66CC, true, false}, {TGLSLLexer::BuildinVar, 0xCC6666, true, false},
                         {TGLSLLexer::Comment, 0xAAAA33, true, true},     {TGLSLLexer::Direc, 0x448844, true, true},
                         {TGLSLLexer::Key, 0xCC6666, true, false},        {TGLSLLexer::Number, 0x2222CC, false, false},
                         {TGLSLLexer::Float, 0x6666CC, false, false},     {TGLSLLexer::Hex, 0x2222CC, false, false},
                         {TGLSLLexer::Octal, 0x2222CC, false, false},     {TGLSLLexer::Symbol, 0x336633, true, false}};
  for (const TAttr& a : attrs) lexer->setColor(BGR(a.Colour), a.Style);
  // Identifiers take the desktop's text colour, so they stay readable on the palette's background
  // that SetUpCodeEditor sets. The palette is read once, when the lexer is made.
  lexer->setColor(QApplication::palette().color(QPalette::WindowText), TGLSLLexer::Identifier);
  return lexer;
}

void SetUpCodeEditor(QsciScintilla* editor, QsciLexer* lexer) {
  QFont font(QStringLiteral("Liberation Mono"), 10);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  editor->setFont(font);
  if (lexer != nullptr) {
    // QsciScintilla does not take ownership of its lexer, so the editor is made its parent and
    // deletes it. One lexer therefore cannot be passed to two editors: the last one would own it.
    lexer->setParent(editor);
    // Every style in the editor's font, keeping each style's weight and slant.
    for (int style = 0; style < 128; ++style) {
      // An empty description is how a QScintilla lexer marks a style number it does not use.
      if (lexer->description(style).isEmpty()) continue;
      QFont f = font;
      // Weight and slant are read from the lexer before setFont replaces that style's font;
      // afterwards the original values would be gone.
      f.setBold(lexer->font(style).bold());
      f.setItalic(lexer->font(style).italic());
      lexer->setFont(f, style);
    }
    lexer->setDefaultFont(font);
    // While a lexer is set, its fonts and papers count and the editor's own are ignored. The
    // background is therefore given to the lexer here and to the editor below, which covers a call
    // with a null lexer.
    lexer->setPaper(QApplication::palette().color(QPalette::Base));
    lexer->setDefaultPaper(QApplication::palette().color(QPalette::Base));
    editor->setLexer(lexer);
  }
  editor->setPaper(QApplication::palette().color(QPalette::Base));
  editor->setTabWidth(2);
  editor->setAutoIndent(true);
  editor->setIndentationsUseTabs(true);
  editor->setTabIndents(true);
  editor->setBackspaceUnindents(true);
  editor->setEdgeMode(QsciScintilla::EdgeNone);
  editor->setMarginType(0, QsciScintilla::SymbolMargin);
  editor->setMarginWidth(0, 12);
  editor->setMarginType(1, QsciScintilla::NumberMargin);
  editor->setMarginLineNumbers(1, true);
  // The margin is as wide as this text, which leaves room for line numbers up to 9999.
  editor->setMarginWidth(1, QStringLiteral("0000"));
  editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
  editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);
  editor->setUtf8(true);
  // Lines typed from now on end in CR LF. The mode does not convert text that is already in the
  // editor.
  editor->setEolMode(QsciScintilla::EolWindows);
}

// ---------------------------------------------------------------- editor

TShaderCodeEditor::TShaderCodeEditor(const TNames& names, TTextSearchRunner& search, TFormGoToLineNumber& goToLine,
                                     QWidget* parent)
    : QsciScintilla(parent) {
  // The object name has to be set first, because the caption of the Replace entry is chosen by it
  // further down.
  setObjectName(QString::fromLatin1(names.Editor));
  SetUpCodeEditor(this, CreateShaderLexer(this));
  Popup = new QMenu(this);
  Popup->setObjectName(QString::fromLatin1(names.Popup));
  auto item = [&](int i, const QString& caption, const QKeySequence& key) {
    QAction* a = Popup->addAction(caption);
    a->setObjectName(QString::fromLatin1(names.Items[i]));
    a->setShortcut(key);
    // Several editors can use the same keys, so each shortcut works only while its own editor or a
    // child of it has the focus.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The action is added to the editor as well as to the popup, since the shortcut context refers
    // to the widgets that hold the action. In the popup alone, the keys would not work while the
    // editor is being typed in.
    addAction(a);
    return a;
  };
  ActionUndo = item(0, QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
  Popup->addSeparator();
  ActionCut = item(1, QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
  ActionCopy = item(2, QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
  ActionPaste = item(3, QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
  ActionDelete = item(4, QStringLiteral("&Delete"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
  Popup->addSeparator();
  ActionFind = item(5, QStringLiteral("&Find"), QKeySequence(Qt::CTRL | Qt::Key_F));
  const bool vertex = objectName() == QLatin1String("SynMemoVertexShader");
  ActionReplace = item(6, vertex ? QStringLiteral("Replace") : QStringLiteral("&Replace"), QKeySequence(Qt::CTRL | Qt::Key_H));
  ActionSearchAgain = item(7, QStringLiteral("&Search again"), QKeySequence(Qt::Key_F3));
  Popup->addSeparator();
  ActionGoToLine = item(8, QStringLiteral("&Go to line number"), QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(ActionUndo, &QAction::triggered, this, [this] { undo(); });
  connect(ActionCut, &QAction::triggered, this, [this] { cut(); });
  connect(ActionCopy, &QAction::triggered, this, [this] { copy(); });
  connect(ActionPaste, &QAction::triggered, this, [this] { paste(); });
  connect(ActionDelete, &QAction::triggered, this, [this] { removeSelectedText(); });
  // The search runner, and the line number dialog below, are captured by reference, so both have
  // to outlive this editor.
  connect(ActionFind, &QAction::triggered, this, [this, &search] { search.FindOrReplace(*this, false); });
  connect(ActionReplace, &QAction::triggered, this, [this, &search] { search.FindOrReplace(*this, true); });
  connect(ActionSearchAgain, &QAction::triggered, this, [this, &search] { search.SearchAgain(*this); });
  connect(ActionGoToLine, &QAction::triggered, this, [this, &search, &goToLine] { search.GoToLine(*this, goToLine); });
  connect(Popup, &QMenu::aboutToShow, this, [this] { UpdatePopup(); });
}

void TShaderCodeEditor::UpdatePopup() {
  ActionUndo->setEnabled(isUndoAvailable());
  const bool sel = hasSelectedText();
  ActionCut->setEnabled(sel);
  ActionCopy->setEnabled(sel);
  ActionDelete->setEnabled(sel);
  // The clipboard may have no data to offer, hence the null test. Cut, copy and delete depend on
  // the selection alone.
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ActionPaste->setEnabled(mime != nullptr && (mime->hasText() || mime->hasFormat(QStringLiteral("text/plain"))));
}

// popup() returns at once, unlike exec(), so the caller goes on while the menu is open. The menu's
// aboutToShow signal runs UpdatePopup first.
void TShaderCodeEditor::ShowPopup(const QPoint& globalPos) { Popup->popup(globalPos); }

// Replaces the context menu QScintilla would show by itself. Accepting the event keeps it from
// going on to the parent widget, which could open a second menu.
void TShaderCodeEditor::contextMenuEvent(QContextMenuEvent* e) {
  ShowPopup(e->globalPos());
  e->accept();
}

}  // namespace gd
