/*
 * Shows and edits a byte buffer in a scroll area as rows of offset, hex digits and text. The
 * selection is the span between anchor_ and cursor_, and nibble_ tells which hex digit of the byte
 * at the cursor is typed next. Keys, mouse and clipboard move these or go through a few editing
 * helpers that change data_, set the cursor and end in Edited, which refreshes the scroll bars and
 * emits Changed. Loading replaces the buffer and resets the cursor without that signal. Sizes are
 * held at or below kMaxBytes.
 */
#include "editor/controls/KHexEditor.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>

#include "platform/Files.h"

namespace gd {

namespace {

// Character columns of a row: 8 offset digits and two blanks, then the hex
// bytes (three characters each, one more blank after the eighth), one
// blank, then the text column.
constexpr int kHexColumn = 10;
// With 16 bytes per row the text column starts at 10 + 48 + 2 = 60, and a row is 76 characters
// wide.
constexpr int kTextColumn = kHexColumn + 3 * TKHexEditor::kBytesPerRow + 1 + 1;
constexpr int kRowChars = kTextColumn + TKHexEditor::kBytesPerRow;

// Byte 7 starts at column 31 and byte 8 at 35: three for the byte and one for the gap in the
// middle.
int HexCharOf(int byteInRow) { return kHexColumn + 3 * byteInRow + (byteInRow >= 8 ? 1 : 0); }

int HexDigitValue(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key >= 'a' && key <= 'f') return key - 'a' + 10;
  if (key >= 'A' && key <= 'F') return key - 'A' + 10;
  return -1;
}

const char* kHexDigits = "0123456789ABCDEF";

}  // namespace

TKHexEditor::TKHexEditor(QWidget* parent) : QAbstractScrollArea(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  viewport()->setFont(font);
  const QFontMetrics fm(font);
  // The cell is measured from one digit, which fits the whole grid only because the font has a
  // fixed pitch. The floor of 1 keeps later divisions by these values from dividing by zero.
  charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
  lineHeight_ = std::max(1, fm.height());
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setCursor(Qt::IBeamCursor);
  UpdateScrollBars();
}

void TKHexEditor::Clear() {
  data_.clear();
  // clear alone keeps the capacity, so a large buffer would go on holding its memory.
  data_.shrink_to_fit();
  cursor_ = anchor_ = 0;
  nibble_ = 0;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void TKHexEditor::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
  // Checked before the buffer is touched, so a refused load leaves the old content.
  if (std::uint64_t(size) > std::uint64_t(kMaxBytes))
    throw EHexEditorError("The data is larger than 2147483647 bytes");
  data_.assign(data, data + size);
  cursor_ = anchor_ = 0;
  nibble_ = 0;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void TKHexEditor::LoadFromFile(const QString& file) {
  // Opening a FIFO waits for a writer and a terminal or /dev/zero never
  // ends: the main thread would hang with the user's work unsaved.
  if (const std::string kind = platform::NonRegularKind(QFile::encodeName(file).toStdString()); !kind.empty())
    throw EHexEditorError(
        QStringLiteral("Cannot load \"%1\": it is %2, not a regular file").arg(file, QString::fromStdString(kind)).toStdString());
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    throw EHexEditorError(QStringLiteral("Cannot open file \"%1\": %2").arg(file, f.errorString()).toStdString());
  // Files of /proc and the like report no size: read them in pieces and
  // stop at the bound.
  std::vector<std::uint8_t> bytes;
  // Sequential devices have no size to ask for. For the others size() gives an early refusal and
  // the reservation, but the limit is checked again per chunk, since a file may hold more than it
  // reports.
  if (!f.isSequential()) {
    if (f.size() > kMaxBytes)
      throw EHexEditorError(
          QStringLiteral("\"%1\" is larger than 2147483647 bytes, the most a buffer can hold").arg(file).toStdString());
    bytes.reserve(std::size_t(f.size()));
  }
  char chunk[65536];
  for (;;) {
    const qint64 n = f.read(chunk, sizeof chunk);
    if (n < 0) throw EHexEditorError(QStringLiteral("Cannot read \"%1\": %2").arg(file, f.errorString()).toStdString());
    if (n == 0) break;
    if (std::int64_t(bytes.size()) + n > kMaxBytes)
      throw EHexEditorError(
          QStringLiteral("\"%1\" is larger than 2147483647 bytes, the most a buffer can hold").arg(file).toStdString());
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // The buffer changes only here, after the last possible read error, so a failed load keeps the
  // old data, cursor and scroll position.
  data_ = std::move(bytes);
  cursor_ = anchor_ = 0;
  nibble_ = 0;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void TKHexEditor::SaveToFile(const QString& file) const {
  // Through the one writer: a FIFO or a device is refused before it is
  // opened (an open would block the main thread), a read-only file is not
  // replaced, and a failed write leaves the old file whole.
  try {
    platform::WriteWholeFile(QFile::encodeName(file).toStdString(), data_.data(), data_.size());
  } catch (const std::runtime_error& e) {  // ESystemError, EOutputRefused
    throw EHexEditorError(e.what());
  }
}

// One more row than the full ones, so the position after the last byte has a place: 15 bytes give
// 1 row, 16 give 2, and an empty buffer gives 1.
std::int64_t TKHexEditor::Rows() const { return std::int64_t(data_.size()) / kBytesPerRow + 1; }

void TKHexEditor::UpdateScrollBars() {
  const int visible = std::max(1, viewport()->height() / lineHeight_);
  // Rows beyond INT_MAX cannot occur: 2^31 bytes are 2^27 rows.
  verticalScrollBar()->setRange(0, int(std::max<std::int64_t>(0, Rows() - visible)));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setRange(0, std::max(0, (kRowChars + 1) * charWidth_ - viewport()->width()));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  horizontalScrollBar()->setSingleStep(charWidth_);
}

void TKHexEditor::EnsureCursorVisible() {
  const std::int64_t row = cursor_ / kBytesPerRow;
  const int visible = std::max(1, viewport()->height() / lineHeight_);
  QScrollBar* v = verticalScrollBar();
  // Scrolls no further than needed: with 20 visible rows and the top at 0, a cursor on row 30 sets
  // the top to 11.
  if (row < v->value()) v->setValue(int(row));
  else if (row >= v->value() + visible) v->setValue(int(row - visible + 1));
}

void TKHexEditor::SetCursorPos(std::int64_t pos, bool extendSelection) {
  // A position equal to the size is allowed: it is the place for appending and has no byte under
  // it.
  cursor_ = std::clamp<std::int64_t>(pos, 0, std::int64_t(data_.size()));
  if (!extendSelection) anchor_ = cursor_;
  nibble_ = 0;
  EnsureCursorVisible();
  viewport()->update();
}

void TKHexEditor::SetArea(TArea area) {
  area_ = area;
  nibble_ = 0;
  viewport()->update();
}

// Unlike SetCursorPos this doesn't scroll, so the view stays where it was although the cursor is
// now at the end.
void TKHexEditor::SelectAll() {
  anchor_ = 0;
  cursor_ = std::int64_t(data_.size());
  nibble_ = 0;
  viewport()->update();
}

void TKHexEditor::Edited() {
  // The scroll range has to grow before the cursor is brought into view, or setValue would clamp
  // to the old last row.
  UpdateScrollBars();
  EnsureCursorVisible();
  viewport()->update();
  emit Changed();
}

// With a selection the direction doesn't matter. Without one, the single byte after or before the
// cursor goes; if there is none on that side, the call returns without emitting Changed.
void TKHexEditor::DeleteSelectionOr(bool forward) {
  std::int64_t a = SelStart(), b = SelEnd();
  if (a == b) {
    if (forward) {
      if (cursor_ >= std::int64_t(data_.size())) return;
      b = cursor_ + 1;
    } else {
      if (cursor_ == 0) return;
      a = cursor_ - 1;
      b = cursor_;
    }
  }
  data_.erase(data_.begin() + a, data_.begin() + b);
  cursor_ = anchor_ = a;
  nibble_ = 0;
  Edited();
}

// Replaces the selection if there is one, else inserts or overwrites at the cursor as insertMode_
// says. Returns false, with the buffer untouched, if the result would exceed kMaxBytes; empty
// input is a success that changes nothing.
bool TKHexEditor::TypeBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return true;
  std::int64_t a = SelStart(), b = SelEnd();
  const bool replaceSelection = a != b;
  if (!replaceSelection) a = b = cursor_;
  // Overwrite mode replaces bytes after the cursor; past the end it appends.
  std::int64_t removed = b - a;
  // In a buffer of 10 bytes with the cursor at 8, overwriting with 5 bytes removes min(5, 10 - 8)
  // = 2 and inserts 5, for a size of 13.
  if (!replaceSelection && !insertMode_)
    removed = std::min<std::int64_t>(std::int64_t(bytes.size()), std::int64_t(data_.size()) - a);
  if (std::int64_t(data_.size()) - removed + std::int64_t(bytes.size()) > kMaxBytes) return false;
  data_.erase(data_.begin() + a, data_.begin() + a + removed);
  data_.insert(data_.begin() + a, bytes.begin(), bytes.end());
  cursor_ = anchor_ = a + std::int64_t(bytes.size());
  nibble_ = 0;
  Edited();
  return true;
}

// Takes a value from 0 to 15. The first digit sets the high nibble and leaves the cursor on the
// byte, the second sets the low one and steps on: typing 4 then A over 00 gives 40, then 4A.
void TKHexEditor::TypeHexDigit(int digit) {
  if (SelStart() != SelEnd()) {
    // A typed digit replaces the selection by one byte, high nibble first.
    if (!TypeBytes({std::uint8_t(digit << 4)})) return;
    // TypeBytes left the cursor behind the new byte; stepping back lets the next digit fill its
    // low half.
    cursor_ = anchor_ = cursor_ - 1;
    nibble_ = 1;
    viewport()->update();
    return;
  }
  const bool atEnd = cursor_ >= std::int64_t(data_.size());
  if (nibble_ == 0) {
    if (atEnd || insertMode_) {
      if (std::int64_t(data_.size()) + 1 > kMaxBytes) return;
      data_.insert(data_.begin() + cursor_, std::uint8_t(digit << 4));
    } else {
      std::uint8_t& b = data_[std::size_t(cursor_)];
      b = std::uint8_t((b & 0x0F) | (digit << 4));
    }
    nibble_ = 1;
  } else {
    // nibble_ is 1 only while the cursor stands on an existing byte, because the paths that move
    // the cursor or remove bytes reset it, so the index is in range here.
    std::uint8_t& b = data_[std::size_t(cursor_)];
    b = std::uint8_t((b & 0xF0) | digit);
    ++cursor_;
    nibble_ = 0;
  }
  anchor_ = cursor_;
  Edited();
}

void TKHexEditor::CopyToClipboard() const {
  const std::int64_t a = SelStart(), b = SelEnd();
  if (a == b) return;
  QString text;
  if (area_ == TArea::Hex) {
    // Three characters per byte is an upper bound, as the last byte has no blank after it. The cap
    // limits the reservation, not the text.
    text.reserve(int(std::min<std::int64_t>((b - a) * 3, 1 << 28)));
    for (std::int64_t i = a; i < b; ++i) {
      if (i > a) text += QLatin1Char(' ');
      text += QLatin1Char(kHexDigits[data_[std::size_t(i)] >> 4]);
      text += QLatin1Char(kHexDigits[data_[std::size_t(i)] & 15]);
    }
  } else {
    // Latin-1 maps each byte to the character of the same number, and toLatin1 reverses that on
    // pasting.
    text = QString::fromLatin1(reinterpret_cast<const char*>(data_.data() + a), qsizetype(b - a));
  }
  QApplication::clipboard()->setText(text);
}

void TKHexEditor::PasteFromClipboard() {
  const QString text = QApplication::clipboard()->text();
  std::vector<std::uint8_t> bytes;
  if (area_ == TArea::Hex) {
    // Pairs of hex digits; blanks between them are ignored. Other text
    // pastes nothing.
    int high = -1;
    for (QChar c : text) {
      if (c.isSpace()) continue;
      const int d = c.unicode() < 128 ? HexDigitValue(c.unicode()) : -1;
      // Nothing has been inserted yet, so a bad character leaves the buffer as it was.
      if (d < 0) return;
      if (high < 0) {
        high = d;
      } else {
        bytes.push_back(std::uint8_t(high << 4 | d));
        high = -1;
      }
    }
    // A digit left over becomes a high half: "ABC" pastes as AB C0.
    if (high >= 0) bytes.push_back(std::uint8_t(high << 4));
  } else {
    const QByteArray latin = text.toLatin1();
    bytes.assign(latin.begin(), latin.end());
  }
  TypeBytes(bytes);
}

bool TKHexEditor::event(QEvent* event) {
  // Tab switches between the hex and the text column instead of moving the
  // focus on (Ctrl+Tab still does).
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // QWidget::event would use Tab to move the focus before keyPressEvent sees it, so the key is
    // caught here.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && !(key->modifiers() & Qt::ControlModifier)) {
      keyPressEvent(key);
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TKHexEditor::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const std::int64_t size = std::int64_t(data_.size());
  const int page = std::max(1, viewport()->height() / lineHeight_);
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();
  if (event->matches(QKeySequence::Copy)) return CopyToClipboard();
  if (event->matches(QKeySequence::Cut)) {
    CopyToClipboard();
    // Without a selection DeleteSelectionOr would remove the byte after the cursor, so cutting
    // nothing has to skip it.
    if (SelStart() != SelEnd()) DeleteSelectionOr(true);
    return;
  }
  if (event->matches(QKeySequence::Paste)) return PasteFromClipboard();
  switch (event->key()) {
    case Qt::Key_Left:
      // After a first hex digit, Left goes back to the high half of the same byte instead of to
      // the byte before.
      if (area_ == TArea::Hex && nibble_ == 1 && !shift) {
        nibble_ = 0;
        viewport()->update();
      } else {
        SetCursorPos(cursor_ - 1, shift);
      }
      return;
    case Qt::Key_Right:
      SetCursorPos(cursor_ + 1, shift);
      return;
    case Qt::Key_Up:
      // In the first row the cursor stays put; going through the clamp would move it to position
      // 0.
      if (cursor_ >= kBytesPerRow) SetCursorPos(cursor_ - kBytesPerRow, shift);
      return;
    case Qt::Key_Down:
      SetCursorPos(std::min(size, cursor_ + kBytesPerRow), shift);
      return;
    case Qt::Key_PageUp:
      // The lower limit keeps the column: from position 37 with 3 rows to a page, 37 - 48 is below
      // 0, so the cursor lands on 37 % 16 = 5.
      SetCursorPos(std::max<std::int64_t>(cursor_ % kBytesPerRow, cursor_ - std::int64_t(page) * kBytesPerRow), shift);
      return;
    case Qt::Key_PageDown:
      SetCursorPos(std::min(size, cursor_ + std::int64_t(page) * kBytesPerRow), shift);
      return;
    case Qt::Key_Home:
      SetCursorPos(event->modifiers() & Qt::ControlModifier ? 0 : cursor_ - cursor_ % kBytesPerRow, shift);
      return;
    case Qt::Key_End:
      // End stops on the row's last byte, since the position after it belongs to the next row:
      // from 20 it goes to 16 + 15 = 31.
      SetCursorPos(event->modifiers() & Qt::ControlModifier
                       ? size
                       : std::min(size, cursor_ - cursor_ % kBytesPerRow + kBytesPerRow - 1),
                   shift);
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      SetArea(area_ == TArea::Hex ? TArea::Text : TArea::Hex);
      return;
    case Qt::Key_Insert:
      SetInsertMode(!insertMode_);
      return;
    case Qt::Key_Delete:
      DeleteSelectionOr(true);
      return;
    case Qt::Key_Backspace:
      DeleteSelectionOr(false);
      return;
    default:
      break;
  }
  const QString text = event->text();
  if (text.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    // In the text column a character is stored as its Latin-1 byte. Codes below 32, 127 and those
    // above 255 fall through to the base class, as do characters that aren't hex digits in the hex
    // column.
    const ushort c = text[0].unicode();
    if (area_ == TArea::Hex) {
      const int d = c < 128 ? HexDigitValue(c) : -1;
      if (d >= 0) return TypeHexDigit(d);
    } else if (c >= 32 && c < 256 && c != 127) {
      TypeBytes({std::uint8_t(c)});
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TKHexEditor::keyReleaseEvent(QKeyEvent* event) {
  QAbstractScrollArea::keyReleaseEvent(event);
  // Holding a key down can make Qt send repeated releases; only the real one is passed on.
  if (!event->isAutoRepeat()) emit KeyUp();
}

void TKHexEditor::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  emit Exit();
}

bool TKHexEditor::HitTest(const QPoint& pos, std::int64_t& index, TArea& area, int& nibble) const {
  const int x = pos.x() + horizontalScrollBar()->value();
  // A negative y, as when dragging above the viewport, counts as the top visible row.
  const std::int64_t row = std::int64_t(verticalScrollBar()->value()) + std::max(0, pos.y()) / lineHeight_;
  const int col = x / charWidth_;
  int byteInRow;
  nibble = 0;
  // The blank before the text column already belongs to it, and a click there goes to the row's
  // first byte.
  if (col >= kTextColumn - 1) {
    area = TArea::Text;
    byteInRow = std::clamp(col - kTextColumn, 0, kBytesPerRow - 1);
  } else {
    area = TArea::Hex;
    byteInRow = 0;
    // Takes the last byte that doesn't start right of the click, so a gap belongs to the byte on
    // its left and the offset column to byte 0.
    for (int i = 0; i < kBytesPerRow; ++i)
      if (col >= HexCharOf(i)) byteInRow = i;
    nibble = col - HexCharOf(byteInRow) == 1 ? 1 : 0;
  }
  // Clicks behind the data land on the append position.
  index = std::min<std::int64_t>(row * kBytesPerRow + byteInRow, std::int64_t(data_.size()));
  return true;
}

void TKHexEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  std::int64_t index;
  TArea area;
  int nibble;
  HitTest(event->position().toPoint(), index, area, nibble);
  area_ = area;
  SetCursorPos(index, event->modifiers() & Qt::ShiftModifier);
}

void TKHexEditor::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  std::int64_t index;
  TArea area;
  int nibble;
  HitTest(event->position().toPoint(), index, area, nibble);
  // area_ stays as the press left it, even if the drag wanders into the other column.
  SetCursorPos(index, true);
}

void TKHexEditor::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TKHexEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TKHexEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TKHexEditor::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  event->acceptProposedAction();
  if (!files.isEmpty()) emit DropFiles(files);
}

void TKHexEditor::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.fillRect(viewport()->rect(), pal.base());
  p.setFont(font());
  const int x0 = -horizontalScrollBar()->value();
  const int ascent = QFontMetrics(font()).ascent();
  const std::int64_t first = verticalScrollBar()->value();
  // The extra row covers the partly visible one at the bottom.
  const int visible = viewport()->height() / lineHeight_ + 1;
  const std::int64_t size = std::int64_t(data_.size());
  const std::int64_t selA = SelStart(), selB = SelEnd();
  const QColor selColour = pal.highlight().color();
  const QColor offsetColour = pal.placeholderText().color();
  char hex[3] = {0, 0, 0};
  for (int r = 0; r < visible; ++r) {
    const std::int64_t row = first + r;
    if (row >= Rows()) break;
    const int y = r * lineHeight_;
    const std::int64_t base = row * kBytesPerRow;
    p.setPen(offsetColour);
    p.drawText(x0, y + ascent, QString::asprintf("%08llX", static_cast<unsigned long long>(base)));
    // The <= lets the loop reach the position after the last byte, so the caret can be drawn
    // there; the break below leaves before data_ is read.
    for (int i = 0; i < kBytesPerRow && base + i <= size; ++i) {
      const std::int64_t at = base + i;
      const int hx = x0 + HexCharOf(i) * charWidth_;
      const int tx = x0 + (kTextColumn + i) * charWidth_;
      if (at >= selA && at < selB) {
        p.fillRect(hx, y, 2 * charWidth_, lineHeight_, selColour);
        p.fillRect(tx, y, charWidth_, lineHeight_, selColour);
      }
      if (at == cursor_ && hasFocus()) {
        // The active column shows a solid caret, the other a frame.
        const int cx = area_ == TArea::Hex ? hx + nibble_ * charWidth_ : tx;
        const int ox = area_ == TArea::Hex ? tx : hx;
        const int caretWidth = insertMode_ ? 2 : charWidth_;
        p.fillRect(cx, y, caretWidth, lineHeight_, pal.text().color().lighter(160));
        p.setPen(pal.text().color());
        // The outline reaches one pixel beyond the given size, hence the - 1 on both sides.
        p.drawRect(ox, y, (area_ == TArea::Hex ? 1 : 2) * charWidth_ - 1, lineHeight_ - 1);
      }
      if (at == size) break;
      const std::uint8_t b = data_[std::size_t(at)];
      hex[0] = kHexDigits[b >> 4];
      hex[1] = kHexDigits[b & 15];
      p.setPen(pal.text().color());
      p.drawText(hx, y + ascent, QString::fromLatin1(hex, 2));
      p.drawText(tx, y + ascent, QString(QChar(b >= 32 && b < 127 ? b : '.')));
    }
  }
}

}  // namespace gd
