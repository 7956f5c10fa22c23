// Search and replace dialogs, the go-to-line dialog and the replace
// confirmation of the shader editors. The logic (history, placement) is in
// editor/core/TextDialogsCore.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace gd {

class TTextSearchDialog : public QDialog {
 public:
  explicit TTextSearchDialog(QWidget* parent = nullptr, bool replace = false);

  bool SearchBackwards() const { return Backward->isChecked(); }
  void SetSearchBackwards(bool v) { (v ? Backward : Forward)->setChecked(true); }
  QString SearchText() const { return cbSearchText->currentText(); }
  void SetSearchText(const QString& t) { cbSearchText->setEditText(t); }
  // The items as one text, CR LF separated, at most the first ten.
  QString SearchHistory() const;
  void SetSearchHistory(const QString& text);

  QComboBox* cbSearchText;
  QCheckBox* cbSearchCaseSensitive;
  QCheckBox* cbSearchWholeWords;
  QCheckBox* cbSearchFromCursor;
  QCheckBox* cbSearchSelectedOnly;
  QCheckBox* cbRegularExpression;
  QCheckBox* cbRegularExpressionMultiLine;
  QRadioButton* Forward;
  QRadioButton* Backward;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void done(int result) override;
  // The history update on close with OK.
  virtual void UpdateHistories();
  static void UpdateComboHistory(QComboBox* box);
  static QString ComboHistory(const QComboBox* box);
  static void SetComboHistory(QComboBox* box, const QString& text);
};

class TTextReplaceDialog : public TTextSearchDialog {
 public:
  explicit TTextReplaceDialog(QWidget* parent = nullptr);
  QString ReplaceText() const { return cbReplaceText->currentText(); }
  void SetReplaceText(const QString& t) { cbReplaceText->setEditText(t); }
  QString ReplaceHistory() const { return ComboHistory(cbReplaceText); }
  void SetReplaceHistory(const QString& text) { SetComboHistory(cbReplaceText, text); }
  QComboBox* cbReplaceText;

 protected:
  void UpdateHistories() override;
};

// Results: QDialog::Accepted is "Yes"; the others below.
class TConfirmReplaceDialog : public QDialog {
 public:
  enum Result { Yes = 1, No = 2, Cancel = 0, YesToAll = 3 };
  explicit TConfirmReplaceDialog(QWidget* parent = nullptr);
  // Fills the question and places the dialog for a hit (screen coordinates).
  void PlaceForHit(const QRect& target, int x, int y1, int y2, const QString& search);
  QLabel* lblConfirmation;
};

class TFormGoToLineNumber : public QDialog {
 public:
  explicit TFormGoToLineNumber(QWidget* parent = nullptr);
  bool Accepted = false;
  QSpinBox* sSpinEditLineNumber;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace gd
