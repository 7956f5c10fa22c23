#include "editor/EditorEntry.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "editor/main/EditorScript.h"
#include "editor/main/UnitFormMain.h"
#include "platform/SignalCleanup.h"

namespace {

// Why the editor cannot show a window here, or null. Qt itself ends the
// process with abort() when the xcb platform finds no X server, and the
// platforms that draw nowhere (offscreen, minimal) crash at the first GL
// widget; both are answered here with a message and an exit code.
const char* MissingDisplay() {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM").toLower();
  platform = platform.left(platform.indexOf(';')).left(platform.indexOf(':')).trimmed();
  if (platform == "offscreen" || platform == "minimal" || platform == "minimalegl")
    return "the editor needs a display: the Qt platform QT_QPA_PLATFORM names shows no windows";
  const bool x11 = platform.isEmpty() || platform == "xcb";
  if (x11 && qEnvironmentVariableIsEmpty("DISPLAY") && (platform == "xcb" || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
    return "the editor needs a display: DISPLAY is not set";
  return nullptr;
}

// While the application is made, a fatal Qt message (a platform plugin that
// cannot connect to its display) ends the process with exit code 1 and the
// message instead of an abort.
bool g_starting = true;
QtMessageHandler g_previousHandler = nullptr;

void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && g_starting) {
    std::fprintf(stderr, "glimmerdock: the editor cannot open its windows: %s\n", qPrintable(message.section('\n', 0, 0)));
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GlimmerdockEditorRun(int argc, char** argv) {
  if (const char* missing = MissingDisplay()) {
    std::fprintf(stderr, "glimmerdock: %s\n", missing);
    return 1;
  }
  // The browser layers' WebEngine shares GL contexts with the widgets; it
  // must be said before the application exists. WebEngine's sandbox does
  // not run as root.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // A save or an export that meets the file-size limit is a failed write the
  // editor reports, as on a full disk; SIGXFSZ would end it with the user's
  // edits unsaved.
  gd::platform::TreatFileSizeLimitAsWriteError();
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  g_previousHandler = qInstallMessageHandler(StartUpMessages);
  QApplication app(argc, argv);
  g_starting = false;
  qInstallMessageHandler(g_previousHandler);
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
