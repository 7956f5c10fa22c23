// The main window's preview and timeline panel: the project named on the
// command line is opened, the timeline sits below the pages, the preview is
// docked on the right or, with "fullscreen" or "multiwindow", a window of
// its own; clearing the project first empties the timeline's history.
#include <QCoreApplication>
#include <QDockWidget>
#include <QSplitter>
#include <QTabWidget>
#include <cstdio>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/controls/UnitTimelineDialogs.h"
#include "editor/core/EditorGlobals.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/VideoExportPreview.h"
#include "project/CommandLineOptions.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectServices.h"

namespace gd {

void TFormMain::SetUpPreviewAndTimeline() {
  if (CommandLineOpenProject && !CommandLineOpenProjectFileName.empty()) {
    try {
      LoadProjectFromFile(CommandLineOpenProjectFileName);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glimmerdock: %s: %s\n", CommandLineOpenProjectFileName.c_str(), e.what());
    }
  }
  CreateTimelineDialogs(this);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  takeCentralWidget();
  splitter->addWidget(pageControl_);
  timelinePanel_ = new TTimelinePanel(splitter);
  splitter->addWidget(timelinePanel_);
  setCentralWidget(splitter);
  TTrackTimeLine* timeline = timelinePanel_->View->Timeline();
  projectHooks_ = new TTimelineProjectHooks(timeline);
  SetEditorProjectHooks(projectHooks_);

  const bool free = CommandLineFullscreen || CommandLineMultiWindow;
  auto* preview = new TFormGL(this, free);
  preview->CursorTicks = [timeline] { return timeline->TicksPerRowValue() * timeline->Time; };
  if (free) {
    preview->setAttribute(Qt::WA_QuitOnClose, false);
    preview->show();
  } else {
    auto* dock = new QDockWidget(QStringLiteral("Preview"), this);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setWidget(preview);
    addDockWidget(Qt::RightDockWidgetArea, dock);
  }
  // The video export renders through the preview and reads its frames back
  // with the preview's context current.
  TVideoExportPreview& exportPreview = VideoExportPreview();
  exportPreview.RenderFrame = [preview](double ticks) { preview->RenderFrame(ticks, true); };
  exportPreview.MakeCurrent = [preview] { return preview->MakeContextCurrent(); };
  exportPreview.RestoreContext = [preview] { preview->RestorePreviousContext(); };
  exportPreview.SetTimelinePosition = [timeline](double rows) { timeline->SetPosition(rows); };
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this, free] {
    VideoExportPreview() = TVideoExportPreview{};
    Closing = true;
    SetEditorProjectHooks(nullptr);
    if (free) delete FormGL;
    delete projectHooks_;
    projectHooks_ = nullptr;
  });
}

}  // namespace gd
