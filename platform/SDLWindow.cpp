/*
 * Wraps SDL2's display, window and input calls, reaching each SDL function through Video(), which
 * turns a load failure into ESDLVideo. An SDLVideo has to exist first and outlast the rest, since
 * modes, windows and events need its subsystems. GLWindow owns one window with its context and
 * stays hidden until Show(). Polled, awaited and pushed events share SDL's queue and pass through
 * Translate(), which looks keys up in the kKeys table that CodeOf() and KeyFromName() also search.
 */
#include "platform/SDLWindow.h"

#include <algorithm>

#include "platform/SDLLibrary.h"

namespace gd::platform {

namespace {

// SDL2, opened on first use: a missing library fails like any video call.
const SDLLibrary& Video() {
  try {
    return SDLLibrary::Get();
  } catch (const ESharedLibrary& e) {
    throw ESDLVideo(e.what());
  }
}

// Call it straight after the failing call: SDL_GetError() gives the latest error text, which
// another SDL call in between could replace.
[[noreturn]] void SDLFail(const char* call) {
  throw ESDLVideo(std::string(call) + ": " + Video().SDL_GetError());
}

// SDL counts holders per subsystem, so init and quit must pass the same mask to stay balanced.
constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

DisplayMode FromSDL(const SDL_DisplayMode& m) {
  DisplayMode mode;
  mode.width = m.w;
  mode.height = m.h;
  // XRGB8888 has 24 colour bits in 4 bytes and becomes 32 below; RGB24 has 3 bytes and stays 24,
  // RGB565 stays 16.
  mode.bitsPerPixel = static_cast<std::int32_t>(SDL_BITSPERPIXEL(m.format));
  // SDL reports 24 for the 32-bit XRGB formats; count them as 32 like the
  // desktop does; a virtual display that names no format at all gets the
  // same.
  if ((mode.bitsPerPixel == 24 && SDL_BYTESPERPIXEL(m.format) == 4) || m.format == SDL_PIXELFORMAT_UNKNOWN) {
    mode.bitsPerPixel = 32;
  }
  mode.refreshRate = m.refresh_rate;
  mode.pixelFormat = m.format;
  return mode;
}

}  // namespace

SDLVideo::SDLVideo() {
  if (Video().SDL_InitSubSystem(kSubsystems) != 0) SDLFail("SDL_InitSubSystem");
  // Without a display SDL falls back to its offscreen driver, where windows
  // are never seen and wait for input for ever; only a run that asks for it
  // (tests, unattended recording) gets it.
  const char* current = Video().SDL_GetCurrentVideoDriver();
  const char* asked = Video().SDL_getenv("SDL_VIDEODRIVER");
  // A case-blind substring match, so a list such as "x11,Offscreen" also counts as asking for it.
  if (current != nullptr && Video().SDL_strcmp(current, "offscreen") == 0 &&
      (asked == nullptr || Video().SDL_strcasestr(asked, "offscreen") == nullptr)) {
    // The destructor does not run when the constructor throws, so the subsystems are given back
    // here.
    Video().SDL_QuitSubSystem(kSubsystems);
    throw ESDLVideo("SDL_InitSubSystem: no display found (set SDL_VIDEODRIVER=offscreen to run without one)");
  }
}

SDLVideo::~SDLVideo() { Video().SDL_QuitSubSystem(kSubsystems); }

// Empty while no video driver is initialised, when SDL returns null.
std::string SDLVideo::DriverName() {
  const char* name = Video().SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

std::vector<DisplayMode> ListDisplayModes() {
  const int count = Video().SDL_GetNumDisplayModes(0);
  if (count < 0) SDLFail("SDL_GetNumDisplayModes");
  std::vector<DisplayMode> modes;
  modes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m{};
    // A mode that cannot be read ends the list but keeps those before it, so the result can be
    // shorter than count, or empty.
    if (Video().SDL_GetDisplayMode(0, i, &m) != 0) break;
    modes.push_back(FromSDL(m));
  }
  return modes;
}

DisplayMode DesktopDisplayMode() {
  SDL_DisplayMode m{};
  if (Video().SDL_GetDesktopDisplayMode(0, &m) != 0) SDLFail("SDL_GetDesktopDisplayMode");
  return FromSDL(m);
}

struct GLWindow::State {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

GLWindow::GLWindow(const GLWindowOptions& options) : state_(std::make_unique<State>()) {
  // SDL keeps these attributes globally and reads them while creating the window and context, so
  // they are reset first, to drop an earlier window's values, and set before SDL_CreateWindow.
  Video().SDL_GL_ResetAttributes();
  Video().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, options.glMajor);
  Video().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, options.glMinor);
  Video().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  Video().SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  Video().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Video().SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  Video().SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  Video().SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  Video().SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  Video().SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, options.depthBits);
  Video().SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  const int at = options.centred ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : 0;
  state_->window = Video().SDL_CreateWindow(options.title.c_str(), at, at, options.width, options.height, flags);
  // Outside the try because there is nothing to destroy yet; state_ frees itself.
  if (state_->window == nullptr) SDLFail("SDL_CreateWindow");
  try {
    // The window flag alone names no pixel format or rate, so the wanted mode is set explicitly.
    // Its size comes from options.width and options.height; mode.width and mode.height are not
    // read.
    if (options.fullscreen) {
      SDL_DisplayMode m{};
      m.w = options.width;
      m.h = options.height;
      m.format = options.mode.pixelFormat;
      m.refresh_rate = options.mode.refreshRate;
      if (Video().SDL_SetWindowDisplayMode(state_->window, &m) != 0) SDLFail("SDL_SetWindowDisplayMode");
    }
    state_->context = Video().SDL_GL_CreateContext(state_->window);
    if (state_->context == nullptr) SDLFail("SDL_GL_CreateContext");
    if (Video().SDL_GL_MakeCurrent(state_->window, state_->context) != 0) SDLFail("SDL_GL_MakeCurrent");
  } catch (...) {
    // ~GLWindow() does not run for a constructor that throws, so both handles are released here,
    // context before window. The context is still null if the display mode or the context creation
    // failed. The exception already holds its copy of SDL's error text, so these calls cannot
    // change it.
    if (state_->context != nullptr) Video().SDL_GL_DeleteContext(state_->context);
    Video().SDL_DestroyWindow(state_->window);
    throw;
  }
}

GLWindow::~GLWindow() {
  // Unbinds whichever context is current on this thread before the deletion. If that was another
  // GLWindow's, it needs its MakeCurrent() again before drawing.
  Video().SDL_GL_MakeCurrent(state_->window, nullptr);
  Video().SDL_GL_DeleteContext(state_->context);
  Video().SDL_DestroyWindow(state_->window);
}

void GLWindow::MakeCurrent() {
  if (Video().SDL_GL_MakeCurrent(state_->window, state_->context) != 0) SDLFail("SDL_GL_MakeCurrent");
}

void GLWindow::SwapBuffers() { Video().SDL_GL_SwapWindow(state_->window); }

// SDL applies the interval to the context current on the calling thread, not to this object's
// window; with several windows, call MakeCurrent() first. SwapInterval() reads it the same way.
bool GLWindow::SetSwapInterval(std::int32_t interval) { return Video().SDL_GL_SetSwapInterval(interval) == 0; }

std::int32_t GLWindow::SwapInterval() const { return Video().SDL_GL_GetSwapInterval(); }

void GLWindow::DrawableSize(std::int32_t& width, std::int32_t& height) const {
  Video().SDL_GL_GetDrawableSize(state_->window, &width, &height);
}

void GLWindow::Show() { Video().SDL_ShowWindow(state_->window); }

void GLWindow::Hide() { Video().SDL_HideWindow(state_->window); }

void GLWindow::Focus() {
  Video().SDL_RaiseWindow(state_->window);
  // Only some drivers move the input focus; the others keep it where it is.
  Video().SDL_SetWindowInputFocus(state_->window);
}

// The same number that InputEvent::window carries, so events can be matched to their window.
std::uint32_t GLWindow::ID() const { return Video().SDL_GetWindowID(state_->window); }

void ShowMouseCursor(bool show) { Video().SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

namespace {

// Every key the player tells apart, with SDL's code and the name that
// automation texts use.
struct KeyRow {
  Key key;
  SDL_Keycode code;
  const char* name;
};
// Searched from the top in both directions, so each key, code and name should appear once. Letter
// and Other have no row; the lookup functions handle them apart.
constexpr KeyRow kKeys[] = {
    {Key::Escape, SDLK_ESCAPE, "Escape"}, {Key::Return, SDLK_RETURN, "Return"}, {Key::Space, SDLK_SPACE, "Space"},
    {Key::Tab, SDLK_TAB, "Tab"},          {Key::Up, SDLK_UP, "Up"},             {Key::Down, SDLK_DOWN, "Down"},
    {Key::Left, SDLK_LEFT, "Left"},       {Key::Right, SDLK_RIGHT, "Right"},    {Key::Home, SDLK_HOME, "Home"},
    {Key::End, SDLK_END, "End"},          {Key::PageUp, SDLK_PAGEUP, "PageUp"}, {Key::PageDown, SDLK_PAGEDOWN, "PageDown"},
};

Key KeyOf(SDL_Keycode code, char& letter) {
  letter = 0;
  // Keypad Enter folds into Return, so the way back is not symmetric: CodeOf(Key::Return) gives
  // SDLK_RETURN.
  if (code == SDLK_KP_ENTER) return Key::Return;
  for (const KeyRow& row : kKeys) {
    if (row.code == code) return row.key;
  }
  // SDL's letter codes are consecutive and ignore Shift: SDLK_c is SDLK_a + 2 and gives 'c', with
  // or without Shift held.
  if (code >= SDLK_a && code <= SDLK_z) {
    letter = static_cast<char>('a' + (code - SDLK_a));
    return Key::Letter;
  }
  return Key::Other;
}

// Inverse of KeyOf() for the table keys and letters; Key::Other, or a letter outside 'a'..'z',
// gives SDLK_UNKNOWN.
SDL_Keycode CodeOf(Key key, char letter) {
  if (key == Key::Letter) return letter >= 'a' && letter <= 'z' ? SDLK_a + (letter - 'a') : SDLK_UNKNOWN;
  for (const KeyRow& row : kKeys) {
    if (row.key == key) return row.code;
  }
  return SDLK_UNKNOWN;
}

// Resets out first, so an event not handled here arrives as Type::Other. PollInputEvent() and
// WaitInputEvent() still return true for it, so a loop emptying the queue must go by their result,
// not by the type.
void Translate(const SDL_Event& e, InputEvent& out) {
  out = InputEvent{};
  switch (e.type) {
    case SDL_QUIT:
      out.type = InputEvent::Type::Quit;
      break;
    case SDL_WINDOWEVENT:
      out.window = e.window.windowID;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        out.type = InputEvent::Type::Close;
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) {
        out.type = InputEvent::Type::Exposed;
      }
      break;
    // The repeat field is not looked at, so a held key's auto-repeats arrive as further KeyDown
    // events.
    case SDL_KEYDOWN:
      out.type = InputEvent::Type::KeyDown;
      out.window = e.key.windowID;
      out.key = KeyOf(e.key.keysym.sym, out.letter);
      out.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
      out.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // Leaves before anything is filled in, so other buttons give Type::Other with window 0.
      if (e.button.button != SDL_BUTTON_LEFT) break;
      out.type = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Type::MouseDown : InputEvent::Type::MouseUp;
      out.window = e.button.windowID;
      out.x = e.button.x;
      out.y = e.button.y;
      break;
    case SDL_MOUSEMOTION:
      out.type = InputEvent::Type::MouseMove;
      out.window = e.motion.windowID;
      out.x = e.motion.x;
      out.y = e.motion.y;
      break;
    case SDL_MOUSEWHEEL:
      out.type = InputEvent::Type::MouseWheel;
      out.window = e.wheel.windowID;
      // A flipped wheel reports the opposite sign; negating it keeps positive as away from the
      // user, so a flipped -1 becomes 1.
      out.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      break;
    default:
      break;
  }
}

}  // namespace

bool PollInputEvent(InputEvent& event) {
  SDL_Event e;
  if (Video().SDL_PollEvent(&e) == 0) return false;
  Translate(e, event);
  return true;
}

bool WaitInputEvent(InputEvent& event, std::int32_t timeoutMs) {
  SDL_Event e;
  // A negative timeout is raised to 0, which only checks the queue; SDL would take -1 as waiting
  // without end.
  if (Video().SDL_WaitEventTimeout(&e, std::max(timeoutMs, 0)) == 0) return false;
  Translate(e, event);
  return true;
}

// The modifiers stay zero, so Translate() reports shift and alt as false. No key release is
// queued.
void PushKeyPress(Key key, char letter) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = CodeOf(key, letter);
  e.key.keysym.scancode = Video().SDL_GetScancodeFromKey(e.key.keysym.sym);
  SDL_Window* focus = Video().SDL_GetKeyboardFocus();
  // Addressed to the focused window as a real press would be; 0 when none of this process's
  // windows has the focus.
  e.key.windowID = focus ? Video().SDL_GetWindowID(focus) : 0;
  Video().SDL_PushEvent(&e);
}

// Names are case-sensitive: "a" is a letter, "A" is unknown. On failure key keeps its value, but
// letter has already been cleared.
bool KeyFromName(const std::string& name, Key& key, char& letter) {
  letter = 0;
  for (const KeyRow& row : kKeys) {
    if (name == row.name) {
      key = row.key;
      return true;
    }
  }
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    key = Key::Letter;
    letter = name[0];
    return true;
  }
  return false;
}

}  // namespace gd::platform
