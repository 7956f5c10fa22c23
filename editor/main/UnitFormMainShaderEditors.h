// The shader code editors of the shaders page: QScintilla editors set up
// alike (Liberation Mono 10, tab width 2, auto indent, folding, the GLSL
// highlighter) and their right-click menu. Find, replace, search again and go
// to line are the search runner's (editor/controls/TextSearchRunner.h), one
// runner and one go-to-line dialog for all seven editors.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QMenu>
#include <QString>

#include "editor/controls/TextSearchRunner.h"

class QsciLexer;

namespace gd {

class TFormGoToLineNumber;

// Gives an editor the shaders page's settings: the lexer (owned by the
// editor), Liberation Mono 10 on every style, tab width 2, auto indent,
// line numbers, a marks margin, box-tree folding, no right edge, the window
// colour as background.
void SetUpCodeEditor(QsciScintilla* editor, QsciLexer* lexer);
// The GLSL highlighter with the main window's colours and styles.
QsciLexer* CreateShaderLexer(QObject* parent);

// A shader stage editor with its popup menu; the menu's items carry the
// window's component names.
class TShaderCodeEditor : public QsciScintilla {
 public:
  struct TNames {
    const char* Editor;
    const char* Popup;
    // Undo, Cut, Copy, Paste, Delete, Find, Replace, Search again, Go to line.
    const char* Items[9];
  };
  // search and goToLine are shared by the page's editors and outlive them.
  TShaderCodeEditor(const TNames& names, TTextSearchRunner& search, TFormGoToLineNumber& goToLine, QWidget* parent);

  QMenu* Popup;
  QAction* ActionUndo;
  QAction* ActionCut;
  QAction* ActionCopy;
  QAction* ActionPaste;
  QAction* ActionDelete;
  QAction* ActionFind;
  QAction* ActionReplace;
  QAction* ActionSearchAgain;
  QAction* ActionGoToLine;
  // OnPopup: the enabled states of the items.
  void UpdatePopup();
  void ShowPopup(const QPoint& globalPos);

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
};

}  // namespace gd
