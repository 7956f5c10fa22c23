#include "editor/EditorEntry.h"

#include <QApplication>
#include <memory>

#include "editor/main/UnitFormMain.h"

extern "C" __attribute__((visibility("default"))) int GlimmerdockEditorRun(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral(".glimmerdock"));
  auto form = std::make_unique<gd::TFormMain>();
  gd::FormMain = form.get();
  form->show();
  const int code = QApplication::exec();
  gd::FormMain = nullptr;
  return code;
}
