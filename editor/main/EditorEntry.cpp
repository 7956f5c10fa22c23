#include "editor/EditorEntry.h"

#include <QApplication>
#include <memory>

#include "editor/main/EditorScript.h"
#include "editor/main/UnitFormMain.h"

extern "C" __attribute__((visibility("default"))) int GlimmerdockEditorRun(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral(".glimmerdock"));
  if (!gd::TEditorScript::InstallFromEnvironment()) return 3;
  int code = 0;
  {
    auto form = std::make_unique<gd::TFormMain>();
    form->StartUp();
    code = QApplication::exec();
    if (form->StartUpExitCode() != 0) code = form->StartUpExitCode();
  }
  gd::TEditorScript::Uninstall();
  return code;
}
