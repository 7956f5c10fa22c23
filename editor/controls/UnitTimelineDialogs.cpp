/*
 * Asks the user for timeline values through windows that are hidden, not destroyed, between uses.
 * A caller puts start values into a dialog, shows it, and reads the result once it has closed. The
 * button and key handlers here write Accepted first and then close the window through accept(),
 * reject() or done(). The range and scene dialogs copy confirmed input into plain fields, while
 * the name and target dialogs leave it in their widget for the caller to read.
 */
#include "editor/controls/UnitTimelineDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/core/ControlTrackTimeLine.h"

namespace gd {

TFormTimelineRange* FormTimelineCutRange = nullptr;
TFormTimelineRange* FormTimelineInsertRange = nullptr;
TFormEditPatternName* FormEditPatternName = nullptr;
TFormSelectScene* FormSelectScene = nullptr;
TFormTrackProperties* FormTrackProperties = nullptr;

namespace {
// Makes the shared button row. The buttons belong to d and come back through ok and cancel, so
// each constructor connects them itself; the row has no parent until addLayout takes it over.
QHBoxLayout* Buttons(QDialog* d, QPushButton*& ok, QPushButton*& cancel, const QString& okText,
                     const QString& cancelText) {
  auto* row = new QHBoxLayout();
  ok = new QPushButton(okText, d);
  cancel = new QPushButton(cancelText, d);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}
}  // namespace

TFormTimelineRange::TFormTimelineRange(QWidget* parent, const QString& caption) : QDialog(parent) {
  setWindowTitle(caption);
  // setWindowFlags replaces the whole set, so Qt::Dialog has to be named again; without a window
  // type, a widget with a parent would be embedded in that parent.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* form = new QFormLayout();
  CalcEditFromTick = new QLineEdit(QStringLiteral("0"), this);
  CalcEditUntilTick = new QLineEdit(QStringLiteral("0"), this);
  CalcEditUntilTick->setMinimumWidth(200);
  form->addRow(new QLabel(QStringLiteral("From tick"), this), CalcEditFromTick);
  form->addRow(new QLabel(QStringLiteral("Until excluding tick"), this), CalcEditUntilTick);
  QPushButton *ok, *cancel;
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(Buttons(this, ok, cancel, QStringLiteral("&OK"), QStringLiteral("&Cancel")));
  ok->setDefault(true);
  // Ticks are parsed only on OK, so after Cancel the fields still hold the previous values and the
  // caller must test Accepted first. By its label the end is exclusive: 96 and 192 stand for ticks
  // 96 to 191.
  connect(ok, &QPushButton::clicked, this, [this] {
    Accepted = true;
    FromTick = ParseRangeEditText(CalcEditFromTick->text().toStdString());
    UntilTick = ParseRangeEditText(CalcEditUntilTick->text().toStdString());
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    reject();
  });
}

void TFormTimelineRange::showEvent(QShowEvent* event) {
  // Escape and the title bar's close button lead to QDialog::reject without passing the Cancel
  // handler. Clearing the flag at each showing keeps an earlier OK from counting again.
  Accepted = false;
  QDialog::showEvent(event);
}

TFormEditPatternName::TFormEditPatternName(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Edit pattern name"));
  EditName = new QLineEdit(this);
  EditName->installEventFilter(this);
  QPushButton *ok, *cancel;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(EditName);
  layout->addLayout(Buttons(this, ok, cancel, QStringLiteral("OK"), QStringLiteral("Cancel")));
  // Buttons in a dialog are auto-default unless told otherwise. With that off, neither button
  // reacts to Enter, which is left to the filter on the edit.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, [this] {
    Accepted = true;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    reject();
  });
}

void TFormEditPatternName::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditName->setFocus();
  // A name put into the edit before showing is fully selected, so typing replaces it.
  EditName->selectAll();
}

bool TFormEditPatternName::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees keys before the line edit does. The type test must come before the cast, since
  // only key events are QKeyEvent objects; returning true keeps a handled key from the edit and
  // the dialog.
  if (watched == EditName && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Accepted = true;
      accept();
      return true;
    }
    if (key == Qt::Key_Escape) {
      Accepted = false;
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

TFormSelectScene::TFormSelectScene(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select scene"));
  setWindowFlags(Qt::Tool);
  ComboBoxScenes = new QComboBox(this);
  QPushButton *ok, *cancel;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ComboBoxScenes);
  layout->addLayout(Buttons(this, ok, cancel, QStringLiteral("OK"), QStringLiteral("Cancel")));
  connect(ok, &QPushButton::clicked, this, [this] {
    std::int32_t id = 0;
    // With nothing selected the index is -1. SceneID changes only when the choice is accepted;
    // otherwise it keeps its old value and the dialog closes as rejected, even though OK was
    // pressed.
    Accepted = SceneDialogChoice(ComboBoxScenes->currentIndex(), id);
    if (Accepted) SceneID = id;
    done(Accepted ? QDialog::DialogCode::Accepted : QDialog::DialogCode::Rejected);
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    reject();
  });
}

void TFormSelectScene::showEvent(QShowEvent* event) {
  Accepted = false;
  ComboBoxScenes->clear();
  std::int32_t index = -1;
  // SceneID serves as input here, and index receives the row to preselect. The row is set after
  // the loop because adding the first item to an empty combo box selects it; an index still at -1
  // shows no selection.
  for (const std::string& item : SceneDialogItems(SceneID, index)) ComboBoxScenes->addItem(QString::fromStdString(item));
  ComboBoxScenes->setCurrentIndex(index);
  QDialog::showEvent(event);
  ComboBoxScenes->setFocus();
}

void TFormSelectScene::keyPressEvent(QKeyEvent* event) {
  // Gets the keys that the focused child leaves unhandled. Enter must follow the same steps as the
  // OK button, so change both together.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    std::int32_t id = 0;
    Accepted = SceneDialogChoice(ComboBoxScenes->currentIndex(), id);
    if (Accepted) SceneID = id;
    done(Accepted ? QDialog::DialogCode::Accepted : QDialog::DialogCode::Rejected);
  } else if (event->key() == Qt::Key_Escape) {
    Accepted = false;
    reject();
  } else {
    QDialog::keyPressEvent(event);
  }
}

TFormTrackProperties::TFormTrackProperties(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Track properties"));
  auto* group = new QGroupBox(QStringLiteral("Target"), this);
  ListBoxTarget = new QListWidget(group);
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(ListBoxTarget);
  QPushButton *ok, *cancel;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(Buttons(this, ok, cancel, QStringLiteral("OK"), QStringLiteral("Cancel")));
  connect(ok, &QPushButton::clicked, this, [this] {
    Accepted = true;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    reject();
  });
}

// showEvent does not fill this list, so call this before showing the dialog. Clearing also drops
// the current row, so a preselection has to be made afterwards. Updates are off meanwhile to avoid
// repainting for each item.
void TFormTrackProperties::FillTargetList() {
  ListBoxTarget->setUpdatesEnabled(false);
  ListBoxTarget->clear();
  for (const std::string& item : TimelineTargetList()) ListBoxTarget->addItem(QString::fromStdString(item));
  ListBoxTarget->setUpdatesEnabled(true);
}

void TFormTrackProperties::showEvent(QShowEvent* event) {
  Accepted = false;
  QDialog::showEvent(event);
  ListBoxTarget->setFocus();
}

void TFormTrackProperties::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // No target is copied into a field; the caller takes the chosen row from ListBoxTarget.
    Accepted = true;
    accept();
  } else if (event->key() == Qt::Key_Escape) {
    Accepted = false;
    reject();
  } else {
    QDialog::keyPressEvent(event);
  }
}

// Call once, before any of the globals is used. The dialogs are children of mainWindow and are
// deleted with it, so the pointers must not be used after that.
void CreateTimelineDialogs(QWidget* mainWindow) {
  FormTimelineCutRange = new TFormTimelineRange(mainWindow, QStringLiteral("Timeline cut range"));
  FormTimelineInsertRange = new TFormTimelineRange(mainWindow, QStringLiteral("Timeline insert range"));
  FormEditPatternName = new TFormEditPatternName(mainWindow);
  FormSelectScene = new TFormSelectScene(mainWindow);
  FormTrackProperties = new TFormTrackProperties(mainWindow);
}

}  // namespace gd
