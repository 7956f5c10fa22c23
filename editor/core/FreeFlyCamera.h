// The preview's free-fly camera without a toolkit: twelve held keys, the
// timed step that moves and turns the camera, mouse-look, levelling, and the
// recording of key frames into the camera path the camera-path editor shows.
#pragma once

#include <cstdint>

#include "project/Globals.h"
#include "project/VectorMath.h"

namespace gd {

// Toolkit-neutral key codes: letters are their upper-case ASCII codes.
enum TCameraKeyCode : std::int32_t {
  ckLeft = 0x1000,
  ckRight,
  ckUp,
  ckDown,
  ckPageUp,
  ckPageDown,
};

struct TFreeFlyKeys {
  bool Left = false, Right = false, Forward = false, Backward = false, Up = false, Down = false;
  bool RotateXNeg = false, RotateXPos = false, RotateYNeg = false, RotateYPos = false;
  bool RotateZPos = false, RotateZNeg = false;
  bool Any() const;
  // A or Left, D or Right, W or Up, S or Down, R or Page Up, F or Page Down,
  // G, T, E, Q, X, C. False for any other key.
  bool Set(std::int32_t key, bool down);
};

// One step of dt seconds: rotation speed in radians per second about the
// held axes, movement speed in units per second along the held directions.
void FreeFlyStep(TCameraState& camera, const TFreeFlyKeys& keys, double dt, double rotationSpeed,
                 double movementSpeed);
// Mouse-look from anchor a to cursor c (client pixels): 0.002 rad per pixel.
void FreeFlyMouseLook(TCameraState& camera, std::int32_t ax, std::int32_t ay, std::int32_t cx, std::int32_t cy);
// Turns the camera upright, keeping its view direction.
void FreeFlyLevel(TCameraState& camera);
// Whether a cursor at (x, y) lies within 16 pixels of the client's edges
// (mouse-look then recentres the cursor).
bool FreeFlyNearEdge(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// Writes the camera as a key frame at music tick `tick` into `shown` (the
// camera-path editor's path) for every active order whose scene's active
// path it is: local tick = tick - order start, rounded to keyStep when above
// 1. A key at that tick is overwritten, else one is appended (a first key
// away from tick 0 gets a copy at tick 0); the keys are sorted and the
// project is marked modified. A path never grows past 65535 keys. Returns
// the number of keys written.
std::int32_t RecordCameraKey(std::int64_t tick, const TCameraState& camera, TCameraPath* shown, std::int32_t keyStep,
                             std::uint8_t interpolation);
inline constexpr std::int32_t kMaxCameraKeys = 65535;

}  // namespace gd
