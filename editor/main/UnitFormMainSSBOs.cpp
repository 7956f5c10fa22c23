/*
 * Lists the project's SSBO records and edits the selected one: its ID, name, size, flags, related
 * IDs and raw bytes. A selection leads to ListBoxSSBOsClick, which fills the boxes from the
 * record; an edit handler compares its control with the record and stores a difference under
 * ProjectLock, along with the markers that fit the change. loading_ and editorDetached_ keep the
 * hex editor from storing bytes that are not the user's edit. ProjectLock is taken again by inner
 * calls on the same thread, so it has to be recursive, and messages wait until it is released.
 */
#include "editor/main/UnitFormMainSSBOs.h"

#include <QCheckBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdint>
#include <limits>
#include <mutex>

#include "editor/controls/KHexEditor.h"
#include "editor/core/ElementPages.h"
#include "editor/core/FreeIDSearch.h"
#include "editor/core/SSBOOBJImport.h"
#include "editor/main/ElementPageDialogs.h"
#include "platform/FilesRead.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {

const QString kOverwriteQuestion = QStringLiteral("Sure to overwrite current SSBO data content?");

QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  // A QSpinBox starts with the range 0 to 99 and clamps what it is given, so without this an ID of
  // 300 would show as 99.
  s->setRange(lo, hi);
  return s;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QAction* Action(QMenu* menu, const char* name, const char* caption) {
  QAction* a = menu->addAction(QString::fromLatin1(caption));
  a->setObjectName(QString::fromLatin1(name));
  return a;
}

// The render engine frees, re-creates and refills a buffer whose markers are set.
void MarkForRefill(TSSBO& ssbo) {
  ssbo.GPUChanged = kLongTrue;
  ssbo.DataModified = kLongTrue;
}

}  // namespace

// Builds the controls first and connects them last, so none of the initial settings runs a
// handler. The panel stays hidden and the data commands stay off until a list refill selects a
// record.
TFormMainSSBOs::TFormMainSSBOs(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
  auto* body = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  ListBoxSSBOs_ = new QListWidget(this);
  ListBoxSSBOs_->setObjectName(QStringLiteral("ListBoxSSBOs"));
  ListBoxSSBOs_->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenuSSBOs_ = new QMenu(this);
  PopupMenuSSBOs_->setObjectName(QStringLiteral("PopupMenuSSBOs"));
  QAction* sort = Action(PopupMenuSSBOs_, "SortSSBOs1", "&Sort");
  left->addWidget(ListBoxSSBOs_, 1);
  auto* buttons = new QHBoxLayout;
  QPushButton* newButton = Button(this, "sButtonSSBONew", "New");
  QPushButton* deleteButton = Button(this, "sButtonSSBODelete", "Delete");
  QPushButton* copyButton = Button(this, "sButtonSSBOCopy", "Copy");
  buttons->addWidget(newButton);
  buttons->addWidget(deleteButton);
  buttons->addWidget(copyButton);
  left->addLayout(buttons);
  body->addLayout(left, 1);

  PanelSSBOs_ = new QWidget(this);
  PanelSSBOs_->setObjectName(QStringLiteral("PanelSSBOs"));
  body->addWidget(PanelSSBOs_, 3);
  auto* panel = new QVBoxLayout(PanelSSBOs_);
  auto* head = new QFormLayout;
  panel->addLayout(head);
  // IDs are 16-bit and start at 1; sButtonSSBOCopyClick relies on 0 never being a free ID. The
  // related ID boxes further down do accept 0.
  sSpinEditSSBOID_ = Spin(PanelSSBOs_, "sSpinEditSSBOID", 1, 65535);
  sEditSSBOName_ = new QLineEdit(PanelSSBOs_);
  sEditSSBOName_->setObjectName(QStringLiteral("sEditSSBOName"));
  head->addRow(QStringLiteral("SSBO ID"), sSpinEditSSBOID_);
  head->addRow(QStringLiteral("Name"), sEditSSBOName_);

  pages_ = new QTabWidget(PanelSSBOs_);
  pages_->setObjectName(QStringLiteral("sPageControlSSBO"));
  panel->addWidget(pages_, 1);
  auto* general = new QWidget;
  general->setObjectName(QStringLiteral("sTabSheetSSBOGeneral"));
  pages_->addTab(general, QStringLiteral("General properties"));
  auto* form = new QFormLayout(general);
  sCalcEditSSBOSize_ = new QLineEdit(general);
  sCalcEditSSBOSize_->setObjectName(QStringLiteral("sCalcEditSSBOSize"));
  // A letter typed into the size never reaches the box, as in the spin
  // boxes; a negative size is refused when its edit ends.
  sCalcEditSSBOSize_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), sCalcEditSSBOSize_));
  form->addRow(QStringLiteral("Size"), sCalcEditSSBOSize_);
  sCheckBoxSSBOExternalStorage_ = Check(general, "sCheckBoxSSBOExternalStorage", "External storage");
  sCheckBoxSSBOCompressed_ = Check(general, "sCheckBoxSSBOCompressed", "Compressed");
  sCheckBoxSSBOClearOnEveryFrame_ = Check(general, "sCheckBoxSSBOClearOnEveryFrame", "Clear on every frame");
  sCheckBoxSSBOFillWithMusicPatternData_ =
      Check(general, "sCheckBoxSSBOFillWithMusicPatternData", "Fill with music pattern data");
  CheckBoxSSBODeltaCoded_ = Check(general, "CheckBoxSSBODeltaCoded", "Delta coded");
  for (QCheckBox* c : {sCheckBoxSSBOExternalStorage_, sCheckBoxSSBOCompressed_, sCheckBoxSSBOClearOnEveryFrame_,
                       sCheckBoxSSBOFillWithMusicPatternData_, CheckBoxSSBODeltaCoded_})
    form->addRow(c);
  SpinEditSSBOIndexSSBOID_ = Spin(general, "SpinEditSSBOIndexSSBOID", 0, 65535);
  SpinEditSSBOSphereSSBOID_ = Spin(general, "SpinEditSSBOSphereSSBOID", 0, 65535);
  SpinEditSSBOLineSSBOID_ = Spin(general, "SpinEditSSBOLineSSBOID", 0, 65535);
  form->addRow(QStringLiteral("Index SSBO ID"), SpinEditSSBOIndexSSBOID_);
  form->addRow(QStringLiteral("Sphere SSBO ID"), SpinEditSSBOSphereSSBOID_);
  form->addRow(QStringLiteral("Line SSBO ID"), SpinEditSSBOLineSSBOID_);

  // The hex editor fills the "Data" tab and uses its pop-up menu.
  auto* data = new QWidget;
  data->setObjectName(QStringLiteral("sTabSheetSSBOData"));
  pages_->addTab(data, QStringLiteral("Data"));
  auto* dataLayout = new QVBoxLayout(data);
  dataLayout->setContentsMargins(0, 0, 0, 0);
  KHexEditorSSBOData_ = new TKHexEditor(data);
  KHexEditorSSBOData_->setObjectName(QStringLiteral("KHexEditorSSBOData"));
  dataLayout->addWidget(KHexEditorSSBOData_);
  PopupMenuSSBOData_ = new QMenu(this);
  PopupMenuSSBOData_->setObjectName(QStringLiteral("PopupMenuSSBOData"));
  QAction* load = Action(PopupMenuSSBOData_, "N6", "&Load from file");
  QAction* save = Action(PopupMenuSSBOData_, "N28", "&Save to file");
  QAction* importOBJ = Action(PopupMenuSSBOData_, "MenuItemSSBOImportOBJs", "Import .&OBJ(s)");
  QAction* clear = Action(PopupMenuSSBOData_, "N30", "&Clear");
  KHexEditorSSBOData_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(KHexEditorSSBOData_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenuSSBOData_->popup(KHexEditorSSBOData_->mapToGlobal(at));
  });
  PanelSSBOs_->setVisible(false);
  for (QAction* a : PopupMenuSSBOData_->actions()) a->setEnabled(false);  // until an SSBO is selected

  // One click can raise this signal and the next, so ListBoxSSBOsClick has to stand being run
  // twice in a row; it fills the boxes from the record anew each time.
  connect(ListBoxSSBOs_, &QListWidget::currentRowChanged, this, [this] { ListBoxSSBOsClick(); });
  // Ctrl+click takes the selection from the current entry without moving it.
  connect(ListBoxSSBOs_, &QListWidget::itemSelectionChanged, this, [this] { ListBoxSSBOsClick(); });
  // A scroll area reports this position in the coordinates of its viewport, so it is mapped from
  // there and not from the list itself.
  connect(ListBoxSSBOs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuSSBOs_->popup(ListBoxSSBOs_->viewport()->mapToGlobal(at)); });
  connect(sort, &QAction::triggered, this, [this] { SortSSBOs1Click(); });
  connect(newButton, &QPushButton::clicked, this, [this] { sButtonSSBONewClick(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { sButtonSSBODeleteClick(); });
  connect(copyButton, &QPushButton::clicked, this, [this] { sButtonSSBOCopyClick(); });
  // editingFinished also comes when the focus leaves an unchanged box, which is why the handlers
  // compare with the record before storing. Setting a value from code does not raise it, so
  // filling the boxes runs none of them.
  connect(sSpinEditSSBOID_, &QSpinBox::editingFinished, this, [this] { sSpinEditSSBOIDChange(); });
  connect(sEditSSBOName_, &QLineEdit::editingFinished, this, [this] { sEditSSBONameChange(); });
  connect(sCalcEditSSBOSize_, &QLineEdit::editingFinished, this, [this] { sCalcEditSSBOSizeChange(); });
  connect(SpinEditSSBOIndexSSBOID_, &QSpinBox::editingFinished, this,
          [this] { EditRelatedID(SpinEditSSBOIndexSSBOID_, &TSSBO::IndexSSBOID); });
  connect(SpinEditSSBOSphereSSBOID_, &QSpinBox::editingFinished, this,
          [this] { EditRelatedID(SpinEditSSBOSphereSSBOID_, &TSSBO::SphereSSBOID); });
  connect(SpinEditSSBOLineSSBOID_, &QSpinBox::editingFinished, this,
          [this] { EditRelatedID(SpinEditSSBOLineSSBOID_, &TSSBO::LineSSBOID); });
  // Ties each check box to its field, so that EditFlag serves all five. secondMarker asks for
  // DataModified besides GPUChanged, which the compressed and delta coded flags need.
  const struct {
    QCheckBox* box;
    std::int32_t TSSBO::*field;
    bool secondMarker;
  } flags[] = {{sCheckBoxSSBOExternalStorage_, &TSSBO::ExternalStorage, false},
               {sCheckBoxSSBOCompressed_, &TSSBO::Compressed, true},
               {CheckBoxSSBODeltaCoded_, &TSSBO::DeltaCoded, true},
               {sCheckBoxSSBOClearOnEveryFrame_, &TSSBO::ClearOnEveryFrame, false},
               {sCheckBoxSSBOFillWithMusicPatternData_, &TSSBO::FillWithMusicPatternData, false}};
  // The lambda copies f: the table is local to the constructor and a reference would dangle by the
  // first click.
  for (const auto& f : flags)
    connect(f.box, &QCheckBox::toggled, this, [this, f] { EditFlag(f.box, f.field, f.secondMarker); });
  // An edit, a key release and the loss of focus all end in the same handler, which stores only
  // bytes that differ.
  connect(KHexEditorSSBOData_, &TKHexEditor::Changed, this, [this] { KHexEditorSSBODataChange(); });
  connect(KHexEditorSSBOData_, &TKHexEditor::KeyUp, this, [this] { KHexEditorSSBODataChange(); });
  connect(KHexEditorSSBOData_, &TKHexEditor::Exit, this, [this] { KHexEditorSSBODataChange(); });
  connect(KHexEditorSSBOData_, &TKHexEditor::DropFiles, this,
          [this](const QStringList& files) { KHexEditorSSBODataDropFiles(files); });
  connect(load, &QAction::triggered, this, [this] { N6Click(); });
  connect(save, &QAction::triggered, this, [this] { N28Click(); });
  connect(importOBJ, &QAction::triggered, this, [this] { MenuItemSSBOImportOBJsClick(); });
  connect(clear, &QAction::triggered, this, [this] { N30Click(); });
}

void TFormMainSSBOs::Refresh(TRefreshStep step) {
  if (step == TRefreshStep::SSBOList) RefillSSBOList();
}

// ID 7 with the name "Quad" gives "[7] Quad". The name is inserted last, so a "%1" typed into it
// stays as it is.
QString TFormMainSSBOs::EntryText(const TSSBO& ssbo) const {
  return QStringLiteral("[%1] %2").arg(ssbo.ID).arg(QString::fromStdString(ssbo.Name));
}

// The selected row, which is also the index into Project.SSBOs because RefillSSBOList adds one
// entry per record in order; -1 for none. The range check covers a list not yet refilled after the
// project got shorter.
int TFormMainSSBOs::SelectedIndex() const {
  const int i = ListBoxSSBOs_->currentRow();
  // A current entry the user deselected (Ctrl+click) is no selection.
  if (i < 0 || !ListBoxSSBOs_->item(i)->isSelected()) return -1;
  std::scoped_lock lock(ProjectLock);
  return i >= 0 && std::size_t(i) < Project.SSBOs.size() ? i : -1;
}

void TFormMainSSBOs::InvalidateViews() {
  window_.InvalidateCurveEditors();
  window_.RefreshSteps({TRefreshStep::Timeline});
}

// Rebuilds the list from the project and keeps the selected row number, not the selected record.
// Callers that want another row selected set it before or after this call.
void TFormMainSSBOs::RefillSSBOList() {
  int index = ListBoxSSBOs_->currentRow();
  {
    // Clearing and adding would otherwise run ListBoxSSBOsClick on a half-filled list; it is
    // called once at the end instead.
    const QSignalBlocker block(ListBoxSSBOs_);
    ListBoxSSBOs_->clear();
    std::scoped_lock lock(ProjectLock);
    for (const TSSBO& ssbo : Project.SSBOs) ListBoxSSBOs_->addItem(EntryText(ssbo));
    const int count = int(Project.SSBOs.size());
    // The lower bound comes first, so an empty project ends at -1 and the panel is hidden. With 3
    // records left, row 4 becomes 2; with none, -1 becomes 0 and then -1 again.
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    ListBoxSSBOs_->setCurrentRow(index);
  }
  PanelSSBOs_->setVisible(index >= 0);
  update();
  ListBoxSSBOsClick();
}

// New and copied records are appended, so the last row is the one just made. Has to follow
// RefillSSBOList, which still keeps the old row.
void TFormMainSSBOs::SelectLast() {
  {
    const QSignalBlocker block(ListBoxSSBOs_);
    ListBoxSSBOs_->setCurrentRow(ListBoxSSBOs_->count() - 1);
  }
  PanelSSBOs_->setVisible(ListBoxSSBOs_->currentRow() >= 0);
  ListBoxSSBOsClick();
}

// Makes the boxes, the hex editor and the data commands match the selected record, or empties and
// hides them without one. It is also the way to show a record again after something else has
// changed it.
void TFormMainSSBOs::ListBoxSSBOsClick() {
  const int index = SelectedIndex();
  // KHexEditorSSBODataChange does nothing while loading_ is set, so a change signal raised by
  // filling the editor is not taken for an edit.
  const TLoadingScope loading(loading_);
  editorDetached_ = false;
  // The data commands act on the selected SSBO: without one they are off,
  // not asking and then doing nothing.
  for (QAction* a : PopupMenuSSBOData_->actions()) a->setEnabled(index >= 0);
  // Without a selection no box is offered, and none keeps the values of the
  // buffer selected last: what was typed there would go nowhere.
  PanelSSBOs_->setVisible(index >= 0);
  PanelSSBOs_->setEnabled(index >= 0);
  if (index < 0) {
    KHexEditorSSBOData_->Clear();
    for (QSpinBox* s : {sSpinEditSSBOID_, SpinEditSSBOIndexSSBOID_, SpinEditSSBOSphereSSBOID_, SpinEditSSBOLineSSBOID_})
      s->clear();
    sEditSSBOName_->clear();
    sCalcEditSSBOSize_->clear();
    return;
  }
  // Receives all the boxes need but not Data, which goes straight from the record into the editor.
  // The boxes can then be set after the lock is released without another copy of the bytes.
  TSSBO s;
  {
    std::scoped_lock lock(ProjectLock);
    const TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
    s.ID = ssbo.ID;
    s.Name = ssbo.Name;
    s.ExternalStorage = ssbo.ExternalStorage;
    s.Compressed = ssbo.Compressed;
    s.ClearOnEveryFrame = ssbo.ClearOnEveryFrame;
    s.FillWithMusicPatternData = ssbo.FillWithMusicPatternData;
    s.DeltaCoded = ssbo.DeltaCoded;
    s.Size = ssbo.Size;
    s.IndexSSBOID = ssbo.IndexSSBOID;
    s.SphereSSBOID = ssbo.SphereSSBOID;
    s.LineSSBOID = ssbo.LineSSBOID;
    try {
      if (ssbo.Data.empty()) KHexEditorSSBOData_->Clear();
      else KHexEditorSSBOData_->LoadFromBytes(ssbo.Data.data(), ssbo.Data.size());
    } catch (const std::exception&) {
      // More bytes than the editor addresses: shown empty, stored as they are
      // (the editor stores nothing until it is edited).
      KHexEditorSSBOData_->Clear();
      // Makes KHexEditorSSBODataChange return at once. Without it the next key release would find
      // the empty editor different from the record and store it over the bytes. A new selection, a
      // file load or Clear resets it.
      editorDetached_ = true;
    }
  }
  sSpinEditSSBOID_->setValue(s.ID);
  sEditSSBOName_->setText(QString::fromStdString(s.Name));
  // Any value other than 0 counts as on. setChecked can raise toggled and so run EditFlag, which
  // finds the record already equal and stores nothing.
  sCheckBoxSSBOExternalStorage_->setChecked(s.ExternalStorage != 0);
  sCheckBoxSSBOCompressed_->setChecked(s.Compressed != 0);
  sCheckBoxSSBOClearOnEveryFrame_->setChecked(s.ClearOnEveryFrame != 0);
  sCheckBoxSSBOFillWithMusicPatternData_->setChecked(s.FillWithMusicPatternData != 0);
  CheckBoxSSBODeltaCoded_->setChecked(s.DeltaCoded != 0);
  sCalcEditSSBOSize_->setText(QString::number(s.Size));
  SpinEditSSBOIndexSSBOID_->setValue(s.IndexSSBOID);
  SpinEditSSBOSphereSSBOID_->setValue(s.SphereSSBOID);
  SpinEditSSBOLineSSBOID_->setValue(s.LineSSBOID);
}

void TFormMainSSBOs::sButtonSSBONewClick() {
  QString refusal;
  {
    std::scoped_lock lock(ProjectLock);
    try {
      // RequireFreeID throws before NewSSBO is entered, so without a free ID no record is added.
      NewSSBO(RequireFreeID(Project.SSBOs, "SSBO"));
    } catch (const ENoFreeID& e) {
      refusal = QString::fromUtf8(e.what());
    }
  }
  // After the lock: a modal message must not hold up the render engine.
  if (!refusal.isEmpty()) pagedialogs::ShowPageError(window_.DialogParent(), refusal);
}

// Appends an empty record under the given ID and selects it. The caller holds ProjectLock and has
// made sure that the ID is free, as neither is checked here.
void TFormMainSSBOs::NewSSBO(std::uint16_t id) {
  TSSBO ssbo;
  ssbo.GPUChanged = kLongTrue;
  ssbo.ID = id;
  ssbo.Name = "Untitled";
  ssbo.AllocatedSize = -1;
  // Both markers are set from the start, as MarkForRefill does for a copy.
  ssbo.DataModified = kLongTrue;
  Project.SSBOs.push_back(std::move(ssbo));
  Project.Modified = true;
  Project.Changed = true;
  MarkAllShadersDirty();
  RefillSSBOList();
  SelectLast();
  RebuildIDMaps();
}

// Appends a copy of the selected record under a free ID and selects it. The fields are copied one
// by one, so that what the render engine keeps in the source does not get into the copy.
void TFormMainSSBOs::sButtonSSBOCopyClick() {
  const int index = SelectedIndex();
  QString refusal;
  // A unique_lock, since it has to be released by hand before the message at the end.
  std::unique_lock lock(ProjectLock);
  if (index >= 0) {
    std::uint16_t id = 0;
    try {
      id = RequireFreeID(Project.SSBOs, "SSBO");
    } catch (const ENoFreeID& e) {
      refusal = QString::fromUtf8(e.what());
    }
    // id is still 0 when no free ID was found; the copy is then skipped and the refusal shown.
    if (id != 0) {
      // This reference ends with the push_back below, which may move the records, so everything is
      // read from it before.
      const TSSBO& source = Project.SSBOs[std::size_t(index)];
      TSSBO copy;  // run-time members as a new record's: no buffer of its own yet
      copy.ID = id;
      copy.IndexSSBOID = source.IndexSSBOID;
      copy.SphereSSBOID = source.SphereSSBOID;
      copy.LineSSBOID = source.LineSSBOID;
      copy.Name = source.Name;
      copy.Size = source.Size;
      copy.ExternalStorage = source.ExternalStorage;
      copy.Compressed = source.Compressed;
      copy.DeltaCoded = source.DeltaCoded;
      copy.ClearOnEveryFrame = source.ClearOnEveryFrame;
      copy.FillWithMusicPatternData = source.FillWithMusicPatternData;
      copy.Data = source.Data;
      MarkForRefill(copy);
      Project.SSBOs.push_back(std::move(copy));
      Project.Modified = true;
      Project.Changed = true;
      MarkAllShadersDirty();
      RefillSSBOList();
      SelectLast();
    }
  }
  RebuildIDMaps();
  lock.unlock();
  if (!refusal.isEmpty()) pagedialogs::ShowPageError(window_.DialogParent(), refusal);
}

// Takes the selected record out of the list and selects the one that moves into its place, or the
// new last one.
void TFormMainSSBOs::sButtonSSBODeleteClick() {
  int index = SelectedIndex();
  std::scoped_lock lock(ProjectLock);
  if (index >= 0) {
    // The record is moved to RemovedSSBOs and not destroyed, so what it holds outlives the erase.
    // The move has to come first, while the index still means this record.
    Project.RemovedSSBOs.push_back(std::move(Project.SSBOs[std::size_t(index)]));
    Project.SSBOs.erase(Project.SSBOs.begin() + index);
    // Deleting row 2 of 3 leaves 2 records and selects row 1; deleting the only one gives -1.
    if (index >= int(Project.SSBOs.size())) index = int(Project.SSBOs.size()) - 1;
    MarkAllShadersDirty();
    {
      // The list still shows the old entries while the project has one fewer, so no handler may
      // run until RefillSSBOList has rebuilt it. That call then picks up the row set here.
      const QSignalBlocker block(ListBoxSSBOs_);
      ListBoxSSBOs_->setCurrentRow(index);
    }
    RefillSSBOList();
    Project.Modified = true;
    Project.Changed = true;
  }
  RebuildIDMaps();
}

// After sorting, a row number can mean another record, so the selection is not kept but set to the
// last entry. The window is refreshed as a whole once the lock is released.
void TFormMainSSBOs::SortSSBOs1Click() {
  window_.StopPlayback();
  window_.SetEditedCameraPath(nullptr);
  {
    std::scoped_lock lock(ProjectLock);
    SortElementsByID(Project.SSBOs);
    Project.Modified = true;
    Project.Changed = true;
    RefillSSBOList();
    SelectLast();
    RebuildIDMaps();
  }
  window_.RefreshAll();
}

void TFormMainSSBOs::sSpinEditSSBOIDChange() {
  const int index = SelectedIndex();
  PanelSSBOs_->setVisible(index >= 0);
  if (index < 0) return;
  // The box allows 1 to 65535, so the cast loses nothing.
  const auto v = std::uint16_t(sSpinEditSSBOID_->value());
  QString text, refusal;
  std::uint16_t kept = 0;
  {
    std::scoped_lock lock(ProjectLock);
    TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
    if (ssbo.ID == v) return;
    kept = ssbo.ID;
    // An empty text means that the new ID was accepted; any other text is the reason for the
    // refusal, and then no marker is raised.
    refusal = QString::fromStdString(RenumberFromIDBox(Project.SSBOs, std::size_t(index), v, "SSBO"));
    if (refusal.isEmpty()) {
      ssbo.GPUChanged = kLongTrue;
      Project.Modified = true;
      Project.Changed = true;
      RebuildIDMaps();
      MarkAllShadersDirty();
      text = EntryText(ssbo);
    }
  }
  if (!refusal.isEmpty()) {
    // The box shows the ID the SSBO keeps before the message takes the focus.
    sSpinEditSSBOID_->setValue(kept);
    // The message takes the focus and can raise editingFinished again. With the kept ID back in
    // the box, that second run ends at the equality test and does not refuse again.
    return pagedialogs::ShowPageError(window_.DialogParent(), refusal);
  }
  ListBoxSSBOs_->item(index)->setText(text);
}

// Stores the name and updates the list entry and the timeline. Only Modified is raised: a new name
// changes neither the buffer's bytes nor its size, so the GPU markers stay as they are.
void TFormMainSSBOs::sEditSSBONameChange() {
  const int index = SelectedIndex();
  PanelSSBOs_->setVisible(index >= 0);
  if (index < 0) return;
  const std::string name = sEditSSBOName_->text().toStdString();
  QString text;
  {
    std::scoped_lock lock(ProjectLock);
    TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
    if (ssbo.Name == name) return;
    ssbo.Name = name;
    Project.Modified = true;
    text = EntryText(ssbo);
  }
  ListBoxSSBOs_->item(index)->setText(text);
  window_.RefreshSteps({TRefreshStep::Timeline});
}

// Serves the index, sphere and line ID boxes; field says which member the box edits. The ID maps
// are rebuilt after a change, but the record's own buffer is not marked.
void TFormMainSSBOs::EditRelatedID(QSpinBox* edit, std::int32_t TSSBO::*field) {
  const int index = SelectedIndex();
  PanelSSBOs_->setVisible(index >= 0);
  if (index < 0) return;
  const std::int32_t v = edit->value();
  std::scoped_lock lock(ProjectLock);
  TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
  if (ssbo.*field == v) return;
  ssbo.*field = v;
  Project.Modified = true;
  RebuildIDMaps();
}

// With a stored size of 1024, "4096" is stored and marks the buffer, while "-5" or an empty box is
// refused and 1024 comes back. "01024" equals the stored size, so only the text is tidied. A size
// below the data's length is accepted here; the next edit of the bytes raises it again.
void TFormMainSSBOs::sCalcEditSSBOSizeChange() {
  const int index = SelectedIndex();
  if (index < 0) return;
  bool ok = false;
  const qlonglong typed = sCalcEditSSBOSize_->text().trimmed().toLongLong(&ok, 10);
  // A text that is no size (empty, negative, too large, or set past the
  // box's rule) is refused as the number boxes refuse it: the size stays.
  ok = ok && typed >= 0 && typed <= std::numeric_limits<std::int32_t>::max();
  std::int32_t size = 0;
  {
    std::scoped_lock lock(ProjectLock);
    TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
    // ok is tested first because a failed conversion leaves typed at 0, which would otherwise be
    // stored as a size.
    if (ok && ssbo.Size != typed) {
      Project.Modified = true;
      Project.Changed = true;
      ssbo.Size = std::int32_t(typed);
      MarkForRefill(ssbo);
      ResetProjectRuntimeState();
    }
    size = ssbo.Size;
  }
  // The box shows the size kept, as a refused spin box shows its value.
  if (const QString shown = QString::number(size); sCalcEditSSBOSize_->text() != shown) sCalcEditSSBOSize_->setText(shown);
  InvalidateViews();
}

void TFormMainSSBOs::EditFlag(QCheckBox* box, std::int32_t TSSBO::*field, bool secondMarker) {
  const bool on = box->isChecked();
  const int index = SelectedIndex();
  {
    std::scoped_lock lock(ProjectLock);
    // Compares on with off, not the raw numbers, so a stored value that is neither 0 nor kLongTrue
    // already counts as on and is left alone.
    if (index >= 0 && (Project.SSBOs[std::size_t(index)].*field != 0) != on) {
      TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
      Project.Modified = true;
      Project.Changed = true;
      ssbo.*field = on ? kLongTrue : 0;
      ssbo.GPUChanged = kLongTrue;
      if (secondMarker) ssbo.DataModified = kLongTrue;
      ResetProjectRuntimeState();
    }
  }
  InvalidateViews();
}

// Stores the editor's bytes in the selected record when they differ. Size is only ever raised:
// with Size 256, 100 bytes leave it at 256, 300 bytes make it 300, and going back to 50 bytes
// keeps 300.
void TFormMainSSBOs::KHexEditorSSBODataChange() {
  if (loading_ || editorDetached_) return;
  const int index = SelectedIndex();
  if (index < 0) return;
  const std::vector<std::uint8_t>& bytes = KHexEditorSSBOData_->Data();
  bool raised = false;
  std::int32_t size = 0;
  {
    std::scoped_lock lock(ProjectLock);
    TSSBO& ssbo = Project.SSBOs[std::size_t(index)];
    // Key releases and focus changes without an edit store nothing.
    if (ssbo.Data == bytes) return;
    ssbo.Data = bytes;
    // The editor holds at most 2^31 - 1 bytes, so the length fits Size.
    if (std::int64_t(ssbo.Size) < std::int64_t(ssbo.Data.size())) {
      ssbo.Size = std::int32_t(ssbo.Data.size());
      raised = true;
    }
    size = ssbo.Size;
    MarkForRefill(ssbo);
    Project.Modified = true;
    Project.Changed = true;
  }
  // setText does not raise editingFinished, so sCalcEditSSBOSizeChange is not run by this.
  if (raised) sCalcEditSSBOSize_->setText(QString::number(size));
}

// Replaces the editor's content with the file and stores it in the selected record. On a failed
// read it shows the reason and returns false before anything is stored.
bool TFormMainSSBOs::LoadFileIntoEditor(const QString& file) {
  try {
    KHexEditorSSBOData_->LoadFromFile(file);
  } catch (const std::bad_alloc&) {
    pagedialogs::ShowPageError(window_.DialogParent(), QStringLiteral("Out of memory while reading \"%1\"").arg(file));
    return false;
  } catch (const std::exception& e) {
    pagedialogs::ShowPageError(window_.DialogParent(), QString::fromUtf8(e.what()));
    return false;
  }
  editorDetached_ = false;  // the loaded bytes replace the record's
  // editorDetached_ has to be false by now, or this call would return without storing. If the load
  // has already stored the bytes through the Changed signal, it finds them equal and does nothing.
  KHexEditorSSBODataChange();
  std::scoped_lock lock(ProjectLock);
  // Set even when the file held the same bytes as the record, a case in which the handler above
  // marks nothing.
  Project.Modified = true;
  Project.Changed = true;
  return true;
}

void TFormMainSSBOs::N6Click() {
  if (SelectedIndex() < 0) return;
  if (!pagedialogs::AskYesNo(window_.DialogParent(), kOverwriteQuestion)) return;
  const QStringList files = pagedialogs::AskOpenFiles(
      window_.DialogParent(),
      {"sOpenDialogSSBOData", QStringLiteral("Load SSBO data "), QStringLiteral("All files (*)"), QString()}, false);
  if (files.isEmpty()) return;
  LoadFileIntoEditor(files.first());
}

void TFormMainSSBOs::KHexEditorSSBODataDropFiles(const QStringList& files) {
  // A drop does not come through the menu, whose commands are off without a selection, so the
  // selection is checked here. Of several dropped files only the first is loaded.
  if (files.isEmpty() || SelectedIndex() < 0) return;
  if (!pagedialogs::AskYesNo(window_.DialogParent(), kOverwriteQuestion)) return;
  LoadFileIntoEditor(files.first());
}

void TFormMainSSBOs::N30Click() {
  if (SelectedIndex() < 0) return;
  if (!pagedialogs::AskYesNo(window_.DialogParent(), QStringLiteral("Sure to drop current SSBO data content?"))) return;
  // The emptied editor is stored by the handler below like any other edit. As Size is never
  // lowered there, a buffer of 300 bytes keeps its size and only loses its data.
  KHexEditorSSBOData_->Clear();
  editorDetached_ = false;
  KHexEditorSSBODataChange();
  std::scoped_lock lock(ProjectLock);
  Project.Modified = true;
  Project.Changed = true;
}

void TFormMainSSBOs::N28Click() {
  const QString file = pagedialogs::AskSaveFile(
      window_.DialogParent(),
      {"sSaveDialogSSBOData", QStringLiteral("Save SSBO data"), QStringLiteral("All files (*)"), QString()});
  if (file.isEmpty()) return;
  // A command of its own: a file read by an earlier one (the data loaded
  // from this very file, say) is the user's to save over.
  platform::ForgetInputsRead();
  // A refused path and a failed write both arrive as exceptions and end in the same message. The
  // check stands before the write, so a refused file is not touched.
  try {
    // Never over the open project or a file its reader takes up.
    CheckOutputFile(QFile::encodeName(file).toStdString(), {.Project = window_.ProjectFileName()});
    KHexEditorSSBOData_->SaveToFile(file);
  } catch (const std::exception& e) {
    pagedialogs::ShowPageError(window_.DialogParent(), QString::fromUtf8(e.what()));
  }
}

void TFormMainSSBOs::MenuItemSSBOImportOBJsClick() {
  if (SelectedIndex() < 0) return;
  if (!pagedialogs::AskYesNo(window_.DialogParent(), kOverwriteQuestion)) return;
  const QStringList files = pagedialogs::AskOpenFiles(
      window_.DialogParent(),
      {"OpenDialogImportOBJ", QStringLiteral("Open existing .OBJ(s) files"),
       QStringLiteral("Wavefront 3D object files (*.obj)"), QStringLiteral("obj")},
      true);
  if (files.isEmpty()) return;
  ImportOBJFiles(files);
}

// Imports the files, in the order given, into the selected record. The outcome is gathered in
// error and notes and reported only after the page shows the record again.
void TFormMainSSBOs::ImportOBJFiles(const QStringList& files) {
  std::vector<std::string> names;
  for (const QString& f : files) names.push_back(f.toStdString());
  QString error;
  std::vector<std::string> notes;
  try {
    // Loads, lays out and stores under ProjectLock; a failure (a file that
    // is missing, unreadable or gives nothing to import) stores nothing.
    ImportOBJFilesIntoProjectSSBO(SelectedIndex(), names, &notes);
  } catch (const std::bad_alloc&) {
    error = QStringLiteral("Out of memory while importing the OBJ files");
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // The import writes to the project directly and not through the editor, so the boxes and bytes
  // are read again here. After a failure this shows the unchanged record.
  ListBoxSSBOsClick();
  if (!error.isEmpty()) {
    pagedialogs::ShowPageError(window_.DialogParent(), error);
  } else if (!notes.empty()) {
    QString text = QStringLiteral("Imported, but the files hold more than was imported:");
    for (const std::string& note : notes) text += QLatin1Char('\n') + QString::fromStdString(note);
    pagedialogs::ShowPageWarning(window_.DialogParent(), text);
  }
}

namespace {
TMainPage* CreateSSBOsPage(TMainWindowServices& window, QWidget* parent) { return new TFormMainSSBOs(window, parent); }
}  // namespace

GD_MAIN_PAGE(40, "TabSheetSSBOs", "SSBOs", CreateSSBOsPage);

}  // namespace gd
