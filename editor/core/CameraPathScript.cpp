#include "editor/core/CameraPathScript.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <limits>
#include <vector>

#include "project/EnvelopeEvaluation.h"
#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"

namespace gd {
namespace {

// Truncation toward zero into [lo, hi]; NaN counts as the lowest end.
std::int64_t TruncateClamp(double v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return lo;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(lo)) return lo;
  if (t >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(t);
}

float Dot(const TVector3& a, const TVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TVector3 NormalizedCross(const TVector3& a, const TVector3& b) {
  TVector3 c;
  Vector3Cross(c, a, b);
  TVector3 n;
  Vector3Normalize(n, c);
  return n;
}

}  // namespace

std::int32_t ScriptTick(double value) {
  return static_cast<std::int32_t>(TruncateClamp(value, 0, std::numeric_limits<std::int32_t>::max()));
}

TQuaternion LookAtOrientation(const TVector3& position, const TVector3& target, const TVector3& up) {
  TVector3 u;
  Vector3Normalize(u, up);
  TVector3 d;
  Vector3Sub(d, position, target);
  TVector3 z;
  Vector3Normalize(z, d);
  TVector3 x = NormalizedCross(u, z);
  TVector3 y = NormalizedCross(z, x);
  // Orthonormalise the rows once more; well-formed input stays as it is.
  x = NormalizedCross(y, z);
  y = NormalizedCross(z, x);
  z = NormalizedCross(x, y);
  TMatrix4x4 m;
  const float values[16] = {x.x, x.y, x.z, -Dot(x, position), y.x, y.y, y.z, -Dot(y, position),
                            z.x, z.y, z.z, -Dot(z, position), 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 16; ++i) m[i] = values[i];
  TQuaternion q;
  Matrix4x4ToQuaternion(q, m);
  TQuaternion r;
  QuaternionNormalize(r, q);
  return r;
}

void ClearScriptKeyFrames(TCameraPath& path) { path.NodeCount = 0; }

bool AddScriptKeyFrame(TCameraPath& path, const double* args, std::size_t count) {
  if (count < 10) return false;
  if (path.NodeCount < 0) path.NodeCount = 0;
  if (path.NodeCount >= kMaxScriptKeyFrames) {
    throw ECameraPathScriptLimit("Too many key frames: a camera path holds at most " +
                                 std::to_string(kMaxScriptKeyFrames));
  }
  auto f = [&](std::size_t i) { return static_cast<float>(args[i]); };
  const TVector3 p{f(1), f(2), f(3)};
  const TVector3 t{f(4), f(5), f(6)};
  const TVector3 u{f(7), f(8), f(9)};
  const std::int32_t k = path.NodeCount;
  path.NodeCount = k + 1;
  if (path.Nodes.size() < static_cast<std::size_t>(path.NodeCount)) {
    path.Nodes.resize(2 * static_cast<std::size_t>(path.NodeCount));
  }
  TCameraPathNode& node = path.Nodes[static_cast<std::size_t>(k)];
  node = TCameraPathNode{};
  // The tick is read as single precision first, as every other argument.
  node.Tick = ScriptTick(static_cast<double>(f(0)));
  node.Interpolation = cpiKochanekBartelsSpline;
  node.Position = p;
  node.Orientation = LookAtOrientation(p, t, u);
  if (count > 10) {
    // Stored as its low 8 bits; 0, 1 and 2 have a meaning.
    const double v = args[10];
    std::int64_t i = 0;
    if (!std::isnan(v)) i = TruncateClamp(v, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max());
    node.Interpolation = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) & 0xFF);
  }
  if (count > 11) node.EaseIn = static_cast<std::uint8_t>(TruncateClamp(args[11] * 255.0, 0, 255));
  if (count > 12) node.EaseOut = static_cast<std::uint8_t>(TruncateClamp(args[12] * 255.0, 0, 255));
  if (count > 13) node.Tension = static_cast<std::int8_t>(TruncateClamp(args[13] * 127.0, -127, 127));
  if (count > 14) node.Continuity = static_cast<std::int8_t>(TruncateClamp(args[14] * 127.0, -127, 127));
  if (count > 15) node.Bias = static_cast<std::int8_t>(TruncateClamp(args[15] * 127.0, -127, 127));
  return true;
}

namespace {

// "10 s", "50 ms"; "1 GB", "64 MB", "1000 bytes".
std::string BudgetText(std::int64_t value, std::int64_t unit, const char* unitName, const char* baseName) {
  return value % unit == 0 ? std::to_string(value / unit) + " " + unitName : std::to_string(value) + " " + baseName;
}

std::string MemoryText(std::int64_t bytes) {
  if (bytes % (std::int64_t(1) << 30) == 0) return BudgetText(bytes, std::int64_t(1) << 30, "GB", "bytes");
  return BudgetText(bytes, std::int64_t(1) << 20, "MB", "bytes");
}

}  // namespace

TCameraPathScriptResult RunCameraPathScript(TCameraPath& path, const std::string& source, std::int64_t budgetMs,
                                            std::int64_t memoryBudget) {
  using namespace script;
  TCameraPathScriptResult out;
  // One engine per run, no compatibility options; freed on every path out.
  std::unique_ptr<TZEVRA> instance;
  auto line = [&] { return instance ? instance->CurrentLineNumber : 0; };
  auto report = [&](const std::string& cls, const std::string& message) {
    out.Error = cls + "(" + std::to_string(line()) + "): " + message;
  };
  try {
    instance = TZEVRA::Create(0);
    TZEVRA& e = *instance;
    e.Heap.SetLimit(memoryBudget);
    // Host functions: length 0, no attribute set (neither writable,
    // enumerable nor configurable); the result value stays undefined.
    e.GlobalObject->RegisterNativeFunction(
        u"clearKeyFrames",
        [&](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue&) {
          ClearScriptKeyFrames(path);
          out.Modified = true;
        },
        0, 0);
    e.GlobalObject->RegisterNativeFunction(
        u"addKeyFrame",
        [&](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue&) {
          if (count < 10) {
            out.Modified = true;
            return;
          }
          // Every argument is converted before the key frame is made: a
          // conversion that fails or is stopped (a valueOf that runs past
          // the budget) adds nothing.
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), 16);
          double args[16];
          for (std::size_t i = 0; i < n; ++i) args[i] = e.ToNum(*arguments[i]);
          out.Modified = true;
          AddScriptKeyFrame(path, args, n);
        },
        0, 0);
    bool timedOut = false;
    std::chrono::steady_clock::time_point deadline;
    e.CodeTracing = true;
    e.OnPeriodic = [&deadline, &timedOut](TZEVRA&) {
      if (std::chrono::steady_clock::now() < deadline) return true;
      timedOut = true;
      return false;
    };
    auto tree = TZEVRACompiler(e).Compile(source, "", false, false);
    // The budget is the run's: a slow compile on a loaded machine must not
    // stop the script before its first statement.
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    auto reportTimeout = [&] {
      report("ECameraPathScriptTimeout", "Time limit reached: the script ran longer than " +
                                             BudgetText(budgetMs, 1000, "s", "ms") + " and was stopped");
    };
    TZEVRAValue result;
    try {
      e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    } catch (const EZEVRAThrowException& error) {
      // The script's own throw: the thrown value's text as the message,
      // "name: message" of an object. Its getters and toString are script
      // code and run within the budgets: running out of either there is
      // reported as the script's own (EZEVRAOutOfMemory goes on below).
      std::string message = error.what();
      const TZEVRAValue& v = error.Value();
      try {
        e.HostConvertThrown(v, [&](const TZEVRAValue& name, const TZEVRAValue& text) {
          if (v.ValueType == vkObject)
            message = UTF16ToUTF8(e.ToStr(name)) + ": " + UTF16ToUTF8(e.ToStr(text));
          else
            message = UTF16ToUTF8(e.ToStr(v));
        });
      } catch (const EZEVRAInterrupted&) {
        reportTimeout();
        timedOut = false;
      } catch (const EZEVRAError&) {
        // (no text for the value: the class and "Throw" say what happened)
      }
      if (out.Error.empty()) report("EZEVRAThrowException", message);
    }
    if (timedOut) reportTimeout();
  } catch (const EZEVRAError& error) {
    report("EZEVRA" + UTF16ToUTF8(error.ErrorName()), error.what());
  } catch (const ECameraPathScriptLimit& error) {
    report("ECameraPathScriptLimit", error.what());
  } catch (const EZEVRAOutOfMemory& error) {
    if (error.Limit() > 0)
      report("ECameraPathScriptMemory", "Memory limit reached: the script held more than " + MemoryText(error.Limit()) +
                                            " and was stopped");
    else
      report("EOutOfMemory", "Out of memory");
  } catch (const std::bad_alloc&) {
    report("EOutOfMemory", "Out of memory");
  } catch (const std::exception& error) {
    report("Exception", error.what());
  }
  instance.reset();
  SortCameraPathNodes(&path, nullptr);
  return out;
}

}  // namespace gd
