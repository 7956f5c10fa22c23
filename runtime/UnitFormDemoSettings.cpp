/*
 * Runs a small modal dialog on a fixed 266 by 282 canvas and records the choices made in it.
 * HandleEvent turns input into working state (two combo boxes, a check box, the focus, an open
 * list), and Paint draws that state without changing it. ButtonStartClick copies the working state
 * into the public result fields, which keep their initial values until then. Painting and hit
 * testing share ControlRect and DropDownRect, so what is seen and what is clicked stay in step.
 * ShowModal owns the window and alternates between events and repaints until closed_ is set.
 */
#include <epoxy/gl.h>

#include "runtime/UnitFormDemoSettings.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "assets/dkVector.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

namespace {

using Control = TFormDemoSettings::Control;
using TRect = TFormDemoSettings::TRect;

constexpr float kTextSize = 16.0f;
constexpr float kRowHeight = 20.0f;  // a drop-down list row
// Counts the members of Control ahead of None. MoveFocus and the click loop cast the numbers 0 to
// 4 to controls, so a new control must stand before None and raise this.
constexpr std::int32_t kControlCount = 5;

// Colours of a plain desktop dialog.
const TdkVector4 kFace = MakeVector4(0.941f, 0.941f, 0.941f, 1.0f);
const TdkVector4 kWhite = MakeVector4(1.0f, 1.0f, 1.0f, 1.0f);
const TdkVector4 kText = MakeVector4(0.0f, 0.0f, 0.0f, 1.0f);
const TdkVector4 kBorder = MakeVector4(0.478f, 0.478f, 0.478f, 1.0f);
const TdkVector4 kPanelBorder = MakeVector4(0.816f, 0.816f, 0.816f, 1.0f);
const TdkVector4 kButton = MakeVector4(0.882f, 0.882f, 0.882f, 1.0f);
const TdkVector4 kButtonDown = MakeVector4(0.80f, 0.894f, 0.969f, 1.0f);
const TdkVector4 kAccent = MakeVector4(0.0f, 0.471f, 0.843f, 1.0f);
const TdkVector4 kHighlight = MakeVector4(0.0f, 0.471f, 0.843f, 1.0f);
const TdkVector4 kTitle = MakeVector4(0.10f, 0.10f, 0.14f, 1.0f);

// Label texts with their accelerator letter (the character after '&').
struct TLabel {
  const char* text;
  std::int32_t accelerator;  // character index, -1 none
};
constexpr TLabel kResolutionLabel{"Resolution", 0};
constexpr TLabel kVerticalSyncLabel{"Vertical synchronization", 0};
constexpr TLabel kFullscreenLabel{"Fullscreen", 0};
constexpr TLabel kStartLabel{"Start", 0};
constexpr TLabel kExitLabel{"Exit", 0};

constexpr TRect kTitlePanel{8, 8, 258, 72};
constexpr TRect kMainPanel{8, 80, 258, 236};

// The underline takes each character to be half the text size wide, 8 units at size 16. With
// accelerator 0 and x 16 it runs from 17 to 23, one unit short of the cell at either end.
void DrawLabel(TOpenGLCanvas& canvas, const TLabel& label, float x, float y, const TdkVector4& colour) {
  canvas.DrawText(label.text, x, y, kTextSize, colour);
  if (label.accelerator >= 0) {
    const float cell = kTextSize * 0.5f;
    const float ux = x + static_cast<float>(label.accelerator) * cell;
    const float uy = y + kTextSize * 0.84f;
    canvas.FillRect(ux + 1.0f, uy, ux + cell - 1.0f, uy + 1.0f, colour);
  }
}

// Text vertically centred in a rectangle, at a left inset.
void DrawTextIn(TOpenGLCanvas& canvas, std::string_view text, const TRect& r, float inset,
                const TdkVector4& colour) {
  // In the Resolution box, from 108 to 130, the text starts at (108 + 130 - 16) / 2 = 111, with 3
  // units free above and below.
  const float y = (r.y0 + r.y1 - kTextSize) * 0.5f;
  canvas.DrawText(text, r.x0 + inset, y, kTextSize, colour);
}

void DrawFocus(TOpenGLCanvas& canvas, const TRect& r) {
  canvas.DrawRect(r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f, 1.0f, kAccent);
}

void DrawBox(TOpenGLCanvas& canvas, const TRect& r, const TdkVector4& fill, const TdkVector4& border) {
  canvas.FillRect(r.x0, r.y0, r.x1, r.y1, fill);
  canvas.DrawRect(r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f, 1.0f, border);
}

// The arrow of a drop-down button: a small filled-looking chevron.
void DrawChevron(TOpenGLCanvas& canvas, const TRect& r) {
  // Centred in the last 22 units of the box, the strip that Paint keeps clear of the item text. In
  // the Resolution box that is x 250 - 11 = 239.
  const float cx = r.x1 - 11.0f;
  const float cy = (r.y0 + r.y1) * 0.5f;
  const TdkVector2 points[3] = {MakeVector2(cx - 4.0f, cy - 2.0f), MakeVector2(cx, cy + 2.0f),
                                MakeVector2(cx + 4.0f, cy - 2.0f)};
  canvas.DrawPolyline(points, 3, 0.75f, kText);
}

}  // namespace

TFormDemoSettings::TFormDemoSettings(std::vector<std::string> resolutions, std::int32_t selected) {
  // FormCreate: nothing pressed, the preselected mode shown, no mode chosen
  // until Start.
  StartPressed = false;
  combo_[0].items = std::move(resolutions);
  const auto count = static_cast<std::int32_t>(combo_[0].items.size());
  // A preselection outside the list becomes -1: with 5 items, both 5 and -3 do. Paint fetches the
  // text of any index from 0 up without checking it against the list, so the range has to be kept
  // here.
  combo_[0].index = selected >= 0 && selected < count ? selected : -1;
  combo_[1].items.assign(std::begin(kVerticalSyncItems), std::end(kVerticalSyncItems));
  combo_[1].index = 1;  // "On"
  fullscreen_ = true;
  SelectedDisplayMode = -1;
}

// TRect::Contains leaves out the right and bottom edges, so a click at x 178 misses Start. None
// gets an empty rectangle, which contains no point.
TRect TFormDemoSettings::ControlRect(Control control) {
  switch (control) {
    case Control::Resolution: return {16, 108, 250, 130};
    case Control::VerticalSync: return {16, 160, 250, 182};
    case Control::Fullscreen: return {16, 194, 140, 214};
    case Control::Start: return {104, 246, 178, 272};
    case Control::Exit: return {184, 246, 258, 272};
    case Control::None: break;
  }
  return {0, 0, 0, 0};
}

// Gives 0 while no list is open, otherwise at least 1, limited by the room under the box. For
// Resolution (282 - 2 - 130) / 20 = 7.5 allows 7 rows; for VerticalSync 4.9 allows 4, of which its
// 3 items use 3.
std::int32_t TFormDemoSettings::DropDownRows() const {
  if (open_ < 0) return 0;
  const TRect anchor = ControlRect(open_ == 0 ? Control::Resolution : Control::VerticalSync);
  const auto fit = static_cast<std::int32_t>((static_cast<float>(kClientHeight) - 2.0f - anchor.y1) / kRowHeight);
  return std::clamp(static_cast<std::int32_t>(combo_[open_].items.size()), 1, std::max(fit, 1));
}

TRect TFormDemoSettings::DropDownRect() const {
  if (open_ < 0) return {0, 0, 0, 0};
  const TRect anchor = ControlRect(open_ == 0 ? Control::Resolution : Control::VerticalSync);
  // The extra 2 is the border, one unit at the top and one at the bottom. Seven rows under
  // Resolution reach from 130 to 130 + 140 + 2 = 272, still inside the client area.
  return {anchor.x0, anchor.y1, anchor.x1, anchor.y1 + kRowHeight * static_cast<float>(DropDownRows()) + 2.0f};
}

std::int32_t TFormDemoSettings::DropDownRowAt(float x, float y) const {
  const TRect list = DropDownRect();
  if (open_ < 0 || !list.Contains(x, y)) return -1;
  const auto row = static_cast<std::int32_t>((y - list.y0 - 1.0f) / kRowHeight);
  // The clamp gives the border lines to the nearest row: with the list at 130 and 7 rows, y 271
  // computes row 7 and becomes 6. With top 3, y 155 is row 1 and so item 4.
  const std::int32_t item = combo_[open_].top + std::clamp(row, 0, DropDownRows() - 1);
  // An empty list still shows one blank row, which has no item behind it.
  return item < static_cast<std::int32_t>(combo_[open_].items.size()) ? item : -1;
}

// Scrolls just far enough to show the selected item, then limits `top` so that no blank rows
// follow the last one. With 12 items and 7 rows, index 9 from top 0 gives 9 - 7 + 1 = 3, and top
// can reach 5. While the list is closed one row is assumed, so `top` follows the index until
// OpenDropDown calls this again with the real row count.
void TFormDemoSettings::KeepVisible(TCombo& combo) const {
  const std::int32_t rows = std::max(DropDownRows(), 1);
  const auto count = static_cast<std::int32_t>(combo.items.size());
  if (combo.index >= 0) {
    if (combo.index < combo.top) combo.top = combo.index;
    if (combo.index >= combo.top + rows) combo.top = combo.index - rows + 1;
  }
  combo.top = std::clamp(combo.top, 0, std::max(count - rows, 0));
}

// The selection does not wrap: at index 10 of 12, a step of 7 stops at 11. With toEnd only the
// sign of `step` counts. An empty combo returns early because the clamp needs an upper bound of at
// least 0.
void TFormDemoSettings::StepCombo(TCombo& combo, std::int32_t step, bool toEnd) {
  const auto count = static_cast<std::int32_t>(combo.items.size());
  if (count == 0) return;
  if (toEnd) {
    combo.index = step < 0 ? 0 : count - 1;
  } else if (combo.index < 0) {
    // From no selection, a step in either direction lands on the first item.
    combo.index = 0;
  } else {
    combo.index = std::clamp(combo.index + step, 0, count - 1);
  }
  KeepVisible(combo);
}

// open_ has to be set before KeepVisible, whose row count depends on which list is open.
void TFormDemoSettings::OpenDropDown(std::int32_t combo) {
  open_ = combo;
  openIndex_ = combo_[combo].index;
  hot_ = -1;
  KeepVisible(combo_[combo]);
}

// Keys change the combo's index directly while its list is open. Accepting therefore has nothing
// to copy, and refusing puts back the index saved by OpenDropDown.
void TFormDemoSettings::CloseDropDown(bool accept) {
  if (open_ < 0) return;
  if (!accept) combo_[open_].index = openIndex_;
  open_ = -1;
  hot_ = -1;
}

void TFormDemoSettings::ButtonStartClick() {
  StartPressed = true;
  // Can be -1 even after a start, when no resolution was selected.
  SelectedDisplayMode = combo_[0].index;
  FullscreenEnabled = fullscreen_;
  // Ties the item order of kVerticalSyncItems to the result: index 0 gives 0, 1 gives 1, 2 gives
  // -1. Reordering the items needs a change here.
  switch (combo_[1].index) {
    case 0: VerticalSync = 0; break;
    case 1: VerticalSync = 1; break;
    default: VerticalSync = -1; break;  // "Adaptive", or nothing selected
  }
  closed_ = true;
}

void TFormDemoSettings::ButtonExitClick() {
  StartPressed = false;
  SelectedDisplayMode = -1;
  closed_ = true;
}

// Shared by the space key, the accelerators f, s and e, and the release of a pressed button. The
// focus moves along, so a control reached by its accelerator is focused afterwards.
void TFormDemoSettings::Activate(Control control) {
  focus_ = control;
  switch (control) {
    case Control::Fullscreen: fullscreen_ = !fullscreen_; break;
    case Control::Start: ButtonStartClick(); break;
    case Control::Exit: ButtonExitClick(); break;
    default: break;  // a drop-down list only takes the focus
  }
}

void TFormDemoSettings::MoveFocus(std::int32_t step) {
  auto next = static_cast<std::int32_t>(focus_) + step;
  // The second modulo is for the negative remainder of C++: from Resolution, 0 - 1 leaves -1, and
  // -1 + 5 = 4 is Exit. From Exit, 5 wraps to 0.
  next = ((next % kControlCount) + kControlCount) % kControlCount;
  focus_ = static_cast<Control>(next);
}

// An open list is served before the controls for keys, wheel and clicks, so accelerators and Tab
// do not reach the controls behind it.
void TFormDemoSettings::HandleEvent(const platform::InputEvent& event) {
  using Type = platform::InputEvent::Type;
  using platform::Key;
  // The results must not change after closing; a Return still in the queue could otherwise turn an
  // Exit into a start.
  if (closed_) return;
  const auto x = static_cast<float>(event.x);
  const auto y = static_cast<float>(event.y);
  switch (event.type) {
    case Type::Quit:
    case Type::Close:
      // Closing the window keeps the values of creation: nothing starts.
      closed_ = true;
      return;
    case Type::KeyDown: {
      if (open_ >= 0) {
        TCombo& combo = combo_[open_];
        switch (event.key) {
          case Key::Up: StepCombo(combo, -1, false); return;
          case Key::Down: StepCombo(combo, 1, false); return;
          // A page is the number of rows on show, up to 7 for Resolution; with the list closed it
          // is 8 items.
          case Key::PageUp: StepCombo(combo, -DropDownRows(), false); return;
          case Key::PageDown: StepCombo(combo, DropDownRows(), false); return;
          case Key::Home: StepCombo(combo, -1, true); return;
          case Key::End: StepCombo(combo, 1, true); return;
          case Key::Return:
          case Key::Space:
          case Key::Tab: CloseDropDown(true); return;
          case Key::Escape: CloseDropDown(false); return;
          default: return;
        }
      }
      const bool inCombo = focus_ == Control::Resolution || focus_ == Control::VerticalSync;
      switch (event.key) {
        case Key::Escape: ButtonExitClick(); return;
        case Key::Return:
          // The default button, unless the focus is on Exit.
          if (focus_ == Control::Exit) {
            ButtonExitClick();
          } else {
            ButtonStartClick();
          }
          return;
        case Key::Tab: MoveFocus(event.shift ? -1 : 1); return;
        case Key::Space:
          if (!inCombo) Activate(focus_);
          return;
        case Key::Up:
        case Key::Down:
        case Key::Left:
        case Key::Right:
        case Key::PageUp:
        case Key::PageDown:
        case Key::Home:
        case Key::End: {
          if (!inCombo) {
            // Away from the combos the arrows move the focus, while the page keys, Home and End do
            // nothing.
            if (event.key == Key::Left || event.key == Key::Up) MoveFocus(-1);
            if (event.key == Key::Right || event.key == Key::Down) MoveFocus(1);
            return;
          }
          // Has to come before the stepping below, which would take Alt+Down for an ordinary step.
          if (event.alt && event.key == Key::Down) {
            OpenDropDown(focus_ == Control::Resolution ? 0 : 1);
            return;
          }
          TCombo& combo = combo_[focus_ == Control::Resolution ? 0 : 1];
          const bool back = event.key == Key::Up || event.key == Key::Left || event.key == Key::PageUp ||
                            event.key == Key::Home;
          const bool toEnd = event.key == Key::Home || event.key == Key::End;
          const std::int32_t page = event.key == Key::PageUp || event.key == Key::PageDown ? 8 : 1;
          StepCombo(combo, back ? -page : page, toEnd);
          return;
        }
        case Key::Letter:
          // Accelerators: with Alt always, alone where the focused control
          // takes no typing.
          if (!event.alt && inCombo) return;
          // Letters are matched in lower case. The first two only move the focus, the other three
          // act at once.
          switch (event.letter) {
            case 'r': focus_ = Control::Resolution; return;
            case 'v': focus_ = Control::VerticalSync; return;
            case 'f': Activate(Control::Fullscreen); return;
            case 's': Activate(Control::Start); return;
            case 'e': Activate(Control::Exit); return;
            default: return;
          }
        default: return;
      }
    }
    case Type::MouseMove:
      // Off the list this becomes -1, and Paint highlights the selected item again.
      if (open_ >= 0) hot_ = DropDownRowAt(x, y);
      return;
    case Type::MouseWheel:
      if (open_ >= 0) {
        TCombo& combo = combo_[open_];
        const auto count = static_cast<std::int32_t>(combo.items.size());
        // Scrolls the view but not the selection, which may leave the visible rows until the next
        // key step brings it back through KeepVisible. A positive wheel value goes up: top 3 and
        // wheel 1 give 2.
        combo.top = std::clamp(combo.top - event.wheel, 0, std::max(count - DropDownRows(), 0));
      } else if (focus_ == Control::Resolution || focus_ == Control::VerticalSync) {
        StepCombo(combo_[focus_ == Control::Resolution ? 0 : 1], -event.wheel, false);
      }
      return;
    case Type::MouseDown: {
      if (open_ >= 0) {
        const std::int32_t row = DropDownRowAt(x, y);
        if (row >= 0) {
          combo_[open_].index = row;
          CloseDropDown(true);
        } else {
          // A click outside the list closes it without changing anything;
          // on its own combo box it only closes it.
          CloseDropDown(false);
        }
        // The click is used up here, so one on another control closes the list without reaching
        // that control. Key steps made since the list opened are undone by such a click.
        return;
      }
      for (std::int32_t i = 0; i < kControlCount; ++i) {
        const auto control = static_cast<Control>(i);
        if (!ControlRect(control).Contains(x, y)) continue;
        focus_ = control;
        if (control == Control::Resolution || control == Control::VerticalSync) {
          OpenDropDown(control == Control::Resolution ? 0 : 1);
        } else if (control == Control::Fullscreen) {
          fullscreen_ = !fullscreen_;
        } else {
          pressed_ = control;  // buttons act when released over them
        }
        return;
      }
      return;
    }
    case Type::MouseUp: {
      const Control pressed = pressed_;
      pressed_ = Control::None;
      // Dragging off a button before letting go cancels the press, since pressed_ is already
      // cleared and the point no longer lies in its rectangle.
      if (pressed != Control::None && ControlRect(pressed).Contains(x, y)) Activate(pressed);
      return;
    }
    case Type::Exposed:
    case Type::Other: return;
  }
}

void TFormDemoSettings::Paint(TOpenGLCanvas& canvas) const {
  canvas.FillRect(0, 0, kClientWidth, kClientHeight, kFace);

  // Title panel: the product name, bold (drawn twice a pixel apart).
  DrawBox(canvas, kTitlePanel, kWhite, kPanelBorder);
  constexpr std::string_view kName = ".glimmerdock";
  constexpr float kTitleSize = 40.0f;
  const float tw = TOpenGLCanvas::TextWidth(kName, kTitleSize);
  const float tx = (kTitlePanel.x0 + kTitlePanel.x1 - tw) * 0.5f;
  const float ty = (kTitlePanel.y0 + kTitlePanel.y1 - kTitleSize) * 0.5f + 2.0f;
  canvas.DrawText(kName, tx, ty, kTitleSize, kTitle);
  canvas.DrawText(kName, tx + 1.0f, ty, kTitleSize, kTitle);

  canvas.DrawRect(kMainPanel.x0 + 0.5f, kMainPanel.y0 + 0.5f, kMainPanel.x1 - 0.5f, kMainPanel.y1 - 0.5f, 1.0f,
                  kPanelBorder);

  const auto drawCombo = [&](Control control, const TLabel& label, const TCombo& combo) {
    const TRect r = ControlRect(control);
    DrawLabel(canvas, label, r.x0, r.y0 - 20.0f, kText);
    DrawBox(canvas, r, kWhite, focus_ == control ? kAccent : kBorder);
    if (combo.index >= 0) {
      const TRect text{r.x0, r.y0, r.x1 - 22.0f, r.y1};
      canvas.ClipRect = {text.x0, text.y0, text.x1, text.y1};
      DrawTextIn(canvas, combo.items[static_cast<std::size_t>(combo.index)], text, 6.0f, kText);
      // The clip rectangle stays set until it is changed, so the whole client area is restored
      // before the chevron and the later controls are drawn.
      canvas.ClipRect = {0, 0, static_cast<float>(kClientWidth), static_cast<float>(kClientHeight)};
    }
    DrawChevron(canvas, r);
  };
  drawCombo(Control::Resolution, kResolutionLabel, combo_[0]);
  drawCombo(Control::VerticalSync, kVerticalSyncLabel, combo_[1]);

  // Check box.
  const TRect check = ControlRect(Control::Fullscreen);
  // The visible box is 14 by 14, but the whole control rectangle reacts to clicks, the label
  // included.
  const TRect box{check.x0, check.y0 + 3.0f, check.x0 + 14.0f, check.y0 + 17.0f};
  DrawBox(canvas, box, kWhite, kBorder);
  if (fullscreen_) {
    const TdkVector2 mark[3] = {MakeVector2(box.x0 + 3.0f, box.y0 + 7.0f), MakeVector2(box.x0 + 6.0f, box.y0 + 10.5f),
                                MakeVector2(box.x0 + 11.0f, box.y0 + 3.5f)};
    canvas.DrawPolyline(mark, 3, 0.9f, kText);
  }
  DrawLabel(canvas, kFullscreenLabel, box.x1 + 6.0f, (check.y0 + check.y1 - kTextSize) * 0.5f, kText);
  if (focus_ == Control::Fullscreen) DrawFocus(canvas, check);

  const auto drawButton = [&](Control control, const TLabel& label) {
    const TRect r = ControlRect(control);
    const bool down = pressed_ == control;
    DrawBox(canvas, r, down ? kButtonDown : kButton, focus_ == control ? kAccent : kBorder);
    if (focus_ == control) DrawFocus(canvas, {r.x0 + 1.0f, r.y0 + 1.0f, r.x1 - 1.0f, r.y1 - 1.0f});
    const float w = TOpenGLCanvas::TextWidth(label.text, kTextSize);
    DrawLabel(canvas, label, (r.x0 + r.x1 - w) * 0.5f, (r.y0 + r.y1 - kTextSize) * 0.5f, kText);
  };
  drawButton(Control::Start, kStartLabel);
  drawButton(Control::Exit, kExitLabel);

  // The open drop-down list lies over everything else.
  if (open_ >= 0) {
    const TCombo& combo = combo_[open_];
    const TRect list = DropDownRect();
    DrawBox(canvas, list, kWhite, kBorder);
    const std::int32_t rows = DropDownRows();
    for (std::int32_t k = 0; k < rows; ++k) {
      const std::int32_t item = combo.top + k;
      // Reached with an empty list, whose single row has no text to draw.
      if (item >= static_cast<std::int32_t>(combo.items.size())) break;
      const TRect row{list.x0 + 1.0f, list.y0 + 1.0f + kRowHeight * static_cast<float>(k), list.x1 - 1.0f,
                      list.y0 + 1.0f + kRowHeight * static_cast<float>(k + 1)};
      // The row under the mouse takes the highlight from the selected item, so at most one row is
      // lit.
      const bool selected = item == (hot_ >= 0 ? hot_ : combo.index);
      if (selected) canvas.FillRect(row.x0, row.y0, row.x1, row.y1, kHighlight);
      DrawTextIn(canvas, combo.items[static_cast<std::size_t>(item)], row, 5.0f, selected ? kWhite : kText);
    }
  }
}

void TFormDemoSettings::ShowModal() {
  platform::GLWindowOptions options;
  options.title = ".glimmerdock - demo player";
  options.width = kClientWidth;
  options.height = kClientHeight;
  options.centred = true;
  options.glMajor = 4;
  options.glMinor = 3;
  platform::GLWindow window(options);
  window.SetSwapInterval(1);
  auto canvas = std::make_unique<TOpenGLCanvas>();
  const auto paint = [&] {
    std::int32_t w = 0, h = 0;
    window.DrawableSize(w, h);
    // The canvas keeps its 266 by 282 units whatever the drawable's size, so the viewport
    // stretches the dialog to fit it.
    glViewport(0, 0, std::max(w, 1), std::max(h, 1));
    glClearColor(kFace.x, kFace.y, kFace.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas->Width = kClientWidth;
    canvas->Height = kClientHeight;
    canvas->BeginDraw();
    Paint(*canvas);
    canvas->Flush();
    window.SwapBuffers();
  };
  window.Show();
  window.Focus();
  paint();
  // Runs before the loop, so events queued by the callback are read below.
  if (OnShown) OnShown();
  while (!closed_) {
    platform::InputEvent event;
    // After one event arrives the queue is emptied before a single repaint, so a burst of mouse
    // moves costs one paint. The wait is limited, and the dialog is also repainted when no event
    // came.
    if (platform::WaitInputEvent(event, 250)) {
      HandleEvent(event);
      while (!closed_ && platform::PollInputEvent(event)) HandleEvent(event);
    }
    if (!closed_) paint();
  }
  window.Hide();
  canvas.reset();  // its GL objects go while the context is current
}

}  // namespace gd
