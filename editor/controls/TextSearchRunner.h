// Find, replace, search again and go to line for the shader editors
// (QsciScintilla). One runner holds the search settings that all seven
// editors share for the program's run; each command acts on the editor it is
// given.
//
// The search runs on the document's text with QRegularExpression (a plain
// search text is escaped into one, so both kinds share one engine). Without
// the "multi line" setting every line is a subject of its own (a hit stays
// within its line, ^ and $ are the line's ends); with it the whole text is
// the subject with MultilineOption (^ and $ also at every line break). CR LF,
// LF and a lone CR all end a line. Letter case is CaseInsensitiveOption,
// "whole words" a check that no word character touches either end of a hit. Hits are applied through Scintilla's selection and
// target API in document byte positions, so invalid UTF-8 and NUL bytes in a
// document stay as they are outside the replaced hits.
//
// Guarantees: a replace run collects its hits on the text as it was before
// the run (one pass, empty matches stepped over by one character) and then
// applies them, so it always ends, also for a replacement that contains the
// search text and for patterns that match empty text; a pattern that runs
// into the regular-expression engine's match limit ends as "not found"; an
// invalid pattern changes nothing and shows its error. A replace run is one
// undo step.
//
// Which call serves which command of an editor's popup menu:
//   "&Find" (Ctrl+F)          FindOrReplace(editor, false)
//   "&Replace" (Ctrl+H)       FindOrReplace(editor, true)
//   "&Search again" (F3)      SearchAgain(editor)
//   "&Go to line number"      GoToLine(editor, dialog)
// RunSearch is the shared run with the stored settings.
#pragma once

#include <QString>
#include <functional>

#include "editor/core/TextDialogsCore.h"

class QsciScintilla;
class QWidget;

namespace gd {

class TTextSearchDialog;
class TFormGoToLineNumber;

// The settings of the search and replace dialogs, kept between runs.
struct TTextSearchSettings {
  bool Backwards = false;
  bool CaseSensitive = false;
  bool FromCaret = false;
  bool SelectedOnly = false;
  bool WholeWords = false;
  bool RegularExpression = false;
  bool MultiLine = false;
  QString SearchText;
  QString SearchHistory;  // the dialog's items, CR LF separated
  QString ReplaceText;
  QString ReplaceHistory;
};

// What one run did: hits selected (find: 0 or 1) or replaced, or the
// pattern's error (nothing changed then).
struct TTextSearchOutcome {
  int Count = 0;
  QString Error;
};

class TTextSearchRunner {
 public:
  // window: the main window, parent of the dialogs; the replace confirmation
  // is placed within its client area.
  explicit TTextSearchRunner(QWidget* window);

  TTextSearchSettings Settings;
  // The window's two search flags. On at start: Find and Replace open with
  // the selection or the word at the caret as the search text (off: with
  // the stored text).
  bool SearchTextAtCaret = true;
  // Off at start and after a dialog run with "Search from caret" unchecked:
  // the next run searches the whole text (or selection); on after every run.
  bool ContinueFromCaret = false;
  // Whether the last run was a replace (what F3 repeats).
  bool LastWasReplace = false;

  // The find or replace dialog, preset with the selection or the word at the
  // caret; on OK the settings are read back and the search runs.
  void FindOrReplace(QsciScintilla& editor, bool replace);
  // The last run again with the stored settings; nothing without a search
  // text.
  void SearchAgain(QsciScintilla& editor);
  // One run: find selects the next (previous) hit; replace walks every hit
  // from the caret (or the start) with the confirmation. When nothing was
  // found or replaced the selection collapses (forward: to its end,
  // backwards: to its start).
  TTextSearchOutcome RunSearch(QsciScintilla& editor, bool replace, bool backwards);
  // The go-to-line dialog for this editor; on OK the caret moves to that
  // line, keeping its column.
  void GoToLine(QsciScintilla& editor, TFormGoToLineNumber& dialog);

  // Hooks (empty: the defaults). The confirmation for the selected hit
  // (default: TConfirmReplaceDialog, named "ConfirmReplaceDialog", placed
  // next to it within the window's client area); the error of an
  // invalid pattern (default: a message box); showing the find/replace
  // dialog ("TextSearchDialog" / "TextReplaceDialog") modally (default:
  // exec).
  std::function<TReplaceAnswer(QsciScintilla& editor, const QString& search)> AskReplace;
  std::function<void(const QString& message)> ShowError;
  std::function<int(TTextSearchDialog& dialog)> ExecDialog;

 private:
  TReplaceAnswer askDefault(QsciScintilla& editor, const QString& search, class TConfirmReplaceDialog*& dialog);
  QWidget* window_;
};

// The replacement text of a regular-expression hit: $0..$9, \0..\9 and ${n}
// take a capture, $$ is a dollar sign, \n \t \\ \$ the escaped character;
// other text stays.
QString ExpandTextReplacement(const QString& replacement, const QStringList& captures);

}  // namespace gd
