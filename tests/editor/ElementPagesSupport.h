// Shared by the element pages' tests: a stand-in for the main window's
// services that records what the pages ask of it, answering the modal
// dialogs the pages open, and resetting the project between tests.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "editor/main/MainWindowPages.h"
#include "project/Globals.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace gd::test {

class TStandInWindow : public TMainWindowServices {
 public:
  QWidget* DialogParent() override { return &parent; }
  void StopPlayback() override { ++stops; }
  void ResetRenderState(int passes) override { resets.push_back(passes); }
  void RenderPreview() override { ++renders; }
  void RefreshSteps(const std::vector<TRefreshStep>& s) override { steps.insert(steps.end(), s.begin(), s.end()); }
  void RefreshAll() override { ++refreshAll; }
  std::string ProjectFileName() const override { return projectFileName; }
  bool MakePreviewContextCurrent() override { return false; }
  void RestorePreviousContext() override {}
  void SetEditedEnvelope(TEnvelope*) override {}
  void SetEditedCameraPath(TCameraPath* path) override {
    cameraPathSet = true;
    cameraPath = path;
  }
  void InvalidateCurveEditors() override { ++curveInvalidations; }
  void DockCurveEditors(QWidget*, QWidget*) override {}

  QWidget parent;
  int stops = 0, renders = 0, refreshAll = 0, curveInvalidations = 0;
  std::vector<int> resets;
  std::vector<TRefreshStep> steps;
  std::string projectFileName;
  bool cameraPathSet = false;
  TCameraPath* cameraPath = reinterpret_cast<TCameraPath*>(1);
};

// What an answered dialog showed.
struct TSeenDialog {
  QString objectName, title, text, filter;
};

// Answers the modal dialogs the next call opens, in order: each answer runs
// on the dialog when it is the active modal widget. Unanswered dialogs are
// rejected (and counted as unexpected), so a test never hangs.
class TDialogAnswers {
 public:
  using TAnswer = std::function<void(QWidget*)>;

  // The newest object answers; an older one waits until it is gone.
  TDialogAnswers() : previous_(Current()) {
    Current() = this;
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~TDialogAnswers() {
    timer_.stop();
    Current() = previous_;
  }
  TDialogAnswers(const TDialogAnswers&) = delete;
  TDialogAnswers& operator=(const TDialogAnswers&) = delete;

  TDialogAnswers& Then(TAnswer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  TDialogAnswers& Yes() {
    return Then([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
  }
  TDialogAnswers& No() {
    return Then([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
  }
  TDialogAnswers& Ok() {
    return Then([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
  }
  // Chooses the files (full paths in one folder) in a file dialog.
  TDialogAnswers& Files(const QStringList& files) {
    return Then([files](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QStringList quoted;
      for (const QString& f : files) {
        d->setDirectory(QFileInfo(f).absolutePath());
        quoted << (files.size() > 1 ? QLatin1Char('"') + QFileInfo(f).fileName() + QLatin1Char('"')
                                    : QFileInfo(f).fileName());
      }
      d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(QLatin1Char(' ')));
      static_cast<QDialog*>(d)->accept();
    });
  }
  // Ok, after noting whether another thread could take ProjectLock while
  // the message showed (a modal box must not hold the render engine up).
  TDialogAnswers& OkNotingLock(bool& lockFree) {
    return Then([&lockFree](QWidget* w) {
      lockFree = std::async(std::launch::async, [] {
                   const bool ok = ProjectLock.try_lock();
                   if (ok) ProjectLock.unlock();
                   return ok;
                 }).get();
      qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
  }
  TDialogAnswers& Cancel() {
    return Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  }

  const std::vector<TSeenDialog>& Seen() const { return seen_; }
  int Unexpected() const { return unexpected_; }
  bool AllAnswered() const { return answers_.empty(); }

 private:
  static TDialogAnswers*& Current() {
    static TDialogAnswers* current = nullptr;
    return current;
  }
  void Poll() {
    if (Current() != this) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == last_.data()) return;
    last_ = w;
    TSeenDialog seen{w->objectName(), w->windowTitle(), {}, {}};
    if (auto* box = qobject_cast<QMessageBox*>(w)) seen.text = box->text();
    if (auto* d = qobject_cast<QFileDialog*>(w)) seen.filter = d->nameFilters().join(QStringLiteral(";;"));
    seen_.push_back(seen);
    if (answers_.empty()) {
      ++unexpected_;
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    TAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(w);
  }

  TDialogAnswers* previous_;
  QTimer timer_;
  std::deque<TAnswer> answers_;
  std::vector<TSeenDialog> seen_;
  QPointer<QWidget> last_;
  int unexpected_ = 0;
};

// Empties the element arrays and the flags the pages set.
inline void ResetProject() {
  std::scoped_lock lock(ProjectLock);
  Project.FBOs.clear();
  Project.RemovedFBOs.clear();
  Project.SSBOs.clear();
  Project.RemovedSSBOs.clear();
  Project.Shaders.clear();
  Project.Modified = false;
  Project.Changed = false;
  Project.FBODivFactor = 1;
  Project.FBOBaseWidth = 0;
  Project.FBOBaseHeight = 0;
  Project.MonoBitmapData.clear();
  Project.MonoBitmapSize = Project.MonoBitmapWidth = Project.MonoBitmapHeight = 0;
  Project.Mono3DBitmapData.clear();
  Project.Mono3DBitmapSize = Project.Mono3DBitmapWidth = Project.Mono3DBitmapHeight = Project.Mono3DBitmapDepth = 0;
}

// A child of `page` by its component name.
template <typename T>
T* Child(QWidget& page, const char* name) {
  return page.findChild<T*>(QString::fromLatin1(name));
}

// Sets a spin box and ends the edit as leaving the field would.
inline void EditSpin(QWidget& page, const char* name, int value) {
  auto* s = Child<QSpinBox>(page, name);
  s->setValue(value);
  emit s->editingFinished();
}
inline void EditLine(QWidget& page, const char* name, const QString& text) {
  auto* e = Child<QLineEdit>(page, name);
  e->setText(text);
  emit e->editingFinished();
}

}  // namespace gd::test
