// The editor's script face: GLIMMERDOCK_EDITOR_SCRIPT names a JSON file
// holding an array of steps that run inside the editor once its start chain
// has ended, one after another on the main thread:
//
//   {"do": "click",  "object": NAME [, "at": [FX, FY]]}  a button (or an action) by object name;
//                                                     another widget at that fraction of its
//                                                     width and height (default its centre)
//   {"do": "set",    "object": NAME, "value": V}      spin box, check box, combo box, list,
//                                                     line edit, text edit, tab widget, scroll bar;
//                                                     editing is finished as a user would
//   {"do": "type",   "object": NAME, "text": T}       key presses into a widget (any text but
//                                                     control characters other than tab and
//                                                     line feed, which press Tab and Return)
//   {"do": "key",    "key": "F5" [, "object": NAME]}  a key (with modifiers, "Ctrl+S") to a window
//   {"do": "menu",   "object": NAME}                  triggers a menu item (QAction) by name
//   {"do": "answer", "button": "Yes"|"No"|"Ok"|...}   answers the next message box ("Enter":
//                                                     the editor's questions get an Enter key
//                                                     press), or a button of another dialog
//   {"do": "file",   "path": P}                       answers the next file dialog ("" cancels)
//   {"do": "wait",   "ms": N}                         lets the editor run for N ms
//   {"do": "run",    "argv": [P, ARG...] [, "file": OUT]}  runs a program while the editor
//                                                     runs ("{httpPort}": the HTTP server's
//                                                     port); fails when it exits non-zero
//   {"do": "until",  "path": P, "equals": V | "contains": T [, "ms": N]}
//                                                     waits (the editor running) until the
//                                                     project-info value at P ("layers/0/title")
//                                                     equals V or is a string holding T
//   {"do": "until",  "object": "FormGL", "at": [FX, FY], "rgb": [R, G, B] [, "tolerance": D]
//                    [, "screen": true] [, "ms": N]}  waits until the preview's frame at the cursor
//                                                     has that colour (within D) at that fraction
//                                                     of its width and height (top row 0); with
//                                                     "screen", the window as the X server shows
//                                                     it, nothing rendered for the check
//                                                     (both forms fail after N ms, default 120000)
//   {"do": "idle"}                                    waits until no file operation runs and
//                                                     pending events are done
//   {"do": "grab",   "object": NAME, "file": PNG [, "screen": true]}
//                                                     saves what a widget shows; the preview
//                                                     ("FormGL") renders the frame at the cursor
//                                                     and saves its framebuffer, or with "screen"
//                                                     saves what the X server shows over its
//                                                     picture window (nothing rendered)
//   {"do": "info",   "file": JSON [, "widgets": [NAME...]]}  writes the project-info JSON
//   {"do": "close"}                                   closes the main window (close query runs)
//   {"do": "quit",   "code": N}                       ends the editor with exit code N
//
// The project-info JSON holds the project's state, the recorded messages
// and, per message, the other top-level windows visible at that moment, and
// once the preview's browser layers exist, "layers": per layer its url,
// title, loaded, shown and onScreen.
// Message boxes of the main window record their text instead of blocking;
// questions and file dialogs take the queued answers (a question without
// one is answered No and recorded). A step that cannot run (unknown object,
// bad JSON) ends the editor with exit code 3 and a line on stderr.
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QDialog>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

namespace gd {

class TEditorScript : public QObject {
 public:
  // The running script, or null without GLIMMERDOCK_EDITOR_SCRIPT.
  static TEditorScript* Instance();
  // Reads the script named by the environment (before the main window is
  // created); false with a message on stderr when it cannot be read.
  static bool InstallFromEnvironment();
  static void Uninstall();

  // Starts the steps (the end of the start chain).
  void Begin();
  void RecordMessage(const QString& text);
  std::string TakeButtonAnswer(const QString& question);
  std::string TakeFileAnswer(const QString& title);
  // Runs a question box modally and presses Enter in it once it shows, as
  // a user would (the answer "Enter"); the box's result.
  static int ExecPressingEnter(QDialog& box);

 private:
  explicit TEditorScript(QJsonArray steps);
  void runNext();
  void fail(const QString& why);
  void watchModal();
  QJsonObject projectInfo(const QJsonArray& widgets) const;
  // An "until" step's condition: 1 met, 0 not yet, -1 the step is wrong
  // (`why` says how).
  int untilMet(const QJsonObject& step, QString& why);

  QJsonArray steps_;
  int next_ = 0;
  bool running_ = false;
  bool begun_ = false;
  int waitingStep_ = -1;  // the "until" step being waited on
  QElapsedTimer waitClock_;
  QTimer stepTimer_;
  QTimer watcher_;
  QStringList messages_;
  std::vector<QStringList> messageWindows_;  // the other visible windows at each message
  std::deque<std::string> buttons_;
  std::deque<std::string> files_;
};

}  // namespace gd
