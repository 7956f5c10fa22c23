#include "editor/EditorEntry.h"

#include <unistd.h>

#include <QApplication>
#include <memory>

#include "editor/main/EditorScript.h"
#include "editor/main/UnitFormMain.h"

extern "C" __attribute__((visibility("default"))) int GlimmerdockEditorRun(int argc, char** argv) {
  // The browser layers' WebEngine shares GL contexts with the widgets; it
  // must be said before the application exists. WebEngine's sandbox does
  // not run as root.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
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
