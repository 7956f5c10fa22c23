// The modal editor of one camera-path key frame: position and quaternion
// with eight decimals, interpolation, ease and TCB values in their ranges.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include "project/Globals.h"

namespace gd {

class TFormCameraPathKeyframeEditor : public QDialog {
 public:
  explicit TFormCameraPathKeyframeEditor(QWidget* parent = nullptr);
  void Load(const TCameraPathNode& node);
  // Writes every field back (tick kept) with the orientation normalised.
  void Store(TCameraPathNode& node) const;
  bool Result = false;

  QDoubleSpinBox* Position[3];
  QDoubleSpinBox* Quaternion[4];
  QComboBox* ComboBoxInterpolation;
  QSpinBox* SpinEditEaseIn;
  QSpinBox* SpinEditEaseOut;
  QSpinBox* SpinEditTension;
  QSpinBox* SpinEditContinuity;
  QSpinBox* SpinEditBias;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace gd
