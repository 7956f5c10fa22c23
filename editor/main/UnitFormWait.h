// The editor's one progress window: a small borderless window that stays on
// top with "Please wait...", a progress bar showing its percentage and an
// "Abort" button. Long operations on the main thread show it, call
// SetProgress (which keeps the editor responsive by processing pending
// events) and poll Aborted(); the window never hides itself.
#pragma once

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace gd {

class TFormWait : public QWidget {
  Q_OBJECT

 public:
  explicit TFormWait(QWidget* parent = nullptr);

  // Nothing happens when both equal the bar's position and maximum;
  // otherwise the bar takes them, the window repaints at once and pending
  // events are processed.
  void SetProgress(int position, int maximum);
  // Bar at 0 of `maximum`, abort flag cleared, window shown, pending events
  // processed: how every caller starts.
  void Begin(int maximum);

  bool Aborted() const { return aborted_; }
  QProgressBar* ProgressBar() const { return progressBar_; }
  QPushButton* AbortButton() const { return abortButton_; }
  // Updates SetProgress has made (repaint and event processing): for tests.
  int ProgressUpdates() const { return updates_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QProgressBar* progressBar_ = nullptr;
  QPushButton* abortButton_ = nullptr;
  bool aborted_ = false;
  int updates_ = 0;
};

// Exists while the editor runs (created with the main window).
extern TFormWait* FormWait;

}  // namespace gd
