// The shader code editors of the shaders page: QScintilla editors set up
// alike (Liberation Mono 10, tab width 2, auto indent, folding, the GLSL
// highlighter), their right-click menu, and find, replace, search again and
// go to line over the text dialogs of editor/controls/dlgSearchText.h.
//
// The search runs on QRegularExpression (PCRE2: bounded stack, no
// recursion on the subject) over the editor's text as UTF-16 and maps
// matches to Scintilla's byte positions through its UTF-16 line index.
// Without the multi-line option a match stays within one line and ^/$ are
// the line's ends; with it the whole text is one subject (^/$ still match
// at line breaks). Empty matches are never hits, so every walk advances.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QMenu>
#include <QString>
#include <functional>
#include <memory>

#include "editor/core/TextDialogsCore.h"

class QsciLexer;

namespace gd {

class TFormGoToLineNumber;
class TConfirmReplaceDialog;

// One set for all editors, for as long as the program runs.
struct TEditorSearchSettings {
  bool Backwards = false;
  bool CaseSensitive = false;
  bool FromCaret = false;
  bool SelectedOnly = false;
  bool WholeWords = false;
  bool RegularExpression = false;
  bool MultiLine = false;
  QString SearchText;
  QString SearchHistory;
  QString ReplaceText;
  QString ReplaceHistory;
  bool LastWasReplace = false;
  // The working continue-from-caret flag: false makes the next run search
  // the whole text.
  bool ContinueFromCaret = false;
};

class TEditorSearch {
 public:
  // owner: parent of the dialogs (the main window or a page of it).
  explicit TEditorSearch(QWidget* owner);
  ~TEditorSearch();

  // Find (replace false) or Replace: the dialog preset from the selection or
  // the word at the caret, then a run when OK gave a search text.
  void FindOrReplace(QsciScintilla* editor, bool replace);
  // One run with the stored settings; returns the number of hits.
  int RunSearch(QsciScintilla* editor, bool replace, bool backwards);
  // F3: the last kind of run again; nothing before a search text exists.
  void SearchAgain(QsciScintilla* editor);
  // Ctrl+G: the go-to-line dialog, one window for the program's run.
  void GoToLine(QsciScintilla* editor);

  TEditorSearchSettings Settings;
  TFormGoToLineNumber* GoToLineDialog() const { return goToLine_; }
  // Asks about one hit of a prompted replace (the hit is selected in the
  // editor). The default shows the replace confirmation next to the hit.
  std::function<TReplaceAnswer(QsciScintilla* editor, const QString& search)> Confirm;
  // Reports an invalid regular expression (default: a message box).
  std::function<void(const QString& message)> ReportError;

 private:
  TReplaceAnswer ConfirmWithDialog(QsciScintilla* editor, const QString& search);
  QWidget* owner_;
  TFormGoToLineNumber* goToLine_;
  std::unique_ptr<TConfirmReplaceDialog> confirm_;
};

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
  TShaderCodeEditor(const TNames& names, TEditorSearch& search, QWidget* parent);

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
