// SDL2 windows with an OpenGL core context, display modes and input events:
// what the standalone player needs of the desktop. No other code calls SDL's
// video functions.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gd::platform {

// A failed SDL video call; the message names the call and SDL's reason.
class ESDLVideo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds SDL's video and event subsystems for its lifetime (nests with other
// holders, the audio output's included).
class SDLVideo {
 public:
  SDLVideo();
  ~SDLVideo();
  SDLVideo(const SDLVideo&) = delete;
  SDLVideo& operator=(const SDLVideo&) = delete;
  // The video driver in use ("x11", "wayland", "offscreen", ...).
  static std::string DriverName();
};

struct DisplayMode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t refreshRate = 0;  // Hz, 0 unknown
  std::uint32_t pixelFormat = 0;  // SDL's, to switch to the mode again
};

// The modes of the first display, as SDL lists them (largest first); and the
// desktop's current mode. Need an SDLVideo.
std::vector<DisplayMode> ListDisplayModes();
DisplayMode DesktopDisplayMode();

struct GLWindowOptions {
  std::string title;
  std::int32_t width = 640;
  std::int32_t height = 480;
  // Fullscreen switches the display to `width` x `height` at `mode`'s depth
  // and rate; otherwise a borderless window sits at the top left, or a
  // framed one in the middle of the screen.
  bool fullscreen = false;
  DisplayMode mode;
  bool borderless = false;
  bool centred = false;
  // OpenGL core profile version and the default framebuffer's depth bits.
  std::int32_t glMajor = 4;
  std::int32_t glMinor = 3;
  std::int32_t depthBits = 24;
};

// A window with its own current OpenGL context. Construction makes the
// context current; destruction releases it and closes the window.
class GLWindow {
 public:
  explicit GLWindow(const GLWindowOptions& options);
  ~GLWindow();
  GLWindow(const GLWindow&) = delete;
  GLWindow& operator=(const GLWindow&) = delete;

  void MakeCurrent();
  void SwapBuffers();
  // 0 off, 1 on, -1 adaptive; false when the driver refuses.
  bool SetSwapInterval(std::int32_t interval);
  std::int32_t SwapInterval() const;
  void DrawableSize(std::int32_t& width, std::int32_t& height) const;
  void Show();
  void Hide();
  // Raises the window and asks for the keyboard focus.
  void Focus();
  std::uint32_t ID() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

void ShowMouseCursor(bool show);

enum class Key : std::uint8_t {
  Other,
  Escape,
  Return,
  Space,
  Tab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Letter,  // InputEvent::letter holds 'a'..'z'
};

struct InputEvent {
  enum class Type : std::uint8_t {
    Quit,         // the application is asked to end
    Close,        // a window's close button
    KeyDown,
    MouseDown,    // left button only
    MouseUp,
    MouseMove,
    MouseWheel,
    Exposed,      // a window needs repainting
    Other,
  };
  Type type = Type::Other;
  std::uint32_t window = 0;  // window ID, 0 none
  Key key = Key::Other;
  char letter = 0;
  bool shift = false;
  bool alt = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t wheel = 0;  // > 0 away from the user
};

// Takes at most one waiting event; false when none waits.
bool PollInputEvent(InputEvent& event);
// Waits up to `timeoutMs` for one event.
bool WaitInputEvent(InputEvent& event, std::int32_t timeoutMs);
// Queues a key press as if the user had made it (the same path as a real
// one), for automated runs of the player.
void PushKeyPress(Key key, char letter = 0);
// Key name as the automation texts spell it ("Return", "Escape", "Down",
// "a" .. "z"); false for an unknown name.
bool KeyFromName(const std::string& name, Key& key, char& letter);

}  // namespace gd::platform
