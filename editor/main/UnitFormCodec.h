// The codec dialog of the video export: RGB2, I420 or MJPEG. The designed
// list also holds two H.264 choices, which the dialog removes when it is
// created: no H.264 encoder exists.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QVBoxLayout;

namespace gd {

class TFormCodec : public QDialog {
  Q_OBJECT

 public:
  explicit TFormCodec(QWidget* parent = nullptr);

  bool Accepted = false;
  int Codec = 2;  // the index of the chosen item: the codec number

  // Number of choices offered.
  int ItemCount() const;
  // Selects item `index` (as FormShow does with Codec).
  void SelectItem(int index);
  int SelectedItem() const;
  QButtonGroup* Items() const { return items_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QButtonGroup* items_ = nullptr;
};

extern TFormCodec* FormCodec;

// The video export's codec question: the dialog opens with MJPEG selected
// whatever was chosen before; returns the chosen codec number, or -1 when
// the dialog was cancelled or closed.
int ChooseVideoCodec(TFormCodec& dialog);

}  // namespace gd
