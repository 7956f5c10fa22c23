/*
 * Asks for the video codec with radio buttons whose group ids are the codec numbers. Accepted and
 * Codec carry the answer out: OK sets both, Cancel leaves Codec alone, and each show clears
 * Accepted and selects the item Codec names. ChooseVideoCodec presets them, runs the dialog
 * modally and reads them back.
 */
#include "editor/main/UnitFormCodec.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace gd {

TFormCodec* FormCodec = nullptr;

TFormCodec::TFormCodec(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormCodec"));
  setWindowTitle(QStringLiteral("Codec"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("AVI codec"), this);
  group->setObjectName(QStringLiteral("RadioGroupCodec"));
  auto* groupLayout = new QVBoxLayout(group);
  items_ = new QButtonGroup(this);
  const char* designed[] = {"RGB2", "I420", "MJPEG", "X264 4:2:0", "X264 4:4:4"};
  for (int i = 0; i < 5; ++i) {
    auto* item = new QRadioButton(QString::fromLatin1(designed[i]), group);
    items_->addButton(item, i);
    groupLayout->addWidget(item);
  }
  items_->button(2)->setChecked(true);
  // FormCreate: the H.264 choices go; no encoder exists for them.
  for (int i = 4; i >= 3; --i) {
    // Ids are fixed when the buttons are added, so taking out 4 and 3 leaves 0 to 2 with their
    // numbers.
    QAbstractButton* item = items_->button(i);
    items_->removeButton(item);
    delete item;
  }
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Both results are stored before accept() ends the modal loop, since the caller reads them
    // right after it.
    Accepted = true;
    Codec = SelectedItem();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    Accepted = false;
    reject();
  });
  layout->addWidget(buttons);
}

int TFormCodec::ItemCount() const { return static_cast<int>(items_->buttons().size()); }

void TFormCodec::SelectItem(int index) {
  // An id without a button, such as 3 once the dialog is built, leaves the selection as it was.
  if (QAbstractButton* item = items_->button(index)) item->setChecked(true);
}

int TFormCodec::SelectedItem() const { return items_->checkedId(); }

void TFormCodec::showEvent(QShowEvent* event) {
  // Escape and the window's close button do not pass through the Cancel handler, so the flag must
  // already be false when the dialog opens.
  Accepted = false;
  SelectItem(Codec);
  QDialog::showEvent(event);
  // Centred on the main window.
  if (parentWidget() != nullptr) move(parentWidget()->geometry().center() - rect().center());
}

int ChooseVideoCodec(TFormCodec& dialog) {
  // Set before exec(), because showEvent selects whatever Codec holds.
  dialog.Codec = 2;
  dialog.Accepted = false;
  dialog.SelectItem(2);
  dialog.exec();
  return dialog.Accepted ? dialog.Codec : -1;
}

}  // namespace gd
