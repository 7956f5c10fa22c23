/*
 * Connects the timeline core to Qt in both directions. Qt mouse, wheel and key events are
 * translated into the core's own types and passed on, while the core calls back through the host
 * interface to set cursors, timers, scroll bars and buttons, and to open menus, dialogs and the
 * inline name editor. The panel builds the view before the widgets around it, so it marks the core
 * ready and pushes button and scroll bar states only once those exist. Both classes share
 * syncing_, which keeps scroll bar updates made by the core from coming back as user scrolling.
 */
#include "editor/controls/ControlTrackTimeLineView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "editor/controls/UnitFormGL.h"
#include "editor/controls/UnitTimelineDialogs.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/TimelineGLPainter.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

namespace {
// The buttons argument defaults to none, so the key handler, which passes just modifiers, gets
// Middle as false.
TShiftState ShiftOf(Qt::KeyboardModifiers m, Qt::MouseButtons buttons = {}) {
  TShiftState s;
  s.Shift = m & Qt::ShiftModifier;
  s.Ctrl = m & Qt::ControlModifier;
  s.Alt = m & Qt::AltModifier;
  s.Middle = buttons & Qt::MiddleButton;
  return s;
}

// Buttons other than right and middle, such as the side buttons of a mouse, are reported as Left.
TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? TMouseButton::Right : b == Qt::MiddleButton ? TMouseButton::Middle : TMouseButton::Left;
}

// Returns 0 for a key without a code here, which keyPressEvent takes as the sign to hand the event
// to Qt. Plus and minus count only with the keypad modifier; the same signs on the main block give
// 0.
std::int32_t KeyOf(const QKeyEvent* e) {
  const int k = e->key();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (keypad && k == Qt::Key_Plus) return tkNumAdd;
  if (keypad && k == Qt::Key_Minus) return tkNumSubtract;
  switch (k) {
    case Qt::Key_Return: case Qt::Key_Enter: return tkEnter;
    case Qt::Key_Space: return tkSpace;
    case Qt::Key_Insert: return tkInsert;
    case Qt::Key_Delete: return tkDelete;
    // Qt numbers Key_A to Key_Z as the ASCII capitals, so they pass through unchanged: S arrives
    // as 83 with or without Shift.
    default: return k >= Qt::Key_A && k <= Qt::Key_Z ? k : 0;
  }
}
}  // namespace

TTimelineView::TTimelineView(TTimelinePanel* panel) : QOpenGLWidget(panel), panel_(panel) {
  // The format has to be set before the widget is first shown, since Qt creates the context then.
  QSurfaceFormat f;
  f.setVersion(4, 3);
  f.setProfile(QSurfaceFormat::CoreProfile);
  setFormat(f);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends moves only while a button is held, and the core would get none
  // while the pointer just hovers.
  setMouseTracking(true);
  const QScreen* s = screen();
  // The core gets this view as its host while the panel's constructor is still at its first
  // statement, so panel_'s scroll bars and buttons don't exist yet.
  timeline_ = std::make_unique<TTrackTimeLine>(this, s ? s->logicalDotsPerInchX() : 96.0,
                                               s ? s->logicalDotsPerInchY() : 96.0);
  // The timers are members as well as children. Members are destroyed before the QObject base,
  // which takes them off the child list, so they aren't deleted twice.
  for (QTimer* t : {&autoScroll_, &verticalScroll_, &edit_}) t->setParent(this);
  connect(&autoScroll_, &QTimer::timeout, this, [this] { timeline_->AutoScrollTimerTick(); });
  connect(&verticalScroll_, &QTimer::timeout, this, [this] { timeline_->VerticalScrollTimerTick(); });
  connect(&edit_, &QTimer::timeout, this, [this] { timeline_->EditTimerTick(); });
  setMinimumHeight(timeline_->RulerHeight + timeline_->TrackHeight);
}

TTimelineView::~TTimelineView() {
  // The canvas's GL objects go with the context current.
  if (canvas_) {
    makeCurrent();
    canvas_.reset();
    doneCurrent();
  }
}

// Qt calls this with the context current and before the first paintGL, so GL objects can be
// created here but not in the constructor.
void TTimelineView::initializeGL() { canvas_ = std::make_unique<TOpenGLCanvas>(); }

void TTimelineView::paintGL() {
  if (!canvas_) return;
  const qreal r = devicePixelRatio();
  // Widget sizes are in logical pixels but the framebuffer is in device pixels: a width of 801 at
  // a ratio of 1.5 gives 1201.5, cut to 1201.
  PaintTimelineFrame(*timeline_, *canvas_, static_cast<std::int32_t>(width() * r), static_cast<std::int32_t>(height() * r));
  // The scroll bar follows the track count after each paint.
  timeline_->UpdateTrackScrollBar();
}

void TTimelineView::resizeGL(int, int) { timeline_->Resize(); }

void TTimelineView::SetCursorShape(TTimelineCursor c) {
  switch (c) {
    case TTimelineCursor::SizeAll: setCursor(Qt::SizeAllCursor); break;
    case TTimelineCursor::SizeWE: setCursor(Qt::SizeHorCursor); break;
    case TTimelineCursor::Hand: setCursor(Qt::PointingHandCursor); break;
    default: unsetCursor(); break;
  }
}

void TTimelineView::TimerChanged(TTimelineTimer timer, bool enabled) {
  QTimer* t = timer == TTimelineTimer::AutoScroll ? &autoScroll_ : timer == TTimelineTimer::VerticalScroll ? &verticalScroll_ : &edit_;
  // AutoScroll repeats; the other two fire once and need another call here to run again. With a
  // ScrollSpeed of 20 the intervals are 20 ms for AutoScroll, 100 ms for VerticalScroll and 10 ms
  // for Edit.
  const int interval = timer == TTimelineTimer::AutoScroll       ? timeline_->ScrollSpeed
                       : timer == TTimelineTimer::VerticalScroll ? 5 * timeline_->ScrollSpeed
                                                                 : 10;
  if (timer == TTimelineTimer::VerticalScroll || timer == TTimelineTimer::Edit) t->setSingleShot(true);
  // A QTimer with interval 0 fires on each pass of the event loop, so a ScrollSpeed of 0 is raised
  // to 1 ms. Starting a running timer restarts its wait.
  if (enabled) t->start(std::max(1, interval));
  else t->stop();
}

void TTimelineView::ScrollBarsChanged() {
  if (syncing_) return;
  // setRange and setValue emit valueChanged at once, and the panel forwards that to the core
  // unless syncing_ is set. Without the flag the core would be told of positions it has just set
  // itself, or of half-updated ones.
  syncing_ = true;
  const auto sync = [](QScrollBar* bar, const TScrollBarState& s) {
    // The range goes first because setValue clamps to it; in the other order a position beyond the
    // old maximum would be lost.
    bar->setRange(s.Min, std::max(s.Min, s.Max));
    bar->setValue(s.Position);
    bar->setPageStep(std::max(1, s.PageSize));
    bar->setSingleStep(std::max(1, s.SmallChange));
    bar->setEnabled(s.Enabled);
    bar->setVisible(s.Visible);
  };
  sync(panel_->ScrollBarTime, timeline_->ScrollBarTime);
  sync(panel_->ScrollBarTrack, timeline_->ScrollBarTrack);
  syncing_ = false;
}

void TTimelineView::ButtonsChanged() {
  const TTimelineButtons& b = timeline_->Buttons;
  panel_->ButtonUndo->setEnabled(b.Undo);
  panel_->ButtonCut->setEnabled(b.Cut);
  panel_->ButtonCopy->setEnabled(b.Copy);
  panel_->ButtonPaste->setEnabled(b.Paste);
  panel_->ButtonMarkAll->setEnabled(b.MarkAll);
}

void TTimelineView::RenderPreview(double ticks, bool) {
  if (FormGL == nullptr || !GLCore) return;
  GLCore->HasLastTime = false;
  FormGL->RenderFrame(ticks, false);
}

// exec runs its own event loop and calls the chosen action before it returns, so the core may call
// back into this view while the menu is still on the stack. The enabled flags come from s and
// aren't refreshed while the menu is open.
void TTimelineView::ShowTrackPopup(const TTrackPopupState& s) {
  QMenu menu(this);
  TTrackTimeLine* t = timeline_.get();
  menu.addAction(QStringLiteral("&New track"), this, [t] { t->AddNewTrack(); });
  menu.addAction(QStringLiteral("&Delete track"), this, [t] { t->DeleteTrack(); })->setEnabled(s.DeleteTrackEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Undo"), this, [t] { t->Undo(); })->setEnabled(s.UndoEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Cu&t"), this, [t] { t->CutSelection(); })->setEnabled(s.CutCopyEnabled);
  menu.addAction(QStringLiteral("&Copy"), this, [t] { t->CopySelection(); })->setEnabled(s.CutCopyEnabled);
  menu.addAction(QStringLiteral("&Paste"), this, [t] { t->PasteClipboard(); })->setEnabled(s.PasteEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Mark all"), this, [t] { t->MarkAll(); });
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Collapse all"), this, [t] { t->CollapseAll(); });
  menu.addAction(QStringLiteral("&Uncollapse all"), this, [t] { t->UncollapseAll(); });
  menu.exec(QCursor::pos());
}

void TTimelineView::ShowOrderPopup(const TOrderPopupState& s) {
  QMenu menu(this);
  TTrackTimeLine* t = timeline_.get();
  menu.addAction(QStringLiteral("&Edit"), this, [t] { t->EditPatternScene(); })->setEnabled(s.EditEnabled);
  menu.addAction(QStringLiteral("&Edit pattern Name"), this, [t] { t->EditPatternName(); })->setEnabled(s.EditEnabled);
  menu.addAction(QStringLiteral("&Create new pattern"), this, [t] { t->CreateNewPattern(); })->setEnabled(s.CreateEnabled);
  QMenu* create = menu.addMenu(QStringLiteral("&Create new pattern order item"));
  create->setEnabled(s.CreateEnabled);
  QMenu* inTrack = create->addMenu(QStringLiteral("In &track used patterns"));
  QMenu* global = create->addMenu(QStringLiteral("All &global patterns"));
  for (const auto& item : s.TrackPatterns) {
    inTrack->addAction(QString::fromStdString(item.Caption), this, [t, p = item.Pattern] { t->CreateOrderFromMenu(p); });
  }
  for (const auto& item : s.GlobalPatterns) {
    global->addAction(QString::fromStdString(item.Caption), this, [t, p = item.Pattern] { t->CreateOrderFromMenu(p); });
  }
  // An empty list leaves its submenu visible but greyed out.
  inTrack->setEnabled(!s.TrackPatterns.empty());
  global->setEnabled(!s.GlobalPatterns.empty());
  menu.addAction(QStringLiteral("&Delete pattern order item"), this, [t] { t->DeleteSelectedPatternOrders(); })
      ->setEnabled(s.DeleteEnabled);
  menu.addAction(QStringLiteral("&Delete pattern"), this, [t] { t->DeleteSelectedPatterns(); })->setEnabled(s.DeleteEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Undo"), this, [t] { t->Undo(); })->setEnabled(s.UndoEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Cu&t"), this, [t] { t->CutSelection(); })->setEnabled(s.CutCopyEnabled);
  menu.addAction(QStringLiteral("&Copy"), this, [t] { t->CopySelection(); })->setEnabled(s.CutCopyEnabled);
  menu.addAction(QStringLiteral("&Paste"), this, [t] { t->PasteClipboard(); })->setEnabled(s.PasteEnabled);
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Mark all"), this, [t] { t->MarkAll(); });
  menu.addSeparator();
  menu.addAction(QStringLiteral("&Cut range"), this, [t] { t->CutRange(); });
  menu.addAction(QStringLiteral("&Insert range"), this, [t] { t->InsertRange(); });
  menu.exec(QCursor::pos());
}

namespace {
// The dialog object is kept between uses, so Accepted is cleared first; otherwise closing the
// window without confirming could return an earlier true. Both ticks are written back even on
// refusal, so the caller may use them only when the result is true. Without a dialog they stay
// untouched.
bool AskRange(TFormTimelineRange* d, std::int64_t& from, std::int64_t& until) {
  if (d == nullptr) return false;
  d->Accepted = false;
  d->exec();
  from = d->FromTick;
  until = d->UntilTick;
  return d->Accepted;
}
}  // namespace

bool TTimelineView::AskCutRange(std::int64_t& f, std::int64_t& u) { return AskRange(FormTimelineCutRange, f, u); }
bool TTimelineView::AskInsertRange(std::int64_t& f, std::int64_t& u) { return AskRange(FormTimelineInsertRange, f, u); }

// As with the ranges, name receives the field's text even when the result is false.
bool TTimelineView::AskPatternName(std::string& name) {
  if (FormEditPatternName == nullptr) return false;
  FormEditPatternName->EditName->setText(QString::fromStdString(name));
  FormEditPatternName->Accepted = false;
  FormEditPatternName->exec();
  name = FormEditPatternName->EditName->text().toStdString();
  return FormEditPatternName->Accepted;
}

bool TTimelineView::AskScene(std::int32_t& sceneID) {
  if (FormSelectScene == nullptr) return false;
  FormSelectScene->SceneID = sceneID;
  FormSelectScene->Accepted = false;
  FormSelectScene->exec();
  sceneID = FormSelectScene->SceneID;
  return FormSelectScene->Accepted;
}

bool TTimelineView::AskTrackTarget(std::int32_t& item) {
  if (FormTrackProperties == nullptr) return false;
  FormTrackProperties->FillTargetList();
  // The list has to be filled first, since a row can be selected only once it exists.
  FormTrackProperties->ListBoxTarget->setCurrentRow(item);
  FormTrackProperties->exec();
  item = FormTrackProperties->ListBoxTarget->currentRow();
  return FormTrackProperties->Accepted;
}

void TTimelineView::OpenNameEdit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const std::string& text) {
  // At most one editor exists: opening another discards the old one without committing its text.
  CloseNameEdit();
  nameEdit_ = new QLineEdit(this);
  nameEdit_->setFrame(false);
  nameEdit_->setMaxLength(128);
  nameEdit_->setGeometry(x, y, w, h);
  // The text is set before the connections are made, so filling the field doesn't count as a
  // change by the user.
  nameEdit_->setText(QString::fromStdString(text));
  TTrackTimeLine* t = timeline_.get();
  connect(nameEdit_, &QLineEdit::textChanged, this, [t](const QString& s) {
    t->NameEditChanged(s.toStdString());
    t->NameEditState = -2;
  });
  connect(nameEdit_, &QLineEdit::editingFinished, this, [t] {
    // QLineEdit can emit editingFinished on Enter and again when it loses focus; the check stops a
    // commit once NameEditOpen is false.
    if (t->NameEditOpen) t->CommitTrackName();
  });
  // Shown at the end of the paint that opened it.
  QTimer::singleShot(0, nameEdit_, [e = nameEdit_] {
    // The editor itself is the context object, so Qt drops this call if the editor is destroyed
    // before the event loop gets here.
    e->show();
    e->raise();
    e->setFocus();
  });
}

void TTimelineView::CloseNameEdit() {
  if (nameEdit_ != nullptr) {
    // Losing focus on the way out could emit editingFinished, so the handlers tied to this view
    // are cut before the deletion is queued.
    nameEdit_->disconnect(this);
    nameEdit_->deleteLater();  // freed once its events have returned
    nameEdit_ = nullptr;
  }
}

// Positions are in logical pixels, the units that ClientWidth and ClientHeight report, not the
// device pixels used for painting.
void TTimelineView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  timeline_->MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TTimelineView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  timeline_->MouseMove(ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

// At a release buttons() no longer contains the button let go, so that one travels separately
// through button().
void TTimelineView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  timeline_->MouseUp(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

// Qt sends this event in place of the second press, so the core gets no MouseDown for it; the
// release that follows still arrives.
void TTimelineView::mouseDoubleClickEvent(QMouseEvent*) { timeline_->DoubleClick(); }

void TTimelineView::wheelEvent(QWheelEvent* e) {
  // angleDelta is in eighths of a degree, so one notch of a common wheel is 120.
  timeline_->MouseWheel(ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y());
  e->accept();
}

void TTimelineView::keyPressEvent(QKeyEvent* e) {
  const std::int32_t key = KeyOf(e);
  if (key != 0) timeline_->KeyDown(key, ShiftOf(e->modifiers()));
  else QOpenGLWidget::keyPressEvent(e);
}

TTimelinePanel::TTimelinePanel(QWidget* parent) : QWidget(parent) {
  View = new TTimelineView(this);
  ScrollBarTime = new QScrollBar(Qt::Horizontal, this);
  ScrollBarTrack = new QScrollBar(Qt::Vertical, this);
  auto* buttons = new QHBoxLayout();
  ButtonUndo = new QPushButton(QStringLiteral("Undo"), this);
  ButtonCut = new QPushButton(QStringLiteral("Cut"), this);
  ButtonCopy = new QPushButton(QStringLiteral("Copy"), this);
  ButtonPaste = new QPushButton(QStringLiteral("Paste"), this);
  ButtonMarkAll = new QPushButton(QStringLiteral("Mark all"), this);
  for (QPushButton* b : {ButtonUndo, ButtonCut, ButtonCopy, ButtonPaste, ButtonMarkAll}) {
    // A click on a button must not take the focus from the view or from an open name editor, where
    // losing it would finish the editing.
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* grid = new QGridLayout();
  grid->setSpacing(0);
  grid->addWidget(View, 0, 0);
  grid->addWidget(ScrollBarTrack, 0, 1);
  grid->addWidget(ScrollBarTime, 1, 0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(buttons);
  layout->addLayout(grid, 1);
  TTrackTimeLine* t = View->Timeline();
  connect(ButtonUndo, &QPushButton::clicked, this, [t] { t->Undo(); });
  connect(ButtonCut, &QPushButton::clicked, this, [t] { t->CutSelection(); });
  connect(ButtonCopy, &QPushButton::clicked, this, [t] { t->CopySelection(); });
  connect(ButtonPaste, &QPushButton::clicked, this, [t] { t->PasteClipboard(); });
  connect(ButtonMarkAll, &QPushButton::clicked, this, [t] { t->MarkAll(); });
  connect(ScrollBarTime, &QScrollBar::valueChanged, this, [this, t](int v) {
    if (!View->syncing_) t->ScrollBarTimeChanged(v);
  });
  connect(ScrollBarTrack, &QScrollBar::valueChanged, this, [this, t](int v) {
    if (!View->syncing_) t->ScrollBarTrackChanged(v);
  });
  // From here on the widgets exist, so the core may lay itself out and report back. The two pushes
  // at the end bring the buttons and bars in line with the core's state in any case.
  t->Ready = true;
  t->Resize();
  t->UpdateButtons();
  View->ButtonsChanged();
  View->ScrollBarsChanged();
}

}  // namespace gd
