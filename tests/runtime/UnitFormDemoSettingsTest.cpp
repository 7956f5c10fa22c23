// The settings dialog driven by input events, and painted once.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/HeadlessGL.h"
#include "runtime/UnitFormDemoSettings.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {
namespace {

using platform::InputEvent;
using platform::Key;
using Control = TFormDemoSettings::Control;

// Exercises the settings dialog by building input events by hand, passing them to HandleEvent and
// comparing the form's public results. Each test makes its own form, so no selection carries over
// from one to the next. The keyboard cases run from a table, and the mouse tests compute their
// click points from the rectangles the form reports. Only the last test needs a GL context: it
// paints the form once over a marker colour and reads the pixels back.
InputEvent Press(Key key, bool shift = false, bool alt = false, char letter = 0) {
  InputEvent e;
  e.type = InputEvent::Type::KeyDown;
  e.key = key;
  e.shift = shift;
  e.alt = alt;
  e.letter = letter;
  return e;
}

InputEvent Mouse(InputEvent::Type type, float x, float y) {
  InputEvent e;
  e.type = type;
  e.x = static_cast<std::int32_t>(x);
  e.y = static_cast<std::int32_t>(y);
  return e;
}

// A click in the middle of a control.
void Click(TFormDemoSettings& form, Control control) {
  const auto r = TFormDemoSettings::ControlRect(control);
  const float x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
  // Both halves are sent because a button needs its release on the button as well as the press.
  form.HandleEvent(Mouse(InputEvent::Type::MouseDown, x, y));
  form.HandleEvent(Mouse(InputEvent::Type::MouseUp, x, y));
}

// The order matters: expected indices count from 0 here, so 1 is 1280x720 and 2 is the last entry.
std::vector<std::string> Modes() { return {"1920x1080 (60 Hz)", "1280x720 (60 Hz)", "640x480 (60 Hz)"}; }

TEST(RuntimeFormDemoSettings, StartTakesTheChoices) {
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    bool start;
    // mode is the expected list index, or -1 when the dialog is left without starting. vsync is a
    // setting, not a list index: the list runs off, on, adaptive, which gives 0, 1, -1.
    std::int32_t mode, vsync;
    bool fullscreen;
  } cases[] = {
      {"Return starts with the preselection", {Press(Key::Return)}, true, 1, 1, true},
      {"Escape exits", {Press(Key::Escape)}, false, -1, 1, true},
      {"closing the window exits", {InputEvent{.type = InputEvent::Type::Close}}, false, -1, 1, true},
      {"a quit exits", {InputEvent{.type = InputEvent::Type::Quit}}, false, -1, 1, true},
      {"Down picks the next resolution", {Press(Key::Down), Press(Key::Return)}, true, 2, 1, true},
      {"the list stops at its end", {Press(Key::Down), Press(Key::Down), Press(Key::Down), Press(Key::Return)},
       true, 2, 1, true},
      {"Home goes to the first", {Press(Key::Home), Press(Key::Return)}, true, 0, 1, true},
      {"vertical sync off", {Press(Key::Tab), Press(Key::Up), Press(Key::Return)}, true, 1, 0, true},
      {"vertical sync adaptive", {Press(Key::Tab), Press(Key::Down), Press(Key::Return)}, true, 1, -1, true},
      {"Alt+F clears fullscreen", {Press(Key::Letter, false, true, 'f'), Press(Key::Return)}, true, 1, 1, false},
      {"Space on the check box", {Press(Key::Tab), Press(Key::Tab), Press(Key::Space), Press(Key::Return)}, true,
       1, 1, false},
      {"Return on Exit exits", {Press(Key::Tab, true), Press(Key::Return)}, false, -1, 1, true},
      {"Alt+S starts", {Press(Key::Letter, false, true, 's')}, true, 1, 1, true},
      {"Alt+E exits", {Press(Key::Letter, false, true, 'e')}, false, -1, 1, true},
  };
  for (const Case& c : cases) {
    // Index 1 is preselected, so one Down gives 2, further Downs stay at 2, and Home gives 0.
    TFormDemoSettings form(Modes(), 1);
    for (const InputEvent& e : c.events) form.HandleEvent(e);
    EXPECT_TRUE(form.Closed()) << c.what;
    EXPECT_EQ(form.StartPressed, c.start) << c.what;
    EXPECT_EQ(form.SelectedDisplayMode, c.mode) << c.what;
    // Rows that exit compare only the closed state, StartPressed and the mode; their last two
    // columns are not checked.
    if (c.start) {
      EXPECT_EQ(form.VerticalSync, c.vsync) << c.what;
      EXPECT_EQ(form.FullscreenEnabled, c.fullscreen) << c.what;
    }
  }
}

TEST(RuntimeFormDemoSettings, NothingPreselectedStartsWithoutAMode) {
  TFormDemoSettings form(Modes(), -1);
  EXPECT_EQ(form.ResolutionIndex(), -1);
  form.HandleEvent(Press(Key::Return));
  // StartPressed alone does not mean that a mode was chosen; a caller has to look at the index
  // too.
  EXPECT_TRUE(form.StartPressed);
  EXPECT_EQ(form.SelectedDisplayMode, -1);  // the player does not start
  // With three entries the valid indices are 0 to 2, so 7 is treated as no selection.
  TFormDemoSettings outOfRange(Modes(), 7);
  EXPECT_EQ(outOfRange.ResolutionIndex(), -1);
}

TEST(RuntimeFormDemoSettings, MouseUsesTheDropDownListsAndButtons) {
  TFormDemoSettings form(Modes(), 0);
  Click(form, Control::Resolution);
  ASSERT_TRUE(form.DropDownOpen());
  // Third row of the list.
  const auto list = form.DropDownRect();
  // One pixel of border, two rows of 20 and half a row give y0 + 51, the middle of row 2. The
  // press alone makes the choice, with no release sent.
  form.HandleEvent(Mouse(InputEvent::Type::MouseDown, list.x0 + 10, list.y0 + 1 + 20 * 2 + 10));
  EXPECT_FALSE(form.DropDownOpen());
  EXPECT_EQ(form.ResolutionIndex(), 2);

  // Escape in an open list closes it and keeps the old choice.
  Click(form, Control::VerticalSync);
  ASSERT_TRUE(form.DropDownOpen());
  // Down moves only the open list's highlight; Escape then drops it, so the index stays 1 instead
  // of becoming 2.
  form.HandleEvent(Press(Key::Down));
  form.HandleEvent(Press(Key::Escape));
  EXPECT_FALSE(form.DropDownOpen());
  // With no list open the same key would close the dialog, so Escape must be used up by the list.
  EXPECT_FALSE(form.Closed());
  EXPECT_EQ(form.VerticalSyncIndex(), 1);

  Click(form, Control::Fullscreen);
  EXPECT_FALSE(form.FullscreenChecked());

  // A button pressed and released elsewhere does nothing.
  const auto start = TFormDemoSettings::ControlRect(Control::Start);
  form.HandleEvent(Mouse(InputEvent::Type::MouseDown, start.x0 + 5, start.y0 + 5));
  form.HandleEvent(Mouse(InputEvent::Type::MouseUp, 5, 5));
  EXPECT_FALSE(form.Closed());
  Click(form, Control::Start);
  EXPECT_TRUE(form.StartPressed);
  EXPECT_EQ(form.SelectedDisplayMode, 2);
  EXPECT_FALSE(form.FullscreenEnabled);
}

TEST(RuntimeFormDemoSettings, LongListsScrollToTheSelection) {
  std::vector<std::string> many;
  // Forty rows of 20 pixels would need 800 pixels, which is why the list's bottom edge is checked
  // against the client height.
  for (int i = 0; i < 40; ++i) many.push_back(std::to_string(100 + i) + "x100 (60 Hz)");
  TFormDemoSettings form(many, 39);
  form.HandleEvent(Press(Key::Down, false, true));  // Alt+Down opens the list
  ASSERT_TRUE(form.DropDownOpen());
  const auto list = form.DropDownRect();
  EXPECT_LE(list.y1, TFormDemoSettings::kClientHeight);
  // The last row shown is the selection.
  const float lastRow = list.y1 - 1 - 10;
  // The scroll position is tested indirectly: a list still at its top would have a smaller index
  // in its last visible row, and this click would change the selection from 39.
  form.HandleEvent(Mouse(InputEvent::Type::MouseDown, list.x0 + 10, lastRow));
  EXPECT_EQ(form.ResolutionIndex(), 39);
}

TEST(RuntimeFormDemoSettings, PaintsTitleAndControls) {
  // Declared first so that the context exists before the canvas and is destroyed after it. The
  // surface has the client area's size, so one pixel is one dialog unit.
  platform::HeadlessGLContext context({.pbufferWidth = TFormDemoSettings::kClientWidth,
                                       .pbufferHeight = TFormDemoSettings::kClientHeight});
  TOpenGLCanvas canvas;
  TFormDemoSettings form(Modes(), 1);
  glViewport(0, 0, TFormDemoSettings::kClientWidth, TFormDemoSettings::kClientHeight);
  // Magenta marks pixels that Paint does not cover.
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  canvas.Width = TFormDemoSettings::kClientWidth;
  canvas.Height = TFormDemoSettings::kClientHeight;
  canvas.BeginDraw();
  form.Paint(canvas);
  canvas.Flush();
  // Four bytes per pixel keep each row a multiple of 4, so GL's default pack alignment adds no
  // padding.
  std::vector<std::uint8_t> rgba(TFormDemoSettings::kClientWidth * TFormDemoSettings::kClientHeight * 4);
  glReadPixels(0, 0, TFormDemoSettings::kClientWidth, TFormDemoSettings::kClientHeight, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  // Rows are bottom-up; count dark pixels (text) in the title panel and
  // check the whole window is covered (no magenta left).
  int dark = 0, magenta = 0;
  for (int y = 0; y < TFormDemoSettings::kClientHeight; ++y) {
    for (int x = 0; x < TFormDemoSettings::kClientWidth; ++x) {
      // Flips the row so y counts from the top: y = 0 reads the last row in the buffer.
      const std::uint8_t* p = &rgba[static_cast<std::size_t>(((TFormDemoSettings::kClientHeight - 1 - y) *
                                                               TFormDemoSettings::kClientWidth + x) * 4)];
      if (p[0] > 250 && p[1] < 5 && p[2] > 250) ++magenta;
      // Rows 8 to 71 are the title band. All three channels must be low, so leftover magenta never
      // counts as text.
      if (y >= 8 && y < 72 && p[0] < 80 && p[1] < 80 && p[2] < 80) ++dark;
    }
  }
  EXPECT_EQ(magenta, 0);
  // A loose lower bound, so small differences in glyph edges do not fail the test.
  EXPECT_GT(dark, 300);  // ".glimmerdock" in large letters
}

}  // namespace
}  // namespace gd
