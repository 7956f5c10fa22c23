// See UnitFormCameraPathKeyframeEditor.h.
#include "editor/controls/UnitFormCameraPathKeyframeEditor.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "project/VectorMath.h"

namespace gd {

// Builds the dialog for one key frame and carries its values between the widgets and a node. The
// caller runs Load, shows the dialog modally and calls Store only when Result is true. Result is
// cleared on every show and set by OK or Enter, so closing the window any other way counts as
// cancelled. Nothing reaches the node before Store.
TFormCameraPathKeyframeEditor::TFormCameraPathKeyframeEditor(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Edit camera path key frame"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Keyframe"), this);
  auto* form = new QFormLayout(group);
  const auto decimal = [&](const QString& label) {
    auto* s = new QDoubleSpinBox(group);
    s->setDecimals(8);
    s->setSingleStep(1.0);
    // Covers every finite float, so Load isn't clamped to the spin box's small default range and
    // the cast in Store can't overflow.
    s->setRange(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    form->addRow(label, s);
    s->installEventFilter(this);
    return s;
  };
  const auto integer = [&](const QString& label, int lo, int hi) {
    auto* s = new QSpinBox(group);
    // The ranges passed below fit the node's 8-bit fields, so the casts in Store lose nothing.
    s->setRange(lo, hi);
    form->addRow(label, s);
    s->installEventFilter(this);
    return s;
  };
  const char* axes = "XYZW";
  for (int i = 0; i < 3; ++i) Position[i] = decimal(QStringLiteral("Position ") + QChar(axes[i]));
  for (int i = 0; i < 4; ++i) Quaternion[i] = decimal(QStringLiteral("Quaternion ") + QChar(axes[i]));
  ComboBoxInterpolation = new QComboBox(group);
  // The order is the stored number: item 0 is nearest, 1 linear, 2 the spline.
  ComboBoxInterpolation->addItems({QStringLiteral("Nearest"), QStringLiteral("Linear"),
                                   QStringLiteral("Kochanek-Bartels-Spline")});
  form->addRow(QStringLiteral("Interpolation"), ComboBoxInterpolation);
  SpinEditEaseIn = integer(QStringLiteral("Ease in"), 0, 255);
  SpinEditEaseOut = integer(QStringLiteral("Ease out"), 0, 255);
  SpinEditTension = integer(QStringLiteral("Tension"), -126, 126);
  SpinEditContinuity = integer(QStringLiteral("Continuity"), -126, 126);
  SpinEditBias = integer(QStringLiteral("Bias"), -126, 126);
  layout->addWidget(group);
  auto* row = new QHBoxLayout();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] {
    Result = true;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Result = false;
    reject();
  });
}

void TFormCameraPathKeyframeEditor::Load(const TCameraPathNode& node) {
  Position[0]->setValue(node.Position.x);
  Position[1]->setValue(node.Position.y);
  Position[2]->setValue(node.Position.z);
  Quaternion[0]->setValue(node.Orientation.x);
  Quaternion[1]->setValue(node.Orientation.y);
  Quaternion[2]->setValue(node.Orientation.z);
  Quaternion[3]->setValue(node.Orientation.w);
  // Scripts may store a kind past the list: shown as the first item (the
  // render engine evaluates such key frames as nearest).
  ComboBoxInterpolation->setCurrentIndex(node.Interpolation <= 2 ? node.Interpolation : 0);
  SpinEditEaseIn->setValue(node.EaseIn);
  SpinEditEaseOut->setValue(node.EaseOut);
  SpinEditTension->setValue(node.Tension);  // ±127 from scripts clamps to ±126
  SpinEditContinuity->setValue(node.Continuity);
  SpinEditBias->setValue(node.Bias);
}

// Writes all widgets back, changed or not, so whatever Load had to adjust becomes the stored
// value: after OK a kind of 7 is 0 and a tension of 127 is 126.
void TFormCameraPathKeyframeEditor::Store(TCameraPathNode& node) const {
  node.Position = {static_cast<float>(Position[0]->value()), static_cast<float>(Position[1]->value()),
                   static_cast<float>(Position[2]->value())};
  node.Orientation = {static_cast<float>(Quaternion[0]->value()), static_cast<float>(Quaternion[1]->value()),
                      static_cast<float>(Quaternion[2]->value()), static_cast<float>(Quaternion[3]->value())};
  // Typed components needn't have unit length: (0, 0, 3, 4) has length 5 and is stored as (0, 0,
  // 0.6, 0.8).
  QuaternionNormalizeInPlace(node.Orientation);
  // A combo box without a selection reports -1, which the cast would turn into 255; the maximum
  // makes it 0.
  node.Interpolation = static_cast<std::uint8_t>(std::max(ComboBoxInterpolation->currentIndex(), 0));
  node.EaseIn = static_cast<std::uint8_t>(SpinEditEaseIn->value());
  node.EaseOut = static_cast<std::uint8_t>(SpinEditEaseOut->value());
  node.Tension = static_cast<std::int8_t>(SpinEditTension->value());
  node.Continuity = static_cast<std::int8_t>(SpinEditContinuity->value());
  node.Bias = static_cast<std::int8_t>(SpinEditBias->value());
}

// The dialog object is reused, so an OK from an earlier run must not carry over.
void TFormCameraPathKeyframeEditor::showEvent(QShowEvent* e) {
  Result = false;
  QDialog::showEvent(e);
}

// Sees the keys of the spin boxes before they do. Returning true consumes the key, so it ends the
// dialog once and the spin box doesn't handle it as well.
bool TFormCameraPathKeyframeEditor::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Key_Enter is the keypad's key. Modifiers aren't checked, so Ctrl+Enter confirms too.
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      Result = true;
      accept();
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      Result = false;
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace gd
