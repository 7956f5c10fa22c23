// The curve editors' Qt face. See UnitFormEnvelopeEditor.h.
#include <epoxy/gl.h>

#include "editor/controls/UnitFormEnvelopeEditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

TCurveEditorView::TCurveEditorView(Events& events, QWidget* parent) : QOpenGLWidget(parent), events_(events) {
  QSurfaceFormat f;
  f.setVersion(4, 3);
  f.setProfile(QSurfaceFormat::CoreProfile);
  f.setAlphaBufferSize(8);
  setFormat(f);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // the hand cursor over nodes
  setMinimumSize(16, 4);
}

namespace {
// True when an enabled command of the application's windows has the key as
// a window- or application-wide shortcut (Ctrl+S, F5, ...).
bool IsWindowShortcut(const QKeyEvent* e) {
  const QKeySequence key(QKeyCombination(e->modifiers() & ~Qt::KeypadModifier, Qt::Key(e->key())));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (const QAction* a : top->findChildren<QAction*>()) {
      const Qt::ShortcutContext context = a->shortcutContext();
      if (context != Qt::WindowShortcut && context != Qt::ApplicationShortcut) continue;
      if (a->isEnabled() && a->shortcuts().contains(key)) return true;
    }
  }
  return false;
}
}  // namespace

bool TCurveEditorView::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride && events_.ViewWantsKey(static_cast<QKeyEvent*>(e))) {
    e->accept();  // delivered as a key press instead of a window shortcut
    return true;
  }
  return QOpenGLWidget::event(e);
}

std::int32_t CurveEditorKeyOf(int k, Qt::KeyboardModifiers m) {
  if (m & Qt::KeypadModifier) {
    switch (k) {
      case Qt::Key_2: return cekNum2;
      case Qt::Key_4: return cekNum4;
      case Qt::Key_6: return cekNum6;
      case Qt::Key_8: return cekNum8;
      default: break;
    }
  }
  switch (k) {
    case Qt::Key_PageUp: return cekPageUp;
    case Qt::Key_PageDown: return cekPageDown;
    case Qt::Key_End: return cekEnd;
    case Qt::Key_Home: return cekHome;
    case Qt::Key_Left: return cekLeft;
    case Qt::Key_Right: return cekRight;
    case Qt::Key_Up: return cekUp;
    case Qt::Key_Down: return cekDown;
    case Qt::Key_Insert: return cekInsert;
    case Qt::Key_Delete: return cekDelete;
    default: break;
  }
  // Qt's letter and digit key codes are their upper-case ASCII codes.
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return k;
  return 0;
}

template <typename T>
TCurveEditorForm<T>::TCurveEditorForm(QWidget* parent) : QWidget(parent), core_(*this) {
  view_ = new TCurveEditorView(*this, this);
  scrollbar_ = new QScrollBar(Qt::Horizontal, this);
  scrollbar_->setRange(0, 32767);
  scrollbar_->setPageStep(160);  // LargeChange
  scrollbar_->setSingleStep(1);
  scrollbar_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_, 1);
  layout->addWidget(scrollbar_);
  setFocusProxy(view_);
  QObject::connect(scrollbar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_) return;
    core_.ScrollTick = v;
    InvalidateView();
  });
  popup_ = new QMenu(this);
  // While the menu is open its shortcuts act through it (and close it).
  popup_->installEventFilter(this);
  QObject::connect(popup_, &QMenu::aboutToShow, this, [this] {
    if (core_.Target != nullptr) {
      const bool any = core_.Count() > 0;
      deleteItem_->setEnabled(core_.SelectedNode >= 0 && any);
      setKind_->setEnabled(core_.SelectedNode >= 0 && any);
      setKindAll_->setEnabled(any);
    }
    InvalidateView();
  });
  // 16 pixels at 96 dots per inch, scaled to the screen (rounded).
  const QScreen* s = screen();
  const double dpi = s != nullptr ? s->logicalDotsPerInchY() : 96.0;
  textSize_ = static_cast<std::int32_t>(std::lround(16.0 * dpi / 96.0));
}

template <typename T>
TCurveEditorForm<T>::~TCurveEditorForm() {
  ReleaseCanvas();
  // The view's context goes with the view, after this object's members.
  if (connectedContext_ != nullptr) QObject::disconnect(connectedContext_, nullptr, this, nullptr);
  delete view_;
  view_ = nullptr;
}

template <typename T>
void TCurveEditorForm<T>::ReleaseCanvas() {
  if (!canvas_) return;
  // The canvas's GL objects go with the view's context current.
  if (view_->context() != nullptr && view_->context()->isValid()) {
    view_->makeCurrent();
    canvas_.reset();
    view_->doneCurrent();
  } else {
    canvas_.reset();
  }
}

template <typename T>
void TCurveEditorForm<T>::BuildMenu(const std::vector<std::pair<QString, std::uint8_t>>& kinds,
                                    const std::vector<int>& oneKeys, const std::vector<int>& allKeys, bool editItem) {
  auto& table = shortcuts_;
  const auto add = [&](QMenu* menu, const QString& caption, const QKeySequence& keys, std::function<void()> run) {
    QAction* a = menu->addAction(caption);
    QObject::connect(a, &QAction::triggered, this, [run] { run(); });
    if (!keys.isEmpty()) {
      // Shown in the menu and active while it is open; otherwise the key
      // handler runs the command (once).
      a->setShortcut(keys);
      a->setShortcutContext(Qt::WidgetShortcut);
      table.push_back({keys, std::move(run)});
    }
    return a;
  };
  Core& c = core_;
  deleteItem_ = add(popup_, QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete), [&c] { c.DeleteNode(); });
  add(popup_, QStringLiteral("&Insert"), QKeySequence(Qt::Key_Insert), [&c] { c.InsertNode(); });
  popup_->addSeparator();
  if (editItem) {
    add(popup_, QStringLiteral("&Edit"), QKeySequence(Qt::ALT | Qt::Key_Return), [this] { EditSelected(); });
    popup_->addSeparator();
  }
  setKind_ = popup_->addMenu(QStringLiteral("Set interpolation"));
  setKindAll_ = popup_->addMenu(QStringLiteral("Set interpolation (all nodes)"));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::uint8_t k = kinds[i].second;
    const QKeySequence one = i < oneKeys.size() ? QKeySequence(Qt::ALT | oneKeys[i]) : QKeySequence();
    const QKeySequence all = i < allKeys.size() ? QKeySequence(Qt::ALT | allKeys[i]) : QKeySequence();
    add(setKind_, kinds[i].first, one, [&c, k] { c.SetInterpolation(k); });
    add(setKindAll_, kinds[i].first, all, [&c, k] { c.SetInterpolationAll(k); });
  }
  popup_->addSeparator();
  QMenu* sizes = popup_->addMenu(QStringLiteral("&Node size"));
  for (const std::int32_t half : {1, 2, 4, 8, 16, 32}) {
    add(sizes, QStringLiteral("&%1").arg(half * 2), QKeySequence(), [this, half] {
      core_.NodeHalfSize = half;
      InvalidateView();
    });
  }
  popup_->addSeparator();
  add(popup_, QStringLiteral("&Clear"), QKeySequence(Qt::Key_B), [&c] { c.ClearMarks(); });
  add(popup_, QStringLiteral("Mark &start"), QKeySequence(Qt::Key_Y), [&c] { c.MarkStartHere(); });
  add(popup_, QStringLiteral("Mark &end"), QKeySequence(Qt::Key_X), [&c] { c.MarkEndHere(); });
  add(popup_, QStringLiteral("&Copy"), QKeySequence(Qt::Key_C), [&c] { c.Copy(); });
  add(popup_, QStringLiteral("&Paste"), QKeySequence(Qt::Key_V), [&c] { c.Paste(); });
  add(popup_, QStringLiteral("De&lete"), QKeySequence(Qt::Key_M), [&c] { c.DeleteMarked(); });
}

template <typename T>
const std::function<void()>* TCurveEditorForm<T>::FindShortcut(int qtKey, Qt::KeyboardModifiers modifiers) const {
  if (qtKey == Qt::Key_Enter) qtKey = Qt::Key_Return;
  const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, static_cast<Qt::Key>(qtKey)));
  for (const auto& [keys, run] : shortcuts_) {
    if (keys == pressed) return &run;
  }
  return nullptr;
}

template <typename T>
bool TCurveEditorForm<T>::eventFilter(QObject* watched, QEvent* e) {
  if (watched == popup_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (const std::function<void()>* run = FindShortcut(k->key(), k->modifiers())) {
      popup_->close();
      try {
        (*run)();
      } catch (const std::exception&) {
        // As in the key handler: the command failed without a message.
      }
      InvalidateView();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

template <typename T>
bool TCurveEditorForm<T>::RunShortcut(int qtKey, Qt::KeyboardModifiers modifiers) {
  const std::function<void()>* run = FindShortcut(qtKey, modifiers);
  if (run == nullptr) return false;
  (*run)();
  return true;
}

template <typename T>
void TCurveEditorForm<T>::InvalidateView() {
  if (scrollbar_ != nullptr && scrollbar_->value() != core_.ScrollTick) {
    syncing_ = true;
    scrollbar_->setValue(core_.ScrollTick);
    syncing_ = false;
  }
  if (view_ != nullptr) view_->update();
}

template <typename T>
void TCurveEditorForm<T>::SetScrollPosition(std::int32_t ticks) {
  core_.ScrollTick = ticks;
  InvalidateView();
}

template <typename T>
void TCurveEditorForm<T>::UpdatePreview() {
  if (!(UpdateChecked && UpdateChecked()) || Playing != 0 || FormGL == nullptr) return;
  const std::function<double()>& cursor = CursorTicks ? CursorTicks : FormGL->CursorTicks;
  if (cursor) FormGL->RenderFrame(cursor(), false);
}

template <typename T>
void TCurveEditorForm<T>::ShowPopupMenu(std::int32_t x, std::int32_t y) {
  // Not modal: the core calls this with the project lock held.
  popup_->popup(view_->mapToGlobal(QPoint(x, y)));
}

template <typename T>
void TCurveEditorForm<T>::AttachCurve(Curve* curve) {
  core_.Target = curve;
  InvalidateView();
}

template <typename T>
void TCurveEditorForm<T>::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!shownOnce_) {
    shownOnce_ = true;
    core_.DragNode = core_.PopupNode = core_.SelectedNode = -1;
    core_.ZoomInUse = 1;
    core_.Dragging = false;
  }
  ConnectToPreview();
  InvalidateView();
}

template <typename T>
void TCurveEditorForm<T>::closeEvent(QCloseEvent* e) {
  ReleaseCanvas();
  e->accept();  // closing is never refused
}

template <typename T>
void TCurveEditorForm<T>::ViewInitialized() {
  // A reparented view gets a new context: the canvas goes with the old one.
  if (QOpenGLContext* context = view_->context(); context != connectedContext_) {
    connectedContext_ = context;
    QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, this, [this] { ReleaseCanvas(); });
  }
  try {
    canvas_ = std::make_unique<TOpenGLCanvas>();
  } catch (const std::exception&) {
    // No canvas: the view stays empty (the paint checks for it).
    canvas_.reset();
  }
}

template <typename T>
void TCurveEditorForm<T>::ViewPaint() {
  ConnectToPreview();
  if (!canvas_) return;
  try {
    const qreal r = view_->devicePixelRatio();
    glViewport(0, 0, static_cast<GLsizei>(std::lround(view_->width() * r)),
               static_cast<GLsizei>(std::lround(view_->height() * r)));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    canvas_->Width = static_cast<float>(view_->width());
    canvas_->Height = static_cast<float>(view_->height());
    if (!isVisible()) {
      canvas_->BeginDraw();
      return;
    }
    TCurvePaintOptions o;
    o.Dump = DumpChecked && DumpChecked();
    o.Raw = RawChecked && RawChecked();
    o.TextSize = textSize_;
    std::lock_guard lock(ProjectLock);  // the HTTP threads and the engine share the curve
    PaintCore(*canvas_, o);
  } catch (const std::exception&) {
    // A failed paint leaves the view as it is; the next one tries again.
  }
}

template <typename T>
void TCurveEditorForm<T>::ViewResized(int w, int h) {
  core_.ViewWidth = std::max(w, 1);
  core_.ViewHeight = std::max(h, 1);
  if (!viewSized_) {
    // Until now the view was one pixel wide, and following the play position
    // scrolled it as if it were: the play line sat at its left edge. With
    // its real width it shows the curve from its start; the next frame's
    // follow works with that width.
    viewSized_ = true;
    core_.ScrollTick = 0;
  }
  InvalidateView();
}

namespace {
TCurveMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? TCurveMouseButton::Right : b == Qt::MiddleButton ? TCurveMouseButton::Middle
                                                                                  : TCurveMouseButton::Left;
}
}  // namespace

template <typename T>
void TCurveEditorForm<T>::ViewMouseDown(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  view_->setFocus();  // the next keys reach the editor
  try {
    core_.MouseDown(ButtonOf(e->button()), p.x(), p.y());
  } catch (const std::exception&) {
    // As a click that changed nothing (the lock is released by its guard).
  }
  view_->setFocus();
  InvalidateView();
}

template <typename T>
void TCurveEditorForm<T>::ViewMouseMove(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  try {
    core_.MouseMove(p.x(), p.y());
  } catch (const std::exception&) {
    // As a move that changed nothing.
  }
  if (core_.NodeAt(p.x(), p.y()) >= 0) view_->setCursor(Qt::PointingHandCursor);
  else view_->unsetCursor();
}

template <typename T>
void TCurveEditorForm<T>::ViewMouseUp(QMouseEvent*) {
  view_->setFocus();
  core_.MouseUp();
}

template <typename T>
void TCurveEditorForm<T>::ViewKeyDown(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const std::int32_t key = CurveEditorKeyOf(e->key(), m);
  bool used = false;
  try {
    used = key != 0 && core_.KeyDown(key, m & Qt::ShiftModifier, m & Qt::ControlModifier, m & Qt::AltModifier);
    if (!used) used = RunShortcut(e->key(), m);
  } catch (const std::exception&) {
    used = true;  // the key ran its command, which failed without a message
  }
  view_->setFocus();
  InvalidateView();
  if (!used) e->ignore();
}

template <typename T>
bool TCurveEditorForm<T>::ViewWantsKey(const QKeyEvent* e) const {
  if (core_.Target == nullptr) return false;
  const Qt::KeyboardModifiers m = e->modifiers();
  if (FindShortcut(e->key(), m) != nullptr) return true;
  const bool shift = m & Qt::ShiftModifier, ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
  const bool plain = !shift && !ctrl && !alt, shiftOrCtrl = shift != ctrl && !alt, altGroup = alt && !shift;
  switch (CurveEditorKeyOf(e->key(), m)) {
    case cekPageUp: case cekPageDown: case cekEnd: case cekHome: case cekLeft: case cekRight: case cekUp:
    case cekDown: case cekNum2: case cekNum4: case cekNum6: case cekNum8:
      return plain || shiftOrCtrl || altGroup;
    case 'W': case 'A': case 'S': case 'D':
      // The letters stand in for the arrow keys, which stay the editor's;
      // where a window command has the same key (Ctrl+S is Save) the
      // command wins, so the window's shortcuts work whatever has the focus.
      return (plain || shiftOrCtrl || altGroup) && !IsWindowShortcut(e);
    case 'P':
      return shift && !ctrl && !alt;
    default:
      return altGroup && e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9;
  }
}

template class TCurveEditorForm<TEnvelopeCurveTraits>;
template class TCurveEditorForm<TCameraPathCurveTraits>;

// ---------------------------------------------------------------- envelope

TEnvelopeForm::TEnvelopeForm(QWidget* parent) : TCurveEditorForm(parent) {
  setWindowTitle(QStringLiteral("Envelope"));
  BuildMenu({{QStringLiteral("&Nearest"), 0},
             {QStringLiteral("&Linear"), 1},
             {QStringLiteral("C&osine"), 2},
             {QStringLiteral("&Cubic"), 3},
             {QStringLiteral("Non-&Uniform-Catmull-Rom"), 4},
             {QStringLiteral("Un&iform-Catmull-Rom"), 5}},
            {Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4},
            {Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9}, false);
  ConnectToPreview();
}

TEnvelopeForm::~TEnvelopeForm() {
  if (GLCore) GLCore->ShownEnvelope = nullptr;
  if (FormGL != nullptr && FormGL->EnvelopeEditor == this) FormGL->EnvelopeEditor = nullptr;
}

void TEnvelopeForm::SetEnvelope(TEnvelope* envelope) {
  AttachCurve(envelope);
  ConnectToPreview();
}

void TEnvelopeForm::ConnectToPreview() {
  if (GLCore && !GLCore->ShownEnvelope) GLCore->ShownEnvelope = [this]() -> const TEnvelope* { return core_.Target; };
  if (FormGL != nullptr && FormGL->EnvelopeEditor == nullptr) FormGL->EnvelopeEditor = this;
}

void TEnvelopeForm::PaintCore(TOpenGLCanvas& canvas, const TCurvePaintOptions& options) {
  PaintEnvelopeEditor(core_, canvas, options);
}

}  // namespace gd
