// See UnitFormMainShaders.h.
#include "editor/main/UnitFormMainShaders.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <limits>
#include <mutex>

#include "editor/controls/dlgSearchText.h"
#include "editor/core/ElementPages.h"
#include "editor/core/FreeIDSearch.h"
#include "project/GLEnumNames.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"

namespace gd {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Row i of the combo box shows kPrimitiveItems[i] and stores kPrimitiveValues[i], so the two
// tables must be edited together. The rows are grouped by family rather than by number, so a row
// is not its value: row 7, "Triangles", stores 4, while row 5, "Lines adjacency", stores 10.
constexpr std::int32_t kPrimitiveValues[16] = {-1, 0, 1, 2, 3, 10, 11, 4, 5, 6, 12, 13, 7, 8, 9, 14};
const char* const kPrimitiveItems[16] = {"Default",
                                         "Points",
                                         "Lines",
                                         "Line loop",
                                         "Line strip",
                                         "Lines adjacency",
                                         "Line strip adjacency",
                                         "Triangles",
                                         "Triangle strip",
                                         "Triangle fan",
                                         "Triangles adjacency",
                                         "Triangle strip adjacency",
                                         "Quads",
                                         "Quad strip",
                                         "Polygon",
                                         "Patches"};
// Row k of the check list stands for bit k of TShader::Flags, both when the flags are shown and
// when they are read back. Inserting or reordering entries would change the meaning of the flags
// already stored; "Cull face" in row 8 is bit value 256.
const char* const kFlagItems[10] = {"Process once",    "Blending",          "Depth test",       "Depth write",
                                    "Color write red", "Color write green", "Color write blue", "Color write alpha",
                                    "Cull face",       "Static resource"};

// Needs no vertex buffer, because the positions come from gl_VertexID. Vertices 0, 1 and 2 land on
// (-1,-1), (-1,3) and (3,-1), one triangle that covers the whole clip square. Their texture
// coordinates (0,0), (0,2) and (2,0) therefore run from 0 to 1 across the visible part.
const char* const kVertexSource =
    "#version 430\r\nout vec2 vTexCoord;\r\nvoid main(){\r\n\tvTexCoord = vec2((gl_VertexID >> 1) * 2.0, "
    "(gl_VertexID & 1) * 2.0);\r\n\tgl_Position = vec4(((gl_VertexID >> 1) * 4.0) - 1.0, ((gl_VertexID & 1) * 4.0) "
    "- 1.0, 0.0, 1.0);\r\n}";
// The input vTexCoord has to keep the name and type of the output in kVertexSource, or the pair
// would not link. The coordinates go to red and green, and tc.x drives blue.
const char* const kFragmentSource =
    "#version 430\r\nin vec2 vTexCoord;\r\nlayout(location = 0) out vec4 oColor;\r\nuniform vec3 tc;\r\nvoid "
    "main(){\r\n\toColor = vec4(vTexCoord.xy, tc.x, 1.0);\r\n}";

// The colour box's colours (0x00BBGGRR) and names.
const std::pair<std::int32_t, const char*> kColours[] = {
    {0x000000, "Black"}, {0x000080, "Maroon"}, {0x008000, "Green"},  {0x008080, "Olive"},
    {0x800000, "Navy"},  {0x800080, "Purple"}, {0x808000, "Teal"},   {0x808080, "Gray"},
    {0xC0C0C0, "Silver"}, {0x0000FF, "Red"},   {0x00FF00, "Lime"},   {0x00FFFF, "Yellow"},
    {0xFF0000, "Blue"},  {0xFF00FF, "Fuchsia"}, {0xFFFF00, "Aqua"},  {0xFFFFFF, "White"}};

// Ties the tab caption of a stage to the object names its editor, popup menu and menu items
// receive.
struct TStageNames {
  const char* Caption;
  TShaderCodeEditor::TNames Names;
};
// The position in this table is the stage number used throughout the page: it indexes Editors, is
// the stage passed to StageSource, and sets the order of the editor tabs. Index 4 has to remain
// the fragment shader, since the tab strip's menu uses Editors[4].
const TStageNames kStages[7] = {
    {"Vertex shader",
     {"SynMemoVertexShader", "PopupMenuSynMemoVertexShader",
      {"Undo1", "Cut1", "Copy1", "Paste1", "Delete1", "N15", "R1", "N16", "G1"}}},
    {"Tessellation control shader",
     {"SynMemoTessellationControlShader", "PopupMenuTessellationControlShader",
      {"MenuItem35", "MenuItem37", "MenuItem38", "MenuItem39", "MenuItem40", "N32", "N33", "N34",
       "Gotolinenumber2"}}},
    {"Tessellation evaluation shader",
     {"SynMemoTessellationEvaluationShader", "PopupMenuTessellationEvaluationShader",
      {"MenuItem41", "MenuItem43", "MenuItem44", "MenuItem45", "MenuItem46", "N37", "N38", "N39",
       "Gotolinenumber3"}}},
    {"Geometry shader",
     {"SynMemoGeometryShader", "PopupMenuGeometryShader",
      {"MenuItem9", "MenuItem11", "MenuItem12", "MenuItem13", "MenuItem14", "MenuItem16", "MenuItem17",
       "MenuItem18", "MenuItem20"}}},
    {"Fragment shader",
     {"SynMemoFragmentShader", "PopupMenuSynMemoFragmentShader",
      {"Undo2", "Cut2", "Copy2", "Paste2", "Delete2", "N18", "N19", "S1", "N27"}}},
    {"Compute shader",
     {"SynMemoComputeShader", "PopupMenuComputeShader",
      {"MenuItem1", "MenuItem5", "MenuItem6", "MenuItem7", "MenuItem8", "N21", "N22", "N23",
       "Gotolinenumber1"}}},
    {"Shared shader",
     {"SynMemoSharedShader", "PopupMenuSharedShader",
      {"MenuItem21", "MenuItem23", "MenuItem24", "MenuItem25", "MenuItem26", "MenuItem28", "MenuItem29",
       "MenuItem30", "MenuItem32"}}}};

// Maps a stage number, in the order of kStages, to the source string inside s. It returns a
// pointer so that callers can both compare and overwrite the text; the pointer is good only while
// s stays where it is. Stage 6 and any number outside 0 to 5 give the shared shader.
std::string* StageSource(TShader& s, int stage) {
  switch (stage) {
    case 0: return &s.VertexShader;
    case 1: return &s.TessellationControlShader;
    case 2: return &s.TessellationEvaluationShader;
    case 3: return &s.GeometryShader;
    case 4: return &s.FragmentShader;
    case 5: return &s.ComputeShader;
    default: return &s.SharedShader;
  }
}

// The full int range is set because a QSpinBox otherwise runs from 0 to 99. With that default,
// showing a stored count of 500 would clamp it to 99, and the next commit would write 99 to the
// shader.
QSpinBox* IntEdit(const char* name, QWidget* parent) {
  auto* e = new QSpinBox(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return e;
}

// The item texts are data as well as labels: enumField converts the chosen text back to a value,
// and SelectName looks a value's name up among them. They must be spelled exactly as the name
// conversions spell them.
QComboBox* EnumList(const char* name, std::initializer_list<const char*> items, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  for (const char* i : items) c->addItem(QString::fromLatin1(i));
  return c;
}

// A name that is not in the list makes findText return -1, which leaves the box with no selection
// instead of a wrong one. The stored value is untouched, because ListBoxShadersClick holds
// loading_ while it calls this.
void SelectName(QComboBox* box, const std::string& name) {
  box->setCurrentIndex(box->findText(QString::fromStdString(name), Qt::MatchExactly));
}

}  // namespace

// Any index outside the table, including the -1 a combo box reports for no selection, gives -1,
// the value of "Default".
std::int32_t PrimitiveTypeOfItem(int index) { return index >= 0 && index < 16 ? kPrimitiveValues[index] : -1; }

// The search starts at 1 because row 0 is also the fallback: -1 and values missing from the table
// both show as "Default". For example, 4 gives row 7 and 99 gives row 0.
int ItemOfPrimitiveType(std::int32_t value) {
  for (int i = 1; i < 16; ++i)
    if (kPrimitiveValues[i] == value) return i;
  return 0;
}

// Overwrites s completely, whatever it held, with the settings of a fresh shader. The caller
// supplies the ID and is responsible for its being free.
void InitNewShader(TShader& s, std::uint16_t id) {
  s = TShader{};
  s.ID = id;
  s.Name = "Untitled";
  // Just the four colour write flags are set. Without them the new shader's flags would ask for no
  // colour output, while blending, depth and culling are left for the user to switch on.
  s.Flags = ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen | ShaderFlagColorWriteBlue | ShaderFlagColorWriteAlpha;
  s.PrimitiveType = -1;
  s.VertexCount = 1;
  s.PatchVertexCount = 4;
  s.IterationCount = 1;
  s.InstanceCount = 0;
  // The GL settings are looked up by name with the same conversions the combo boxes use, so each
  // default is also an entry its box can select.
  s.BlendEquation = static_cast<TGLValue>(NameToGLEnum("GL_FUNC_ADD"));
  s.BlendSource = static_cast<TGLValue>(NameToGLEnum("GL_SRC_ALPHA"));
  s.BlendDestination = static_cast<TGLValue>(NameToGLEnum("GL_ONE_MINUS_SRC_ALPHA"));
  s.DepthFunction = static_cast<TGLValue>(NameToGLEnum("GL_LESS"));
  s.OriginMode = static_cast<TGLValue>(NameToOriginMode("GL_LOWER_LEFT"));
  s.DepthMode = static_cast<TGLValue>(NameToDepthMode("GL_NEGATIVE_ONE_TO_ONE"));
  // Blue is in the high byte and red in the low one, so this is the "Green" entry of kColours.
  s.Color = 0x008000;
  s.ComputeShaderCountGroupsX = s.ComputeShaderCountGroupsY = s.ComputeShaderCountGroupsZ = 1;
  s.VertexShader = kVertexSource;
  s.FragmentShader = kFragmentSource;
  // -1 marks a handle that owns no GL object; ButtonShaderDeleteClick treats any handle of 0 or
  // more as one to be released.
  s.ProgramHandle = -1;
  s.StageHandles.fill(-1);
  s.Dirty = true;
}

// Builds all widgets first and connects their signals afterwards, so filling the lists here runs
// no edit handler. The search runner and the go-to-line dialog are made in the initializer list
// because every editor receives a reference to them. The edit handlers share one pattern: leave if
// no shader is selected or loading_ is set, leave if the value is unchanged, then store it and
// flag the project.
TMainPageShaders::TMainPageShaders(TMainWindowServices& window, QWidget* parent)
    : TMainPage(window, parent), Search(this), GoToLineDialog(new TFormGoToLineNumber(this)) {
  GoToLineDialog->setObjectName(QStringLiteral("FormGoToLineNumber"));
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("SplitterShaders"));
  top->addWidget(splitter);

  // Left column: buttons above the list.
  auto* left = new QWidget(splitter);
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout();
  ButtonShaderNew = new QPushButton(QStringLiteral("New"), left);
  ButtonShaderDelete = new QPushButton(QStringLiteral("Delete"), left);
  ButtonShaderCopy = new QPushButton(QStringLiteral("Copy"), left);
  ButtonShaderNew->setObjectName(QStringLiteral("ButtonShaderNew"));
  ButtonShaderDelete->setObjectName(QStringLiteral("ButtonShaderDelete"));
  ButtonShaderCopy->setObjectName(QStringLiteral("ButtonShaderCopy"));
  ButtonShaderNew->setToolTip(QStringLiteral("New shader"));
  ButtonShaderDelete->setToolTip(QStringLiteral("Delete shader"));
  ButtonShaderCopy->setToolTip(QStringLiteral("Copy and clone shader"));
  buttons->addWidget(ButtonShaderNew);
  buttons->addWidget(ButtonShaderDelete, 1);
  buttons->addWidget(ButtonShaderCopy);
  ll->addLayout(buttons);
  ListBoxShaders = new QListWidget(left);
  ListBoxShaders->setObjectName(QStringLiteral("ListBoxShaders"));
  // Without this policy the list would not emit customContextMenuRequested, the signal that opens
  // PopupMenuShaders.
  ListBoxShaders->setContextMenuPolicy(Qt::CustomContextMenu);
  ll->addWidget(ListBoxShaders);
  PopupMenuShaders = new QMenu(this);
  PopupMenuShaders->setObjectName(QStringLiteral("PopupMenuShaders"));
  SortShaders1 = PopupMenuShaders->addAction(QStringLiteral("&Sort"));
  SortShaders1->setObjectName(QStringLiteral("SortShaders1"));
  left->setMinimumWidth(165);
  left->resize(165, left->height());

  // Right: ID and name above the stage tabs and the error panel.
  PanelShader = new QWidget(splitter);
  PanelShader->setObjectName(QStringLiteral("PanelShader"));
  auto* pl = new QVBoxLayout(PanelShader);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout();
  auto* gid = new QGroupBox(QStringLiteral("Shader ID"), PanelShader);
  auto* gidl = new QHBoxLayout(gid);
  JvSpinEditShaderID = new QSpinBox(gid);
  JvSpinEditShaderID->setObjectName(QStringLiteral("JvSpinEditShaderID"));
  // This range is exactly that of std::uint16_t, so the cast in the commit handler cannot cut off
  // a typed ID.
  JvSpinEditShaderID->setRange(0, 65535);
  gidl->addWidget(JvSpinEditShaderID);
  auto* gname = new QGroupBox(QStringLiteral("Name"), PanelShader);
  auto* gnl = new QHBoxLayout(gname);
  JvEditShaderName = new QLineEdit(gname);
  JvEditShaderName->setObjectName(QStringLiteral("JvEditShaderName"));
  gnl->addWidget(JvEditShaderName);
  head->addWidget(gid);
  head->addWidget(gname, 1);
  pl->addLayout(head);

  // The order of creation matters: the tabs become pane 0 and the error panel pane 1, and
  // AppendShaderError reads and sets the pane sizes by those numbers.
  SplitterShaderErrors = new QSplitter(Qt::Vertical, PanelShader);
  SplitterShaderErrors->setObjectName(QStringLiteral("SplitterShaderErrors"));
  pl->addWidget(SplitterShaderErrors, 1);
  PageControlShaders = new QTabWidget(SplitterShaderErrors);
  PageControlShaders->setObjectName(QStringLiteral("PageControlShaders"));

  // "General properties".
  sPanel22 = new QWidget();
  sPanel22->setObjectName(QStringLiteral("sPanel22"));
  auto* gl = new QHBoxLayout(sPanel22);
  sCheckListBoxShaderFlags = new QListWidget(sPanel22);
  sCheckListBoxShaderFlags->setObjectName(QStringLiteral("sCheckListBoxShaderFlags"));
  for (const char* f : kFlagItems) {
    auto* item = new QListWidgetItem(QString::fromLatin1(f), sCheckListBoxShaderFlags);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
  gl->addWidget(sCheckListBoxShaderFlags);
  auto* form = new QFormLayout();
  gl->addLayout(form, 1);
  sComboBoxShaderPrimitivesType = new QComboBox(sPanel22);
  sComboBoxShaderPrimitivesType->setObjectName(QStringLiteral("sComboBoxShaderPrimitivesType"));
  for (const char* i : kPrimitiveItems) sComboBoxShaderPrimitivesType->addItem(QString::fromLatin1(i));
  form->addRow(QStringLiteral("Primitive type"), sComboBoxShaderPrimitivesType);
  sCalcEditShaderVertexCount = IntEdit("sCalcEditShaderVertexCount", sPanel22);
  sCalcEditShaderPatchVertexCount = IntEdit("sCalcEditShaderPatchVertexCount", sPanel22);
  sCalcEditShaderIterationCount = IntEdit("sCalcEditShaderIterationCount", sPanel22);
  sCalcEditShaderInstanceCount = IntEdit("sCalcEditShaderInstanceCount", sPanel22);
  sCalcEditShaderComputeShaderCountGroupsX = IntEdit("sCalcEditShaderComputeShaderCountGroupsX", sPanel22);
  sCalcEditShaderComputeShaderCountGroupsY = IntEdit("sCalcEditShaderComputeShaderCountGroupsY", sPanel22);
  sCalcEditShaderComputeShaderCountGroupsZ = IntEdit("sCalcEditShaderComputeShaderCountGroupsZ", sPanel22);
  form->addRow(QStringLiteral("Vertex count"), sCalcEditShaderVertexCount);
  form->addRow(QStringLiteral("Patch vertex count"), sCalcEditShaderPatchVertexCount);
  form->addRow(QStringLiteral("Iteration count"), sCalcEditShaderIterationCount);
  form->addRow(QStringLiteral("Instance count"), sCalcEditShaderInstanceCount);
  form->addRow(QStringLiteral("Compute groups X"), sCalcEditShaderComputeShaderCountGroupsX);
  form->addRow(QStringLiteral("Compute groups Y"), sCalcEditShaderComputeShaderCountGroupsY);
  form->addRow(QStringLiteral("Compute groups Z"), sCalcEditShaderComputeShaderCountGroupsZ);
  // The named list keeps its strings array alive for both calls below, so source and destination
  // offer the same factors.
  const auto factors = {"GL_ZERO",      "GL_ONE",           "GL_SRC_COLOR", "GL_ONE_MINUS_SRC_COLOR",
                        "GL_DST_COLOR", "GL_ONE_MINUS_DST_COLOR", "GL_SRC_ALPHA", "GL_ONE_MINUS_SRC_ALPHA",
                        "GL_DST_ALPHA", "GL_ONE_MINUS_DST_ALPHA"};
  sComboBoxShaderBlendEquation = EnumList("sComboBoxShaderBlendEquation",
                                          {"GL_MIN", "GL_MAX", "GL_FUNC_ADD", "GL_FUNC_SUBTRACT",
                                           "GL_FUNC_REVERSE_SUBTRACT"},
                                          sPanel22);
  sComboBoxShaderBlendSource = EnumList("sComboBoxShaderBlendSource", factors, sPanel22);
  sComboBoxShaderBlendDestination = EnumList("sComboBoxShaderBlendDestination", factors, sPanel22);
  sComboBoxShaderDepthFunction = EnumList("sComboBoxShaderDepthFunction",
                                          {"GL_NEVER", "GL_LESS", "GL_EQUAL", "GL_LEQUAL", "GL_GREATER",
                                           "GL_NOTEQUAL", "GL_GEQUAL", "GL_ALWAYS"},
                                          sPanel22);
  sComboBoxShaderOriginMode = EnumList("sComboBoxShaderOriginMode", {"GL_LOWER_LEFT", "GL_UPPER_LEFT"}, sPanel22);
  sComboBoxShaderDepthMode =
      EnumList("sComboBoxShaderDepthMode", {"GL_NEGATIVE_ONE_TO_ONE", "GL_ZERO_TO_ONE"}, sPanel22);
  form->addRow(QStringLiteral("Blend equation"), sComboBoxShaderBlendEquation);
  form->addRow(QStringLiteral("Blend source"), sComboBoxShaderBlendSource);
  form->addRow(QStringLiteral("Blend destination"), sComboBoxShaderBlendDestination);
  form->addRow(QStringLiteral("Depth function"), sComboBoxShaderDepthFunction);
  form->addRow(QStringLiteral("Clip origin"), sComboBoxShaderOriginMode);
  form->addRow(QStringLiteral("Clip depth"), sComboBoxShaderDepthMode);
  sColorBoxShader = new QComboBox(sPanel22);
  sColorBoxShader->setObjectName(QStringLiteral("sColorBoxShader"));
  // Red is taken from the low byte and blue from the third: 0x000080, "Maroon", unpacks to red
  // 128, green 0, blue 0. The value itself is kept as item data, which is how SelectColour finds
  // the entry again.
  for (const auto& [value, name] : kColours) {
    QPixmap swatch(12, 12);
    swatch.fill(QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF));
    sColorBoxShader->addItem(QIcon(swatch), QString::fromLatin1(name), value);
  }
  // The invalid QVariant is what tells this entry from a real colour in the activated handler. It
  // has to stay last, because SelectColour inserts new colours just before the final item.
  sColorBoxShader->addItem(QStringLiteral("Custom..."), QVariant());
  form->addRow(QStringLiteral("Color"), sColorBoxShader);
  PageControlShaders->addTab(sPanel22, QStringLiteral("General properties"));

  // The editors are added after "General properties", so stage k sits on tab k + 1. They start
  // without a parent and pass to the tab widget through addTab.
  for (int i = 0; i < 7; ++i) {
    Editors[std::size_t(i)] = new TShaderCodeEditor(kStages[i].Names, Search, *GoToLineDialog, nullptr);
    PageControlShaders->addTab(Editors[std::size_t(i)], QString::fromLatin1(kStages[i].Caption));
  }

  PanelShaderErrors = new QGroupBox(QStringLiteral("Errors"), SplitterShaderErrors);
  PanelShaderErrors->setObjectName(QStringLiteral("PanelShaderErrors"));
  auto* el = new QVBoxLayout(PanelShaderErrors);
  MemoErrors = new QPlainTextEdit(PanelShaderErrors);
  MemoErrors->setObjectName(QStringLiteral("MemoErrors"));
  MemoErrors->setReadOnly(true);
  MemoErrors->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoErrors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoErrors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  el->addWidget(MemoErrors);
  // The panel takes no room until AppendShaderError has a message to show.
  PanelShaderErrors->hide();
  splitter->setStretchFactor(1, 1);

  // The tab strip opens the fragment editor's menu.
  PageControlShaders->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(PageControlShaders->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // The point arrives in tab bar coordinates, so it is the tab bar, not the page or the editor,
    // that must convert it to a screen position.
    Editors[4]->ShowPopup(PageControlShaders->tabBar()->mapToGlobal(p));
  });

  Recompile1 = new QAction(QStringLiteral("&Recompile (F10)"), this);
  Recompile1->setObjectName(QStringLiteral("Recompile1"));
  Recompile1->setShortcut(QKeySequence(Qt::Key_F10));
  RecompileAll1 = new QAction(QStringLiteral("Re&compile all (F12)"), this);
  RecompileAll1->setObjectName(QStringLiteral("RecompileAll1"));
  RecompileAll1->setShortcut(QKeySequence(Qt::Key_F12));
  // An action's shortcut works only once the action belongs to a widget, hence addAction. The
  // application-wide context lets the keys work while another window of the program has the focus.
  for (QAction* a : {Recompile1, RecompileAll1}) {
    a->setShortcutContext(Qt::ApplicationShortcut);
    addAction(a);
  }

  // Wiring.
  connect(ListBoxShaders, &QListWidget::currentRowChanged, this, [this] {
    // Refilling the list moves the current row several times. The guard skips those moves, and
    // UpdateShaderList loads the final row itself.
    if (!loading_) ListBoxShadersClick();
  });
  connect(ListBoxShaders, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenuShaders->popup(ListBoxShaders->mapToGlobal(p)); });
  connect(ButtonShaderNew, &QPushButton::clicked, this, [this] { ButtonShaderNewClick(); });
  connect(ButtonShaderCopy, &QPushButton::clicked, this, [this] { ButtonShaderCopyClick(); });
  connect(ButtonShaderDelete, &QPushButton::clicked, this, [this] { ButtonShaderDeleteClick(); });
  connect(SortShaders1, &QAction::triggered, this, [this] { SortShaders1Click(); });
  connect(Recompile1, &QAction::triggered, this, [this] { Recompile1Click(); });
  connect(RecompileAll1, &QAction::triggered, this, [this] { RecompileAll1Click(); });

  // editingFinished also fires when the field merely loses the focus, so the comparison with the
  // stored ID keeps a visit without a change from marking the project as modified.
  connect(JvSpinEditShaderID, &QSpinBox::editingFinished, this, [this] {
    const int i = SelectedIndex();
    if (i < 0 || loading_) return;
    const auto value = static_cast<std::uint16_t>(JvSpinEditShaderID->value());
    if (value == Project.Shaders[std::size_t(i)].ID) return;
    {
      // The ID change and the rebuilding of the ID maps happen under one lock, so other holders of
      // ProjectLock do not meet a new ID with old maps.
      Lock lock(ProjectLock);
      TShader& s = Project.Shaders[std::size_t(i)];
      s.ID = value;
      s.Dirty = true;
      Project.Modified = true;
      Project.Changed = true;
      RebuildIDMaps();
    }
    SetListLine(i);
  });
  connect(JvEditShaderName, &QLineEdit::editingFinished, this, [this] {
    const int i = SelectedIndex();
    if (i < 0 || loading_) return;
    const std::string name = JvEditShaderName->text().toStdString();
    TShader& s = Project.Shaders[std::size_t(i)];
    if (name == s.Name) return;
    s.Name = name;
    s.Dirty = true;
    Project.Modified = true;
    SetListLine(i);
  });

  // Plain field edits: compare, store, flag.
  auto intField = [this](QSpinBox* edit, std::int32_t TShader::*field) {
    // Committing on editingFinished instead of on each value change means that typing 120 stores
    // one edit, not 1, 12 and 120 in turn. The captured member pointer lets one handler serve all
    // the integer fields.
    connect(edit, &QSpinBox::editingFinished, this, [this, edit, field] {
      const int i = SelectedIndex();
      if (i < 0 || loading_) return;
      TShader& s = Project.Shaders[std::size_t(i)];
      if (s.*field == edit->value()) return;
      s.*field = edit->value();
      FieldEdited();
    });
  };
  intField(sCalcEditShaderVertexCount, &TShader::VertexCount);
  intField(sCalcEditShaderPatchVertexCount, &TShader::PatchVertexCount);
  intField(sCalcEditShaderIterationCount, &TShader::IterationCount);
  intField(sCalcEditShaderInstanceCount, &TShader::InstanceCount);
  intField(sCalcEditShaderComputeShaderCountGroupsX, &TShader::ComputeShaderCountGroupsX);
  intField(sCalcEditShaderComputeShaderCountGroupsY, &TShader::ComputeShaderCountGroupsY);
  intField(sCalcEditShaderComputeShaderCountGroupsZ, &TShader::ComputeShaderCountGroupsZ);

  connect(sComboBoxShaderPrimitivesType, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int i = SelectedIndex();
    if (i < 0 || loading_) return;
    TShader& s = Project.Shaders[std::size_t(i)];
    const std::int32_t v = PrimitiveTypeOfItem(index);
    if (v == s.PrimitiveType) return;
    s.PrimitiveType = v;
    FieldEdited();
  });
  // The signal reports one item, but the whole mask is rebuilt from the check boxes. Rows 4 to 7
  // checked alone give 16 + 32 + 64 + 128 = 240. The loading_ test is vital here:
  // ListBoxShadersClick sets the rows one by one, and each step would otherwise store a mix of the
  // old and new shaders' flags.
  connect(sCheckListBoxShaderFlags, &QListWidget::itemChanged, this, [this] {
    const int i = SelectedIndex();
    if (i < 0 || loading_) return;
    std::uint32_t flags = 0;
    for (int k = 0; k < sCheckListBoxShaderFlags->count(); ++k)
      if (sCheckListBoxShaderFlags->item(k)->checkState() == Qt::Checked) flags |= 1u << k;
    TShader& s = Project.Shaders[std::size_t(i)];
    if (flags == s.Flags) return;
    s.Flags = flags;
    FieldEdited();
  });
  // The box's text, not its index, is converted, so items may be reordered freely. The converter
  // is a parameter because clip origin and clip depth have name functions of their own.
  auto enumField = [this](QComboBox* box, TGLValue TShader::*field, std::int32_t (*toValue)(std::string_view)) {
    connect(box, &QComboBox::currentIndexChanged, this, [this, box, field, toValue] {
      const int i = SelectedIndex();
      if (i < 0 || loading_) return;
      TShader& s = Project.Shaders[std::size_t(i)];
      const auto v = static_cast<TGLValue>(toValue(box->currentText().toStdString()));
      if (v == s.*field) return;
      s.*field = v;
      FieldEdited();
    });
  };
  enumField(sComboBoxShaderBlendEquation, &TShader::BlendEquation, &NameToGLEnum);
  enumField(sComboBoxShaderBlendSource, &TShader::BlendSource, &NameToGLEnum);
  enumField(sComboBoxShaderBlendDestination, &TShader::BlendDestination, &NameToGLEnum);
  enumField(sComboBoxShaderDepthFunction, &TShader::DepthFunction, &NameToGLEnum);
  enumField(sComboBoxShaderOriginMode, &TShader::OriginMode, &NameToOriginMode);
  enumField(sComboBoxShaderDepthMode, &TShader::DepthMode, &NameToDepthMode);
  // activated is emitted for choices by the user and not for setCurrentIndex. It also fires when
  // the current entry is picked again, so "Custom..." can be opened repeatedly.
  connect(sColorBoxShader, &QComboBox::activated, this, [this](int index) {
    const int i = SelectedIndex();
    if (i < 0 || loading_) return;
    TShader& s = Project.Shaders[std::size_t(i)];
    QVariant data = sColorBoxShader->itemData(index);
    if (!data.isValid()) {
      // "Custom...": pick any colour.
      const QColor c = QColorDialog::getColor(QColor(s.Color & 0xFF, (s.Color >> 8) & 0xFF, (s.Color >> 16) & 0xFF),
                                              window_.DialogParent());
      // A cancelled dialog returns an invalid colour. By then the box already shows "Custom...",
      // so the shader's own colour has to be selected again.
      if (!c.isValid()) {
        SelectColour(s.Color);
        return;
      }
      // Packs the colour with red in the low byte, the reverse of the usual RGB order: red 255,
      // green 128, blue 0 becomes 0x0080FF. SelectColour then adds an entry for it if the box has
      // none.
      data = std::int32_t(c.red() | (c.green() << 8) | (c.blue() << 16));
      SelectColour(data.toInt());
    }
    const std::int32_t colour = data.toInt();
    if (colour == s.Color) return;
    s.Color = colour;
    FieldEdited();
    // Unlike the other field edits on this page, a colour change also asks for a timeline refresh.
    window_.RefreshSteps({TRefreshStep::Timeline});
  });
  for (int k = 0; k < 7; ++k) {
    connect(Editors[std::size_t(k)], &QsciScintilla::textChanged, this, [this, k] { EditorChanged(k); });
  }
  // A click on the empty background ends the focused edit, committing it.
  sPanel22->installEventFilter(this);
  // Does nothing while GLCore is null; Refresh tries again with each ShaderList step.
  HookShaderLog();
}

// The callbacks stored in GLCore capture this page, so they must be removed before it goes, or the
// next shader build would call into a destroyed object. The test of GLCore covers a core that is
// gone before the page.
TMainPageShaders::~TMainPageShaders() {
  if (hooked_ && GLCore) {
    GLCore->OnShaderLog = nullptr;
    GLCore->OnShaderBuildStart = nullptr;
  }
}

// Taking the focus away makes a spin box or line edit emit editingFinished, which runs its commit
// handler. The event is then passed on rather than consumed, so the panel still handles the press.
bool TMainPageShaders::eventFilter(QObject* watched, QEvent* e) {
  if (watched == sPanel22 && e->type() == QEvent::MouseButtonPress) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  }
  return TMainPage::eventFilter(watched, e);
}

// May be called repeatedly: each call replaces both callbacks with equivalent ones. That lets a
// GLCore created after the page still be hooked.
void TMainPageShaders::HookShaderLog() {
  if (!GLCore) return;
  GLCore->OnShaderLog = [this](const std::string& title, const std::string& text) { AppendShaderError(title, text); };
  GLCore->OnShaderBuildStart = [this] { ClearShaderErrors(); };
  hooked_ = true;
}

// Adds one message as a title between two rules of 46 equals signs, followed by the text, and
// opens the panel if it is hidden or too low. Messages pile up until ClearShaderErrors empties the
// box at the start of a build.
void TMainPageShaders::AppendShaderError(const std::string& title, const std::string& text) {
  const std::string rule(46, '=');
  const std::string block = rule + "\r\n" + title + "\r\n" + rule + "\r\n" + text + "\r\n";
  // Has to be read before the append below, which makes the document non-empty.
  const bool first = MemoErrors->document()->isEmpty();
  MemoErrors->appendPlainText(QString::fromStdString(block));
  // isVisibleTo asks whether the panel would show if the page did, so a panel already opened is
  // not taken for hidden just because another page is in front.
  if (!PanelShaderErrors->isVisibleTo(this) || PanelShaderErrors->height() < 128) {
    PanelShaderErrors->show();
    // At least half the editor panel high when it was lower than 128 pixels.
    const QList<int> sizes = SplitterShaderErrors->sizes();
    // Pane sizes of 900 and 0 become 450 and 450; with an odd total of 901 the errors get the
    // extra pixel, 450 and 451. A total of 0 means the splitter has no sizes to divide yet, so
    // they are left alone.
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(1) < 128 && total > 0) SplitterShaderErrors->setSizes({total / 2, total - total / 2});
  }
  // The log reads from its first message on. Appended while the panel was
  // hidden (no height), the view followed the text to its last, empty line
  // and stayed there when the panel opened: the first build after an edit
  // showed an empty panel.
  if (first) {
    MemoErrors->moveCursor(QTextCursor::Start);
    MemoErrors->verticalScrollBar()->setValue(0);
  }
}

void TMainPageShaders::ClearShaderErrors() {
  MemoErrors->clear();
  PanelShaderErrors->hide();
}

void TMainPageShaders::Refresh(TRefreshStep step) {
  if (step == TRefreshStep::ShaderList) {
    HookShaderLog();
    UpdateShaderList();
  }
}

// Besides returning the row, this shows or hides the detail panel to match. It gives -1 when no
// row is selected or when the row lies beyond the project's shaders, as when row 2 is still
// current but one shader is left. Callers must test for a negative result before indexing.
int TMainPageShaders::SelectedIndex() {
  int index = ListBoxShaders->currentRow();
  if (index >= static_cast<int>(Project.Shaders.size())) index = -1;
  PanelShader->setVisible(index >= 0);
  return index;
}

// Takes the current row without checking it, so it may be called only after SelectedIndex has
// returned 0 or more for the same selection.
void TMainPageShaders::FieldEdited() {
  const int i = ListBoxShaders->currentRow();
  Project.Shaders[std::size_t(i)].Dirty = true;
  Project.Modified = true;
  Project.Changed = true;
}

// item returns null for a row the list does not have, and then nothing is done. A row that exists
// must also be a valid index into Project.Shaders.
void TMainPageShaders::SetListLine(int index) {
  if (QListWidgetItem* item = ListBoxShaders->item(index))
    item->setText(QString::fromStdString(ElementListLine(Project.Shaders[std::size_t(index)])));
}

// Selects the entry whose item data equals colour, first adding one if none exists. Added entries
// stay in the box, so a custom colour used by several shaders is inserted once.
void TMainPageShaders::SelectColour(std::int32_t colour) {
  int found = sColorBoxShader->findData(colour);
  if (found < 0) {
    // The value holds red in its low byte; its name is written red first,
    // as the project file and the colour dialog write it.
    const QColor shown(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    QPixmap swatch(12, 12);
    swatch.fill(shown);
    // The last position belongs to "Custom...", so the new entry goes in front of it: the initial
    // 17 items put the first addition at index 16. The name takes the #rrggbb form, so 0x0080FF
    // appears as #ff8000.
    sColorBoxShader->insertItem(sColorBoxShader->count() - 1, QIcon(swatch), shown.name(), colour);
    found = sColorBoxShader->findData(colour);
  }
  const TLoadingScope loading(loading_);
  sColorBoxShader->setCurrentIndex(found);
}

// Runs on every text change in an editor, including those made by setText when another shader is
// loaded; loading_ filters those out. Without that guard, loading could mark a shader as edited.
void TMainPageShaders::EditorChanged(int stage) {
  const int i = SelectedIndex();
  if (i < 0 || loading_) return;
  TShader& s = Project.Shaders[std::size_t(i)];
  std::string text = Editors[std::size_t(stage)]->text().toStdString();
  std::string* source = StageSource(s, stage);
  if (text == *source) return;
  *source = std::move(text);
  FieldEdited();
}

// Rebuilds the list from the project and keeps the same row number, not the same shader, so
// callers that add, remove or reorder shaders choose the row themselves afterwards.
void TMainPageShaders::UpdateShaderList() {
  int index = ListBoxShaders->currentRow();
  {
    // Clearing and refilling emit currentRowChanged; the scope keeps these from loading
    // half-filled states. It closes before the explicit ListBoxShadersClick at the end, which
    // loads the final row once.
    const TLoadingScope loading(loading_);
    ListBoxShaders->setUpdatesEnabled(false);
    ListBoxShaders->clear();
    for (const TShader& s : Project.Shaders) ListBoxShaders->addItem(QString::fromStdString(ElementListLine(s)));
    ListBoxShaders->setUpdatesEnabled(true);
    const int count = static_cast<int>(Project.Shaders.size());
    // The order of the two clamps matters. Row 4 with three shaders becomes 2, and with no shaders
    // the index goes to 0 and then to -1, which clears the selection and hides the panel.
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    ListBoxShaders->setCurrentRow(index);
  }
  PanelShader->setVisible(index >= 0);
  update();
  ListBoxShadersClick();
}

// Copies the selected shader into every control. loading_ is held for the whole copy, because most
// setters here emit the same signals as a user's edit, and their handlers would write back while
// the other controls still show the previous shader.
void TMainPageShaders::ListBoxShadersClick() {
  const int i = SelectedIndex();
  if (i < 0) return;
  const TShader& s = Project.Shaders[std::size_t(i)];
  const TLoadingScope loading(loading_);
  JvSpinEditShaderID->setValue(s.ID);
  JvEditShaderName->setText(QString::fromStdString(s.Name));
  sComboBoxShaderPrimitivesType->setCurrentIndex(ItemOfPrimitiveType(s.PrimitiveType));
  sCalcEditShaderVertexCount->setValue(s.VertexCount);
  sCalcEditShaderComputeShaderCountGroupsX->setValue(s.ComputeShaderCountGroupsX);
  sCalcEditShaderComputeShaderCountGroupsY->setValue(s.ComputeShaderCountGroupsY);
  sCalcEditShaderComputeShaderCountGroupsZ->setValue(s.ComputeShaderCountGroupsZ);
  sCalcEditShaderPatchVertexCount->setValue(s.PatchVertexCount);
  sCalcEditShaderIterationCount->setValue(s.IterationCount);
  sCalcEditShaderInstanceCount->setValue(s.InstanceCount);
  // A box already on the right colour is left alone; otherwise SelectColour may add an entry. Its
  // own loading scope nests inside this one.
  if (sColorBoxShader->currentData() != QVariant(s.Color)) SelectColour(s.Color);
  for (int k = 0; k < sCheckListBoxShaderFlags->count(); ++k)
    sCheckListBoxShaderFlags->item(k)->setCheckState((s.Flags >> k) & 1u ? Qt::Checked : Qt::Unchecked);
  SelectName(sComboBoxShaderBlendEquation, GLEnumToName(static_cast<std::int32_t>(s.BlendEquation)));
  SelectName(sComboBoxShaderBlendSource, GLEnumToName(static_cast<std::int32_t>(s.BlendSource)));
  SelectName(sComboBoxShaderBlendDestination, GLEnumToName(static_cast<std::int32_t>(s.BlendDestination)));
  SelectName(sComboBoxShaderDepthFunction, GLEnumToName(static_cast<std::int32_t>(s.DepthFunction)));
  SelectName(sComboBoxShaderOriginMode, OriginModeToName(static_cast<std::int32_t>(s.OriginMode)));
  SelectName(sComboBoxShaderDepthMode, DepthModeToName(static_cast<std::int32_t>(s.DepthMode)));
  for (int k = 0; k < 7; ++k) {
    // The cast is needed because StageSource hands out writable pointers; the text is only read
    // here.
    const QString text = QString::fromStdString(*StageSource(const_cast<TShader&>(s), k));
    // Setting equal text again would throw away the caret position and undo history, and this
    // method also runs for the shader already on show.
    if (Editors[std::size_t(k)]->text() != text) Editors[std::size_t(k)]->setText(text);
  }
}

// The ID is obtained before ProjectLock is taken, so the warning box does not hold up other users
// of the lock, and a failure leaves the project as it was.
void TMainPageShaders::ButtonShaderNewClick() {
  std::uint16_t id = 0;
  try {
    id = RequireFreeID(Project.Shaders, "shader");
  } catch (const ENoFreeID& e) {
    QMessageBox::warning(window_.DialogParent(), QStringLiteral("New shader"), QString::fromUtf8(e.what()));
    return;
  }
  Lock lock(ProjectLock);
  TShader s;
  InitNewShader(s, id);
  Project.Shaders.push_back(std::move(s));
  Project.Modified = true;
  Project.Changed = true;
  UpdateShaderList();
  ListBoxShaders->setCurrentRow(ListBoxShaders->count() - 1);
  // setCurrentRow emits nothing when the row is already current, as for the first shader of an
  // empty project, so the new shader is loaded explicitly. Where the signal did fire, this loads
  // the same values a second time.
  ListBoxShadersClick();
  RebuildIDMaps();
}

void TMainPageShaders::ButtonShaderCopyClick() {
  const int i = SelectedIndex();
  if (i >= 0) {
    std::uint16_t id = 0;
    try {
      id = RequireFreeID(Project.Shaders, "shader");
    } catch (const ENoFreeID& e) {
      QMessageBox::warning(window_.DialogParent(), QStringLiteral("Copy shader"), QString::fromUtf8(e.what()));
      return;
    }
    Lock lock(ProjectLock);
    // A separate copy is completed before it is added, because push_back may move the elements and
    // leave references into the list dangling.
    TShader copy = Project.Shaders[std::size_t(i)];
    copy.ID = id;
    copy.Dirty = true;
    // The copy never shares GL objects with its source.
    copy.ProgramHandle = -1;
    copy.StageHandles.fill(-1);
    Project.Shaders.push_back(std::move(copy));
    Project.Modified = true;
    Project.Changed = true;
    UpdateShaderList();
    ListBoxShaders->setCurrentRow(ListBoxShaders->count() - 1);
    ListBoxShadersClick();
  }
  {
    Lock lock(ProjectLock);
    RebuildIDMaps();
  }
  window_.ResetRenderState(1);
}

// Releases the GL objects first, while the shader is still in the list and its handles can be
// read, then erases it and picks a neighbouring row.
void TMainPageShaders::ButtonShaderDeleteClick() {
  const int i = SelectedIndex();
  if (i >= 0) {
    TShader& s = Project.Shaders[std::size_t(i)];
    bool hasObjects = s.ProgramHandle >= 0;
    for (std::int32_t h : s.StageHandles) hasObjects = hasObjects || h >= 0;
    if (hasObjects) {
      // GL calls need the preview's context current; without one there is
      // nothing that could still own the names, so they are only forgotten.
      const TGLObjectReleaseHooks gl = GLObjectReleaseHooks();
      if (window_.MakePreviewContextCurrent()) {
        // Each release function may be absent, so it is tested before use, and handles of -1 are
        // skipped because they name no object.
        if (s.ProgramHandle >= 0 && gl.DeleteProgram) gl.DeleteProgram(static_cast<std::uint32_t>(s.ProgramHandle));
        for (std::int32_t h : s.StageHandles)
          if (h >= 0 && gl.DeleteShader) gl.DeleteShader(static_cast<std::uint32_t>(h));
        // Paired with the successful MakePreviewContextCurrent above, so it must stay inside this
        // branch.
        window_.RestorePreviousContext();
      }
      s.ProgramHandle = -1;
      s.StageHandles.fill(-1);
    }
    Lock lock(ProjectLock);
    Project.Shaders.erase(Project.Shaders.begin() + i);
    // The shader after the deleted one moves into its row and becomes selected. Deleting row 2 of
    // three leaves two shaders, so the index drops to 1; deleting the sole shader gives -1.
    int index = i;
    if (index >= static_cast<int>(Project.Shaders.size())) index = static_cast<int>(Project.Shaders.size()) - 1;
    UpdateShaderList();
    {
      // Keeps the row change from loading the shader through the signal, as the call below does
      // it. With an empty list that call merely hides the detail panel.
      const TLoadingScope loading(loading_);
      ListBoxShaders->setCurrentRow(index);
    }
    ListBoxShadersClick();
    Project.Modified = true;
    Project.Changed = true;
  }
  {
    Lock lock(ProjectLock);
    RebuildIDMaps();
  }
  window_.ResetRenderState(1);
}

// Stops playback and drops the edited camera path before touching the order, since sorting moves
// shaders to other positions. Afterwards the last row is selected, whichever shader was selected
// before.
void TMainPageShaders::SortShaders1Click() {
  window_.StopPlayback();
  window_.SetEditedCameraPath(nullptr);
  {
    Lock lock(ProjectLock);
    SortElementsByID(Project.Shaders);
    Project.Modified = true;
    Project.Changed = true;
    UpdateShaderList();
    ListBoxShaders->setCurrentRow(ListBoxShaders->count() - 1);
    ListBoxShadersClick();
    RebuildIDMaps();
  }
  using S = TRefreshStep;
  // The refreshes come in two batches around ResetRenderState, and all of them run after the lock
  // has been released.
  window_.RefreshSteps({S::MusicSettings, S::FBOList, S::FBOSettings, S::SSBOList, S::GLTFSceneList, S::ShaderList,
                        S::SceneList, S::SceneSettings, S::CameraPathSettings});
  window_.ResetRenderState(1);
  window_.RefreshSteps({S::MonoBitmap, S::CurveEditors, S::NonReplaceList, S::Timeline});
}

// Differs from RecompileAll1Click just in clearing AllShadersDirty instead of setting it. The
// flags are written before UpdateShaders is called, and the lock is held throughout; as it is
// recursive, code called on this thread can take it again.
void TMainPageShaders::Recompile1Click() {
  Lock lock(ProjectLock);
  Project.AllShadersDirty = false;
  Project.ShaderUpdatePending = true;
  Project.Changed = true;
  ResetProjectRuntimeState();
  if (GLCore) GLCore->UpdateShaders();
}

// Setting AllShadersDirty makes the request cover every shader, not just those whose own Dirty
// flag an edit has set. Without a GLCore the method ends after the flags and the runtime reset.
void TMainPageShaders::RecompileAll1Click() {
  Lock lock(ProjectLock);
  Project.AllShadersDirty = true;
  Project.ShaderUpdatePending = true;
  Project.Changed = true;
  ResetProjectRuntimeState();
  if (GLCore) GLCore->UpdateShaders();
}

namespace {
// A plain function, so that its address can be given to GD_MAIN_PAGE. The page is owned by parent
// through Qt's object tree.
TMainPage* CreateShadersPage(TMainWindowServices& window, QWidget* parent) {
  return new TMainPageShaders(window, parent);
}
}  // namespace

// CreateShadersPage is local to this source, so this line is what makes the page available outside
// it.
GD_MAIN_PAGE(10, "TabSheetShaders", "Shaders", &CreateShadersPage);

}  // namespace gd
