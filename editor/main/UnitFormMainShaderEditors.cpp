// See UnitFormMainShaderEditors.h.
#include "editor/main/UnitFormMainShaderEditors.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintillabase.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFont>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QRegularExpression>
#include <optional>

#include "editor/controls/GLSLLexer.h"
#include "editor/controls/dlgSearchText.h"

namespace gd {
namespace {

using SB = QsciScintillaBase;

QColor BGR(unsigned v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }

// UTF-16 offset <-> Scintilla byte position (the editor keeps a UTF-16
// line index, see SetUpCodeEditor).
long BytePos(QsciScintilla* ed, qsizetype u16) {
  return ed->SendScintilla(SB::SCI_POSITIONRELATIVECODEUNITS, 0UL, long(u16));
}
qsizetype U16Pos(QsciScintilla* ed, long byte) {
  return ed->SendScintilla(SB::SCI_COUNTCODEUNITS, 0UL, byte);
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

struct THit {
  qsizetype Start = 0;
  qsizetype Length = 0;
  QRegularExpressionMatch Match;
};

// The searcher over one snapshot of the text, kept in step with the
// editor's replacements by the caller.
class TSearcher {
 public:
  TSearcher(const TEditorSearchSettings& s, QString text) : s_(s), text_(std::move(text)) {
    QRegularExpression::PatternOptions o = QRegularExpression::MultilineOption;
    if (!s.CaseSensitive) o |= QRegularExpression::CaseInsensitiveOption;
    re_.setPattern(s.RegularExpression ? s.SearchText : QRegularExpression::escape(s.SearchText));
    re_.setPatternOptions(o);
  }
  bool Valid() const { return re_.isValid(); }
  QString Error() const { return re_.errorString(); }
  QString& Text() { return text_; }

  // The first hit starting at or after from, ending at or before end.
  std::optional<THit> Forward(qsizetype from, qsizetype end) const {
    qsizetype p = from;
    while (p <= end) {
      const auto [ls, le, next] = Bounds(p);
      const QStringView view = QStringView(text_).mid(ls, le - ls);
      qsizetype off = p - ls;
      while (off <= view.size()) {
        const QRegularExpressionMatch m = re_.match(view, off);
        if (!m.hasMatch()) break;
        const qsizetype st = ls + m.capturedStart(), len = m.capturedLength();
        if (st + len > end) return std::nullopt;
        if (len > 0 && WordOK(st, len)) return THit{st, len, m};
        off = m.capturedStart() + 1;
      }
      if (next < 0) break;
      p = next;
    }
    return std::nullopt;
  }

  // The last hit starting at or after begin and ending at or before to.
  std::optional<THit> Backward(qsizetype begin, qsizetype to) const {
    qsizetype p = to;
    while (p >= begin) {
      const auto [ls, le, next] = Bounds(p);
      (void)next;
      const QStringView view = QStringView(text_).mid(ls, le - ls);
      std::optional<THit> best;
      qsizetype off = std::max<qsizetype>(0, begin - ls);
      while (off <= view.size()) {
        const QRegularExpressionMatch m = re_.match(view, off);
        if (!m.hasMatch()) break;
        const qsizetype st = ls + m.capturedStart(), len = m.capturedLength();
        if (st + len > to) break;
        if (len > 0 && WordOK(st, len)) best = THit{st, len, m};
        off = m.capturedStart() + 1;
      }
      if (best) return best;
      if (ls == 0) break;
      p = ls - 1;
    }
    return std::nullopt;
  }

  // The replacement for a hit: "$0".."$9" and "\0".."\9" name groups of a
  // regular expression ("$$" is a dollar sign); plain text otherwise.
  QString Replacement(const THit& hit) const {
    if (!s_.RegularExpression) return s_.ReplaceText;
    const QString& r = s_.ReplaceText;
    QString out;
    for (qsizetype i = 0; i < r.size(); ++i) {
      const QChar c = r[i];
      if ((c == QLatin1Char('$') || c == QLatin1Char('\\')) && i + 1 < r.size()) {
        const QChar d = r[i + 1];
        if (d.isDigit() && d.unicode() < 128) {
          out += hit.Match.captured(d.unicode() - '0');
          ++i;
          continue;
        }
        if (c == QLatin1Char('$') && d == QLatin1Char('$')) {
          out += c;
          ++i;
          continue;
        }
      }
      out += c;
    }
    return out;
  }

 private:
  struct TBounds {
    qsizetype Start, End, Next;  // Next: start of the following line, -1 none
  };
  // The line (or, multi-line, the whole text) holding position p.
  TBounds Bounds(qsizetype p) const {
    if (s_.MultiLine) return {0, text_.size(), -1};
    const qsizetype ls = p > 0 ? text_.lastIndexOf(QLatin1Char('\n'), p - 1) + 1 : 0;
    qsizetype nl = text_.indexOf(QLatin1Char('\n'), p);
    qsizetype le = nl < 0 ? text_.size() : nl;
    const qsizetype next = nl < 0 ? -1 : nl + 1;
    if (le > ls && text_[le - 1] == QLatin1Char('\r')) --le;
    return {ls, le, next};
  }
  bool WordOK(qsizetype st, qsizetype len) const {
    if (!s_.WholeWords) return true;
    if (st > 0 && IsWordChar(text_[st - 1])) return false;
    if (st + len < text_.size() && IsWordChar(text_[st + len])) return false;
    return true;
  }

  const TEditorSearchSettings& s_;
  QString text_;
  QRegularExpression re_;
};

void SelectU16(QsciScintilla* ed, qsizetype start, qsizetype end) {
  const long a = BytePos(ed, start), b = BytePos(ed, end);
  ed->SendScintilla(SB::SCI_SETSEL, a, b);
}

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
  lexer->setColor(QApplication::palette().color(QPalette::WindowText), TGLSLLexer::Identifier);
  return lexer;
}

void SetUpCodeEditor(QsciScintilla* editor, QsciLexer* lexer) {
  QFont font(QStringLiteral("Liberation Mono"), 10);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  editor->setFont(font);
  if (lexer != nullptr) {
    lexer->setParent(editor);
    // Every style in the editor's font, keeping each style's weight and slant.
    for (int style = 0; style < 128; ++style) {
      if (lexer->description(style).isEmpty()) continue;
      QFont f = font;
      f.setBold(lexer->font(style).bold());
      f.setItalic(lexer->font(style).italic());
      lexer->setFont(f, style);
    }
    lexer->setDefaultFont(font);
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
  editor->setMarginWidth(1, QStringLiteral("0000"));
  editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
  editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);
  editor->setUtf8(true);
  editor->setEolMode(QsciScintilla::EolWindows);
  // The search maps UTF-16 offsets to byte positions through this index.
  editor->SendScintilla(SB::SCI_ALLOCATELINECHARACTERINDEX, SB::SC_LINECHARACTERINDEX_UTF16);
}

// ---------------------------------------------------------------- search

TEditorSearch::TEditorSearch(QWidget* owner) : owner_(owner), goToLine_(new TFormGoToLineNumber(owner)) {
  goToLine_->setObjectName(QStringLiteral("FormGoToLineNumber"));
  Confirm = [this](QsciScintilla* ed, const QString& search) { return ConfirmWithDialog(ed, search); };
  ReportError = [this](const QString& message) {
    QMessageBox::critical(owner_, QStringLiteral("Error"), message);
  };
}

TEditorSearch::~TEditorSearch() = default;

void TEditorSearch::FindOrReplace(QsciScintilla* editor, bool replace) {
  std::unique_ptr<TTextSearchDialog> dlg(replace ? new TTextReplaceDialog(owner_) : new TTextSearchDialog(owner_));
  dlg->setObjectName(replace ? QStringLiteral("TextReplaceDialog") : QStringLiteral("TextSearchDialog"));
  QString preset;
  if (editor->hasSelectedText()) {
    preset = editor->selectedText();
  } else {
    int line = 0, index = 0;
    editor->getCursorPosition(&line, &index);
    preset = editor->wordAtLineIndex(line, index);
  }
  dlg->SetSearchBackwards(Settings.Backwards);
  dlg->cbSearchCaseSensitive->setChecked(Settings.CaseSensitive);
  dlg->cbSearchFromCursor->setChecked(Settings.FromCaret);
  dlg->cbSearchSelectedOnly->setChecked(Settings.SelectedOnly);
  dlg->cbRegularExpression->setChecked(Settings.RegularExpression);
  dlg->SetSearchHistory(Settings.SearchHistory);
  dlg->SetSearchText(preset.isEmpty() ? Settings.SearchText : preset);
  auto* rdlg = replace ? static_cast<TTextReplaceDialog*>(dlg.get()) : nullptr;
  if (rdlg != nullptr) {
    rdlg->SetReplaceHistory(Settings.ReplaceHistory);
    rdlg->SetReplaceText(Settings.ReplaceText);
  }
  dlg->cbSearchWholeWords->setChecked(Settings.WholeWords);
  dlg->cbRegularExpressionMultiLine->setChecked(false);
  if (dlg->exec() != QDialog::Accepted) return;
  Settings.Backwards = dlg->SearchBackwards();
  Settings.CaseSensitive = dlg->cbSearchCaseSensitive->isChecked();
  Settings.FromCaret = dlg->cbSearchFromCursor->isChecked();
  Settings.SelectedOnly = dlg->cbSearchSelectedOnly->isChecked();
  Settings.WholeWords = dlg->cbSearchWholeWords->isChecked();
  Settings.SearchText = dlg->SearchText();
  Settings.SearchHistory = dlg->SearchHistory();
  Settings.RegularExpression = dlg->cbRegularExpression->isChecked();
  Settings.MultiLine = dlg->cbRegularExpressionMultiLine->isChecked();
  if (rdlg != nullptr) {
    Settings.ReplaceText = rdlg->ReplaceText();
    Settings.ReplaceHistory = rdlg->ReplaceHistory();
  }
  Settings.ContinueFromCaret = Settings.FromCaret;
  if (!Settings.SearchText.isEmpty()) {
    RunSearch(editor, replace, Settings.Backwards);
    Settings.ContinueFromCaret = true;
  }
}

int TEditorSearch::RunSearch(QsciScintilla* editor, bool replace, bool backwards) {
  Settings.LastWasReplace = replace;
  TSearcher searcher(Settings, editor->text());
  if (!searcher.Valid()) {
    if (ReportError) ReportError(QStringLiteral("Invalid regular expression: ") + searcher.Error());
    return 0;
  }
  const long selA = editor->SendScintilla(SB::SCI_GETSELECTIONSTART);
  const long selB = editor->SendScintilla(SB::SCI_GETSELECTIONEND);
  const qsizetype sel16A = U16Pos(editor, selA), sel16B = U16Pos(editor, selB);
  qsizetype scopeBegin = 0, scopeEnd = searcher.Text().size();
  const bool inSelection = Settings.SelectedOnly && selB > selA;
  if (inSelection) {
    scopeBegin = sel16A;
    scopeEnd = sel16B;
  }
  // A selection scope is searched from its start (its end backwards); the
  // whole text from its start unless the run continues from the caret.
  qsizetype pos;
  if (!Settings.ContinueFromCaret || inSelection) pos = backwards ? scopeEnd : scopeBegin;
  else pos = backwards ? sel16A : sel16B;

  int hits = 0;
  bool all = false;
  const bool undoGroup = replace;
  if (undoGroup) editor->beginUndoAction();
  while (true) {
    const std::optional<THit> hit = backwards ? searcher.Backward(scopeBegin, pos) : searcher.Forward(pos, scopeEnd);
    if (!hit) break;
    ++hits;
    SelectU16(editor, hit->Start, hit->Start + hit->Length);
    editor->ensureCursorVisible();
    if (!replace) break;
    TReplaceAnswer answer = TReplaceAnswer::Yes;
    if (Settings.SearchText == Settings.ReplaceText) answer = TReplaceAnswer::No;
    else if (!all && Confirm) answer = Confirm(editor, Settings.SearchText);
    if (answer == TReplaceAnswer::Cancel) break;
    if (answer == TReplaceAnswer::All) {
      all = true;
      answer = TReplaceAnswer::Yes;
    }
    if (answer == TReplaceAnswer::Yes) {
      const QString with = searcher.Replacement(*hit);
      editor->replaceSelectedText(with);
      searcher.Text().replace(hit->Start, hit->Length, with);
      const qsizetype delta = with.size() - hit->Length;
      scopeEnd += delta;
      pos = backwards ? hit->Start : hit->Start + with.size();
    } else {
      pos = backwards ? hit->Start : hit->Start + hit->Length;
    }
  }
  if (undoGroup) editor->endUndoAction();
  if (hits == 0) {
    // Collapse the selection toward the search direction's start.
    const long at = editor->SendScintilla(backwards ? SB::SCI_GETSELECTIONSTART : SB::SCI_GETSELECTIONEND);
    editor->SendScintilla(SB::SCI_SETSEL, at, at);
  }
  confirm_.reset();
  return hits;
}

void TEditorSearch::SearchAgain(QsciScintilla* editor) {
  if (Settings.SearchText.isEmpty()) return;
  RunSearch(editor, Settings.LastWasReplace, Settings.Backwards);
  Settings.ContinueFromCaret = true;
}

void TEditorSearch::GoToLine(QsciScintilla* editor) {
  goToLine_->Accepted = false;
  int line = 0, index = 0;
  editor->getCursorPosition(&line, &index);
  goToLine_->sSpinEditLineNumber->setMaximum(std::max(1, editor->lines()));
  goToLine_->sSpinEditLineNumber->setValue(line + 1);
  goToLine_->exec();
  if (goToLine_->Accepted) {
    const int target = goToLine_->sSpinEditLineNumber->value() - 1;
    // Keep the column (as far as the target line reaches).
    const long lineStart = editor->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(target));
    const long column = editor->SendScintilla(SB::SCI_GETCOLUMN, editor->SendScintilla(SB::SCI_GETCURRENTPOS));
    const long pos = editor->SendScintilla(SB::SCI_FINDCOLUMN, static_cast<unsigned long>(target), column);
    editor->SendScintilla(SB::SCI_GOTOPOS, std::max(pos, lineStart));
    editor->ensureCursorVisible();
  }
}

TReplaceAnswer TEditorSearch::ConfirmWithDialog(QsciScintilla* editor, const QString& search) {
  const long pos = editor->SendScintilla(SB::SCI_GETSELECTIONSTART);
  const int x = static_cast<int>(editor->SendScintilla(SB::SCI_POINTXFROMPOSITION, 0UL, pos));
  const int y = static_cast<int>(editor->SendScintilla(SB::SCI_POINTYFROMPOSITION, 0UL, pos));
  const int lh = static_cast<int>(editor->SendScintilla(SB::SCI_TEXTHEIGHT, 0UL));
  const QPoint p = editor->viewport()->mapToGlobal(QPoint(x, y));
  QWidget* win = owner_ != nullptr ? owner_->window() : editor->window();
  const QRect client(win->mapToGlobal(QPoint(0, 0)), win->size());
  if (!confirm_) {
    confirm_ = std::make_unique<TConfirmReplaceDialog>(nullptr);
    confirm_->setObjectName(QStringLiteral("ConfirmReplaceDialog"));
  }
  confirm_->PlaceForHit(client, p.x(), p.y(), p.y() + lh, search);
  switch (confirm_->exec()) {
    case TConfirmReplaceDialog::Yes: return TReplaceAnswer::Yes;
    case TConfirmReplaceDialog::No: return TReplaceAnswer::No;
    case TConfirmReplaceDialog::YesToAll: return TReplaceAnswer::All;
    default: return TReplaceAnswer::Cancel;
  }
}

// ---------------------------------------------------------------- editor

TShaderCodeEditor::TShaderCodeEditor(const TNames& names, TEditorSearch& search, QWidget* parent)
    : QsciScintilla(parent) {
  setObjectName(QString::fromLatin1(names.Editor));
  SetUpCodeEditor(this, CreateShaderLexer(this));
  Popup = new QMenu(this);
  Popup->setObjectName(QString::fromLatin1(names.Popup));
  auto item = [&](int i, const QString& caption, const QKeySequence& key) {
    QAction* a = Popup->addAction(caption);
    a->setObjectName(QString::fromLatin1(names.Items[i]));
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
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
  connect(ActionFind, &QAction::triggered, this, [this, &search] { search.FindOrReplace(this, false); });
  connect(ActionReplace, &QAction::triggered, this, [this, &search] { search.FindOrReplace(this, true); });
  connect(ActionSearchAgain, &QAction::triggered, this, [this, &search] { search.SearchAgain(this); });
  connect(ActionGoToLine, &QAction::triggered, this, [this, &search] { search.GoToLine(this); });
  connect(Popup, &QMenu::aboutToShow, this, [this] { UpdatePopup(); });
}

void TShaderCodeEditor::UpdatePopup() {
  ActionUndo->setEnabled(isUndoAvailable());
  const bool sel = hasSelectedText();
  ActionCut->setEnabled(sel);
  ActionCopy->setEnabled(sel);
  ActionDelete->setEnabled(sel);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ActionPaste->setEnabled(mime != nullptr && (mime->hasText() || mime->hasFormat(QStringLiteral("text/plain"))));
}

void TShaderCodeEditor::ShowPopup(const QPoint& globalPos) { Popup->popup(globalPos); }

void TShaderCodeEditor::contextMenuEvent(QContextMenuEvent* e) {
  ShowPopup(e->globalPos());
  e->accept();
}

}  // namespace gd
