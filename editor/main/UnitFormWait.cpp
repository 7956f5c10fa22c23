/*
 * Builds the progress window once, hidden, and then only moves its bar: Begin resets and shows it,
 * and SetProgress advances it. The Abort button just raises a flag; the click arrives when events
 * are processed, so a long operation has to keep calling SetProgress and testing the flag.
 */
#include "editor/main/UnitFormWait.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QVBoxLayout>

namespace gd {

TFormWait* FormWait = nullptr;

TFormWait::TFormWait(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FormWait"));
  setWindowTitle(QStringLiteral("Please wait..."));
  setFixedSize(325, 81);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("PanelWait"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  outer->addWidget(panel);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  abortButton_ = new QPushButton(QStringLiteral("Abort"), panel);
  abortButton_->setObjectName(QStringLiteral("ButtonAbort"));
  abortButton_->setFixedWidth(75);
  auto* label = new QLabel(QStringLiteral("Please wait..."), panel);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  label->setStyleSheet(QStringLiteral("color: black"));
  label->setAlignment(Qt::AlignCenter);
  auto* top = new QHBoxLayout();
  top->addWidget(abortButton_);
  top->addWidget(label, 1);
  layout->addLayout(top);
  progressBar_ = new QProgressBar(panel);
  progressBar_->setObjectName(QStringLiteral("ProgressBarWait"));
  progressBar_->setTextVisible(true);
  progressBar_->setFormat(QStringLiteral("%p%"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  layout->addWidget(progressBar_);
  // Nothing is stopped from here: the flag stays up until the next show or Begin.
  connect(abortButton_, &QPushButton::clicked, this, [this] { aborted_ = true; });
  hide();
}

void TFormWait::showEvent(QShowEvent* event) {
  // Cleared on each show, so a click left from an earlier operation cannot abort the next one.
  aborted_ = false;
  QWidget::showEvent(event);
  // Centred on the screen, as designed.
  if (const QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

void TFormWait::SetProgress(int position, int maximum) {
  // A repeated position costs neither a repaint nor event processing, but it also gives a waiting
  // Abort click no chance to arrive.
  if (position == progressBar_->value() && maximum == progressBar_->maximum()) return;
  progressBar_->setMaximum(maximum);
  progressBar_->setValue(position);
  ++updates_;
  repaint();
  // Handlers of other editor events can run inside this call, while the caller is halfway through
  // its work.
  QCoreApplication::processEvents();
}

void TFormWait::Begin(int maximum) {
  progressBar_->setMaximum(maximum);
  progressBar_->setValue(0);
  aborted_ = false;
  show();
  QCoreApplication::processEvents();
}

}  // namespace gd
