// The sequencer timeline without a toolkit: one row per track of the
// project's track list, the pattern orders of each track as clips along a
// music-time axis measured in rows, a ruler above and a header column at the
// left.
//
// What it holds and guarantees:
// - The view state (zoom, scroll, cursor, current track), the two scroll
//   bars and the five timeline buttons as plain values; a toolkit face
//   (editor/controls) mirrors them and turns its events into the calls below.
// - Mapping between ticks, rows and pixels in 64-bit integer arithmetic; the
//   zoom is capped so that the time scroll bar's range fits 32 bits.
// - Editing by mouse and keys (drags of four kinds, timers, wheel), the
//   commands of the menus and buttons, and an undo history of fourteen
//   record kinds whose records own what they took out of the model.
// - Every edit of the sequencer lists happens under ProjectLock, sets
//   Project.Modified (and Project.Changed where the render state changes),
//   and keeps starts and durations within 0 .. INT32_MAX: a result outside
//   that range is refused rather than wrapped.
// - Painting through ITimelinePainter; TTimelineGLPainter draws with the 2D
//   canvas on the current GL context.
//
// Everything runs on the main thread. Which call serves which job:
//   view       SetScale, SetScroll, SetTime, SetPosition, Resize, UpdateTrackScrollBar
//   mapping    TicksToPixelsZ, PixelsToTicks, RowX, CursorViewX, TrackAtY, TrackHeightOf
//   input      MouseDown, MouseMove, MouseUp, DoubleClick, MouseWheel, KeyDown, *TimerTick
//   commands   AlignAll .. InsertRange, RunCommand (by name)
//   undo       PushUndo, Undo, ClearUndo
//   painting   PaintGL
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/ProjectServices.h"
#include "project/VexaClass.h"

namespace gd {

// ---------------------------------------------------------------- input values

struct TShiftState {
  bool Shift = false;
  bool Alt = false;
  bool Ctrl = false;
  bool Middle = false;  // the middle mouse button is held
  bool None() const { return !Shift && !Alt && !Ctrl; }
  bool CtrlOnly() const { return Ctrl && !Shift && !Alt; }
  bool ShiftOnly() const { return Shift && !Ctrl && !Alt; }
};

enum class TMouseButton { Left, Right, Middle };

enum class TTimelineCursor { Default, SizeAll, SizeWE, Hand };

enum class TTimelineTimer { AutoScroll, VerticalScroll, Edit };

// Key codes the timeline reacts to (toolkit-neutral; the face maps its own).
enum TTimelineKey : std::int32_t {
  tkEnter = 13,
  tkSpace = 32,
  tkInsert = 45,
  tkDelete = 46,
  tkA = 'A',
  tkC = 'C',
  tkV = 'V',
  tkX = 'X',
  tkZ = 'Z',
  tkNumAdd = 107,
  tkNumSubtract = 109,
};

struct TScrollBarState {
  std::int32_t Min = 0;
  std::int32_t Max = 0;
  std::int32_t Position = 0;
  std::int32_t PageSize = 1;
  std::int32_t SmallChange = 1;
  std::int32_t LargeChange = 1;
  bool Enabled = true;
  bool Visible = true;
};

struct TTimelineButtons {
  bool Undo = false;
  bool Cut = false;
  bool Copy = false;
  bool Paste = false;
  bool MarkAll = false;
};

// One entry of the order popup's pattern submenus.
struct TPatternMenuItem {
  std::string Caption;
  TEnginePattern* Pattern = nullptr;
};

struct TOrderPopupState {
  std::vector<TPatternMenuItem> TrackPatterns;   // "In &track used patterns"
  std::vector<TPatternMenuItem> GlobalPatterns;  // "All &global patterns"
  bool EditEnabled = false;         // "&Edit", "&Edit pattern Name"
  bool CreateEnabled = false;       // "&Create new pattern", "... order item"
  bool DeleteEnabled = false;       // "&Delete pattern order item", "&Delete pattern"
  bool UndoEnabled = false;
  bool CutCopyEnabled = false;
  bool PasteEnabled = false;
};

struct TTrackPopupState {
  bool DeleteTrackEnabled = false;
  bool UndoEnabled = false;
  bool CutCopyEnabled = false;
  bool PasteEnabled = false;
};

// What the timeline needs of the window it lives in. Every method has a
// harmless default so that tests and the command-line face implement only
// what they observe.
class ITimelineHost {
 public:
  virtual ~ITimelineHost() = default;
  virtual std::int32_t ClientWidth() const { return 1000; }
  virtual std::int32_t ClientHeight() const { return 400; }
  virtual void Invalidate() {}
  virtual void RepaintNow() {}
  virtual void TakeFocus() {}
  virtual void SetCursorShape(TTimelineCursor) {}
  virtual void TimerChanged(TTimelineTimer, bool /*enabled*/) {}
  virtual void ScrollBarsChanged() {}
  virtual void ButtonsChanged() {}
  // The preview at a music time (ticks); only called while nothing plays.
  virtual void RenderPreview(double /*ticks*/, bool /*focused*/) {}
  // Playback restarts at the cursor (under the audio lock the face takes).
  virtual void PlayAtCursor() {}
  virtual void ShowTrackPopup(const TTrackPopupState&) {}
  virtual void ShowOrderPopup(const TOrderPopupState&) {}
  // Dialogs: fill the inputs, show modally, true when accepted.
  virtual bool AskCutRange(std::int64_t& /*from*/, std::int64_t& /*until*/) { return false; }
  virtual bool AskInsertRange(std::int64_t& /*from*/, std::int64_t& /*until*/) { return false; }
  virtual bool AskPatternName(std::string& /*name*/) { return false; }
  virtual bool AskScene(std::int32_t& /*sceneID*/) { return false; }
  // item: index in TimelineTargetList(); -1 no selection.
  virtual bool AskTrackTarget(std::int32_t& /*item*/) { return false; }
  // The inline track-name editor: opened by a paint, closed by a commit.
  virtual void OpenNameEdit(std::int32_t /*x*/, std::int32_t /*y*/, std::int32_t /*w*/, std::int32_t /*h*/,
                            const std::string& /*text*/) {}
  virtual void CloseNameEdit() {}
};

// ---------------------------------------------------------------- painting

// RGBA in 0..1, as the canvas takes colours.
struct TTimelineColor {
  float R = 0, G = 0, B = 0, A = 1;
};

// The primitives the timeline draws; coordinates in pixels from the top
// left. Texts are clipped to the rectangle given.
class ITimelinePainter {
 public:
  virtual ~ITimelinePainter() = default;
  virtual void FillRect(float x0, float y0, float x1, float y1, const TTimelineColor& c) = 0;
  virtual void DrawLine(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) = 0;
  virtual void DrawRect(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) = 0;
  virtual void DrawText(std::string_view text, float x, float y, float size, const TTimelineColor& c,
                        float clipX0, float clipY0, float clipX1, float clipY1) = 0;
  // Primitives between SetXor(true) and SetXor(false) invert what lies beneath.
  virtual void SetXor(bool on) = 0;
};

// System colours 0x80000000 + index resolve through this table (0x00BBGGRR
// per index, the usual light desktop scheme); the face may load its palette.
extern std::int32_t TimelineSystemColors[32];
std::int32_t ResolveTimelineColor(std::int32_t color);
// Each channel x f div 256.
std::int32_t ScaleColor(std::int32_t color, std::int32_t f);

// ---------------------------------------------------------------- undo

enum TTrackTimeLineUndoKind : std::uint8_t {
  ukView = 0,
  ukOrdersMoved = 1,
  ukOrdersDeleted = 2,
  ukPatternsDeleted = 3,
  ukOrdersCreated = 4,
  ukOrdersPatternsCreated = 5,
  ukPatternNames = 6,
  ukPatternScenes = 7,
  ukTracksDeleted = 8,
  ukTracksAdded = 9,
  ukTracksExchanged = 10,
  ukTrackTargets = 11,
  ukTracksNoData = 12,
  ukTrackNames = 13,
};

// A non-owning list; the record decides what it frees by kind.
template <class List>
struct TBorrowedList : List {
  TBorrowedList() { this->OwnsObjects = false; }
};

class TTrackTimeLineUndoItem : public TVexaClass {
 public:
  ~TTrackTimeLineUndoItem() override;  // frees what the kind owns

  std::uint8_t Kind = ukView;
  TBorrowedList<TEngineTrackList> Tracks;
  TBorrowedList<TEnginePatternOrderList> Selection;
  TBorrowedList<TEnginePatternOrderList> Orders;
  TBorrowedList<TEnginePatternList> Patterns;
  std::vector<std::int32_t> Times, Durations, PatternDurations;
  std::vector<TEngineTrack*> OrderTracks;
  std::vector<std::string> PatternNames;
  std::vector<std::int32_t> PatternScenes;
  std::vector<std::int32_t> TrackIndices, TrackTargets;
  std::vector<std::string> TrackNames;
  std::int32_t SelectedTrack = 0;
  double ViewTime = 0.0;
  std::int32_t ViewScroll = 0;
  std::int32_t TimeBarPosition = 0, TimeBarMax = 0;
  std::int32_t TrackBarPosition = 0, TrackBarMax = 0;
  std::int32_t ExchangeA = 0, ExchangeB = 0;

  // Appends an order with its start, duration, track and pattern duration.
  void AddOrderState(TEnginePatternOrder* order);
  // Forget every object without freeing (after an undo took them back).
  void Release();
};

// ---------------------------------------------------------------- the timeline

class TTrackTimeLine {
 public:
  explicit TTrackTimeLine(ITimelineHost* host, double dpiX = 96.0, double dpiY = 96.0);
  ~TTrackTimeLine();
  TTrackTimeLine(const TTrackTimeLine&) = delete;
  TTrackTimeLine& operator=(const TTrackTimeLine&) = delete;

  // n pixels at 96 dpi on this screen (halves away from zero).
  static std::int32_t ScaleBy(std::int32_t n, double dpi);

  // ---- properties (Part of the view)
  static constexpr std::int32_t kRowWidth = 2;
  // ABlock x (MaxTime + 5) must fit 32 bits for the time scroll bar.
  static constexpr std::int32_t kMaxScale = 16382;
  std::int32_t MenuWidth;
  std::int32_t Scroll = 0;
  std::int32_t ABlock = 4;
  std::int32_t Scale = 2;
  std::int32_t ClockStep = 0;
  std::int32_t ScrollSpeed = 10;
  bool SmoothScroll = true;
  double MaxTime = 65536.0;
  double Time = 0.0;
  std::int32_t HeaderButtonWidth, HeaderCellWidth, HeaderCellHeight, HeaderCellHeight2;
  bool Ready = false;
  std::int32_t UndoLimit = 100;
  std::int32_t TimeRow = 0;
  std::int32_t CursorX = 0;
  std::int32_t CurrentTrack = -1;
  std::int32_t NameEditState = -1;
  std::int32_t EditedTrack = -1;
  std::string EditedName;
  bool NameEditOpen = false;
  std::int32_t RowWidth = kRowWidth;
  std::int32_t RulerHeight, SmallTrackHeight, TrackHeight, HeaderLineHeight, FontSize;
  TScrollBarState ScrollBarTime;
  TScrollBarState ScrollBarTrack;
  bool ScrollBarTrackPanelVisible = true;
  TTimelineButtons Buttons;
  bool LoopEnabled = false;  // the main window's loop box

  TEnginePatternOrder* FocusedOrder = nullptr;
  TBorrowedList<TEnginePatternOrderList> Selection;
  TEnginePatternList ClipboardPatterns;
  TEnginePatternOrderList ClipboardOrders;
  std::vector<std::int32_t> ClipboardTrackOffsets;  // per clipboard order
  std::vector<std::unique_ptr<TTrackTimeLineUndoItem>> UndoList;

  // ---- input and drag state
  bool TimeAreaHeld = false;
  std::int32_t AutoScrollX = 0;
  TShiftState LastMoveShift;
  std::int32_t LastMoveX = 0, LastMoveY = 0;
  std::int32_t VerticalScrollDelta = 0;
  std::int32_t LastMouseX = 0, LastMouseY = 0;
  std::uint8_t DragState = 0;
  std::int32_t DragTrack = 0, DragTick = 0;
  std::int32_t DrawTrack = 0, DrawStart = 0, DrawEnd = 0;
  std::int32_t BandFirstTrack = 0, BandLastTrack = 0, BandStart = 0, BandEnd = 0;
  TEnginePatternOrder* ResizeOrder = nullptr;
  std::int32_t ResizeTrack = 0, ResizeDelta = 0;
  bool ResizeGroup = false, ResizeRepeat = false, ResizeRightEdge = false, ResizeModifier = false;
  std::int32_t SelFirstTrack = 0, SelLastTrack = 0, SelStart = 0, SelEnd = 0;
  std::int32_t AlignMode = -1;
  std::int32_t AlignStepField = 1;
  bool AutoScrollTimerEnabled = false, VerticalScrollTimerEnabled = false, EditTimerEnabled = false;
  TTimelineCursor Cursor = TTimelineCursor::Default;
  bool Focused = false;

  // ---- setters
  void SetMenuWidth(std::int32_t value);
  void SetScale(std::int32_t value);
  void SetScroll(std::int32_t value);
  void SetScrollSpeed(std::int32_t value);
  void SetTime(double value);
  void SetPosition(double position);
  // Resize handling: the time scroll bar's range.
  void Resize();
  // Keeps the track scroll bar in step with the tracks; the face runs it
  // with every paint (it does not invalidate, so a paint never asks for
  // another).
  void UpdateTrackScrollBar();
  // The face's scroll bars moved.
  void ScrollBarTimeChanged(std::int32_t position);
  void ScrollBarTrackChanged(std::int32_t position);

  // ---- mapping
  std::int32_t TicksPerRowValue() const;  // the project's, 6 when not positive
  std::int32_t TicksToPixelsZ(std::int64_t ticks) const;
  std::int32_t PixelsToTicks(std::int64_t pixels) const;
  std::int64_t TickViewX(std::int64_t ticks) const;
  std::int64_t RowX(std::int64_t row) const;
  std::int32_t CursorViewX() const;
  std::int32_t TrackHeightOf(const TEngineTrack* track) const;
  std::int32_t TrackAtY(std::int32_t y, std::int32_t& offset) const;
  std::int32_t TrackCount() const;
  TEngineTrack* Track(std::int32_t index) const;
  // Cursor row position for a mouse x relative to the time area.
  double CursorFromX(std::int32_t xRel) const;
  void SetCursorFromX(std::int32_t xRel);
  std::int64_t InsertionPoint() const;

  // ---- alignment
  std::int64_t AlignStep() const;
  std::int64_t AlignValue(std::int64_t value, std::int64_t anchor) const;

  // ---- input
  void MouseDown(TMouseButton button, TShiftState shift, std::int32_t x, std::int32_t y);
  void MouseMove(TShiftState shift, std::int32_t x, std::int32_t y);
  void MouseUp(TMouseButton button, TShiftState shift, std::int32_t x, std::int32_t y);
  void DoubleClick();
  void MouseWheel(TShiftState shift, std::int32_t delta);
  void KeyDown(std::int32_t key, TShiftState shift);
  void AutoScrollTimerTick();
  void VerticalScrollTimerTick();
  void EditTimerTick();
  void ShowTrackProperties();
  void NameEditChanged(const std::string& text);
  void CommitTrackName();

  // ---- commands
  void AlignAll();
  void CopySelection();
  void CutSelection();
  void PasteClipboard();
  void MarkAll();
  void CollapseAll();
  void UncollapseAll();
  void AddNewTrack();
  void DeleteTrack();
  void MoveTrackUp();
  void MoveTrackDown();
  void EditPatternScene();
  void EditPatternName();
  void CreateNewPattern();
  void CreateOrderFromMenu(TEnginePattern* pattern);
  void DeleteSelectedPatternOrders();
  void DeleteSelectedPatterns();
  void CutRange();
  void InsertRange();
  void UpdateButtons();
  // A command by its method name without the class ("CutRange", "Undo");
  // false for an unknown name.
  bool RunCommand(std::string_view name);

  // ---- undo
  TTrackTimeLineUndoItem* PushUndo(std::uint8_t kind);
  void Undo();
  void ClearUndo();
  // The project is about to be cleared: forget every reference into it.
  void ProjectCleared();

  // ---- painting
  void PaintGL(ITimelinePainter& painter);

 private:
  ITimelineHost* host_;
  ITimelineHost nullHost_;
  std::unordered_set<const TVexaClass*> paintPatterns_, paintSelection_;  // per paint
  std::int32_t hostWidth() const { return host_->ClientWidth(); }
  std::int32_t hostHeight() const { return host_->ClientHeight(); }
  // Repaints the view; after an edit also the preview, so the picture at
  // the cursor follows what the tracks hold now (a drag waits for its end).
  void invalidate();
  bool previewStale_ = false;  // an edit since the preview's last frame
  void setTimer(TTimelineTimer timer, bool on);
  void setCursor(TTimelineCursor cursor);
  void renderPreview();
  void clearSelection();
  bool selected(const TEnginePatternOrder* order) const { return Selection.IndexOf(order) >= 0; }
  void sortSelectionByStart();
  void takeSelectionBounds();
  void recordSelection(TTrackTimeLineUndoItem* item);
  std::int32_t trackIndexOf(const TEngineTrack* track) const;
  // Removes these orders from the selection in one pass (and from the
  // focused and resized order).
  void dropFromSelection(const std::unordered_set<const TVexaClass*>& removed);
  void endEdgeDrag();
  void resizeOrder(TEnginePatternOrder* o, std::int64_t d);
  void markModified(bool dirty);
  std::string newPatternName();
  std::string copyPatternName(const std::string& source);
  void paintTrack(ITimelinePainter& p, std::int32_t index, TEngineTrack* track, std::int32_t y, std::int32_t h);
};

// What the main window registers with SetEditorProjectHooks: clearing the
// project first empties the timeline's history and every reference of the
// timeline into the lists being freed.
class TTimelineProjectHooks : public IEditorProjectHooks {
 public:
  explicit TTimelineProjectHooks(TTrackTimeLine* timeline) : Timeline(timeline) {}
  void ClearTimelineUndo() override {
    if (Timeline != nullptr) Timeline->ProjectCleared();
  }
  void DropSceneReferences() override {
    if (DropScenes) DropScenes();
  }
  TTrackTimeLine* Timeline;
  std::function<void()> DropScenes;  // the curve editors' part
};

// ---------------------------------------------------------------- dialogs

// "Compute", "Invisible", "Screen", then "[ID] name" per FBO.
std::vector<std::string> TimelineTargetList();
// The list item of a track target, and the target of a list item.
std::int32_t TimelineTargetToItem(std::int32_t target);
std::int32_t TimelineItemToTarget(std::int32_t item);
// "[ID] name" per scene, and the item to preselect for sceneID (the last
// match, else the last item; -1 with no scenes).
std::vector<std::string> SceneDialogItems(std::int32_t sceneID, std::int32_t& index);
// The scene ID of a scene item; false when the item is not a scene.
bool SceneDialogChoice(std::int32_t index, std::int32_t& sceneID);
// A range edit's text as a decimal 32-bit integer, 0 when it is not one.
std::int64_t ParseRangeEditText(std::string_view text);

}  // namespace gd
