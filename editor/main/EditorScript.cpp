/*
 * Runs the editor from a JSON array of steps, the way a user would: clicks, typing, menu items,
 * dialog answers, waits, and reports or pictures written to files. InstallFromEnvironment reads
 * the steps and Begin starts two timers. One runs a step at a time through runNext, which starts
 * it again after each success; the other polls for modal dialogs, so it can answer one while the
 * step that opened it is still blocked. Both use the answer queues, so an answer should be queued
 * before the step that opens its dialog. A step that fails ends the application with exit code 3.
 */
#include "editor/main/EditorScript.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <Qsci/qsciscintilla.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "editor/controls/BrowserLayers.h"
#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "editor/main/UnitFormMain.h"
#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "platform/ProcessMemory.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"

namespace gd {

namespace {

// Holds the one script, created empty at the first call; it stays null in a run without a script.
std::unique_ptr<TEditorScript>& Current() {
  static std::unique_ptr<TEditorScript> script;
  return script;
}

// A file a step writes, through the one writer as every output: "" when
// written, else why not.
QString WriteScriptOutput(const QString& file, const QByteArray& bytes) {
  // Each step is a command of its own.
  platform::ForgetInputsRead();
  // An exception must not travel through Qt's event loop, which calls the steps, so it becomes a
  // text that the caller hands to fail.
  try {
    platform::WriteWholeFile(QFile::encodeName(file).toStdString(), bytes.constData(), std::size_t(bytes.size()));
    return {};
  } catch (const std::exception& e) {
    return QStringLiteral("cannot write ") + file + QStringLiteral(": ") + QString::fromUtf8(e.what());
  }
}

// Looks through the top-level widgets, hidden ones included, and then below each of them. The
// first match wins, so a name a script uses should be unique. Null means no such object.
QObject* FindObject(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == name) return top;
    if (QObject* found = top->findChild<QObject*>(name)) return found;
  }
  return nullptr;
}

// What the X server shows where the preview's picture window lies: the
// screen itself, so windows over the preview (the windowed browser layers)
// are in it as a user sees them. Nothing is rendered for it.
QImage PreviewOnScreen(TFormGL& preview) {
  TPreviewSurface* surface = preview.Surface();
  // A window that is not exposed has no pixels of its own on the screen. The null picture makes
  // "until" try again and makes "grab" fail.
  if (surface == nullptr || surface->screen() == nullptr || !surface->isExposed()) return {};
  const QPoint origin = surface->mapToGlobal(QPoint(0, 0));
  // Window 0 stands for the whole screen, which is why the surface's place is first turned into
  // global coordinates.
  return surface->screen()->grabWindow(0, origin.x(), origin.y(), surface->width(), surface->height()).toImage();
}

// A user's click or key press goes to the active window: the window is
// activated first, so the focus moves on a click as it does for a user
// (and the control that loses it ends its edit).
bool ActivateWindowOf(QWidget* target) {
  // False means that the window has no native handle yet. True does not promise activation: the
  // wait ends after two seconds and its result is not looked at.
  QWindow* window = target->window()->windowHandle();
  if (window == nullptr) return false;
  if (!window->isActive()) {
    target->window()->activateWindow();
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window, 2000);
  }
  return true;
}

// Builds one object per element with its id and name; fill adds what is particular to the type.
// The elements need the members ID and Name.
QJsonArray ListOf(const auto& elements, auto fill) {
  QJsonArray list;
  for (const auto& e : elements) {
    QJsonObject o;
    o[QStringLiteral("id")] = static_cast<int>(e.ID);
    o[QStringLiteral("name")] = QString::fromStdString(e.Name);
    fill(e, o);
    list.append(o);
  }
  return list;
}

// Gives a widget's value in the JSON type that suits it: number, truth value, text, or an object
// for widgets with several properties. Special classes have to be tested before their bases: a
// check box is also an abstract button, and nearly all of these are QWidgets, which come last.
QJsonValue WidgetValue(QObject* object) {
  if (auto* w = qobject_cast<QDoubleSpinBox*>(object)) return w->value();
  if (auto* w = qobject_cast<QSpinBox*>(object)) return w->value();
  if (auto* w = qobject_cast<QCheckBox*>(object)) return w->isChecked();
  if (auto* w = qobject_cast<QComboBox*>(object)) return w->currentText();
  if (auto* w = qobject_cast<QLineEdit*>(object)) return w->text();
  if (auto* w = qobject_cast<QPlainTextEdit*>(object)) return w->toPlainText();
  if (auto* w = qobject_cast<QsciScintilla*>(object)) return w->text();
  if (auto* w = qobject_cast<QTextEdit*>(object)) return w->toPlainText();
  if (auto* w = qobject_cast<QLabel*>(object)) return w->text();
  if (auto* w = qobject_cast<QScrollBar*>(object)) return w->value();
  if (auto* w = qobject_cast<QTabWidget*>(object)) {
    QJsonObject o;
    o[QStringLiteral("current")] = w->currentWidget() != nullptr ? w->currentWidget()->objectName() : QString();
    o[QStringLiteral("visible")] = w->isVisible();
    return o;
  }
  if (auto* w = qobject_cast<QListWidget*>(object)) {
    QJsonObject o;
    QJsonArray items;
    for (int i = 0; i < w->count(); ++i) items.append(w->item(i)->text());
    o[QStringLiteral("items")] = items;
    o[QStringLiteral("current")] = w->currentRow();
    return o;
  }
  if (auto* w = qobject_cast<QAction*>(object)) {
    QJsonObject o;
    o[QStringLiteral("enabled")] = w->isEnabled();
    o[QStringLiteral("checked")] = w->isChecked();
    return o;
  }
  if (auto* w = qobject_cast<QAbstractButton*>(object)) {
    QJsonObject o;
    o[QStringLiteral("visible")] = w->isVisible();
    o[QStringLiteral("width")] = w->width();
    o[QStringLiteral("height")] = w->height();
    o[QStringLiteral("text")] = w->text();
    o[QStringLiteral("icon")] = !w->icon().isNull();
    // Characters of the shown caption that no installed font can draw (they
    // show as empty boxes); a tool button with a picture shows no caption.
    const auto* tool = qobject_cast<QToolButton*>(w);
    const bool captionShown = w->icon().isNull() || (tool != nullptr && tool->toolButtonStyle() != Qt::ToolButtonIconOnly);
    int missing = 0;
    if (captionShown) {
      const QFontMetrics metrics(w->font());
      // The text is walked by whole code points, so a character outside the 16-bit range counts
      // once. Spaces draw nothing and are not counted.
      for (const char32_t c : w->text().toUcs4()) missing += !QChar::isSpace(c) && !metrics.inFontUcs4(c);
    }
    o[QStringLiteral("missingGlyphs")] = missing;
    return o;
  }
  if (auto* w = qobject_cast<QWidget*>(object)) {
    QJsonObject o;
    o[QStringLiteral("visible")] = w->isVisible();
    o[QStringLiteral("width")] = w->width();
    o[QStringLiteral("height")] = w->height();
    return o;
  }
  return {};
}

}  // namespace

// Null in a normal run, so callers have to test it before use.
TEditorScript* TEditorScript::Instance() { return Current().get(); }

// True means that start-up may go on, with or without a script. False is returned only when a
// script was named but cannot be read or is no JSON array; the entry point then ends with code 3.
bool TEditorScript::InstallFromEnvironment() {
  const QByteArray path = qgetenv("GLIMMERDOCK_EDITOR_SCRIPT");
  if (path.isEmpty()) return true;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "glimmerdock: script %s cannot be read\n", path.constData());
    return false;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    std::fprintf(stderr, "glimmerdock: script %s: not a JSON array of steps (%s)\n", path.constData(),
                 error.errorString().toUtf8().constData());
    return false;
  }
  // The dialogs the script answers are Qt's own widgets.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // The script is installed but idle: nothing runs before Begin.
  Current().reset(new TEditorScript(doc.array()));
  return true;
}

void TEditorScript::Uninstall() { Current().reset(); }

// The step timer is single-shot, so the next step waits until the current one has finished and
// started it again. The watcher repeats every 50 ms, whatever the steps do.
TEditorScript::TEditorScript(QJsonArray steps) : steps_(std::move(steps)) {
  stepTimer_.setSingleShot(true);
  connect(&stepTimer_, &QTimer::timeout, this, [this] { runNext(); });
  watcher_.setInterval(50);
  connect(&watcher_, &QTimer::timeout, this, [this] { watchModal(); });
}

// A second call does nothing, so the steps cannot start over. The zero delay leaves the first step
// to the event loop instead of running it inside the caller.
void TEditorScript::Begin() {
  if (begun_) return;
  begun_ = true;
  watcher_.start();
  stepTimer_.start(0);
}

// Adds one entry to each of two lists, so messages[i] and messageWindows[i] in the info output
// belong together.
void TEditorScript::RecordMessage(const QString& text) {
  messages_.append(text);
  // Which windows the user would see beside the message box.
  QStringList shown;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // The main window is left out, and so are windows without an object name, which could not be
    // told apart in the list.
    if (top->isVisible() && top != FormMain && !top->objectName().isEmpty()) shown.append(top->objectName());
  }
  // Sorting makes the entry independent of the order in which Qt lists its windows.
  shown.sort();
  messageWindows_.push_back(shown);
  std::fprintf(stderr, "script: message: %s\n", text.toUtf8().constData());
}

// Answers are used in the order they were queued. With none left the question counts as answered
// with No, and a second message records that, so the run goes on instead of waiting for a user.
std::string TEditorScript::TakeButtonAnswer(const QString& question) {
  RecordMessage(question);
  if (buttons_.empty()) {
    RecordMessage(QStringLiteral("(unanswered: No)"));
    return "No";
  }
  std::string answer = buttons_.front();
  buttons_.pop_front();
  return answer;
}

// exec blocks, so the key press is queued beforehand and delivered by the dialog's own event loop.
// With the box as context, the call is dropped if the box is gone by then.
int TEditorScript::ExecPressingEnter(QDialog& box) {
  QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Return); });
  return box.exec();
}

// An empty result stands for Cancel; watchModal rejects the file dialog on it. The title is
// recorded only when no answer was queued.
std::string TEditorScript::TakeFileAnswer(const QString& title) {
  if (files_.empty()) {
    RecordMessage(QStringLiteral("(unanswered file dialog: ") + title + QStringLiteral(")"));
    return {};
  }
  std::string answer = files_.front();
  files_.pop_front();
  return answer;
}

// Dialogs that other code opens with Qt's own modal boxes.
void TEditorScript::watchModal() {
  // This runs from the nested event loop of the open dialog, while runNext may still be inside the
  // click that opened it.
  QWidget* modal = QApplication::activeModalWidget();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    RecordMessage(box->text());
    QString wanted = buttons_.empty() ? QString() : QString::fromStdString(buttons_.front());
    // For a message box the answer is used up even if no button bears its text, so it cannot slip
    // to the next question.
    if (!buttons_.empty()) buttons_.pop_front();
    for (QAbstractButton* b : box->buttons()) {
      QString text = b->text();
      // The ampersand marks the shortcut letter, so "&Yes" has to match the answer "yes".
      text.remove(QLatin1Char('&'));
      if (!wanted.isEmpty() && text.compare(wanted, Qt::CaseInsensitive) == 0) {
        b->click();
        return;
      }
    }
    // After a mismatch the box is still closed through its escape button below, so the script
    // cannot hang on it; the recorded text shows what was wanted.
    if (!wanted.isEmpty()) RecordMessage(QStringLiteral("(no button ") + wanted + QStringLiteral(")"));
    // Unanswered: the escape button (No, Cancel or Ok).
    if (QAbstractButton* escape = box->escapeButton()) escape->click();
    else box->reject();
  } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    const std::string path = TakeFileAnswer(dialog->windowTitle());
    if (path.empty()) {
      dialog->reject();
    } else {
      // selectFile leaves the name field alone while that field has the
      // focus, which the window system may already have given it; then
      // accept would find no name and keep the dialog open.
      if (QWidget* focus = dialog->focusWidget()) focus->clearFocus();
      dialog->selectFile(QString::fromStdString(path));
      // QFileDialog::accept is protected, but QDialog's is public and virtual, so the call through
      // the base still reaches the file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the chosen name
    }
  } else if (auto* other = qobject_cast<QDialog*>(modal); other != nullptr && !buttons_.empty()) {
    // A dialog of our own (the codec choice): the queued answer names one
    // of its buttons.
    const QString wanted = QString::fromStdString(buttons_.front());
    // Unlike with a message box, the answer stays queued until a visible, enabled button matches.
    // The dialog remains open and is looked at again at the next tick, by which time the button
    // may be enabled.
    for (QAbstractButton* b : other->findChildren<QAbstractButton*>()) {
      QString text = b->text();
      text.remove(QLatin1Char('&'));
      if (b->isVisible() && b->isEnabled() && text.compare(wanted, Qt::CaseInsensitive) == 0) {
        // The answer is taken off before the click, because the click can run code that asks for
        // the next one.
        buttons_.pop_front();
        RecordMessage(other->windowTitle());
        b->click();
        return;
      }
    }
  }
}

// Ends the run but not the calling function: exit only asks the event loop to stop, so a caller
// has to return at once. It returns with running_ still set, which keeps runNext from starting
// another step.
void TEditorScript::fail(const QString& why) {
  std::fprintf(stderr, "script: step %d: %s\n", next_, why.toUtf8().constData());
  stepTimer_.stop();
  watcher_.stop();
  QApplication::exit(3);
}

// Collects the editor's state as one JSON object, used by "info", by the paths of "until" and by
// the printout when a wait times out. The widgets argument names the objects whose values are
// added under "widgets".
QJsonObject TEditorScript::projectInfo(const QJsonArray& widgets) const {
  QJsonObject info;
  TFormMain* form = FormMain;
  {
    // The project is read under its lock, and the enclosing block releases it before the form and
    // the widgets are asked.
    std::lock_guard lock(ProjectLock);
    const TProject& p = Project;
    info[QStringLiteral("modified")] = p.Modified;
    info[QStringLiteral("bpm")] = p.BPM;
    info[QStringLiteral("ticksPerRow")] = p.TicksPerRow;
    info[QStringLiteral("rowsPerBeat")] = p.RowsPerBeat;
    info[QStringLiteral("beatsPerBar")] = p.BeatsPerBar;
    info[QStringLiteral("rowsPerPattern")] = p.RowsPerPattern;
    info[QStringLiteral("inaccurateBPM")] = p.InaccurateBPM;
    info[QStringLiteral("embedRawAudio")] = p.EmbedRawAudio;
    info[QStringLiteral("projectType")] = p.ProjectType;
    info[QStringLiteral("renderUpdateInterval")] = p.RenderUpdateInterval;
    info[QStringLiteral("defaultPresentWidth")] = p.DefaultPresentWidth;
    info[QStringLiteral("defaultPresentHeight")] = p.DefaultPresentHeight;
    info[QStringLiteral("httpServerHost")] = QString::fromStdString(p.HTTPServerHost);
    info[QStringLiteral("httpServerPort")] = p.HTTPServerPort;
    info[QStringLiteral("nonReplaceList")] = QString::fromStdString(p.NonReplaceList);
    info[QStringLiteral("loopStart")] = p.Mark1Tick;
    info[QStringLiteral("loopEnd")] = p.Mark2Tick;
    // Sizes are converted to double because QJsonValue has no constructor for size_t; whole
    // numbers are exact up to 2^53.
    info[QStringLiteral("songFrames")] = static_cast<double>(p.WaveSampleValues.size());
    info[QStringLiteral("shaders")] = ListOf(p.Shaders, [](const TShader&, QJsonObject&) {});
    info[QStringLiteral("scenes")] = ListOf(p.Scenes, [](const TScene& s, QJsonObject& o) {
      o[QStringLiteral("shader")] = static_cast<int>(s.ShaderID);
      o[QStringLiteral("envelopes")] = static_cast<int>(s.Envelopes.size());
      QJsonArray nodes;
      for (const TEnvelope& e : s.Envelopes) nodes.append(e.NodeCount);
      o[QStringLiteral("envelopeNodes")] = nodes;
    });
    info[QStringLiteral("fbos")] = ListOf(p.FBOs, [](const TFBO& f, QJsonObject& o) {
      o[QStringLiteral("width")] = f.Width;
      o[QStringLiteral("height")] = f.Height;
      o[QStringLiteral("dataBytes")] = static_cast<double>(f.Data.size());
    });
    info[QStringLiteral("ssbos")] = ListOf(p.SSBOs, [](const TSSBO& s, QJsonObject& o) { o[QStringLiteral("size")] = s.Size; });
    info[QStringLiteral("gltfScenes")] = ListOf(p.GLTFScenes, [](const TGLTFScene&, QJsonObject&) {});
    info[QStringLiteral("patterns")] = p.Patterns ? p.Patterns->Count() : 0;
    QJsonArray patternScenes;
    for (std::int32_t i = 0; p.Patterns && i < p.Patterns->Count(); ++i) {
      // Empty slots are skipped, so patternScenes can be shorter than the count in "patterns", and
      // its positions are then not pattern indices.
      if (const TEnginePattern* pattern = p.Patterns->GetPattern(i)) patternScenes.append(pattern->SceneID);
    }
    info[QStringLiteral("patternScenes")] = patternScenes;
    info[QStringLiteral("tracks")] = p.Tracks ? p.Tracks->Count() : 0;
  }
  info[QStringLiteral("samplesPerTick")] = SamplesPerTick;
  info[QStringLiteral("playing")] = Playing != 0;
  info[QStringLiteral("fileOperationBusy")] = FileOperationBusy;
  info[QStringLiteral("peakResidentBytes")] = static_cast<double>(platform::PeakResidentBytes());
  // Before the main window exists these keys are simply absent, and a path that leads to one finds
  // an undefined value.
  if (form != nullptr) {
    info[QStringLiteral("fileName")] = QString::fromStdString(form->ProjectFileName());
    info[QStringLiteral("status0")] = form->StatusText(0);
    info[QStringLiteral("status1")] = form->StatusText(1);
    info[QStringLiteral("caption")] = form->windowTitle();
    info[QStringLiteral("playOffsetTicks")] = static_cast<double>(form->PlayOffsetTicks());
    info[QStringLiteral("httpServerListening")] = form->HTTPServerPort();
    if (TTrackTimeLine* t = form->Timeline()) {
      info[QStringLiteral("timelineRows")] = t->Time;
      info[QStringLiteral("timelineScale")] = t->Scale;
      info[QStringLiteral("alignMode")] = t->AlignMode;
      info[QStringLiteral("alignStep")] = t->AlignStepField;
    }
    QJsonArray pages;
    for (int i = 0; i < form->PageControl()->count(); ++i) {
      QJsonObject page;
      // Page i has to belong to tab i: the name comes from Pages, the caption and visibility from
      // the tab control.
      page[QStringLiteral("object")] = form->Pages()[static_cast<std::size_t>(i)]->objectName();
      page[QStringLiteral("caption")] = form->PageControl()->tabText(i);
      page[QStringLiteral("visible")] = form->PageControl()->isTabVisible(i);
      pages.append(page);
    }
    info[QStringLiteral("pages")] = pages;
  }
  // Where key presses go: the focused widget (its name, else its class) and
  // the window that has the keyboard ("preview" for the preview's surface).
  auto nameOf = [](const QObject* o) {
    return o == nullptr ? QString() : !o->objectName().isEmpty() ? o->objectName() : QString::fromLatin1(o->metaObject()->className());
  };
  info[QStringLiteral("focus")] = nameOf(QApplication::focusWidget());
  const QWindow* keyboard = QGuiApplication::focusWindow();
  // The test of keyboard against null matters: without it, no focus window and a preview without a
  // surface would compare equal and read as "preview".
  info[QStringLiteral("focusWindow")] =
      FormGL != nullptr && keyboard != nullptr && keyboard == FormGL->Surface() ? QStringLiteral("preview") : nameOf(keyboard);
  QJsonArray messages;
  for (const QString& m : messages_) messages.append(m);
  info[QStringLiteral("messages")] = messages;
  QJsonArray windows;
  for (const QStringList& shown : messageWindows_) windows.append(QJsonArray::fromStringList(shown));
  info[QStringLiteral("messageWindows")] = windows;
  // The layers appear only if the preview exists and has browser layers.
  if (auto* preview = dynamic_cast<TFormGL*>(FindObject(QStringLiteral("FormGL"))))
    if (const TBrowserLayers* layers = preview->BrowserLayers()) {
      QJsonArray list;
      for (std::int32_t i = 0; i < 4; ++i) {
        const TBrowserLayerState state = layers->LayerState(i);
        QJsonObject o;
        o[QStringLiteral("url")] = QString::fromStdString(state.URL);
        o[QStringLiteral("title")] = QString::fromStdString(state.Title);
        o[QStringLiteral("loaded")] = state.Loaded;
        o[QStringLiteral("shown")] = state.Shown;
        o[QStringLiteral("onScreen")] = state.OnScreen;
        list.append(o);
      }
      info[QStringLiteral("layers")] = list;
    }
  QJsonObject values;
  for (const QJsonValue& name : widgets) {
    QObject* object = FindObject(name.toString());
    // A name that leads to no object gives null, so a script can see that a widget does not exist;
    // the step itself does not fail.
    values[name.toString()] = object != nullptr ? WidgetValue(object) : QJsonValue();
  }
  info[QStringLiteral("widgets")] = values;
  return info;
}

// Returns 1 when the condition holds, 0 when it should be checked again, and -1 when the step
// itself is malformed, with the reason in why.
int TEditorScript::untilMet(const QJsonObject& step, QString& why) {
  if (step.contains(QStringLiteral("path"))) {
    // Taken anew at each check. No widget names are passed, so a path cannot reach widget values.
    QJsonValue value = projectInfo({});
    // The path walks down the object: "scenes/0/name" takes the list, its first element and that
    // element's name. On an array, a key that is no number reads as index 0.
    for (const QString& key : step.value(QStringLiteral("path")).toString().split(QLatin1Char('/'))) {
      if (value.isArray()) value = value.toArray().at(key.toInt());
      else value = value.toObject().value(key);
    }
    // The JSON types have to agree: the number 1 does not equal the text "1". "contains" looks
    // into texts only, as any other value reads as empty.
    if (step.contains(QStringLiteral("equals"))) return value == step.value(QStringLiteral("equals")) ? 1 : 0;
    if (step.contains(QStringLiteral("contains")))
      return value.toString().contains(step.value(QStringLiteral("contains")).toString()) ? 1 : 0;
    why = QStringLiteral("until: neither equals nor contains");
    return -1;
  }
  auto* preview = dynamic_cast<TFormGL*>(FindObject(step.value(QStringLiteral("object")).toString()));
  const QJsonArray at = step.value(QStringLiteral("at")).toArray();
  const QJsonArray rgb = step.value(QStringLiteral("rgb")).toArray();
  if (preview == nullptr || at.size() != 2 || rgb.size() != 3) {
    why = QStringLiteral("until: a path, or the preview with \"at\" and \"rgb\"");
    return -1;
  }
  // "screen": what the X server shows (the editor's own last frame and
  // what lies over it; nothing is rendered for the check).
  const QImage picture = step.value(QStringLiteral("screen")).toBool() ? PreviewOnScreen(*preview)
                                                                        : preview->GrabFramebuffer();
  // No frame yet is no error; the next check may find one.
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return 0;
  // Places are fractions of the picture, so a script does not depend on its size: 0.5 of 640
  // pixels is column 320, and 1.0 would be 640 and is held to 639.
  const int x = std::clamp(int(at[0].toDouble() * picture.width()), 0, picture.width() - 1);
  const int y = std::clamp(int(at[1].toDouble() * picture.height()), 0, picture.height() - 1);
  const QRgb pixel = picture.pixel(x, y);
  // The tolerance applies to each colour channel by itself; the default of 0 asks for the exact
  // colour.
  const int tolerance = step.value(QStringLiteral("tolerance")).toInt(0);
  return std::abs(qRed(pixel) - rgb[0].toInt()) <= tolerance && std::abs(qGreen(pixel) - rgb[1].toInt()) <= tolerance &&
                 std::abs(qBlue(pixel) - rgb[2].toInt()) <= tolerance
             ? 1
             : 0;
}

// Runs one step and schedules the next. Steps may spin a nested event loop, so running_ keeps a
// second one from starting inside the first.
void TEditorScript::runNext() {
  if (running_) return;
  // After the last step the editor stays open and is ended by a "quit", a "close" or the user.
  if (next_ >= steps_.size()) return;
  running_ = true;
  // An element that is no object becomes an empty step and ends as an unknown one.
  const QJsonObject step = steps_.at(next_).toObject();
  const QString action = step.value(QStringLiteral("do")).toString();
  if (waitingStep_ != next_)  // an "until" step is named once, not at every check
    std::fprintf(stderr, "script: step %d: %s %s\n", next_, action.toUtf8().constData(),
                 step.value(QStringLiteral("object")).toString().toUtf8().constData());
  // The count moves on before the step runs, so from here on the current step is next_ - 1;
  // "until" takes it back to be run again.
  ++next_;
  int delay = 0;
  // Has already called fail when it returns null for an unknown name, so the step has only to
  // return.
  auto object = [&]() -> QObject* {
    const QString name = step.value(QStringLiteral("object")).toString();
    QObject* o = FindObject(name);
    if (o == nullptr) fail(QStringLiteral("no object named \"") + name + QStringLiteral("\""));
    return o;
  };

  if (action == QLatin1String("click")) {
    QObject* o = object();
    if (o == nullptr) return;
    if (auto* w = qobject_cast<QWidget*>(o)) ActivateWindowOf(w);
    // A button is clicked with the mouse at its centre, and an action, which is no widget, is
    // triggered directly. The place in "at" counts only for other widgets.
    if (auto* b = qobject_cast<QAbstractButton*>(o)) QTest::mouseClick(b, Qt::LeftButton);
    else if (auto* a = qobject_cast<QAction*>(o)) a->trigger();
    else if (auto* w = qobject_cast<QWidget*>(o)) {
      // "at": [FX, FY], the place as fractions of the widget's width and
      // height (default its centre).
      const QJsonArray at = step.value(QStringLiteral("at")).toArray();
      // For example, [0.25, 0.5] on a widget of 200 by 40 is the point (50, 20).
      const QPoint place = at.size() == 2 ? QPoint(int(at[0].toDouble() * w->width()), int(at[1].toDouble() * w->height()))
                                          : w->rect().center();
      QTest::mouseClick(w, Qt::LeftButton, {}, place);
    }
  } else if (action == QLatin1String("menu")) {
    QObject* o = object();
    if (o == nullptr) return;
    auto* a = qobject_cast<QAction*>(o);
    if (a == nullptr) return fail(QStringLiteral("not a menu item"));
    // A user opens the item's menu first: what its menu does before it
    // shows (enabling items) happens here too.
    for (QObject* owner : a->associatedObjects()) {
      if (auto* menu = qobject_cast<QMenu*>(owner)) emit menu->aboutToShow();
    }
    // A disabled action ignores the trigger, which is why the menus' own preparation has to come
    // first.
    a->trigger();
  } else if (action == QLatin1String("set")) {
    QObject* o = object();
    if (o == nullptr) return;
    const QJsonValue v = step.value(QStringLiteral("value"));
    if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) {
      w->setValue(v.toDouble());
      // setValue reports a changed value but not the end of an edit, so the signal that a user's
      // Enter or loss of focus would cause is sent by hand; the spin box and line edit below get
      // the same.
      emit w->editingFinished();
    } else if (auto* w = qobject_cast<QSpinBox*>(o)) {
      w->setValue(v.toInt());
      emit w->editingFinished();
    } else if (auto* w = qobject_cast<QCheckBox*>(o)) {
      // A real click also sends the signals that setChecked leaves out. It lands near the left
      // edge, on the box itself, and is skipped if the state is already right.
      if (w->isChecked() != v.toBool()) QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
    } else if (auto* w = qobject_cast<QComboBox*>(o)) {
      // A text chooses the entry by its caption, a number by its index.
      if (v.isString()) w->setCurrentText(v.toString());
      else w->setCurrentIndex(v.toInt());
    } else if (auto* w = qobject_cast<QLineEdit*>(o)) {
      w->setText(v.toString());
      emit w->editingFinished();
    } else if (auto* w = qobject_cast<QPlainTextEdit*>(o)) {
      w->setPlainText(v.toString());
    } else if (auto* w = qobject_cast<QsciScintilla*>(o)) {
      // The code editors (the camera-path script): the whole text at once, as
      // a paste would, without the editor's own typing aids (closing braces).
      w->setText(v.toString());
    } else if (auto* w = qobject_cast<QListWidget*>(o)) {
      w->setCurrentRow(v.toInt());
    } else if (auto* w = qobject_cast<QScrollBar*>(o)) {
      w->setValue(v.toInt());
    } else if (auto* w = qobject_cast<QTabWidget*>(o)) {
      if (v.isString()) {
        // A page may sit inside a scroll area on its tab: select the tab that holds it.
        QWidget* page = w->findChild<QWidget*>(v.toString());
        int index = -1;
        for (int i = 0; page != nullptr && i < w->count() && index < 0; ++i) {
          // The loop ends at the first tab that is the page or holds it. With no such page it does
          // not run, and the index of -1 makes the step fail.
          if (w->widget(i) == page || w->widget(i)->isAncestorOf(page)) index = i;
        }
        if (index < 0) return fail(QStringLiteral("no page ") + v.toString());
        w->setCurrentIndex(index);
      } else {
        w->setCurrentIndex(v.toInt());
      }
    } else {
      return fail(QStringLiteral("cannot set ") + o->objectName());
    }
  } else if (action == QLatin1String("type")) {
    auto* w = qobject_cast<QWidget*>(object());
    if (w == nullptr) return;
    // One key press per character, with the key a keyboard would report:
    // tab and line feed as Tab and Return, other characters with their
    // text. QTest's own typing knows printable ASCII only and stops the
    // process on anything else; control characters no key types end the
    // script instead.
    const std::u32string text = step.value(QStringLiteral("text")).toString().toStdU32String();
    // The whole text is checked before the first key press, so a refused text leaves the widget
    // untouched.
    for (const char32_t c : text) {
      if ((c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c < 0xA0))
        return fail(QStringLiteral("type: no key types U+") +
                    QString::number(unsigned(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    for (const char32_t c : text) {
      if (c == U'\t') {
        QTest::keyClick(w, Qt::Key_Tab);
      } else if (c == U'\n') {
        QTest::keyClick(w, Qt::Key_Return);
      } else if (c < 0x7F) {
        QTest::keyClick(w, char(c));
      } else {
        // Characters from U+00A0 on arrive here. The widget inserts the text of the event; the key
        // code is the upper-case code point, as Qt numbers its Latin-1 keys: U+00E9 is sent with
        // key 0xC9.
        const QString character = QString::fromUcs4(&c, 1);
        const auto key = Qt::Key(QChar::toUpper(c));
        QTest::sendKeyEvent(QTest::Press, w, key, character, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, key, character, Qt::NoModifier);
      }
    }
  } else if (action == QLatin1String("key")) {
    const QKeySequence key(step.value(QStringLiteral("key")).toString());
    if (key.isEmpty()) return fail(QStringLiteral("no key"));
    QWidget* target = FormMain;
    if (step.contains(QStringLiteral("object"))) {
      target = qobject_cast<QWidget*>(object());
      if (target == nullptr) return;
    }
    if (!ActivateWindowOf(target)) return fail(QStringLiteral("no window"));
    QWindow* window = target->window()->windowHandle();
    // Only the first combination is pressed; a sequence of several chords needs one step for each.
    const QKeyCombination combo = key[0];
    // The key goes to the window and not to the widget, so it reaches whatever has the focus there
    // and can also act as a shortcut.
    QTest::keyClick(window, combo.key(), combo.keyboardModifiers());
  } else if (action == QLatin1String("answer")) {
    // Nothing is pressed yet: the answer waits for the next dialog that takes one. The same holds
    // for the path queued by "file".
    buttons_.push_back(step.value(QStringLiteral("button")).toString().toStdString());
  } else if (action == QLatin1String("file")) {
    files_.push_back(step.value(QStringLiteral("path")).toString().toStdString());
  } else if (action == QLatin1String("wait")) {
    // The time passes in the step timer, not in a sleep, so the editor works on normally.
    delay = step.value(QStringLiteral("ms")).toInt();
  } else if (action == QLatin1String("run")) {
    // A program run beside the editor (a remote-control client): the event
    // loop keeps running meanwhile, so what the program makes the editor do
    // happens as it would for a user. "{httpPort}" in an argument becomes
    // the running HTTP server's port.
    QStringList argv;
    const QString port = QString::number(FormMain != nullptr ? FormMain->HTTPServerPort() : -1);
    for (const QJsonValue& a : step.value(QStringLiteral("argv")).toArray())
      argv << a.toString().replace(QStringLiteral("{httpPort}"), port);
    if (argv.isEmpty()) return fail(QStringLiteral("run: no program"));
    QProcess process;
    // takeFirst removes the program from the list, so what is left for setArguments is just its
    // arguments.
    process.setProgram(argv.takeFirst());
    process.setArguments(argv);
    // The editor's own preloads (a sanitizer's runtime) are not the program's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForStarted(10000)) return fail(QStringLiteral("run: cannot start ") + process.program());
    QElapsedTimer clock;
    clock.start();
    // Each round serves the editor's events for up to 20 ms and then waits up to 10 ms for the
    // program. Blocking on the program alone would deadlock with a client that waits for the
    // editor's reply.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      process.waitForFinished(10);
    }
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      // The killed process is waited for, so that the QProcess is not destroyed while its program
      // is still running.
      process.waitForFinished();
      return fail(QStringLiteral("run: ") + process.program() + QStringLiteral(" did not end"));
    }
    // The output is written before the exit code is looked at, so what a failing program printed
    // is kept.
    if (step.contains(QStringLiteral("file"))) {
      const QString error = WriteScriptOutput(step.value(QStringLiteral("file")).toString(), process.readAllStandardOutput());
      if (!error.isEmpty()) return fail(error);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      return fail(QStringLiteral("run: ") + process.program() + QStringLiteral(" failed: ") +
                  QString::fromUtf8(process.readAllStandardError()));
    }
  } else if (action == QLatin1String("until")) {
    // Checked again every 50 ms with the event loop running in between.
    if (waitingStep_ != next_ - 1) {
      waitingStep_ = next_ - 1;
      waitClock_.start();
    }
    QString why;
    const int met = untilMet(step, why);
    if (met < 0) return fail(why);
    if (met == 0) {
      // The time is looked at only after the condition, so one that holds at a late check still
      // counts. The state is printed first, to show what the wait ended on.
      if (waitClock_.elapsed() > step.value(QStringLiteral("ms")).toInt(120000)) {
        std::fprintf(stderr, "script: %s\n",
                     QJsonDocument(projectInfo({})).toJson(QJsonDocument::Compact).constData());
        return fail(QStringLiteral("until: not met in time"));
      }
      // Going back by one makes the timer run this same step again after the delay.
      --next_;
      delay = 50;
    } else {
      waitingStep_ = -1;
    }
  } else if (action == QLatin1String("idle")) {
    QElapsedTimer clock;
    clock.start();
    do {
      // The body runs at least once, so an operation that is just being started by a queued event
      // can set its flag. After a minute the script goes on without failing.
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (FileOperationBusy && clock.elapsed() < 60000);
    delay = 50;
  } else if (action == QLatin1String("grab")) {
    auto* w = qobject_cast<QWidget*>(object());
    if (w == nullptr) return;
    QImage picture;
    if (auto* preview = dynamic_cast<TFormGL*>(w); preview != nullptr && step.value(QStringLiteral("screen")).toBool()) {
      picture = PreviewOnScreen(*preview);
      if (picture.isNull()) return fail(QStringLiteral("the preview is not on screen"));
    } else if (preview != nullptr) {
      // The preview draws into a native GL window of its own, which a
      // widget grab does not see: its framebuffer is read back instead.
      picture = preview->GrabFramebuffer();
      if (picture.isNull()) return fail(QStringLiteral("the preview rendered no frame to grab"));
    } else {
      picture = w->grab().toImage();
    }
    QByteArray png;
    // The picture is encoded in memory first, so a failed encoding writes nothing to the file.
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
      return fail(QStringLiteral("cannot encode the picture of ") + step.value(QStringLiteral("file")).toString());
    if (const QString error = WriteScriptOutput(step.value(QStringLiteral("file")).toString(), png); !error.isEmpty())
      return fail(error);
  } else if (action == QLatin1String("info")) {
    const QByteArray info = QJsonDocument(projectInfo(step.value(QStringLiteral("widgets")).toArray())).toJson();
    if (const QString error = WriteScriptOutput(step.value(QStringLiteral("file")).toString(), info); !error.isEmpty())
      return fail(error);
  } else if (action == QLatin1String("close")) {
    // This takes the form's normal way of closing, so a question it asks is answered from the
    // queue like any other.
    if (FormMain != nullptr) FormMain->close();
  } else if (action == QLatin1String("quit")) {
    watcher_.stop();
    // Later steps do not run, as the return skips the restart of the timer. Without a "code" the
    // exit code is 0, and the entry point puts a start-up error code before it.
    running_ = false;
    QApplication::exit(step.value(QStringLiteral("code")).toInt());
    return;
  } else {
    return fail(QStringLiteral("unknown step \"") + action + QStringLiteral("\""));
  }
  // Reached only by a step that succeeded; the failing branches return earlier and leave running_
  // set and the timer stopped.
  running_ = false;
  if (next_ < steps_.size()) stepTimer_.start(delay);
}

}  // namespace gd
