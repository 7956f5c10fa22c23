// The timeline's five small dialogs, created once and reused: tick ranges to
// cut and insert, a pattern's name, a pattern's scene, a track's target.
// Each reports Accepted and its value fields; the caller changes the model.
#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLineEdit;
class QListWidget;

namespace gd {

class TFormTimelineRange : public QDialog {
 public:
  TFormTimelineRange(QWidget* parent, const QString& caption);
  bool Accepted = false;
  std::int64_t FromTick = 0;
  std::int64_t UntilTick = 0;
  QLineEdit* CalcEditFromTick;
  QLineEdit* CalcEditUntilTick;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TFormEditPatternName : public QDialog {
 public:
  explicit TFormEditPatternName(QWidget* parent);
  bool Accepted = false;
  QLineEdit* EditName;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class TFormSelectScene : public QDialog {
 public:
  explicit TFormSelectScene(QWidget* parent);
  std::int32_t SceneID = 0;
  bool Accepted = false;
  QComboBox* ComboBoxScenes;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

class TFormTrackProperties : public QDialog {
 public:
  explicit TFormTrackProperties(QWidget* parent);
  bool Accepted = false;
  QListWidget* ListBoxTarget;
  void FillTargetList();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// Created by the main window; null before.
extern TFormTimelineRange* FormTimelineCutRange;
extern TFormTimelineRange* FormTimelineInsertRange;
extern TFormEditPatternName* FormEditPatternName;
extern TFormSelectScene* FormSelectScene;
extern TFormTrackProperties* FormTrackProperties;
void CreateTimelineDialogs(QWidget* mainWindow);

}  // namespace gd
