// The shader editors' search runner. See TextSearchRunner.h.
#include "editor/controls/TextSearchRunner.h"

#include <Qsci/qsciscintilla.h>

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "editor/controls/dlgSearchText.h"

namespace gd {
namespace {

using Sci = QsciScintillaBase;

// The document as UTF-16 with the byte position of every UTF-16 unit (and
// of the end). Each byte that does not begin a well-formed UTF-8 sequence
// (RFC 3629 §4) becomes one U+FFFD, so every byte keeps a place and a hit
// maps back to exact byte positions.
class TDocumentText {
 public:
  QString Text;

  TDocumentText(const char* p, qsizetype n, bool utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    // Plain ASCII (most shaders) and Latin-1 documents map one byte to one
    // unit: no table.
    if (!utf8 || std::all_of(s, s + n, [](unsigned char c) { return c < 0x80; })) {
      Text = QString::fromLatin1(p, n);
      return;
    }
    Text.reserve(n);
    byteAt_.reserve(static_cast<std::size_t>(n) + 1);
    qsizetype i = 0;
    while (i < n) {
      const unsigned char c = s[i];
      char32_t cp = 0xFFFD;
      qsizetype len = 1;
      const auto cont = [&](qsizetype k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
      };
      if (c < 0x80) {
        cp = c;
      } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF && cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2)) {
        cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        len = 3;
      } else if (c >= 0xF0 && c <= 0xF4 && cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) &&
                 cont(3)) {
        cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        len = 4;
      }
      const auto at = static_cast<std::int64_t>(i);
      if (cp >= 0x10000) {
        Text.append(QChar::highSurrogate(cp));
        Text.append(QChar::lowSurrogate(cp));
        byteAt_.push_back(at);
        byteAt_.push_back(at);
      } else {
        Text.append(QChar(static_cast<char16_t>(cp)));
        byteAt_.push_back(at);
      }
      i += len;
    }
    byteAt_.push_back(static_cast<std::int64_t>(n));
  }

  // The byte position of a UTF-16 index (0 .. Text.size()).
  qsizetype ByteAt(qsizetype unit) const {
    return byteAt_.empty() ? unit : static_cast<qsizetype>(byteAt_[static_cast<std::size_t>(unit)]);
  }
  // The UTF-16 index of a byte position (the first unit at or after it).
  qsizetype UnitAt(qsizetype byte) const {
    if (byteAt_.empty()) return std::clamp<qsizetype>(byte, 0, Text.size());
    return std::lower_bound(byteAt_.begin(), byteAt_.end(), static_cast<std::int64_t>(byte)) - byteAt_.begin();
  }

 private:
  std::vector<std::int64_t> byteAt_;  // empty: one byte per unit
};

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool IsLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

struct THit {
  qsizetype Start = 0;
  qsizetype Length = 0;
};

// The pattern's line-break convention: CR LF, LF and a lone CR all end a
// line (the editors write CR LF), so "$" matches before "\r\n" and "."
// never takes a CR.
const QString kLineBreakVerb = QStringLiteral("(*ANYCRLF)");

// Hits of one pattern within [0, regionEnd) of the text. Without the
// multi-line setting each line is a subject of its own (without its line
// break): a hit never spans lines and ^/$ are the line's ends. With it the
// whole text is the subject and ^/$ also match at line breaks.
class TMatcher {
 public:
  TMatcher(const QRegularExpression& re, const QString& text, bool wholeWords, bool perLine, qsizetype regionEnd)
      : re_(re), text_(text), wholeWords_(wholeWords), perLine_(perLine), end_(regionEnd) {
    if (!perLine_) return;
    lineStarts_.push_back(0);
    for (qsizetype i = 0; i < text_.size(); ++i) {
      const QChar c = text_[i];
      if (c == QLatin1Char('\r') && i + 1 < text_.size() && text_[i + 1] == QLatin1Char('\n')) ++i;
      else if (!IsLineBreak(c)) continue;
      lineStarts_.push_back(i + 1);
    }
  }

  // The first hit starting at or after `from` that ends within the region.
  // A pattern that runs into the engine's match limit finds nothing in that
  // subject; a run whose matching passes its time budget finds nothing more.
  bool Next(qsizetype from, THit& hit) const {
    while (from <= end_) {
      if (budget_.hasExpired()) return false;
      qsizetype base = 0;
      QStringView subject(text_);
      qsizetype nextLine = -1;
      if (perLine_) {
        // The line holding `from`; a position inside a line break belongs
        // to the next line.
        auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), from);
        base = *(it - 1);
        nextLine = it != lineStarts_.end() ? *it : -1;
        qsizetype lineEnd = nextLine < 0 ? text_.size() : nextLine;
        while (lineEnd > base && IsLineBreak(text_[lineEnd - 1])) --lineEnd;
        if (from > lineEnd) {
          if (nextLine < 0) return false;
          from = nextLine;
          continue;
        }
        subject = QStringView(text_).mid(base, lineEnd - base);
      }
      // The text is well-formed UTF-16 (see TDocumentText), so the engine
      // need not check the subject again on every call.
      const QRegularExpressionMatch m = re_.match(subject, from - base, QRegularExpression::NormalMatch,
                                                  QRegularExpression::DontCheckSubjectStringMatchOption);
      if (!m.hasMatch()) {
        if (nextLine < 0) return false;
        from = nextLine;
        continue;
      }
      hit = {base + m.capturedStart(), m.capturedLength()};
      if (hit.Start + hit.Length > end_) return false;
      if (!wholeWords_ || WholeWord(hit)) return true;
      from = After(hit.Start);
    }
    return false;
  }

  // The captures of the hit at `start` (for the replacement text).
  QStringList Captures(const THit& h) const {
    qsizetype base = 0;
    QStringView subject(text_);
    if (perLine_) {
      auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), h.Start);
      base = *(it - 1);
      qsizetype lineEnd = it != lineStarts_.end() ? *it : text_.size();
      while (lineEnd > base && IsLineBreak(text_[lineEnd - 1])) --lineEnd;
      subject = QStringView(text_).mid(base, lineEnd - base);
    }
    const QRegularExpressionMatch m =
        re_.match(subject, h.Start - base, QRegularExpression::NormalMatch,
                  QRegularExpression::AnchorAtOffsetMatchOption | QRegularExpression::DontCheckSubjectStringMatchOption);
    return m.capturedTexts();
  }

  // The position one character after p (a surrogate pair is one character:
  // the engine is never started inside one).
  qsizetype After(qsizetype p) const {
    if (p + 1 < text_.size() && text_[p].isHighSurrogate() && text_[p + 1].isLowSurrogate()) return p + 2;
    return p + 1;
  }

  // Every hit from `from` to the region's end, in order; after an empty hit
  // the search goes on one character later, so the list is finite.
  std::vector<THit> All(qsizetype from, qsizetype until) const {
    std::vector<THit> hits;
    THit hit;
    while (from <= until && Next(from, hit) && hit.Start + hit.Length <= until) {
      hits.push_back(hit);
      from = hit.Length > 0 ? hit.Start + hit.Length : After(hit.Start);
    }
    return hits;
  }

 private:
  bool WholeWord(const THit& h) const {
    if (h.Start > 0 && IsWordChar(text_[h.Start - 1]) && h.Length > 0 && IsWordChar(text_[h.Start])) return false;
    const qsizetype e = h.Start + h.Length;
    if (e < text_.size() && IsWordChar(text_[e]) && h.Length > 0 && IsWordChar(text_[e - 1])) return false;
    return true;
  }

  const QRegularExpression& re_;
  const QString& text_;
  bool wholeWords_;
  bool perLine_;
  qsizetype end_;
  std::vector<qsizetype> lineStarts_;  // per line: the start of each line
  // Each engine call is bounded by its match limit; a subject per line makes
  // many calls, so the run as a whole gets a budget too.
  QDeadlineTimer budget_{10000};
};

long Send(QsciScintilla& ed, unsigned int msg, unsigned long w = 0, long l = 0) { return ed.SendScintilla(msg, w, l); }

}  // namespace

QString ExpandTextReplacement(const QString& replacement, const QStringList& captures) {
  QString out;
  out.reserve(replacement.size());
  const auto capture = [&](qsizetype n) { return n < captures.size() ? captures[n] : QString(); };
  for (qsizetype i = 0; i < replacement.size(); ++i) {
    const QChar c = replacement[i];
    const QChar next = i + 1 < replacement.size() ? replacement[i + 1] : QChar();
    if ((c == QLatin1Char('$') || c == QLatin1Char('\\')) && next.unicode() >= '0' && next.unicode() <= '9') {
      out += capture(next.unicode() - '0');
      ++i;
    } else if (c == QLatin1Char('$') && next == QLatin1Char('$')) {
      out += c;
      ++i;
    } else if (c == QLatin1Char('$') && next == QLatin1Char('{')) {
      const qsizetype close = replacement.indexOf(QLatin1Char('}'), i + 2);
      bool ok = false;
      const int n = close > i + 2 ? replacement.mid(i + 2, close - i - 2).toInt(&ok) : -1;
      if (!ok || n < 0) {
        out += c;
        continue;
      }
      out += capture(n);
      i = close;
    } else if (c == QLatin1Char('\\') && !next.isNull()) {
      out += next == QLatin1Char('n') ? QChar(u'\n') : next == QLatin1Char('t') ? QChar(u'\t') : next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

TTextSearchRunner::TTextSearchRunner(QWidget* window) : window_(window) {}

TTextSearchOutcome TTextSearchRunner::RunSearch(QsciScintilla& ed, bool replace, bool backwards) {
  LastWasReplace = replace;
  TTextSearchOutcome out;
  const TTextSearchSettings& s = Settings;
  QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
  if (!s.CaseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
  if (s.RegularExpression && s.MultiLine) options |= QRegularExpression::MultilineOption;
  const QRegularExpression re(
      kLineBreakVerb + (s.RegularExpression ? s.SearchText : QRegularExpression::escape(s.SearchText)), options);
  if (!re.isValid()) {
    out.Error = QStringLiteral("Invalid regular expression: %1 (at position %2)")
                    .arg(re.errorString())
                    .arg(std::max<qsizetype>(re.patternErrorOffset() - kLineBreakVerb.size(), 0) + 1);
    if (ShowError) ShowError(out.Error);
    else QMessageBox::critical(window_, QStringLiteral("Error"), out.Error);
    return out;
  }

  const auto length = static_cast<qsizetype>(Send(ed, Sci::SCI_GETLENGTH));
  const auto* raw = reinterpret_cast<const char*>(Send(ed, Sci::SCI_GETCHARACTERPOINTER));
  const TDocumentText doc(raw, raw != nullptr ? length : 0, ed.isUtf8());
  const qsizetype n = doc.Text.size();
  const qsizetype selStart = doc.UnitAt(Send(ed, Sci::SCI_GETSELECTIONSTART));
  const qsizetype selEnd = doc.UnitAt(Send(ed, Sci::SCI_GETSELECTIONEND));
  // "Selected text only" searches all of the selection; otherwise the whole
  // text, from the caret when continuing.
  const bool inSelection = s.SelectedOnly && selEnd > selStart;
  const qsizetype regionStart = inSelection ? selStart : 0;
  const qsizetype regionEnd = inSelection ? selEnd : n;
  const bool fromCaret = ContinueFromCaret && !inSelection;
  const TMatcher matcher(re, doc.Text, s.WholeWords, !(s.RegularExpression && s.MultiLine), regionEnd);
  const auto bytePos = [&](qsizetype unit) { return static_cast<unsigned long>(doc.ByteAt(unit)); };

  if (!replace) {
    THit hit;
    bool found = false;
    if (!backwards) {
      const qsizetype from = fromCaret ? std::clamp(selEnd, regionStart, regionEnd) : regionStart;
      found = matcher.Next(from, hit);
      // An empty hit at the caret itself would be found again and again.
      if (found && fromCaret && hit.Length == 0 && hit.Start == from) found = matcher.Next(matcher.After(from), hit);
    } else {
      const qsizetype to = fromCaret ? std::clamp(selStart, regionStart, regionEnd) : regionEnd;
      const std::vector<THit> hits = matcher.All(regionStart, to);
      for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (it->Length > 0 || it->Start < to || !fromCaret) {
          hit = *it;
          found = true;
          break;
        }
      }
    }
    if (found) {
      const unsigned long a = bytePos(hit.Start), b = bytePos(hit.Start + hit.Length);
      if (backwards) Send(ed, Sci::SCI_SETSEL, b, static_cast<long>(a));
      else Send(ed, Sci::SCI_SETSEL, a, static_cast<long>(b));
      out.Count = 1;
      return out;
    }
  } else if (s.SearchText != s.ReplaceText) {
    // A replacement equal to the search text would skip every hit without
    // asking: nothing to walk.
    std::vector<THit> hits;
    if (!backwards) {
      hits = matcher.All(fromCaret ? std::clamp(selEnd, regionStart, regionEnd) : regionStart, regionEnd);
    } else {
      hits = matcher.All(regionStart, fromCaret ? std::clamp(selStart, regionStart, regionEnd) : regionEnd);
      std::reverse(hits.begin(), hits.end());
    }
    const bool expands = s.RegularExpression && (s.ReplaceText.contains(QLatin1Char('$')) ||
                                                 s.ReplaceText.contains(QLatin1Char('\\')));
    const QByteArray plain = ed.isUtf8() ? s.ReplaceText.toUtf8() : s.ReplaceText.toLatin1();
    std::unique_ptr<TConfirmReplaceDialog> confirm;
    TConfirmReplaceDialog* confirmRaw = nullptr;
    bool all = false;
    long delta = 0;  // bytes inserted before the next hit (forward runs)
    ed.beginUndoAction();
    for (const THit& hit : hits) {
      const unsigned long a = bytePos(hit.Start) + static_cast<unsigned long>(delta);
      const unsigned long b = bytePos(hit.Start + hit.Length) + static_cast<unsigned long>(delta);
      Send(ed, Sci::SCI_SETSEL, a, static_cast<long>(b));
      TReplaceAnswer answer = TReplaceAnswer::Yes;
      if (!all) {
        answer = AskReplace ? AskReplace(ed, s.SearchText) : askDefault(ed, s.SearchText, confirmRaw);
        if (confirmRaw != nullptr && !confirm) confirm.reset(confirmRaw);
      }
      if (answer == TReplaceAnswer::Cancel) break;
      if (answer == TReplaceAnswer::No) continue;
      if (answer == TReplaceAnswer::All) all = true;
      QByteArray with = plain;
      if (expands) {
        const QString text = ExpandTextReplacement(s.ReplaceText, matcher.Captures(hit));
        with = ed.isUtf8() ? text.toUtf8() : text.toLatin1();
      }
      Send(ed, Sci::SCI_SETTARGETRANGE, a, static_cast<long>(b));
      ed.SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(with.size()), with.constData());
      Send(ed, Sci::SCI_SETSEL, a, static_cast<long>(a + static_cast<unsigned long>(with.size())));
      if (!backwards) delta += static_cast<long>(with.size()) - static_cast<long>(b - a);
      ++out.Count;
    }
    ed.endUndoAction();
    if (out.Count > 0) return out;
  }
  // Nothing found or replaced: the selection collapses; nothing is shown.
  const long start = Send(ed, Sci::SCI_GETSELECTIONSTART), end = Send(ed, Sci::SCI_GETSELECTIONEND);
  const long at = backwards ? start : end;
  Send(ed, Sci::SCI_SETSEL, static_cast<unsigned long>(at), at);
  return out;
}

TReplaceAnswer TTextSearchRunner::askDefault(QsciScintilla& ed, const QString& search, TConfirmReplaceDialog*& dialog) {
  const long pos = Send(ed, Sci::SCI_GETSELECTIONSTART);
  const QPoint client(static_cast<int>(Send(ed, Sci::SCI_POINTXFROMPOSITION, 0, pos)),
                      static_cast<int>(Send(ed, Sci::SCI_POINTYFROMPOSITION, 0, pos)));
  const QPoint hit = ed.viewport()->mapToGlobal(client);
  const int lineHeight = static_cast<int>(Send(ed, Sci::SCI_TEXTHEIGHT, static_cast<unsigned long>(Send(ed, Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos)))));
  // The main window's client area (the runner may be given a page of it).
  const QWidget* area = window_ != nullptr ? window_->window() : ed.window();
  const QRect rect(area->mapToGlobal(QPoint(0, 0)), area->size());
  if (dialog == nullptr) {
    // Owned by the run, not by a window: freed when the run ends.
    dialog = new TConfirmReplaceDialog(nullptr);
    dialog->setObjectName(QStringLiteral("ConfirmReplaceDialog"));
  }
  dialog->PlaceForHit(rect, hit.x(), hit.y(), hit.y() + lineHeight, search);
  switch (dialog->exec()) {
    case TConfirmReplaceDialog::Yes: return TReplaceAnswer::Yes;
    case TConfirmReplaceDialog::No: return TReplaceAnswer::No;
    case TConfirmReplaceDialog::YesToAll: return TReplaceAnswer::All;
    default: return TReplaceAnswer::Cancel;
  }
}

void TTextSearchRunner::FindOrReplace(QsciScintilla& ed, bool replace) {
  std::unique_ptr<TTextSearchDialog> dialog;
  TTextReplaceDialog* replaceDialog = nullptr;
  if (replace) {
    replaceDialog = new TTextReplaceDialog(window_);
    dialog.reset(replaceDialog);
  } else {
    dialog = std::make_unique<TTextSearchDialog>(window_);
  }
  dialog->setObjectName(replace ? QStringLiteral("TextReplaceDialog") : QStringLiteral("TextSearchDialog"));
  // Preset: the selection, else the word at the selection's begin.
  QString preset;
  const long selStart = Send(ed, Sci::SCI_GETSELECTIONSTART), selEnd = Send(ed, Sci::SCI_GETSELECTIONEND);
  if (!SearchTextAtCaret) {
    // The stored search text only.
  } else if (selEnd > selStart) {
    preset = ed.selectedText();
  } else {
    const long a = Send(ed, Sci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(selStart), 1);
    const long b = Send(ed, Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(selStart), 1);
    if (b > a) {
      QByteArray word = ed.bytes(static_cast<int>(a), static_cast<int>(b));
      word.truncate(b - a);  // without the terminating NUL
      preset = ed.isUtf8() ? QString::fromUtf8(word) : QString::fromLatin1(word);
    }
  }
  const TTextSearchSettings& s = Settings;
  dialog->SetSearchBackwards(s.Backwards);
  dialog->cbSearchCaseSensitive->setChecked(s.CaseSensitive);
  dialog->cbSearchFromCursor->setChecked(s.FromCaret);
  dialog->cbSearchSelectedOnly->setChecked(s.SelectedOnly);
  dialog->cbRegularExpression->setChecked(s.RegularExpression);
  dialog->SetSearchHistory(s.SearchHistory);
  dialog->SetSearchText(!preset.isEmpty() ? preset : s.SearchText);
  if (replaceDialog != nullptr) {
    replaceDialog->SetReplaceHistory(s.ReplaceHistory);
    replaceDialog->SetReplaceText(s.ReplaceText);
  }
  dialog->cbSearchWholeWords->setChecked(s.WholeWords);
  dialog->cbRegularExpressionMultiLine->setChecked(false);  // never preset
  const int result = ExecDialog ? ExecDialog(*dialog) : dialog->exec();
  if (result != QDialog::Accepted) return;
  TTextSearchSettings& w = Settings;
  w.Backwards = dialog->SearchBackwards();
  w.CaseSensitive = dialog->cbSearchCaseSensitive->isChecked();
  w.FromCaret = dialog->cbSearchFromCursor->isChecked();
  w.SelectedOnly = dialog->cbSearchSelectedOnly->isChecked();
  w.WholeWords = dialog->cbSearchWholeWords->isChecked();
  w.SearchText = dialog->SearchText();
  w.SearchHistory = dialog->SearchHistory();
  w.RegularExpression = dialog->cbRegularExpression->isChecked();
  w.MultiLine = dialog->cbRegularExpressionMultiLine->isChecked();
  if (replaceDialog != nullptr) {
    w.ReplaceText = replaceDialog->ReplaceText();
    w.ReplaceHistory = replaceDialog->ReplaceHistory();
  }
  ContinueFromCaret = w.FromCaret;
  if (!w.SearchText.isEmpty()) {
    RunSearch(ed, replace, w.Backwards);
    ContinueFromCaret = true;
  }
}

void TTextSearchRunner::SearchAgain(QsciScintilla& ed) {
  if (Settings.SearchText.isEmpty()) return;
  RunSearch(ed, LastWasReplace, Settings.Backwards);
  ContinueFromCaret = true;
}

void TTextSearchRunner::GoToLine(QsciScintilla& ed, TFormGoToLineNumber& dialog) {
  dialog.Accepted = false;
  const long caret = Send(ed, Sci::SCI_GETCURRENTPOS);
  const long line = Send(ed, Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(caret));
  const long column = Send(ed, Sci::SCI_GETCOLUMN, static_cast<unsigned long>(caret));
  dialog.sSpinEditLineNumber->setMaximum(std::max(1, ed.lines()));
  dialog.sSpinEditLineNumber->setValue(static_cast<int>(line) + 1);
  dialog.exec();
  if (!dialog.Accepted) return;
  const auto target = static_cast<unsigned long>(std::max(0, dialog.sSpinEditLineNumber->value() - 1));
  // The same column on the new line, at most its end.
  const long pos = Send(ed, Sci::SCI_FINDCOLUMN, target, column);
  Send(ed, Sci::SCI_GOTOPOS, static_cast<unsigned long>(pos));
}

}  // namespace gd
