/*
 * Builds the editor page that lists the project's FBO records and edits the selected one. Row
 * numbers in the list double as indexes into Project.FBOs, so whatever adds, removes or reorders
 * records refills the list while ProjectLock is held. Data flows to the screen through
 * RefillFBOList and ListBoxFBOsClick, which fill the controls with loading_ raised; user changes
 * flow back through EditField and a few dedicated handlers, which change the record under
 * ProjectLock and set the project's and the record's change marks. The refill methods take
 * ProjectLock again while their callers already hold it, so the lock has to be re-entrant. Error
 * messages and view refreshes wait until the lock is released.
 */
#include "editor/main/UnitFormMainFBOs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "editor/core/ElementPages.h"
#include "editor/core/FBOGraphics.h"
#include "editor/core/FreeIDSearch.h"
#include "editor/main/ElementPageDialogs.h"
#include "editor/main/QtPictureReader.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {

// FBO records store the position in this table, not the text, so reordering or inserting entries
// would change the meaning of existing records. Position 2, for instance, is GL_CLAMP_TO_EDGE,
// which a new FBO gets.
const char* const kWrapModes[] = {"GL_CLAMP", "GL_CLAMP_TO_BORDER", "GL_CLAMP_TO_EDGE", "GL_MIRRORED_REPEAT",
                                  "GL_REPEAT"};
// Stored by position just like the wrap modes: 1 is GL_LINEAR. The min and mag combos both offer
// the whole table.
const char* const kFilterModes[] = {"GL_NEAREST",
                                    "GL_LINEAR",
                                    "GL_NEAREST_MIPMAP_NEAREST",
                                    "GL_LINEAR_MIPMAP_NEAREST",
                                    "GL_NEAREST_MIPMAP_LINEAR",
                                    "GL_LINEAR_MIPMAP_LINEAR"};

// Ties a check box to one bit of TFBO::Flags; the constructor and ListBoxFBOsClick both walk the
// table, so caption, object name and bit stay together.
struct TFlagBox {
  const char* name;
  const char* caption;
  std::uint32_t bit;
};
// The order here is the order of the boxes on the page and of flagBoxes_. The loops over it use a
// literal 9, so a new row means changing those loops and the size of flagBoxes_ as well.
const TFlagBox kFlagBoxes[9] = {
    {"sCheckBoxFBORepeat", "Repeating (mirror)", FBOFlagRepeat},
    {"sCheckBoxFBOMipMapping", "Mip mapping", FBOFlagMipMap},
    {"sCheckBoxFBODepthBuffer", "Depth buffer", FBOFlagDepthBuffer},
    {"sCheckBoxFBOMipMapLevelWiseFill", "Mip map level wise fill", FBOFlagMipMapLevelWiseFill},
    {"sCheckBoxFBOReverseMipMap", "Reverse mip map", FBOFlagReverseMipMap},
    {"sCheckBoxFBODepthBufferTexture", "Depth buffer texture", FBOFlagDepthBufferTexture},
    {"sCheckBoxFBOCubeMap", "Cube map", FBOFlagCubeMap},
    {"sCheckBoxFBOArray", "Array", FBOFlagArrayTexture},
    {"CheckBoxFBOLoopVideo", "Loop video", FBOFlagLoopVideo},
};

// Qt splits this string at ";;" into separate filter entries and takes the patterns from the
// parentheses. The first entry gathers the picture formats so that one choice shows them together.
const QString kPictureFilter = QStringLiteral(
    "Graphic (*.png *.xpm *.bmp *.cur *.ico *.icns *.jpeg *.jpg *.jpe *.jfif *.tif *.tiff *.gif *.pbm *.pgm *.ppm "
    "*.svg *.raw *.vid);;Portable Network Graphic (*.png);;Pixmap (*.xpm);;Bitmaps (*.bmp);;Cursor (*.cur);;"
    "Icon (*.ico);;Mac OS X Icon (*.icns);;Joint Picture Expert Group (*.jpeg *.jpg *.jpe *.jfif);;"
    "Tagged Image File Format (*.tif *.tiff);;Graphics Interchange Format (*.gif);;"
    "Portable PixMap (*.pbm *.pgm *.ppm);;Scaleable Vector Graphics (*.svg);;Raw files (*.raw);;VID files (*.vid);;"
    "All files (*)");

// The range matters beyond typing: QSpinBox clamps what setValue is given, so a stored value
// outside lo..hi is shown as the nearest limit.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(lo, hi);
  return s;
}

QComboBox* Combo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return c;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The LongBool fields are read as "not 0 means on" and written through here as exactly kLongTrue
// or 0.
constexpr LongBool AsLongBool(bool v) { return v ? kLongTrue : 0; }

}  // namespace

// Creates the widgets first, then fills the combos, then connects the signals. Keeping that order
// means that no handler runs against a half-built page.
TFormMainFBOs::TFormMainFBOs(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
  auto* top = new QVBoxLayout(this);

  // The project-wide sizing values.
  auto* base = new QGroupBox(this);
  auto* baseRow = new QHBoxLayout(base);
  JvSpinEditFBODivFactor_ = Spin(base, "JvSpinEditFBODivFactor", 1, 1024);
  sSpinEditFBOBaseWidth_ = Spin(base, "sSpinEditFBOBaseWidth", 0, 16384);
  sSpinEditFBOBaseHeight_ = Spin(base, "sSpinEditFBOBaseHeight", 0, 16384);
  baseRow->addWidget(new QLabel(QStringLiteral("Size div. factor"), base));
  baseRow->addWidget(JvSpinEditFBODivFactor_);
  baseRow->addWidget(new QLabel(QStringLiteral("Base width"), base));
  baseRow->addWidget(sSpinEditFBOBaseWidth_);
  baseRow->addWidget(new QLabel(QStringLiteral("Base height"), base));
  baseRow->addWidget(sSpinEditFBOBaseHeight_);
  baseRow->addStretch(1);
  top->addWidget(base);

  auto* body = new QHBoxLayout;
  top->addLayout(body, 1);

  // The list with its buttons and pop-up menu.
  auto* left = new QVBoxLayout;
  ListBoxFBOs_ = new QListWidget(this);
  ListBoxFBOs_->setObjectName(QStringLiteral("ListBoxFBOs"));
  ListBoxFBOs_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The form is the menu's parent, which frees it; the menu opens only on the list's context menu
  // signal connected below.
  PopupMenuFBOs_ = new QMenu(this);
  PopupMenuFBOs_->setObjectName(QStringLiteral("PopupMenuFBOs"));
  QAction* sort = PopupMenuFBOs_->addAction(QStringLiteral("&Sort"));
  sort->setObjectName(QStringLiteral("SortFBOs1"));
  left->addWidget(ListBoxFBOs_, 1);
  auto* buttons = new QHBoxLayout;
  QPushButton* newButton = Button(this, "sButtonFBONew", "New");
  QPushButton* deleteButton = Button(this, "sButtonFBODelete", "Delete");
  QPushButton* copyButton = Button(this, "sButtonFBOCopy", "Copy");
  buttons->addWidget(newButton);
  buttons->addWidget(deleteButton);
  buttons->addWidget(copyButton);
  left->addLayout(buttons);
  body->addLayout(left, 1);

  // The editing area of the selected FBO.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  // Made without a parent because the scroll area takes ownership in setWidget. The panel is shown
  // or hidden as a whole, depending on whether an FBO is selected.
  PanelFBO_ = new QWidget;
  PanelFBO_->setObjectName(QStringLiteral("PanelFBO"));
  scroll->setWidget(PanelFBO_);
  body->addWidget(scroll, 3);
  auto* panel = new QHBoxLayout(PanelFBO_);
  auto* form = new QFormLayout;
  panel->addLayout(form);
  // The range starts at 1, so 0 cannot be entered as an ID, and it ends at 65535 so that the value
  // fits the 16-bit ID in the handler's cast.
  sSpinEditFBOID_ = Spin(PanelFBO_, "sSpinEditFBOID", 1, 65535);
  sEditFBOName_ = new QLineEdit(PanelFBO_);
  sEditFBOName_->setObjectName(QStringLiteral("sEditFBOName"));
  SpinEditFBOWidth_ = Spin(PanelFBO_, "SpinEditFBOWidth", 0, 16384);
  SpinEditFBOHeight_ = Spin(PanelFBO_, "SpinEditFBOHeight", 0, 16384);
  SpinEditFBODepth_ = Spin(PanelFBO_, "SpinEditFBODepth", 0, 16384);
  SpinEditFBODiv_ = Spin(PanelFBO_, "SpinEditFBODiv", 0, 1024);
  sComboBoxFBOFormat_ = Combo(PanelFBO_, "sComboBoxFBOFormat");
  ComboBoxFBOSWrapMode_ = Combo(PanelFBO_, "ComboBoxFBOSWrapMode");
  ComboBoxFBOTWrapMode_ = Combo(PanelFBO_, "ComboBoxFBOTWrapMode");
  ComboBoxFBORWrapMode_ = Combo(PanelFBO_, "ComboBoxFBORWrapMode");
  ComboBoxFBOMinFilterMode_ = Combo(PanelFBO_, "ComboBoxFBOMinFilterMode");
  ComboBoxFBOMagFilterMode_ = Combo(PanelFBO_, "ComboBoxFBOMagFilterMode");
  sSpinEditFBOTargets_ = Spin(PanelFBO_, "sSpinEditFBOTargets", 1, 8);
  // Spans the full int range because the handler and the display work on the signed low 32 bits of
  // the tick.
  CalcEditFBOVideoStartTick_ = Spin(PanelFBO_, "CalcEditFBOVideoStartTick", std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
  form->addRow(QStringLiteral("FBO ID"), sSpinEditFBOID_);
  form->addRow(QStringLiteral("Name"), sEditFBOName_);
  form->addRow(QStringLiteral("Width"), SpinEditFBOWidth_);
  form->addRow(QStringLiteral("Height"), SpinEditFBOHeight_);
  form->addRow(QStringLiteral("Depth"), SpinEditFBODepth_);
  form->addRow(QStringLiteral("Size div. factor"), SpinEditFBODiv_);
  form->addRow(QStringLiteral("Format"), sComboBoxFBOFormat_);
  form->addRow(QStringLiteral("S wrap mode"), ComboBoxFBOSWrapMode_);
  form->addRow(QStringLiteral("T wrap mode"), ComboBoxFBOTWrapMode_);
  form->addRow(QStringLiteral("R wrap mode"), ComboBoxFBORWrapMode_);
  form->addRow(QStringLiteral("Min filter mode"), ComboBoxFBOMinFilterMode_);
  form->addRow(QStringLiteral("Mag filter mode"), ComboBoxFBOMagFilterMode_);
  form->addRow(QStringLiteral("Targets"), sSpinEditFBOTargets_);
  form->addRow(QStringLiteral("Video start tick"), CalcEditFBOVideoStartTick_);

  auto* middle = new QVBoxLayout;
  panel->addLayout(middle);
  for (int i = 0; i < 9; ++i) {
    flagBoxes_[i] = new QCheckBox(QString::fromLatin1(kFlagBoxes[i].caption), PanelFBO_);
    flagBoxes_[i]->setObjectName(QString::fromLatin1(kFlagBoxes[i].name));
    middle->addWidget(flagBoxes_[i]);
  }
  sCheckBoxFBOExternalStorage_ = new QCheckBox(QStringLiteral("External storage"), PanelFBO_);
  sCheckBoxFBOExternalStorage_->setObjectName(QStringLiteral("sCheckBoxFBOExternalStorage"));
  sCheckBoxFBOCompressed_ = new QCheckBox(QStringLiteral("Compressed"), PanelFBO_);
  sCheckBoxFBOCompressed_->setObjectName(QStringLiteral("sCheckBoxFBOCompressed"));
  sCheckBoxFBOResize_ = new QCheckBox(QStringLiteral("Resize"), PanelFBO_);
  sCheckBoxFBOResize_->setObjectName(QStringLiteral("sCheckBoxFBOResize"));
  middle->addWidget(sCheckBoxFBOExternalStorage_);
  middle->addWidget(sCheckBoxFBOCompressed_);
  middle->addWidget(sCheckBoxFBOResize_);
  auto* targets = new QGroupBox(QStringLiteral("FBO target formats"), PanelFBO_);
  auto* targetsLayout = new QVBoxLayout(targets);
  ListBoxFBOTargetFormats_ = new QListWidget(targets);
  ListBoxFBOTargetFormats_->setObjectName(QStringLiteral("ListBoxFBOTargetFormats"));
  // These rows are created once and stay; UpdateTargetFormatTexts only rewrites their texts and
  // relies on item(k) existing for each k below kFBOMaxTargets.
  for (int k = 0; k < int(kFBOMaxTargets); ++k) ListBoxFBOTargetFormats_->addItem(QStringLiteral("%1.").arg(k));
  sComboBoxFBOTargetFormat_ = Combo(targets, "sComboBoxFBOTargetFormat");
  targetsLayout->addWidget(ListBoxFBOTargetFormats_);
  targetsLayout->addWidget(sComboBoxFBOTargetFormat_);
  middle->addWidget(targets);
  middle->addStretch(1);

  auto* right = new QVBoxLayout;
  panel->addLayout(right, 1);
  auto* graphicsButtons = new QHBoxLayout;
  QPushButton* load = Button(PanelFBO_, "ButtonFBOLoadGraphics", "Load graphics");
  QPushButton* clear = Button(PanelFBO_, "ButtonFBOClearGraphics", "Clear graphics");
  graphicsButtons->addWidget(load);
  graphicsButtons->addWidget(clear);
  right->addLayout(graphicsButtons);
  auto* imageScroll = new QScrollArea(PanelFBO_);
  imageScroll->setObjectName(QStringLiteral("ScrollBoxFBO"));
  ImageFBO_ = new QLabel;
  ImageFBO_->setObjectName(QStringLiteral("ImageFBO"));
  ImageFBO_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  imageScroll->setWidget(ImageFBO_);
  // The label keeps its own size rather than being stretched to the viewport, so a large picture
  // gets scroll bars. ShowPreview therefore has to resize the label itself.
  imageScroll->setWidgetResizable(false);
  right->addWidget(imageScroll, 1);

  // The format combos: the name column of the texture format table; the
  // target formats with "(default)" first. Wrap and filter tables in
  // their index order.
  for (const TTextureFormat& f : TTextureFormats)
    sComboBoxFBOFormat_->addItem(QString::fromLatin1(f.Name.data(), qsizetype(f.Name.size())));
  // The extra first entry shifts this combo by one against the format table: entry 0 stands for
  // the stored value -1, and entry 5 for format 4.
  sComboBoxFBOTargetFormat_->addItem(QStringLiteral("(default)"));
  for (const TTextureFormat& f : TTextureFormats)
    sComboBoxFBOTargetFormat_->addItem(QString::fromLatin1(f.Name.data(), qsizetype(f.Name.size())));
  for (QComboBox* c : {ComboBoxFBOSWrapMode_, ComboBoxFBOTWrapMode_, ComboBoxFBORWrapMode_})
    for (const char* w : kWrapModes) c->addItem(QString::fromLatin1(w));
  for (QComboBox* c : {ComboBoxFBOMinFilterMode_, ComboBoxFBOMagFilterMode_})
    for (const char* f : kFilterModes) c->addItem(QString::fromLatin1(f));
  // Hidden until RefillFBOList or SelectLast finds a row to show.
  PanelFBO_->setVisible(false);

  // Wiring.
  connect(ListBoxFBOs_, &QListWidget::currentRowChanged, this, [this] { ListBoxFBOsClick(); });
  // For a scroll area such as QListWidget, Qt reports the position relative to the viewport, so
  // the viewport has to do the mapping to screen coordinates.
  connect(ListBoxFBOs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuFBOs_->popup(ListBoxFBOs_->viewport()->mapToGlobal(at)); });
  connect(sort, &QAction::triggered, this, [this] { SortFBOs1Click(); });
  connect(newButton, &QPushButton::clicked, this, [this] { sButtonFBONewClick(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { sButtonFBODeleteClick(); });
  connect(copyButton, &QPushButton::clicked, this, [this] { sButtonFBOCopyClick(); });
  connect(load, &QPushButton::clicked, this, [this] { ButtonFBOLoadGraphicsClick(); });
  connect(clear, &QPushButton::clicked, this, [this] { ButtonFBOClearGraphicsClick(); });
  // editingFinished comes on Enter or on losing focus, not on each keystroke. Typing 120 therefore
  // does not renumber the FBO to 1 and 12 on the way. It is also not raised by setValue or
  // setText, so filling the controls does not call these two handlers.
  connect(sSpinEditFBOID_, &QSpinBox::editingFinished, this, [this] { sSpinEditFBOIDChange(); });
  connect(sEditFBOName_, &QLineEdit::editingFinished, this, [this] { sEditFBONameChange(); });

  // One connection for the plain 32-bit fields, with the member pointer naming the field. Leaving
  // a box unchanged also raises editingFinished, so the lambda returns true only after a real
  // change; otherwise EditField would mark the project as modified.
  auto int32Field = [this](QSpinBox* edit, std::int32_t TFBO::*field) {
    connect(edit, &QSpinBox::editingFinished, this, [this, edit, field] {
      const std::int32_t v = edit->value();
      EditField([v, field](TFBO& f) { return f.*field != v ? (f.*field = v, true) : false; });
    });
  };
  int32Field(SpinEditFBOWidth_, &TFBO::Width);
  int32Field(SpinEditFBOHeight_, &TFBO::Height);
  int32Field(SpinEditFBODepth_, &TFBO::Depth);
  int32Field(sSpinEditFBOTargets_, &TFBO::Targets);
  // Wired apart from the others because DivFactor is 16 bits wide; the box's upper limit of 1024
  // keeps the cast from losing anything.
  connect(SpinEditFBODiv_, &QSpinBox::editingFinished, this, [this] {
    const auto v = std::uint16_t(SpinEditFBODiv_->value());
    EditField([v](TFBO& f) { return f.DivFactor != v ? (f.DivFactor = v, true) : false; });
  });
  connect(CalcEditFBOVideoStartTick_, &QSpinBox::editingFinished, this, [this] {
    // The edit shows the low 32 bits; a tick beyond them stays stored until
    // the edit holds another value.
    const std::int32_t v = CalcEditFBOVideoStartTick_->value();
    EditField([v](TFBO& f) {
      return std::int32_t(std::uint32_t(std::uint64_t(f.VideoStartTick))) != v ? (f.VideoStartTick = v, true) : false;
    });
  });
  // An index of -1 means that the combo shows nothing, which must not be stored as a format.
  connect(sComboBoxFBOFormat_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    EditField([index](TFBO& f) { return f.Format != index ? (f.Format = index, true) : false; });
  });
  // Stores the combo position as the field's value, which works because the combos are filled in
  // the order of the wrap and filter tables.
  auto glValueField = [this](QComboBox* combo, TGLValue TFBO::*field) {
    connect(combo, &QComboBox::currentIndexChanged, this, [this, field](int index) {
      if (index < 0) return;
      const auto v = TGLValue(index);
      EditField([v, field](TFBO& f) { return f.*field != v ? (f.*field = v, true) : false; });
    });
  };
  glValueField(ComboBoxFBOSWrapMode_, &TFBO::SWrapMode);
  glValueField(ComboBoxFBOTWrapMode_, &TFBO::TWrapMode);
  glValueField(ComboBoxFBORWrapMode_, &TFBO::RWrapMode);
  glValueField(ComboBoxFBOMinFilterMode_, &TFBO::MinFilterMode);
  glValueField(ComboBoxFBOMagFilterMode_, &TFBO::MagFilterMode);
  for (int i = 0; i < 9; ++i) {
    // Copied into a local so that the lambda holds the bit by value and does not depend on the
    // loop variable.
    const std::uint32_t bit = kFlagBoxes[i].bit;
    connect(flagBoxes_[i], &QCheckBox::toggled, this, [this, bit](bool on) {
      EditField([bit, on](TFBO& f) {
        // Leaves the other bits untouched. With Flags 5 and bit 2, switching on gives 7 and
        // switching off gives 5 again; a box that already matches its bit reports no change.
        if (((f.Flags & bit) != 0) == on) return false;
        f.Flags = on ? (f.Flags | bit) : (f.Flags & ~bit);
        return true;
      });
    });
  }
  // Compares truth values, not the raw numbers, so any stored value other than 0 counts as on and
  // is not rewritten when the box is on too.
  auto boolField = [this](QCheckBox* box, LongBool TFBO::*field, bool dataMarker) {
    connect(box, &QCheckBox::toggled, this, [this, field, dataMarker](bool on) {
      EditField([field, on](TFBO& f) { return (f.*field != 0) != on ? (f.*field = AsLongBool(on), true) : false; },
                dataMarker);
    });
  };
  boolField(sCheckBoxFBOExternalStorage_, &TFBO::ExternalStorage, false);
  // The only field here that passes the data marker, so toggling it sets DataModified on the
  // record in addition to GPUChanged.
  boolField(sCheckBoxFBOCompressed_, &TFBO::Compressed, true);
  boolField(sCheckBoxFBOResize_, &TFBO::Resize, false);
  connect(ListBoxFBOTargetFormats_, &QListWidget::currentRowChanged, this, [this] { ListBoxFBOTargetFormatsClick(); });
  connect(sComboBoxFBOTargetFormat_, &QComboBox::currentIndexChanged, this,
          [this] { sComboBoxFBOTargetFormatChange(); });
  // These three belong to the project and not to the selected FBO, so they go through
  // EditProjectValue and work with no FBO selected.
  connect(JvSpinEditFBODivFactor_, &QSpinBox::editingFinished, this,
          [this] { EditProjectValue(JvSpinEditFBODivFactor_, &TProject::FBODivFactor); });
  connect(sSpinEditFBOBaseWidth_, &QSpinBox::editingFinished, this,
          [this] { EditProjectValue(sSpinEditFBOBaseWidth_, &TProject::FBOBaseWidth); });
  connect(sSpinEditFBOBaseHeight_, &QSpinBox::editingFinished, this,
          [this] { EditProjectValue(sSpinEditFBOBaseHeight_, &TProject::FBOBaseHeight); });
}

// Reacts to two steps and ignores the others. The list step also shows the selected FBO, since
// RefillFBOList ends in ListBoxFBOsClick.
void TFormMainFBOs::Refresh(TRefreshStep step) {
  if (step == TRefreshStep::FBOList) {
    RefillFBOList();
  } else if (step == TRefreshStep::FBOSettings) {
    ShowFBOBaseSettings();
    ListBoxFBOsClick();
  }
}

// Gives for example "[3] Untitled". The name is inserted last, so a name that itself contains "%1"
// is shown as it is. Callers that pass a project record hold ProjectLock around the call.
QString TFormMainFBOs::EntryText(const TFBO& fbo) const {
  return QStringLiteral("[%1] %2").arg(fbo.ID).arg(QString::fromStdString(fbo.Name));
}

// Gives -1 when no row is selected or when the row has no record behind it. The lock ends with the
// method, so the index is a snapshot: EditField and ListBoxFBOsClick compare it with the size
// again when they take the lock later.
int TFormMainFBOs::SelectedIndex() const {
  const int i = ListBoxFBOs_->currentRow();
  std::scoped_lock lock(ProjectLock);
  return i >= 0 && std::size_t(i) < Project.FBOs.size() ? i : -1;
}

// The common ending of the field edits and of loading or clearing graphics. Callers run it after
// their own lock scope has closed, and also when the edit turned out to change nothing.
void TFormMainFBOs::InvalidateViews() {
  window_.InvalidateCurveEditors();
  window_.RefreshSteps({TRefreshStep::Timeline});
}

void TFormMainFBOs::ShowFBOBaseSettings() {
  std::scoped_lock lock(ProjectLock);
  // Without the scope a value set here could be taken for a user edit; EditProjectValue returns at
  // once while loading_ is set.
  const TLoadingScope loading(loading_);
  JvSpinEditFBODivFactor_->setValue(Project.FBODivFactor);
  sSpinEditFBOBaseWidth_->setValue(Project.FBOBaseWidth);
  sSpinEditFBOBaseHeight_->setValue(Project.FBOBaseHeight);
}

// Rebuilds the list from Project.FBOs and keeps the selection on the same row number where
// possible. Callers that changed the records use it under their lock, before another thread can
// alter the list.
void TFormMainFBOs::RefillFBOList() {
  // Read before clear(), which drops the current row.
  int index = ListBoxFBOs_->currentRow();
  {
    // clear() and setCurrentRow would otherwise call ListBoxFBOsClick while list and records do
    // not match yet. The single call at the end replaces those signals.
    const QSignalBlocker block(ListBoxFBOs_);
    ListBoxFBOs_->clear();
    std::scoped_lock lock(ProjectLock);
    for (const TFBO& fbo : Project.FBOs) ListBoxFBOs_->addItem(EntryText(fbo));
    const int count = int(Project.FBOs.size());
    // With no selection the first row is taken. A row past the end becomes the last one: row 5
    // with 3 records gives 2. An empty project ends at -1, which deselects and hides the panel.
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    ListBoxFBOs_->setCurrentRow(index);
  }
  PanelFBO_->setVisible(index >= 0);
  update();
  ListBoxFBOsClick();
}

// New and copied records are appended, so the last row is the one just made. On an empty list the
// row becomes -1 and the panel hides.
void TFormMainFBOs::SelectLast() {
  {
    // Blocking the signal and calling ListBoxFBOsClick afterwards shows the record exactly once,
    // whether or not the row really changes.
    const QSignalBlocker block(ListBoxFBOs_);
    ListBoxFBOs_->setCurrentRow(ListBoxFBOs_->count() - 1);
  }
  PanelFBO_->setVisible(ListBoxFBOs_->currentRow() >= 0);
  ListBoxFBOsClick();
}

// Fills the panel from the selected record: it copies the settings under the lock, sets the
// controls from that copy, then locks again for the preview. With no valid selection it leaves the
// controls as they are.
void TFormMainFBOs::ListBoxFBOsClick() {
  const int index = SelectedIndex();
  if (index < 0) return;
  // A partial copy, to spare duplicating pixel and video data on each click. The target formats
  // are left out as well, because the two target methods called below read them from the project
  // themselves. A new setting shown on the panel has to be added to this copy, or the control
  // shows the default.
  TFBO fbo;
  {
    std::scoped_lock lock(ProjectLock);
    const TFBO& f = Project.FBOs[std::size_t(index)];
    // Settings only: the preview reads the data below under the lock.
    fbo.ID = f.ID;
    fbo.Name = f.Name;
    fbo.Width = f.Width;
    fbo.Height = f.Height;
    fbo.Depth = f.Depth;
    fbo.DivFactor = f.DivFactor;
    fbo.Format = f.Format;
    fbo.SWrapMode = f.SWrapMode;
    fbo.TWrapMode = f.TWrapMode;
    fbo.RWrapMode = f.RWrapMode;
    fbo.MinFilterMode = f.MinFilterMode;
    fbo.MagFilterMode = f.MagFilterMode;
    fbo.Flags = f.Flags;
    fbo.VideoStartTick = f.VideoStartTick;
    fbo.ExternalStorage = f.ExternalStorage;
    fbo.Compressed = f.Compressed;
    fbo.Resize = f.Resize;
    fbo.Targets = f.Targets;
  }
  // Showing the FBO is no edit: the handlers store nothing meanwhile (a
  // value the controls cannot show stays stored as it is).
  const TLoadingScope loading(loading_);
  sSpinEditFBOID_->setValue(fbo.ID);
  sEditFBOName_->setText(QString::fromStdString(fbo.Name));
  SpinEditFBOWidth_->setValue(fbo.Width);
  SpinEditFBOHeight_->setValue(fbo.Height);
  SpinEditFBODepth_->setValue(fbo.Depth);
  SpinEditFBODiv_->setValue(fbo.DivFactor);
  // The five wrap modes have positions 0 to 4, so a stored 5 selects nothing instead of a wrong
  // entry.
  auto setCombo = [](QComboBox* c, std::int64_t v) {
    if (v >= 0 && v < c->count()) c->setCurrentIndex(int(v));
    else {
      const QSignalBlocker block(c);
      c->setCurrentIndex(-1);  // a value outside the table shows nothing and stays stored
    }
  };
  setCombo(sComboBoxFBOFormat_, fbo.Format);
  setCombo(ComboBoxFBOSWrapMode_, fbo.SWrapMode);
  setCombo(ComboBoxFBOTWrapMode_, fbo.TWrapMode);
  setCombo(ComboBoxFBORWrapMode_, fbo.RWrapMode);
  setCombo(ComboBoxFBOMinFilterMode_, fbo.MinFilterMode);
  setCombo(ComboBoxFBOMagFilterMode_, fbo.MagFilterMode);
  for (int i = 0; i < 9; ++i) flagBoxes_[i]->setChecked((fbo.Flags & kFlagBoxes[i].bit) != 0);
  // Shows the same low 32 bits that the edit handler compares with: a stored tick of 4294967301
  // (2^32 + 5) appears as 5, and leaving the box at 5 keeps the stored tick.
  CalcEditFBOVideoStartTick_->setValue(std::int32_t(std::uint32_t(std::uint64_t(fbo.VideoStartTick))));
  sCheckBoxFBOExternalStorage_->setChecked(fbo.ExternalStorage != 0);
  sCheckBoxFBOCompressed_->setChecked(fbo.Compressed != 0);
  sCheckBoxFBOResize_->setChecked(fbo.Resize != 0);
  sSpinEditFBOTargets_->setValue(fbo.Targets);

  // Keeps the chosen target when switching between FBOs; with no current row, -1 becomes 0.
  int k = std::clamp(ListBoxFBOTargetFormats_->currentRow(), 0, int(kFBOMaxTargets) - 1);
  {
    const QSignalBlocker block(ListBoxFBOTargetFormats_);
    ListBoxFBOTargetFormats_->setCurrentRow(k);
  }
  // Called by hand because the row was set with signals blocked.
  ListBoxFBOTargetFormatsClick();
  UpdateTargetFormatTexts();

  // The lock was free while the controls were filled, so the index is checked once more before the
  // record is used.
  std::scoped_lock lock(ProjectLock);
  if (std::size_t(index) < Project.FBOs.size()) ShowPreview(Project.FBOs[std::size_t(index)]);
}

// Turns the record's raw pixels into the picture on the page. The caller must hold ProjectLock,
// since fbo.Data is read in place.
void TFormMainFBOs::ShowPreview(const TFBO& fbo) {
  const std::uint64_t n = fbo.Data.size();
  // Bytes per pixel for four channels: 1 byte each for format 0, 2 bytes each for the others. A 4
  // x 2 picture thus needs 32 or 64 bytes, and with less data than that no picture is drawn.
  const std::uint64_t b = fbo.Format == 0 ? 4 : 8;
  // Negative sides become 0 before the unsigned cast, which would otherwise turn them into huge
  // numbers. The side limit of 32767 in the test below also rules out an overflowed product, as
  // 32767 * 32767 * 8 fits easily in 64 bits.
  const std::uint64_t w = std::uint64_t(std::max(fbo.Width, 0)), h = std::uint64_t(std::max(fbo.Height, 0));
  QImage image;
  // Sides beyond what QImage addresses (or memory it cannot get) leave the image null.
  if (n > 0 && w > 0 && h > 0 && w * h * b <= n && w <= 32767 && h <= 32767)
    image = QImage(int(w), int(h), QImage::Format_RGBA8888);
  if (!image.isNull()) {
    const std::uint8_t* src = fbo.Data.data();
    // The data's first row is the picture's bottom row; 16-bit channels
    // show their high byte.
    for (std::uint64_t row = 0; row < h; ++row) {
      std::uint8_t* out = image.scanLine(int(h - 1 - row));
      const std::uint8_t* in = src + row * w * b;
      if (b == 4) {
        std::memcpy(out, in, std::size_t(w * 4));
      } else {
        // The high byte is the second one of each little-endian pair: 0x1234 is stored as 34 12
        // and shows 0x12.
        for (std::uint64_t x = 0; x < w * 4; ++x) out[x] = in[2 * x + 1];
      }
    }
    ImageFBO_->setPixmap(QPixmap::fromImage(image));
  } else {
    // A transparent pixel replaces the picture of the FBO shown before.
    QPixmap empty(1, 1);
    empty.fill(Qt::transparent);
    ImageFBO_->setPixmap(empty);
  }
  // Needed after each new pixmap because the scroll area does not resize the label.
  ImageFBO_->adjustSize();
}

// Rewrites the target rows as number and format name. A negative value reads "(default)", one
// beyond the format table is shown as its bare number, and without a selected FBO only the row
// numbers remain.
void TFormMainFBOs::UpdateTargetFormatTexts() {
  const int index = SelectedIndex();
  std::scoped_lock lock(ProjectLock);
  for (int k = 0; k < int(kFBOMaxTargets); ++k) {
    QString text = QStringLiteral("%1. ").arg(k);
    if (index >= 0) {
      const std::int32_t f = Project.FBOs[std::size_t(index)].TargetFormats[std::size_t(k)];
      if (f < 0) text += QStringLiteral(" (default)");
      else if (std::size_t(f) < TTextureFormats.size())
        text += QStringLiteral(" ") + QString::fromLatin1(TTextureFormats[std::size_t(f)].Name.data(),
                                                          qsizetype(TTextureFormats[std::size_t(f)].Name.size()));
      else text += QStringLiteral(" %1").arg(f);
    }
    ListBoxFBOTargetFormats_->item(k)->setText(text);
  }
}

// Shows the stored format of the chosen target in the combo below the list.
void TFormMainFBOs::ListBoxFBOTargetFormatsClick() {
  const int index = SelectedIndex();
  const int k = ListBoxFBOTargetFormats_->currentRow();
  if (index < 0 || k < 0 || k >= int(kFBOMaxTargets)) return;
  std::int32_t f;
  {
    std::scoped_lock lock(ProjectLock);
    f = Project.FBOs[std::size_t(index)].TargetFormats[std::size_t(k)];
  }
  // Undoes the one-entry shift: -1 gives entry 0, format 4 gives entry 5. Values below -1 also
  // show as "(default)", and one past the end selects nothing.
  const int item = std::max(f, -1) + 1;
  // Keeps sComboBoxFBOTargetFormatChange from writing the displayed value back, which matters when
  // the combo shows nothing for an unknown format.
  const TLoadingScope loading(loading_);
  sComboBoxFBOTargetFormat_->setCurrentIndex(item < sComboBoxFBOTargetFormat_->count() ? item : -1);
}

void TFormMainFBOs::sComboBoxFBOTargetFormatChange() {
  if (loading_) return;
  // The reverse of the shift used for display: entry 0 gives -1 and entry 5 gives 4. The lower
  // bound keeps an empty combo, at -1, from giving -2.
  const std::int32_t v = std::max(sComboBoxFBOTargetFormat_->currentIndex() - 1, -1);
  const int k = ListBoxFBOTargetFormats_->currentRow();
  const int index = SelectedIndex();
  {
    std::scoped_lock lock(ProjectLock);
    if (index >= 0 && std::size_t(index) < Project.FBOs.size() && k >= 0 && k < int(kFBOMaxTargets)) {
      TFBO& fbo = Project.FBOs[std::size_t(index)];
      if (fbo.TargetFormats[std::size_t(k)] != v) {
        Project.Modified = true;
        Project.Changed = true;
        fbo.TargetFormats[std::size_t(k)] = v;
        fbo.GPUChanged = kLongTrue;
        ResetProjectRuntimeState();
      }
    }
  }
  InvalidateViews();
  // Brings the row text in line with the new format; the rows are not bound to the record.
  UpdateTargetFormatTexts();
}

// The common path for settings of the selected FBO. The apply function changes the record and
// returns true only if something differed; just then are the project and the record marked and the
// runtime state reset. It runs under ProjectLock, so it should stay short and open no dialogs.
void TFormMainFBOs::EditField(const std::function<bool(TFBO&)>& apply, bool dataMarker) {
  if (loading_) return;
  const int index = ListBoxFBOs_->currentRow();
  {
    std::scoped_lock lock(ProjectLock);
    if (index >= 0 && std::size_t(index) < Project.FBOs.size()) {
      TFBO& fbo = Project.FBOs[std::size_t(index)];
      if (apply(fbo)) {
        Project.Modified = true;
        Project.Changed = true;
        fbo.GPUChanged = kLongTrue;
        if (dataMarker) fbo.DataModified = kLongTrue;
        ResetProjectRuntimeState();
      }
    }
  }
  InvalidateViews();
}

// The counterpart of EditField for values kept on the project, with the member pointer naming the
// value.
void TFormMainFBOs::EditProjectValue(QSpinBox* edit, std::int32_t TProject::*field) {
  if (loading_) return;
  const std::int32_t v = edit->value();
  {
    std::scoped_lock lock(ProjectLock);
    if (Project.*field != v) {
      // The value is not tied to one record, so the whole list is marked as changed for the GPU,
      // under the same lock as the value itself.
      for (TFBO& fbo : Project.FBOs) fbo.GPUChanged = kLongTrue;
      Project.Modified = true;
      Project.Changed = true;
      Project.*field = v;
      ResetProjectRuntimeState();
    }
  }
  InvalidateViews();
}

// Appends a record with a free ID and default settings, then selects it.
void TFormMainFBOs::sButtonFBONewClick() {
  QString refusal;
  {
    std::scoped_lock lock(ProjectLock);
    try {
      // Throws ENoFreeID when no ID is left. It comes before any change, so a refusal leaves the
      // project and the list as they were.
      const std::uint16_t id = RequireFreeID(Project.FBOs, "FBO");
      TFBO fbo;
      fbo.GPUChanged = kLongTrue;
      fbo.ID = id;
      fbo.Name = "Untitled";
      fbo.Format = 4;  // "RGBA32F"
      fbo.SWrapMode = fbo.TWrapMode = fbo.RWrapMode = 2;  // "GL_CLAMP_TO_EDGE"
      fbo.MinFilterMode = fbo.MagFilterMode = 1;         // "GL_LINEAR"
      fbo.Targets = 1;
      fbo.ExternalStorage = 0;
      fbo.Compressed = 0;
      fbo.DataModified = kLongTrue;
      // -1 in each slot means "(default)" for that target.
      fbo.TargetFormats.fill(-1);
      Project.FBOs.push_back(std::move(fbo));
      Project.Modified = true;
      Project.Changed = true;
      MarkAllShadersDirty();
      RefillFBOList();
      SelectLast();
      // Still inside the lock, so a thread that waits for the lock does not find the new record
      // before the maps are rebuilt.
      RebuildIDMaps();
    } catch (const ENoFreeID& e) {
      refusal = QString::fromUtf8(e.what());
    }
  }
  // After the lock: a modal message must not hold up the render engine.
  if (!refusal.isEmpty()) return pagedialogs::ShowPageError(window_.DialogParent(), refusal);
  window_.ResetRenderState(1);
}

// Appends a duplicate of the selected FBO under a new ID. The name is kept, so the two entries
// differ only in the number in brackets.
void TFormMainFBOs::sButtonFBOCopyClick() {
  const int index = SelectedIndex();
  if (index < 0) return;
  QString refusal;
  {
    std::scoped_lock lock(ProjectLock);
    try {
      const std::uint16_t id = RequireFreeID(Project.FBOs, "FBO");
      TFBO copy = Project.FBOs[std::size_t(index)];  // private copies of the data, the video and its frames
      // The copy owns no GPU objects: its run-time members start as a new record's.
      const TFBO fresh;
      // Sharing these handles would leave two records referring to the same GPU objects, and
      // deleting one would then affect the other. A new run-time member in TFBO needs a line here
      // too.
      copy.FramebufferHandles = fresh.FramebufferHandles;
      copy.TextureHandle = fresh.TextureHandle;
      copy.TargetTextureHandles = fresh.TargetTextureHandles;
      copy.DepthBufferHandle = fresh.DepthBufferHandle;
      copy.DepthTextureHandle = fresh.DepthTextureHandle;
      copy.Applied = fresh.Applied;
      copy.GPUCreated = fresh.GPUCreated;
      copy.VideoFrameCursor = fresh.VideoFrameCursor;
      copy.VideoFrameUploaded = fresh.VideoFrameUploaded;
      copy.ID = id;
      copy.GPUChanged = kLongTrue;
      copy.DataModified = kLongTrue;
      Project.FBOs.push_back(std::move(copy));
      Project.Modified = true;
      Project.Changed = true;
      MarkAllShadersDirty();
      RefillFBOList();
      SelectLast();
    } catch (const ENoFreeID& e) {
      refusal = QString::fromUtf8(e.what());
    }
    RebuildIDMaps();
  }
  // A refusal returns here, so the render state is reset only when a copy was really added.
  if (!refusal.isEmpty()) return pagedialogs::ShowPageError(window_.DialogParent(), refusal);
  window_.ResetRenderState(1);
}

// Moves the record out of the list into Project.RemovedFBOs instead of destroying it, because its
// GPU handles are still needed for the release.
void TFormMainFBOs::sButtonFBODeleteClick() {
  int index = SelectedIndex();
  if (index < 0) return;
  {
    std::scoped_lock lock(ProjectLock);
    // The render engine frees the GPU objects of removed records at its next frame.
    Project.RemovedFBOs.push_back(std::move(Project.FBOs[std::size_t(index)]));
    // The move above leaves an emptied record in its place, which is erased here; the records
    // behind it move up by one.
    Project.FBOs.erase(Project.FBOs.begin() + index);
    // The selection stays on the same row and so lands on the next record. Deleting row 3 of 4
    // gives row 2, and deleting the only record gives -1.
    if (index >= int(Project.FBOs.size())) index = int(Project.FBOs.size()) - 1;
    MarkAllShadersDirty();
    {
      // The widget still has one row more than the project has records, so its signal must not
      // reach ListBoxFBOsClick yet. RefillFBOList then picks up the row set here.
      const QSignalBlocker block(ListBoxFBOs_);
      ListBoxFBOs_->setCurrentRow(index);
    }
    RefillFBOList();
    Project.Modified = true;
    Project.Changed = true;
    RebuildIDMaps();
  }
  window_.ResetRenderState(1);
}

// Playback is stopped and the edited camera path let go before the records change places. Row
// numbers from before the sort no longer fit, so the list is refilled under the same lock, and the
// whole window is refreshed once the lock is free.
void TFormMainFBOs::SortFBOs1Click() {
  window_.StopPlayback();
  window_.SetEditedCameraPath(nullptr);
  {
    std::scoped_lock lock(ProjectLock);
    SortElementsByID(Project.FBOs);
    Project.Modified = true;
    Project.Changed = true;
    RefillFBOList();
    SelectLast();
    RebuildIDMaps();
    ShowFBOBaseSettings();
  }
  window_.RefreshAll();
}

// Gives the selected FBO the typed ID, or restores the old one with a message if RenumberFromIDBox
// refuses. An empty text from that call means success.
void TFormMainFBOs::sSpinEditFBOIDChange() {
  const int index = SelectedIndex();
  PanelFBO_->setVisible(index >= 0);
  if (index < 0) return;
  const auto v = std::uint16_t(sSpinEditFBOID_->value());
  QString text, refusal;
  std::uint16_t kept = 0;
  {
    std::scoped_lock lock(ProjectLock);
    // This reference is used again after RenumberFromIDBox, so it relies on the records keeping
    // their places in the vector during that call.
    TFBO& fbo = Project.FBOs[std::size_t(index)];
    if (fbo.ID == v) return;
    kept = fbo.ID;
    refusal = QString::fromStdString(RenumberFromIDBox(Project.FBOs, std::size_t(index), v, "FBO"));
    if (refusal.isEmpty()) {
      fbo.GPUChanged = kLongTrue;
      Project.Modified = true;
      Project.Changed = true;
      RebuildIDMaps();
      MarkAllShadersDirty();
      text = EntryText(fbo);
    }
  }
  if (!refusal.isEmpty()) {
    // The box shows the ID the FBO keeps before the message takes the focus.
    sSpinEditFBOID_->setValue(kept);
    return pagedialogs::ShowPageError(window_.DialogParent(), refusal);
  }
  // Rewriting the one entry is enough, as renumbering leaves the row order alone.
  ListBoxFBOs_->item(index)->setText(text);
  window_.RefreshSteps({TRefreshStep::Timeline});
}

void TFormMainFBOs::sEditFBONameChange() {
  const int index = SelectedIndex();
  PanelFBO_->setVisible(index >= 0);
  if (index < 0) return;
  const std::string name = sEditFBOName_->text().toStdString();
  QString text;
  {
    // The render engine does not read names; the lock only keeps the
    // string from changing under a reader on another thread.
    std::scoped_lock lock(ProjectLock);
    TFBO& fbo = Project.FBOs[std::size_t(index)];
    // Losing focus without an edit ends here, so it does not mark the project as modified.
    if (fbo.Name == name) return;
    fbo.Name = name;
    Project.Modified = true;
    text = EntryText(fbo);
  }
  ListBoxFBOs_->item(index)->setText(text);
  window_.RefreshSteps({TRefreshStep::Timeline});
}

void TFormMainFBOs::ButtonFBOLoadGraphicsClick() {
  const QStringList files = pagedialogs::AskOpenFiles(
      window_.DialogParent(), {"OpenPictureDialog1", QStringLiteral("Open"), kPictureFilter, QString()}, true);
  if (files.isEmpty()) return;
  LoadGraphicsFiles(files);
}

// Loads the files into the selected FBO. No lock is held here during the call or while a message
// is open, and the panel is shown again even after a failure.
void TFormMainFBOs::LoadGraphicsFiles(const QStringList& files) {
  const int index = SelectedIndex();
  if (index < 0 || files.isEmpty()) return;
  std::vector<std::string> names;
  for (const QString& f : files) names.push_back(f.toStdString());
  // std::bad_alloc derives from std::exception, so its handler has to come first to give its own
  // message.
  try {
    // Every file is read and checked before the FBO changes.
    LoadGraphicsIntoProjectFBO(index, names, ReadPictureWithQt);
  } catch (const std::bad_alloc&) {
    pagedialogs::ShowPageError(window_.DialogParent(), QStringLiteral("Out of memory while loading graphics"));
  } catch (const std::exception& e) {
    pagedialogs::ShowPageError(window_.DialogParent(), QString::fromUtf8(e.what()));
  }
  ListBoxFBOsClick();
  InvalidateViews();
}

// With no FBO selected nothing is cleared. Otherwise the panel is filled again afterwards, so that
// the preview follows the cleared data.
void TFormMainFBOs::ButtonFBOClearGraphicsClick() {
  const int index = SelectedIndex();
  if (index >= 0) ClearProjectFBOGraphics(index);
  InvalidateViews();
  ListBoxFBOsClick();
}

namespace {
TMainPage* CreateFBOsPage(TMainWindowServices& window, QWidget* parent) { return new TFormMainFBOs(window, parent); }
}  // namespace

// Hands the factory function to the page registration together with the tab's name and caption;
// the page object is made only when the factory is called.
GD_MAIN_PAGE(30, "TabSheetFBOs", "FBOs", CreateFBOsPage);

}  // namespace gd
