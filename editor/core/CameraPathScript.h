// What the camera-path script's two host functions do to a camera path,
// without a script engine: "clearKeyFrames" and "addKeyFrame" take their
// arguments as numbers (ECMAScript ToNumber already applied by the caller).
//
// Guarantees: ticks land in 0..INT32_MAX (NaN gives 0, larger values clamp
// instead of keeping their low bits); the node array never grows past
// kMaxScriptKeyFrames entries in use; nothing here allocates more than twice
// the key-frame count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "project/Globals.h"
#include "project/VectorMath.h"

namespace gd {

// The most key frames a script may leave in one camera path.
inline constexpr std::int32_t kMaxScriptKeyFrames = 65535;
// Wall-clock budget of one script run, in milliseconds (the engine's
// interrupt hook checks it).
inline constexpr std::int64_t kCameraPathScriptBudgetMs = 10000;
// Memory budget of one script run: the most the engine's heap may hold, in
// bytes (the engine's heap limit). A runaway allocation ends with an error
// instead of taking the editor's memory, and with it the unsaved work.
inline constexpr std::int64_t kCameraPathScriptMemoryBudget = std::int64_t(1) << 30;

// Raised by AddScriptKeyFrame when the path already holds the most key
// frames a script may make.
class ECameraPathScriptLimit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "clearKeyFrames": the key-frame count becomes 0, the node array keeps its
// length.
void ClearScriptKeyFrames(TCameraPath& path);

// "addKeyFrame"(tick, px, py, pz, tx, ty, tz, ux, uy, uz [, interpolation
// [, easeIn [, easeOut [, tension [, continuity [, bias]]]]]]). Fewer than
// ten arguments add nothing. The key frame looks from P at T with up U;
// optional values are applied only when present. Returns whether a key
// frame was added.
bool AddScriptKeyFrame(TCameraPath& path, const double* args, std::size_t count);

// The orientation of a camera at position looking at target with the given
// up vector (the view matrix's rotation as a unit quaternion).
TQuaternion LookAtOrientation(const TVector3& position, const TVector3& target, const TVector3& up);

// What one run of a camera-path script did.
struct TCameraPathScriptResult {
  // "" on success, else the error memo's text: the exception's class name,
  // "(", the engine's current line, "): ", the message.
  std::string Error;
  // Whether a host function ran (the project counts as modified).
  bool Modified = false;
};

// Runs source (UTF-8) as global code in a fresh engine instance whose
// global object holds "clearKeyFrames" and "addKeyFrame" acting on path,
// then sorts path's key frames by tick (also after a failure: the key
// frames added before it stay). A run longer than budgetMs is stopped
// through the engine's interrupt hook, one whose heap would pass
// memoryBudget bytes by the engine's heap limit; both are reported as
// errors naming the budget. Nothing of the run is left when it returns.
TCameraPathScriptResult RunCameraPathScript(TCameraPath& path, const std::string& source,
                                            std::int64_t budgetMs = kCameraPathScriptBudgetMs,
                                            std::int64_t memoryBudget = kCameraPathScriptMemoryBudget);

// A script number as a key-frame tick: truncated toward zero, clamped to
// 0..INT32_MAX, NaN 0.
std::int32_t ScriptTick(double value);

}  // namespace gd
