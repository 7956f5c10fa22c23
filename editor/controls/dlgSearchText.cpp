// See dlgSearchText.h.
#include "editor/controls/dlgSearchText.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "editor/core/TextDialogsCore.h"

namespace gd {
namespace {
// Qt reports the main Return key and the keypad's Enter as different keys; both count as Enter in
// these dialogs.
bool IsEnter(const QKeyEvent* k) { return k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter; }
}  // namespace

// The replace flag changes only the title; the second text field is added by TTextReplaceDialog,
// which relies on the order in which widgets enter the layout here.
TTextSearchDialog::TTextSearchDialog(QWidget* parent, bool replace) : QDialog(parent) {
  setWindowTitle(replace ? QStringLiteral("Replace text") : QStringLiteral("Search Text"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Search for:"), this);
  cbSearchText = new QComboBox(this);
  cbSearchText->setEditable(true);
  // The label's Alt shortcut works only through a buddy, which then receives the focus.
  label->setBuddy(cbSearchText);
  layout->addWidget(label);
  layout->addWidget(cbSearchText);
  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* ol = new QVBoxLayout(options);
  cbSearchCaseSensitive = new QCheckBox(QStringLiteral("C&ase sensitivity"), options);
  cbSearchWholeWords = new QCheckBox(QStringLiteral("&Whole words only"), options);
  cbSearchFromCursor = new QCheckBox(QStringLiteral("Search from &caret"), options);
  cbSearchSelectedOnly = new QCheckBox(QStringLiteral("&Selected text only"), options);
  cbRegularExpression = new QCheckBox(QStringLiteral("&Regular expression"), options);
  cbRegularExpressionMultiLine = new QCheckBox(QStringLiteral("&Multi line"), options);
  for (QCheckBox* c : {cbSearchCaseSensitive, cbSearchWholeWords, cbSearchFromCursor, cbSearchSelectedOnly,
                       cbRegularExpression, cbRegularExpressionMultiLine}) {
    ol->addWidget(c);
  }
  auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
  auto* dl = new QVBoxLayout(direction);
  // Radio buttons with the same parent exclude each other. SetSearchBackwards relies on this: it
  // checks one button and never unchecks the other.
  Forward = new QRadioButton(QStringLiteral("&Forward"), direction);
  Backward = new QRadioButton(QStringLiteral("&Backward"), direction);
  Forward->setChecked(true);
  dl->addWidget(Forward);
  dl->addWidget(Backward);
  layout->addWidget(options);
  layout->addWidget(direction);
  auto* buttons = new QHBoxLayout();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A key press may arrive at the combo box or at its inner line edit, so both are watched.
  cbSearchText->installEventFilter(this);
  if (cbSearchText->lineEdit() != nullptr) cbSearchText->lineEdit()->installEventFilter(this);
  cbSearchText->setFocus();
}

// Keys go through the buttons' click(), so keyboard and mouse share one path: clicked, then
// accept() or reject(), then done(). A disabled button therefore blocks its key as well.
void TTextSearchDialog::keyPressEvent(QKeyEvent* e) {
  if (IsEnter(e)) {
    btnOK->click();
  } else if (e->key() == Qt::Key_Escape) {
    btnCancel->click();
  } else {
    QDialog::keyPressEvent(e);
  }
}

// The watched object is deliberately not tested, so a derived dialog only has to install the
// filter on its own fields to get the same Enter and Escape handling.
bool TTextSearchDialog::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (IsEnter(k) || k->key() == Qt::Key_Escape) {
      keyPressEvent(k);
      return true;  // swallowed
    }
  }
  return QDialog::eventFilter(watched, e);
}

// accept() and reject() both end here, which makes it the one place to record history. It is
// updated before the base call closes the dialog and emits its signals, so whoever reacts to them
// finds the new entry.
void TTextSearchDialog::done(int result) {
  if (result == QDialog::Accepted) UpdateHistories();
  QDialog::done(result);
}

void TTextSearchDialog::UpdateHistories() { UpdateComboHistory(cbSearchText); }

// Moves the current text to the top of the list. With foo, Bar, baz in the list and BAR typed, the
// result is BAR, foo, baz: the old spelling goes and the new one stays. Empty text leaves the list
// alone, and the list is not shortened here.
void TTextSearchDialog::UpdateComboHistory(QComboBox* box) {
  // Copied first, because removing the current item below can change the text in the edit.
  const QString text = box->currentText();
  if (text.isEmpty()) return;
  // Case-insensitive over the whole of Unicode (the core's
  // UpdateTextHistory folds ASCII only).
  for (int i = box->count() - 1; i >= 0; --i) {
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) box->removeItem(i);
  }
  box->insertItem(0, text);
  box->setCurrentIndex(0);
  box->setEditText(text);
}

QString TTextSearchDialog::ComboHistory(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return QString::fromStdString(JoinTextHistory(items));
}

void TTextSearchDialog::SetComboHistory(QComboBox* box, const QString& text) {
  // Clearing the box and adding its first item both change the edit text. It is saved and put
  // back, so loading a history does not disturb the search text already entered.
  const QString edit = box->currentText();
  box->clear();
  for (const std::string& item : SplitTextHistory(text.toStdString())) box->addItem(QString::fromStdString(item));
  box->setEditText(edit);
}

QString TTextSearchDialog::SearchHistory() const { return ComboHistory(cbSearchText); }
void TTextSearchDialog::SetSearchHistory(const QString& text) { SetComboHistory(cbSearchText, text); }

TTextReplaceDialog::TTextReplaceDialog(QWidget* parent) : TTextSearchDialog(parent, true) {
  // The cast holds because the base constructor has installed a QVBoxLayout; it must stay one.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* label = new QLabel(QStringLiteral("&Replace with:"), this);
  cbReplaceText = new QComboBox(this);
  cbReplaceText->setEditable(true);
  label->setBuddy(cbReplaceText);
  // Positions 0 and 1 hold the base's search label and field, so 2 and 3 put the new pair just
  // before the options. Adjust them if the base layout changes above that point.
  layout->insertWidget(2, label);
  layout->insertWidget(3, cbReplaceText);
  btnOK->setDefault(true);
  cbReplaceText->installEventFilter(this);
  if (cbReplaceText->lineEdit() != nullptr) cbReplaceText->lineEdit()->installEventFilter(this);
}

// Called by the base's done() after OK, so one confirmation records both the search and the
// replacement text.
void TTextReplaceDialog::UpdateHistories() {
  TTextSearchDialog::UpdateHistories();
  UpdateComboHistory(cbReplaceText);
}

TConfirmReplaceDialog::TConfirmReplaceDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Confirm replace"));
  auto* layout = new QVBoxLayout(this);
  lblConfirmation = new QLabel(this);
  lblConfirmation->setWordWrap(true);
  // The fixed size keeps a long search text from enlarging the dialog.
  lblConfirmation->setFixedSize(261, 44);
  layout->addWidget(lblConfirmation);
  auto* row = new QHBoxLayout();
  // The numbers are passed to done() and become the dialog's result. Cancel equals
  // QDialog::Rejected (0), so Escape and closing the window count as Cancel without extra code.
  const std::pair<const char*, int> buttons[] = {{"&Yes", Yes}, {"&No", No}, {"Cancel", Cancel}, {"Yes to &all", YesToAll}};
  for (const auto& [caption, result] : buttons) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    // A plain copy, because lambdas cannot capture structured bindings before C++20.
    const int r = result;
    connect(b, &QPushButton::clicked, this, [this, r] { done(r); });
    if (r == Yes) {
      b->setDefault(true);
      b->setFocus();
    }
    row->addWidget(b);
  }
  layout->addLayout(row);
}

void TConfirmReplaceDialog::PlaceForHit(const QRect& target, int x, int y1, int y2, const QString& search) {
  lblConfirmation->setText(QString::fromStdString(ConfirmReplaceText(search.toStdString())));
  // Must follow the text and precede the placement, which is computed from the final width and
  // height.
  adjustSize();
  // The qualifier is needed because the member of the same name hides the free function. Edges are
  // built from left plus width, as QRect::right() is one less: left 100 and width 50 give 150, not
  // 149.
  const TDialogPlace p = gd::PlaceForHit({target.left(), target.top(), target.left() + target.width(),
                                          target.top() + target.height()},
                                         x, y1, y2, width(), height());
  setGeometry(p.X, p.Y, width(), height());
}

TFormGoToLineNumber::TFormGoToLineNumber(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Go to line number"));
  auto* layout = new QVBoxLayout(this);
  sSpinEditLineNumber = new QSpinBox(this);
  // A spin box stops at 99 by default, so larger line numbers could not be entered without this.
  sSpinEditLineNumber->setRange(1, 1073741824);
  sSpinEditLineNumber->setValue(1);
  layout->addWidget(sSpinEditLineNumber);
  auto* row = new QHBoxLayout();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] {
    Accepted = true;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    reject();
  });
  sSpinEditLineNumber->installEventFilter(this);
}

void TFormGoToLineNumber::showEvent(QShowEvent* e) {
  // Escape on a button or closing the window skips the handlers that write this flag, so a
  // previous OK must be cleared here.
  Accepted = false;
  QDialog::showEvent(e);
  sSpinEditLineNumber->setFocus();
}

bool TFormGoToLineNumber::eventFilter(QObject* watched, QEvent* e) {
  if (watched == sSpinEditLineNumber && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Handled before the spin box sees the key. Returning true also keeps it from travelling on to
    // the dialog, whose default button would react to Enter.
    if (IsEnter(k)) {
      Accepted = true;
      accept();
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      Accepted = false;
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace gd
