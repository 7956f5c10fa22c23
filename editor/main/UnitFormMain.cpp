#include "editor/main/UnitFormMain.h"

#include <QStatusBar>
#include <QTabWidget>

namespace gd {

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral(".glimmerdock"));
  pageControl_ = new QTabWidget(this);  // owned by the window (Qt parent)
  for (const char* page : {"Shaders", "Scenes", "FBOs", "SSBOs", "glTF scenes", "Music",
                           "Non-replace list", "Mono bitmap", "Camera", "Profiler", "Properties",
                           "HTTP server"}) {
    pageControl_->addTab(new QWidget(pageControl_), QString::fromUtf8(page));
  }
  setCentralWidget(pageControl_);
  CreateExportMenu();
  SetUpPreviewAndTimeline();
  statusBar();
  resize(1280, 800);
}

}  // namespace gd
