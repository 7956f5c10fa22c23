// The player's settings dialog: resolution, vertical synchronisation and
// fullscreen, then Start or Exit. It is drawn with the OpenGL 2D canvas in a
// small SDL2 window of its own, so the player needs no widget toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SDLWindow.h"

namespace gd {

class TOpenGLCanvas;

class TFormDemoSettings {
 public:
  // Client size of the dialog window.
  static constexpr std::int32_t kClientWidth = 266;
  static constexpr std::int32_t kClientHeight = 282;
  static constexpr const char* kVerticalSyncItems[3] = {"Off", "On", "Adaptive"};

  // The dialog over the resolution texts (in table order) with `selected`
  // preselected (-1 none).
  TFormDemoSettings(std::vector<std::string> resolutions, std::int32_t selected);

  // Runs the dialog in its own window until it closes. Throws
  // platform::ESDLVideo when the window cannot be made.
  void ShowModal();
  // Called once the window is shown and painted (automated runs queue
  // their key presses here).
  std::function<void()> OnShown;

  // Closing. StartPressed and the choices are what the player reads.
  bool Closed() const { return closed_; }
  bool StartPressed = false;
  std::int32_t SelectedDisplayMode = -1;  // item index at Start, -1 none
  bool FullscreenEnabled = true;
  std::int32_t VerticalSync = 1;  // 0 off, 1 on, -1 adaptive or none

  // The dialog's behaviour without a window, so that it can be driven and
  // checked directly: one input event at client coordinates.
  void HandleEvent(const platform::InputEvent& event);
  // Draws the whole dialog; the caller has set the viewport, cleared and
  // owns BeginDraw/Flush.
  void Paint(TOpenGLCanvas& canvas) const;

  // The controls in focus order.
  enum class Control : std::int32_t { Resolution, VerticalSync, Fullscreen, Start, Exit, None };
  Control Focused() const { return focus_; }
  std::int32_t ResolutionIndex() const { return combo_[0].index; }
  std::int32_t VerticalSyncIndex() const { return combo_[1].index; }
  bool FullscreenChecked() const { return fullscreen_; }
  bool DropDownOpen() const { return open_ >= 0; }

  struct TRect {
    float x0, y0, x1, y1;
    bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  };
  static TRect ControlRect(Control control);
  // The open drop-down list's rectangle and the row at a point (-1 none).
  TRect DropDownRect() const;

 private:
  struct TCombo {
    std::vector<std::string> items;
    std::int32_t index = -1;
    std::int32_t top = 0;  // first row shown in the drop-down list
  };

  void ButtonStartClick();
  void ButtonExitClick();
  void Activate(Control control);
  void MoveFocus(std::int32_t step);
  void OpenDropDown(std::int32_t combo);
  void CloseDropDown(bool accept);
  void StepCombo(TCombo& combo, std::int32_t step, bool toEnd);
  void KeepVisible(TCombo& combo) const;
  std::int32_t DropDownRows() const;
  std::int32_t DropDownRowAt(float x, float y) const;

  TCombo combo_[2];
  bool fullscreen_ = true;
  Control focus_ = Control::Resolution;
  Control pressed_ = Control::None;  // a button held down with the mouse
  std::int32_t open_ = -1;           // combo whose list is open
  std::int32_t hot_ = -1;            // list row under the mouse
  std::int32_t openIndex_ = -1;      // selection when the list opened
  bool closed_ = false;
};

}  // namespace gd
