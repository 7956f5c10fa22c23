// The editor's main window.
#pragma once

#include <QMainWindow>

class QTabWidget;

namespace gd {

class TTimelinePanel;
class TTimelineProjectHooks;

class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFormMain(QWidget* parent = nullptr);

  // File menu: the exports (UnitFormMainExport.cpp).
  void ExportAsAVIVideo1Click();
  void ExportEXE1Click();

 private:
  void CreateExportMenu();

  QTabWidget* pageControl_ = nullptr;
  // The preview (docked right, or a window of its own) and the timeline
  // panel below the pages (UnitFormMainTimeline.cpp).
  void SetUpPreviewAndTimeline();
  TTimelinePanel* timelinePanel_ = nullptr;
  TTimelineProjectHooks* projectHooks_ = nullptr;
};

// The one main window; null in the player and before the editor starts.
extern TFormMain* FormMain;

}  // namespace gd
