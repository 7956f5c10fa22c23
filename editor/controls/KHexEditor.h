// A small hex editor for the SSBOs page: offsets, 16 bytes per row in hex
// and as text, typing in either column (overwrite or insert), selection,
// clipboard, loading and saving files, and dropped files.
//
// The face the page uses: Clear, LoadFromBytes (a memory stream),
// LoadFromFile, SaveToFile, Data, and the signals Changed (the bytes were
// edited), DropFiles, KeyUp and Exit (focus left the editor).
#pragma once

#include <QAbstractScrollArea>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace gd {

class EHexEditorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TKHexEditor : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Buffers are addressed with 32-bit sizes (an SSBO's Size), so files and
  // edits beyond this are refused.
  static constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
  static constexpr int kBytesPerRow = 16;

  enum class TArea { Hex, Text };

  explicit TKHexEditor(QWidget* parent = nullptr);

  void Clear();
  void LoadFromBytes(const std::uint8_t* data, std::size_t size);
  // Raises EHexEditorError (naming the file) for a file that cannot be read
  // or is larger than kMaxBytes; the editor keeps its bytes then.
  void LoadFromFile(const QString& file);
  // Raises EHexEditorError when the file cannot or may not be written
  // (platform::WriteWholeFile: a FIFO, a device, a folder, a read-only
  // file); the file is then as it was.
  void SaveToFile(const QString& file) const;
  const std::vector<std::uint8_t>& Data() const { return data_; }

  // Cursor: byte index 0..size (size: past the last byte, where typing
  // appends) and, in the hex column, the nibble (0 high, 1 low).
  std::int64_t CursorPos() const { return cursor_; }
  void SetCursorPos(std::int64_t pos, bool extendSelection = false);
  TArea Area() const { return area_; }
  void SetArea(TArea area);
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool insert) { insertMode_ = insert; viewport()->update(); }
  // The selected bytes [start, end); empty when start == end.
  std::int64_t SelStart() const { return std::min(anchor_, cursor_); }
  std::int64_t SelEnd() const { return std::max(anchor_, cursor_); }
  void SelectAll();

  // Editing commands (also bound to keys).
  void DeleteSelectionOr(bool forward);
  void CopyToClipboard() const;
  void PasteFromClipboard();
  // Inserts or overwrites at the cursor as typing would; false when the
  // result would exceed kMaxBytes.
  bool TypeBytes(const std::vector<std::uint8_t>& bytes);

 signals:
  void Changed();
  void DropFiles(const QStringList& files);
  void KeyUp();
  void Exit();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::int64_t Rows() const;
  void UpdateScrollBars();
  void EnsureCursorVisible();
  void TypeHexDigit(int digit);
  bool HitTest(const QPoint& pos, std::int64_t& index, TArea& area, int& nibble) const;
  void Edited();

  std::vector<std::uint8_t> data_;
  std::int64_t cursor_ = 0;
  std::int64_t anchor_ = 0;
  int nibble_ = 0;
  TArea area_ = TArea::Hex;
  bool insertMode_ = false;
  int charWidth_ = 8;
  int lineHeight_ = 16;
};

}  // namespace gd
