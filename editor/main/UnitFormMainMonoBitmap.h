// The "Mono bitmap" page: pictures turned into the project's 1-bit mono
// bitmap and the 3D stack of "mb<i>.bmp" slices next to the project file.
// The window keeps its tab hidden; the page still refreshes with the others.
#pragma once

#include "editor/main/MainWindowPages.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace gd {

class TFormMainMonoBitmap : public TMainPage {
 public:
  TFormMainMonoBitmap(TMainWindowServices& window, QWidget* parent);

  void Refresh(TRefreshStep step) override;

  void ShowMonoBitmap();
  void ButtonLoadMonoBitmapClick();
  void ButtonLoadMono3DBitmapClick();
  void ButtonClearMonoBitmapClick();
  // Loads the file as the dialog's choice would.
  void LoadMonoBitmapFile(const QString& file);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* sScrollBoxMonoBitmap_;
  QWidget* content_;
  QLabel* ImageMonoBitmap_;
  QPushButton* ButtonLoadMonoBitmap_;
  QPushButton* ButtonLoadMono3DBitmap_;
  QPushButton* ButtonClearMonoBitmap_;
};

}  // namespace gd
