// The window's menus and its own small pages: Music (tempo grid and sound
// switches), Non-Replace-List, Camera (the free-fly speeds), Profiler,
// Properties and HTTP server; the preview sizes, the automatic split, "UI
// visible", "Reset audio" and the calculator.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/MainWindowCore.h"
#include "editor/core/ServerCore.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/UnitFormMainProfiler.h"
#include "project/CommandLineOptions.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"

namespace gd {

namespace {

// The cast throws std::bad_cast when the window is not a TFormMain, so pages that use this helper
// need the real editor window. They call it from their constructors too, so they cannot be built
// before the TFormMain part of the window is under construction.
TFormMain& Form(TMainWindowServices& window) { return dynamic_cast<TFormMain&>(window); }

QSpinBox* AddSpin(QWidget* page, QFormLayout* form, const char* name, const char* caption, int min, int max) {
  auto* spin = new QSpinBox(page);
  spin->setObjectName(QString::fromUtf8(name));
  spin->setRange(min, max);
  form->addRow(QString::fromUtf8(caption), spin);
  return spin;
}

QCheckBox* AddCheck(QWidget* page, QFormLayout* form, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), page);
  box->setObjectName(QString::fromUtf8(name));
  form->addRow(box);
  return box;
}

// A spin box whose value the user changed since it last showed the project.
constexpr char kUserEdited[] = "gdUserEdited";

// Runs `store` when editing of `spin` ends after the user changed its value.
// Leaving a box without a change stores nothing: a project value the box
// cannot hold (clamped to its range, or finer than its steps) stays as the
// project has it.
template <class Spin, class Store>
void OnUserEdit(QObject* context, Spin* spin, Store store) {
  // valueChanged also fires when code sets the value, so this mark alone does not prove a user
  // edit. ShowValue clears it again after its own setValue.
  QObject::connect(spin, &Spin::valueChanged, context, [spin] { spin->setProperty(kUserEdited, true); });
  // editingFinished comes on Enter or loss of focus, so a value typed digit by digit is stored
  // once. It also comes when nothing was changed, and the mark filters that case out.
  QObject::connect(spin, &Spin::editingFinished, context, [spin, store] {
    if (!spin->property(kUserEdited).toBool()) return;
    // The mark is cleared before store() runs. A refresh or a second editingFinished caused by the
    // store then finds no pending edit and does not store twice.
    spin->setProperty(kUserEdited, false);
    store();
  });
}

// Shows a project value in a spin box; no edit of the user's.
template <class Spin, class V>
void ShowValue(Spin* spin, V value) {
  // setValue emits valueChanged before it returns, which sets the edit mark, so the mark has to be
  // cleared after this call and not before it. Clearing it also drops an edit that was still
  // pending in the box.
  spin->setValue(value);
  spin->setProperty(kUserEdited, false);
}

// Stores an edited project field under ProjectLock when it differs; true
// when it changed (Modified is then set).
template <class T, class V>
bool StoreField(T& field, V value) {
  std::lock_guard lock(ProjectLock);
  // The value is cast to the field's type before comparing, so the test sees exactly what would be
  // stored. Without the cast, a value that narrows to the present content would count as a change
  // and set Modified for nothing.
  if (field == static_cast<T>(value)) return false;
  field = static_cast<T>(value);
  Project.Modified = true;
  return true;
}

// ---------------------------------------------------------------- Music

class TMusicPage final : public TMainPage {
 public:
  TMusicPage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* form = new QFormLayout(this);
    // The project keeps hundredths of a beat per minute, and so does the box.
    bpm_ = new QDoubleSpinBox(this);
    bpm_->setObjectName(QStringLiteral("JvSpinEditBPM"));
    // The decimals are set before the range and the value because the box rounds both to its
    // current precision.
    bpm_->setDecimals(2);
    bpm_->setRange(1.0, 4096.0);
    form->addRow(QStringLiteral("BPM"), bpm_);
    tpr_ = AddSpin(this, form, "JvSpinEditTPR", "Ticks per row", 1, 1024);
    rpb_ = AddSpin(this, form, "JvSpinEditRPB", "Rows per beat", 1, 1024);
    rpp_ = AddSpin(this, form, "JvSpinEditRPP", "Rows per pattern", 1, 128);
    bpb_ = AddSpin(this, form, "JvSpinEditBPB", "Beats per bar ", 1, 1024);
    tempoBug_ = AddCheck(this, form, "CheckBoxSoundTempoBug", "Tempo bug");
    soundActive_ = AddCheck(this, form, "CheckBoxSoundActive", "SOUND ON!!!!");
    // The box is ticked before its toggled handler is connected further down, so this line does
    // not write SoundActive.
    soundActive_->setChecked(true);
    embed_ = AddCheck(this, form, "CheckBoxSoundEmbedRawAudio", "Embed raw audio");
    Form(window_).CheckBoxSoundActive = soundActive_;
    // Rounding is needed because binary fractions miss the exact hundredth: 1.15 * 100.0 gives
    // 114.99999999999999, which a plain cast would store as 114 while llround gives 115. Refresh
    // divides by 100.0 to get 1.15 back.
    tempo(bpm_, [] { return &Project.BPM; }, [this] { return std::llround(bpm_->value() * 100.0); });
    tempo(tpr_, [] { return &Project.TicksPerRow; }, [this] { return tpr_->value(); });
    tempo(rpb_, [] { return &Project.RowsPerBeat; }, [this] { return rpb_->value(); });
    tempo(rpp_, [] { return &Project.RowsPerPattern; }, [this] { return rpp_->value(); });
    tempo(bpb_, [] { return &Project.BeatsPerBar; }, [this] { return bpb_->value(); });
    flag(tempoBug_, [] { return &Project.InaccurateBPM; });
    flag(embed_, [] { return &Project.EmbedRawAudio; });
    // This switch goes to the SoundActive atomic and not into the project, so it neither sets
    // Modified nor is touched by Refresh. It listens to toggled, so code that changes the box
    // through the form's CheckBoxSoundActive pointer takes effect as well.
    connect(soundActive_, &QCheckBox::toggled, this, [](bool on) { SoundActive.exchange(on ? -1 : 0); });
  }

  void Refresh(TRefreshStep step) override {
    if (step != TRefreshStep::MusicSettings) return;
    // The lock is held while the boxes are filled so that the tempo values belong together. The
    // handlers this triggers only set the edit mark, and the two check boxes store on clicked,
    // which setChecked does not emit.
    std::lock_guard lock(ProjectLock);
    ShowValue(bpm_, Project.BPM / 100.0);
    ShowValue(tpr_, Project.TicksPerRow);
    ShowValue(rpb_, Project.RowsPerBeat);
    ShowValue(rpp_, Project.RowsPerPattern);
    ShowValue(bpb_, Project.BeatsPerBar);
    tempoBug_->setChecked(Project.InaccurateBPM);
    embed_->setChecked(Project.EmbedRawAudio);
  }

 private:
  template <class Spin, class Get, class Value>
  void tempo(Spin* spin, Get field, Value value) {
    // The field comes as a getter and the value as a function, so one handler serves fields of
    // different types and reads the box only when the edit ends. The timing is recomputed only on
    // a real change, while the curve editors and the timeline are refreshed after each finished
    // edit.
    OnUserEdit(this, spin, [this, field, value] {
      TFormMain& form = Form(window_);
      if (StoreField(*field(), value())) form.UpdateMusicTiming();
      form.InvalidateCurveEditors();
      form.RefreshSteps({TRefreshStep::Timeline});
    });
  }
  template <class Get>
  void flag(QCheckBox* box, Get field) {
    // clicked is emitted for the user's action only, unlike toggled. Refresh can therefore set
    // these boxes without storing anything or marking the project as changed.
    connect(box, &QCheckBox::clicked, this, [this, box, field] {
      TFormMain& form = Form(window_);
      if (StoreField(*field(), box->isChecked())) {
        // StoreField has released its own lock by now, so the lock is taken again to set Changed
        // together with the dirty render state. Both are skipped when the stored flag already had
        // the box's value.
        std::lock_guard lock(ProjectLock);
        Project.Changed = true;
        form.SetRenderStateDirty();
      }
      form.InvalidateCurveEditors();
      form.RefreshSteps({TRefreshStep::Timeline});
    });
  }

  QDoubleSpinBox* bpm_;
  QSpinBox *tpr_, *rpb_, *rpp_, *bpb_;
  QCheckBox *tempoBug_, *soundActive_, *embed_;
};

// ---------------------------------------------------------------- Non-Replace-List

class TNonReplacePage final : public TMainPage {
 public:
  TNonReplacePage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("MemoNonReplaceList"));
    layout->addWidget(memo_);
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
      // setPlainText emits textChanged before it returns, so this test is what keeps Refresh from
      // storing the text it has just read.
      if (loading_) return;
      // The memo holds its lines with LF; the list keeps the line ends it
      // has (a project written elsewhere uses CR LF). An edited list is an
      // unsaved change like any other.
      std::lock_guard lock(ProjectLock);
      // The lock spans reading the old list and storing the new one, so the line ends are taken
      // from the very text being replaced. StoreField locks ProjectLock again inside this scope,
      // which requires the lock to be recursive.
      const std::string text = WithLineEndsOf(memo_->toPlainText().toStdString(), Project.NonReplaceList);
      StoreField(Project.NonReplaceList, text);
    });
  }
  void Refresh(TRefreshStep step) override {
    if (step != TRefreshStep::NonReplaceList) return;
    std::string text;
    {
      // The list is copied under the lock and shown after its release, so filling a long memo does
      // not hold up other users of the project.
      std::lock_guard lock(ProjectLock);
      text = Project.NonReplaceList;
    }
    // Filling the memo is no edit: nothing goes back into the project.
    const QString shown = QString::fromStdString(text);
    // The memo returns its text with LF, so CR LF is folded before comparing; otherwise a CR LF
    // list would differ at each refresh. Leaving an equal memo alone matters because setPlainText
    // resets the cursor and the undo history.
    if (memo_->toPlainText() == QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))) return;
    const TLoadingScope loading(loading_);
    memo_->setPlainText(shown);
  }

 private:
  // LF-separated memo text with CR LF line ends when the list it replaces
  // uses them.
  static std::string WithLineEndsOf(const std::string& memo, const std::string& list) {
    // One CR LF anywhere in the old list decides for the whole new text. With an old list
    // "x\r\ny", the memo text "a\nb" is stored as "a\r\nb"; with "x\ny" it is stored unchanged.
    if (list.find("\r\n") == std::string::npos) return memo;
    std::string out;
    out.reserve(memo.size() + memo.size() / 8);
    for (char c : memo) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  QPlainTextEdit* memo_;
  bool loading_ = false;
};

// ---------------------------------------------------------------- Camera

class TCameraPage final : public TMainPage {
 public:
  TCameraPage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("GroupBoxCameraLiveEditSettings"));
    auto* form = new QFormLayout(group);
    form->addRow(new QLabel(QStringLiteral("Camera live edit settings"), group));
    auto spin = [&](const char* name, const char* caption, double value) {
      auto* s = new QDoubleSpinBox(group);
      s->setObjectName(QString::fromUtf8(name));
      // The precision has to come before setRange and setValue, since a double spin box starts
      // with two decimals and rounds what it is given.
      s->setDecimals(8);
      s->setRange(0.0, 10000000.0);
      s->setValue(value);
      form->addRow(QString::fromUtf8(caption), s);
      return s;
    };
    TFormMain& main = Form(window_);
    // The speeds live only in these boxes and are reached through the form's pointers. This page
    // writes nothing to the project, so they start at 5.0 and 1.0 whenever the window is built.
    main.sDecimalSpinEditCameraMovementSpeed = spin("sDecimalSpinEditCameraMovementSpeed", "Movement speed", 5.0);
    main.sDecimalSpinEditCameraRotationSpeed = spin("sDecimalSpinEditCameraRotationSpeed", "Rotation speed", 1.0);
    layout->addWidget(group);
    layout->addStretch();
  }
  // Nothing shown here comes from the project, so there is nothing to reload at a refresh step.
  void Refresh(TRefreshStep) override {}
};

// ---------------------------------------------------------------- Profiler

class TProfilerPage final : public TMainPage {
 public:
  TProfilerPage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* layout = new QVBoxLayout(this);
    TFormMain& main = Form(window_);
    auto* view = new TProfilerView(this);
    view->setObjectName(QStringLiteral("OpenGLControlProfiler"));
    auto* bar = new QScrollBar(Qt::Horizontal, this);
    bar->setObjectName(QStringLiteral("ScrollBarProfiler"));
    bar->setRange(16, 1024);
    bar->setValue(256);
    // The view asks for the count through this callback each time instead of keeping a copy, so
    // moving the bar needs no more than a repaint, which the valueChanged connection below
    // requests.
    view->SampleCount = [bar] { return bar->value(); };
    // This lets the view find out whether its tab is the current one without knowing the page
    // class. It compares page pointers, so it relies on CurrentPage returning this very object.
    view->PageShown = [this, &main] { return main.CurrentPage() == this; };
    layout->addWidget(view, 1);
    layout->addWidget(bar);
    connect(bar, &QScrollBar::valueChanged, view, [view] { view->update(); });
    main.ScrollBarProfiler = bar;
    // showEvent and resizeEvent reach the view through this pointer on the form, so it has to be
    // set before the page is first shown or resized.
    main.OpenGLControlProfiler = view;
    main.TabSheetProfiler = this;
  }
  void Refresh(TRefreshStep) override {}

 protected:
  // The base class handles the event first, then the view is asked to repaint, so that it does not
  // keep showing what it drew before the tab was hidden.
  void showEvent(QShowEvent* e) override {
    TMainPage::showEvent(e);
    Form(window_).OpenGLControlProfiler->update();
  }
  void resizeEvent(QResizeEvent* e) override {
    TMainPage::resizeEvent(e);
    Form(window_).OpenGLControlProfiler->update();
  }
};

// ---------------------------------------------------------------- Properties

class TPropertiesPage final : public TMainPage {
 public:
  TPropertiesPage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* form = new QFormLayout(this);
    type_ = new QListWidget(this);
    type_->setObjectName(QStringLiteral("ListBoxProjectType"));
    // The row number is stored as Project.ProjectType, so the order of these entries is part of
    // the project's data: row 2, "Demo (32-bit)", is stored as 2. A new entry belongs at the end,
    // and the upper bound 3 in Refresh has to grow with it.
    type_->addItems({QStringLiteral("Intro (32-bit)"), QStringLiteral("Intro (64-bit)"), QStringLiteral("Demo (32-bit)"),
                     QStringLiteral("Demo (64-bit)")});
    type_->setMaximumHeight(90);
    form->addRow(QStringLiteral("Project type"), type_);
    interval_ = AddSpin(this, form, "SpinEditRenderUpdateInterval", "Render update interval (ms)", 1, 1000);
    ShowValue(interval_, 10);
    // The sizes the project file keeps: a smaller one would not survive Save.
    width_ = AddSpin(this, form, "SpinEditDefaultPresentWidth", "Default present width and height", kMinPresentSize,
                     kMaxPresentSize);
    height_ = AddSpin(this, form, "SpinEditDefaultPresentHeight", "x", kMinPresentSize, kMaxPresentSize);
    connect(type_, &QListWidget::currentRowChanged, this, [this](int row) {
      // Row -1 means that no row is selected and is never stored. loading_ shuts out the signal
      // that Refresh causes when it selects a row.
      if (row >= 0 && !loading_) StoreField(Project.ProjectType, row);
    });
    OnUserEdit(this, interval_, [this] {
      std::lock_guard lock(ProjectLock);
      // StoreField is not used here because its plain write would race with the thread that reads
      // without the lock. The exchange writes atomically and returns the old value: going from 10
      // to 20 returns 10, which differs, so Modified is set; storing 10 over 10 leaves it alone.
      const std::int32_t v = interval_->value();
      // The ticking thread reads the interval without the lock.
      if (__atomic_exchange_n(&Project.RenderUpdateInterval, v, __ATOMIC_RELAXED) != v) Project.Modified = true;
    });
    OnUserEdit(this, width_, [this] { StoreField(Project.DefaultPresentWidth, width_->value()); });
    OnUserEdit(this, height_, [this] { StoreField(Project.DefaultPresentHeight, height_->value()); });
  }
  void Refresh(TRefreshStep step) override {
    if (step != TRefreshStep::ProjectProperties) return;
    std::lock_guard lock(ProjectLock);
    // Showing the project is no edit: a type outside the list selects no row
    // and stays stored.
    {
      const TLoadingScope loading(loading_);
      // setCurrentRow emits currentRowChanged before it returns, hence the loading scope around
      // it. A stored type of 7, for instance, gives row -1 and shows no selection.
      type_->setCurrentRow(Project.ProjectType >= 0 && Project.ProjectType <= 3 ? Project.ProjectType : -1);
    }
    ShowValue(interval_, Project.RenderUpdateInterval);
    ShowValue(width_, Project.DefaultPresentWidth);
    ShowValue(height_, Project.DefaultPresentHeight);
  }

 private:
  QListWidget* type_;
  QSpinBox *interval_, *width_, *height_;
  bool loading_ = false;
};

// ---------------------------------------------------------------- HTTP server

// The server's settings, and the switch that starts and stops it. A project
// whose server is enabled starts it when opened only on a loopback host;
// any other host waits for the user to check the box (a note says so). A
// server that cannot listen leaves the box unchecked and shows the reason.
class THTTPServerPage final : public TMainPage {
 public:
  THTTPServerPage(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
    auto* form = new QFormLayout(this);
    enable_ = AddCheck(this, form, "CheckBoxHTTPServerEnable", "Enable HTTP server");
    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("MaskEditHTTPServerHost"));
    form->addRow(QStringLiteral("Host"), host_);
    port_ = AddSpin(this, form, "SpinEditHostServerPort", "Port", 0, 65535);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("LabelHTTPServerStatus"));
    status_->setWordWrap(true);
    form->addRow(status_);
    // A toggle that reaches this slot counts as the user's choice, hence the argument false. Code
    // in this class that moves the box blocks its signals first, so it does not end up here.
    connect(enable_, &QCheckBox::toggled, this, [this](bool) { CheckBoxHTTPServerEnableChange(false); });
    connect(host_, &QLineEdit::editingFinished, this, [this] { MaskEditHTTPServerHostChange(); });
    OnUserEdit(this, port_, [this] { SpinEditHostServerPortChange(); });
  }
  void Refresh(TRefreshStep step) override {
    if (step != TRefreshStep::ProjectProperties) return;
    bool enabled;
    {
      std::lock_guard lock(ProjectLock);
      enabled = Project.HTTPServerEnabled;
      host_->setText(QString::fromStdString(Project.HTTPServerHost));
      ShowValue(port_, Project.HTTPServerPort);
    }
    // The signal is blocked and the handler called directly with true, for two reasons: the change
    // must not be taken for the user's, and the server state has to be brought in line even when
    // the box already had the right tick.
    const QSignalBlocker blocker(enable_);
    enable_->setChecked(enabled);
    CheckBoxHTTPServerEnableChange(true);
  }

 private:
  void CheckBoxHTTPServerEnableChange(bool fromProject) {
    auto* window = dynamic_cast<TFormMain*>(&window_);
    const bool checked = enable_->isChecked();
    std::string host;
    if (!fromProject) {
      std::lock_guard lock(ProjectLock);
      // The user's choice is recorded before the server is touched, so it stays in the project
      // even when the start fails below and the box is unchecked again.
      if (Project.HTTPServerEnabled != checked) {
        Project.HTTPServerEnabled = checked;
        Project.Modified = true;
      }
    }
    {
      std::lock_guard lock(ProjectLock);
      host = Project.HTTPServerHost;
    }
    // With a window that is not a TFormMain the setting is still stored, but there is no server to
    // control. This is why the pointer form of the cast is used here and not Form().
    if (window == nullptr) return;
    if (!checked) {
      window->StopHTTPServer();
      status_->setText(QStringLiteral("Stopped"));
      return;
    }
    // A negative port means that no server is running. Returning here keeps a refresh of the same
    // project from starting a second one.
    if (window->HTTPServerPort() >= 0) return;  // already running
    // The test applies only when the project itself asks for the start. A user who checks the box
    // arrives with fromProject false and starts the server on whatever host is set.
    if (fromProject && !host.empty() && !HTTPIsLoopbackName(host)) {
      // A project file must not open remote control to the network.
      const QSignalBlocker blocker(enable_);
      // Only the box is reset; Project.HTTPServerEnabled stays set. Checking the box afterwards
      // therefore finds the flag already equal, leaves Modified alone and goes straight on to the
      // start.
      enable_->setChecked(false);
      status_->setText(QStringLiteral("Not started: the host \"%1\" is not a loopback address; check the box to "
                                      "start the server on it.")
                           .arg(QString::fromStdString(host)));
      return;
    }
    std::string message;
    // The message is shown on success as well as on failure, so StartHTTPServer is expected to
    // fill it in both cases.
    const bool started = window->StartHTTPServer(message);
    if (!started) {
      const QSignalBlocker blocker(enable_);
      enable_->setChecked(false);
    }
    status_->setText(QString::fromStdString(message));
  }
  void MaskEditHTTPServerHostChange() {
    const std::string text = host_->text().toStdString();
    std::lock_guard lock(ProjectLock);
    // editingFinished also comes when the field is left without a change, so the comparison keeps
    // that from setting Modified. A new host is only stored; a server that is already running is
    // not restarted from here.
    if (Project.HTTPServerHost != text) {
      Project.HTTPServerHost = text;
      Project.Modified = true;
    }
  }
  void SpinEditHostServerPortChange() {
    std::lock_guard lock(ProjectLock);
    if (Project.HTTPServerPort != port_->value()) {
      Project.HTTPServerPort = port_->value();
      Project.Modified = true;
    }
  }

  QCheckBox* enable_;
  QLineEdit* host_;
  QSpinBox* port_;
  QLabel* status_;
};

// Each instance has the same signature whatever the page class, so the registrations below can all
// pass a plain function.
template <class Page>
TMainPage* Create(TMainWindowServices& window, QWidget* parent) {
  return new Page(window, parent);
}

}  // namespace

// The page classes are local to this unit and nothing else here constructs them, so a new page
// needs its own line in this list to appear.
GD_MAIN_PAGE(60, "TabSheetMusic", "Music", Create<TMusicPage>);
GD_MAIN_PAGE(70, "TabSheetNonReplaceList", "Non-Replace-List", Create<TNonReplacePage>);
GD_MAIN_PAGE(90, "TabSheetCamera", "Camera", Create<TCameraPage>);
GD_MAIN_PAGE(100, "TabSheetProfiler", "Profiler", Create<TProfilerPage>);
GD_MAIN_PAGE(110, "TabSheetProperties", "Properties", Create<TPropertiesPage>);
GD_MAIN_PAGE(120, "TabSheetHTTPServer", "HTTP server", Create<THTTPServerPage>);

// ---------------------------------------------------------------- menus

void TFormMain::CreateMenus() {
  // The progress window lives as long as the editor.
  auto action = [this](QMenu* menu, const char* name, const char* caption, QKeySequence key, auto handler) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromUtf8(name));
    // Entries without a shortcut pass {}, which makes an empty key sequence. The others work
    // application-wide, also while another window of the editor is active.
    if (!key.isEmpty()) {
      a->setShortcut(key);
      a->setShortcutContext(Qt::ApplicationShortcut);
    }
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("File1"));
  // The File menu's commands read, write or replace the whole project: a
  // value still being typed is stored first, whether the command comes
  // from the menu (whose popup takes the focus) or a shortcut (which does
  // not). "E&xit" ends it in the close event.
  action(file, "New1", "&New", {}, EndingEdit([this] { New1Click(); }));
  action(file, "Open1", "&Open...", {}, EndingEdit([this] { Open1Click(); }));
  action(file, "Save1", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), EndingEdit([this] { Save1Click(); }));
  action(file, "SaveAs1", "Save &As...", {}, EndingEdit([this] { SaveAs1Click(); }));
  action(file, "Openandcombine1", "Open and &combine", {}, EndingEdit([this] { Openandcombine1Click(); }));
  action(file, "Openmusictrack1", "Open &music track", {}, EndingEdit([this] { Openmusictrack1Click(); }));
  file->addSeparator();
  CreateExportMenu(file);
  file->addSeparator();
  action(file, "Exit1", "E&xit", QKeySequence(Qt::ALT | Qt::Key_F4), [this] { close(); });

  QMenu* player = menuBar()->addMenu(QStringLiteral("&Player"));
  // AddPageMenuItems finds this menu by its object name, so renaming it here alone would silently
  // drop the recompile entries from the menu bar.
  player->setObjectName(QStringLiteral("Player1"));
  action(player, "Play1", "&Play", QKeySequence(Qt::Key_F5), [this] { Play1Click(); });
  action(player, "PlayPause1", "P&lay/Pause", QKeySequence(Qt::Key_F6), [this] { PlayPause1Click(); });
  action(player, "Playat1", "Play &at ", QKeySequence(Qt::Key_F7), [this] { Playat1Click(); });
  action(player, "Stop1", "&Stop", QKeySequence(Qt::Key_F8), [this] { Stop1Click(); });
  action(player, "RenderF111", "&Render (F11)", QKeySequence(Qt::Key_F11), [this] { RenderF111Click(); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("View1"));
  MenuPreviewSize = view->addMenu(QStringLiteral("&Preview size"));
  MenuPreviewSize->setObjectName(QStringLiteral("MenuItemPreviewSize"));
  // Each row holds the object name, the caption and the height. Only the height is used, and
  // SetPreviewHeight derives the width from it, so the width in a caption is mere text. The &
  // marks the access key: "1&280x720" shows as 1280x720 with 2 underlined.
  const std::pair<const char*, std::pair<const char*, int>> sizes[] = {
      {"N8", {"&160x90", 90}},        {"N9", {"&320x180", 180}},        {"N10", {"&640x360", 360}},
      {"MenuItem33", {"&800x450", 450}}, {"MenuItem34", {"&905x509", 509}}, {"N11", {"1&280x720", 720}},
      {"MenuItem49", {"19&20x1080", 1080}}};
  for (const auto& [name, item] : sizes) {
    // The height is copied because the table is local to CreateMenus, while the handler runs long
    // after it has returned.
    const int height = item.second;
    action(MenuPreviewSize, name, item.first, {}, [this, height] { SetPreviewHeight(height); });
  }
  MenuItemUIVisibility = action(view, "MenuItemUIVisibility", "UI visible", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F12),
                                [this] { SetUIVisible(MenuItemUIVisibility->isChecked()); });
  // A checkable action flips its state before it emits triggered, so the handler above reads the
  // new state. The setChecked that follows does not emit triggered and so does not call
  // SetUIVisible.
  MenuItemUIVisibility->setCheckable(true);
  MenuItemUIVisibility->setChecked(true);
  action(view, "MenuItemResetAudio", "&Reset audio", {}, [this] { ResetAudio(); });

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  tools->setObjectName(QStringLiteral("Tools1"));
  // Each tool entry starts the first of its programs found on the PATH; an
  // entry whose tool is not on this system is greyed out instead of doing
  // nothing when chosen.
  const auto toolAction = [&](const char* name, const char* caption, std::initializer_list<const char*> programs) {
    QString found;
    for (const char* program : programs) {
      // findExecutable returns an empty string for a program it cannot find, and the order of the
      // list is the preference. With only kcalc and xcalc installed, the calculator entry starts
      // kcalc.
      found = QStandardPaths::findExecutable(QString::fromUtf8(program));
      if (!found.isEmpty()) break;
    }
    // The path is looked up once, while the menu is built, and kept in the handler, so a tool
    // installed later shows up only after a restart. startDetached lets the tool run on after the
    // editor closes.
    QAction* a = action(tools, name, caption, {}, [found] { QProcess::startDetached(found, {}); });
    a->setEnabled(!found.isEmpty());
    return a;
  };
  toolAction("vzl1", "&vzl", {"vzl"});
  toolAction("KromaTracker1", "&KromaTracker", {"kromatracker"});
  toolAction("Melodrix21", "&Melodrix 2", {"melodrix2"});
  toolAction("Magnifier1", "&Magnifier", {"magnifier"});
  CalculatorAction = toolAction("N12", "&Calculator",
                                {"gnome-calculator", "kcalc", "galculator", "qalculate-gtk", "mate-calc", "xcalc"});

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("Help1"));
  action(help, "About1", "&About", {}, [this] { About1Click(); });
}

// This needs the menus from CreateMenus and a filled pages_ list; before that it adds nothing.
void TFormMain::AddPageMenuItems() {
  // The shaders page owns "&Recompile (F10)" and "Re&compile all (F12)"
  // (application-wide shortcuts); the menu bar shows those same actions.
  QMenu* player = menuBar()->findChild<QMenu*>(QStringLiteral("Player1"));
  if (player == nullptr) return;
  bool separated = false;
  for (TMainPage* page : pages_) {
    for (const char* name : {"Recompile1", "RecompileAll1"}) {
      // Only direct children of the page are searched, so a page that wants its action shown here
      // has to be the action's immediate parent. Pages without such an action are skipped.
      QAction* a = page->findChild<QAction*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
      if (a == nullptr) continue;
      if (!separated) {
        player->addSeparator();
        separated = true;
      }
      // Adding the same QAction object keeps one shortcut and one enabled state for both places. A
      // second action with the same key would make the shortcut ambiguous, and Qt would then
      // trigger neither.
      player->addAction(a);
    }
  }
}

// ---------------------------------------------------------------- views

void TFormMain::SetPreviewHeight(int height) {
  if (MainSplitter == nullptr || PanelTop == nullptr || sPanelPreview == nullptr) return;
  const int total = MainSplitter->height();
  // The handle takes its share of the height: with a total of 1000, a handle of 5 and a height of
  // 360 the panes get 360 and 635. The clamp gives 0 when the preview is taller than the splitter.
  MainSplitter->setSizes({height, std::max(0, total - height - MainSplitter->handleWidth())});
  const int width = PreviewWidthForHeight(height);
  const int across = PanelTop->width();
  // The preview is the right-hand pane, so its width comes second and the left pane gets the rest:
  // 1600 across, a handle of 5 and a width of 640 give 955 and 640.
  PanelTop->setSizes({std::max(0, across - width - PanelTop->handleWidth()), width});
}

void TFormMain::PanelMainResize() {
  if (PanelMain == nullptr) return;
  // A preview size from the command line wins over the automatic split, but only when both numbers
  // are positive. While the preview is hidden the panes are left as they are.
  if (CommandLinePreviewWidth > 0 && CommandLinePreviewHeight > 0) {
    if (sPanelPreview == nullptr || !sPanelPreview->isVisible()) return;
    const int total = MainSplitter->height();
    MainSplitter->setSizes({CommandLinePreviewHeight, std::max(0, total - CommandLinePreviewHeight)});
    const int across = PanelTop->width();
    PanelTop->setSizes({std::max(0, across - CommandLinePreviewWidth - PanelTop->handleWidth()), CommandLinePreviewWidth});
    return;
  }
  // Without a size from the command line the preview gets half of the panel's height, so 900 gives
  // 450. This runs anew at each call and replaces a height chosen from the menu.
  SetPreviewHeight(PanelMain->height() / 2);
}

// Hides the page tabs and the timeline and leaves the preview alone. The tick of the menu entry is
// not set here, so a caller other than that entry has to keep it in step.
void TFormMain::SetUIVisible(bool visible) {
  pageControl_->setVisible(visible);
  PanelTimelineMaster->setVisible(visible);
}

}  // namespace gd
