/*
 * Moves a camera from held keys and mouse offsets, and writes its pose into camera paths. The
 * movement functions keep no state of their own: they rewrite the camera passed in and normalise
 * its quaternion after a turn, so rounding errors do not build up. Directions come from the rows
 * of the matrix built from the orientation, with row 0 to the right, row 1 up and row 2 against
 * the view. Recording works on the global project and changes only the path whose address the
 * caller passes.
 */
#include "editor/core/FreeFlyCamera.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "project/EnvelopeEvaluation.h"

namespace gd {

bool TFreeFlyKeys::Any() const {
  return Left || Right || Forward || Backward || Up || Down || RotateXNeg || RotateXPos || RotateYNeg || RotateYPos ||
         RotateZPos || RotateZNeg;
}

bool TFreeFlyKeys::Set(std::int32_t key, bool down) {
  // Letters match in upper case only. The named keys start at 0x1000, above the ASCII range, so
  // they cannot collide with letters.
  switch (key) {
    case 'A': case ckLeft: Left = down; return true;
    case 'D': case ckRight: Right = down; return true;
    case 'W': case ckUp: Forward = down; return true;
    case 'S': case ckDown: Backward = down; return true;
    case 'R': case ckPageUp: Up = down; return true;
    case 'F': case ckPageDown: Down = down; return true;
    case 'G': RotateXNeg = down; return true;
    case 'T': RotateXPos = down; return true;
    case 'E': RotateYNeg = down; return true;
    case 'Q': RotateYPos = down; return true;
    case 'X': RotateZPos = down; return true;
    case 'C': RotateZNeg = down; return true;
    default: return false;
  }
}

namespace {
// Row r of the rotation part (column-major storage: element 4c + r).
TVector3 Row(const TMatrix4x4& m, int r) { return {m[r], m[4 + r], m[8 + r]}; }
void AddScaled(TVector3& p, const TVector3& v, float s) {
  TVector3 d;
  Vector3Scale(d, v, s);
  Vector3Add(p, p, d);
}
}  // namespace

void FreeFlyStep(TCameraState& camera, const TFreeFlyKeys& k, double dt, double rotationSpeed, double movementSpeed) {
  // The speeds are turned into amounts for this step: 5 units per second over 0.02 seconds moves
  // 0.1 units.
  const auto rot = static_cast<float>(rotationSpeed * dt);
  const auto move = static_cast<float>(movementSpeed * dt);
  if (k.RotateXNeg || k.RotateXPos || k.RotateYNeg || k.RotateYPos || k.RotateZPos || k.RotateZNeg) {
    TVector3 omega;
    // When both keys of an axis are held, the later assignment wins, so a rotation does not cancel
    // out as opposite movements do below.
    if (k.RotateXNeg) omega.x = -rot;
    if (k.RotateXPos) omega.x = rot;
    if (k.RotateYNeg) omega.y = -rot;
    if (k.RotateYPos) omega.y = rot;
    if (k.RotateZPos) omega.z = rot;
    if (k.RotateZNeg) omega.z = -rot;
    TVector3 turned;
    // The held axes belong to the camera, so the turn is carried through its orientation before it
    // is integrated. The time step is 1 because dt is already part of the angle.
    QuaternionRotateVector3(turned, omega, camera.Orientation);
    TQuaternion q;
    QuaternionIntegrateAngularVelocity(q, camera.Orientation, turned, 1.0f);
    QuaternionNormalize(camera.Orientation, q);
  }
  // Built after the turn, so movement in this step follows the new orientation.
  TMatrix4x4 m;
  Matrix4x4FromQuaternionAndPosition(m, camera.Orientation, camera.Position);
  const TVector3 r0 = Row(m, 0), r1 = Row(m, 1), r2 = Row(m, 2);
  if (k.Left) AddScaled(camera.Position, r0, -move);
  if (k.Right) AddScaled(camera.Position, r0, move);
  if (k.Forward) AddScaled(camera.Position, r2, -move);
  if (k.Backward) AddScaled(camera.Position, r2, move);
  if (k.Up) AddScaled(camera.Position, r1, move);
  if (k.Down) AddScaled(camera.Position, r1, -move);
}

void FreeFlyMouseLook(TCameraState& camera, std::int32_t ax, std::int32_t ay, std::int32_t cx, std::int32_t cy) {
  TQuaternion a, b, t, r;
  // The whole offset from the anchor is applied on each call: a cursor 50 pixels left of it gives
  // 0.1 rad. Calling again with the same anchor and cursor therefore turns the camera further.
  QuaternionFromAxisAngle(a, {1.0f, 0.0f, 0.0f}, static_cast<float>(ax - cx) * 0.002f);
  QuaternionFromAxisAngle(b, {0.0f, 1.0f, 0.0f}, static_cast<float>(ay - cy) * 0.002f);
  QuaternionMultiply(t, a, camera.Orientation);
  QuaternionMultiply(r, t, b);
  QuaternionNormalize(camera.Orientation, r);
}

void FreeFlyLevel(TCameraState& camera) {
  TMatrix4x4 m;
  Matrix4x4FromQuaternionAndPosition(m, camera.Orientation, camera.Position);
  TVector3 r0 = Row(m, 0), r1 = Row(m, 1), r2 = Row(m, 2), t;
  if (std::fabs(r2.y * r1.y) >= 0.5f) {
    Vector3Cross(t, r2, r0);
    Vector3Normalize(r1, t);
  } else {
    r1 = {0.0f, 1.0f, 0.0f};
  }
  // Each cross product is perpendicular to its two inputs, which makes the three axes orthogonal
  // again. Row 2 is rebuilt last, from two axes perpendicular to it, and so keeps its direction.
  Vector3Cross(t, r1, r2);
  Vector3Normalize(r0, t);
  Vector3Cross(t, r2, r0);
  Vector3Normalize(r1, t);
  Vector3Cross(t, r0, r1);
  Vector3Normalize(r2, t);
  TMatrix4x4 rows;
  const TVector3 rs[3] = {r0, r1, r2};
  for (int r = 0; r < 3; ++r) {
    rows[r] = rs[r].x;
    rows[4 + r] = rs[r].y;
    rows[8 + r] = rs[r].z;
  }
  rows[15] = 1.0f;
  TQuaternion q;
  Matrix4x4ToQuaternion(q, rows);
  QuaternionNormalize(camera.Orientation, q);
}

bool FreeFlyNearEdge(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // At a width of 100, x from 16 to 83 counts as inside. A client 32 pixels wide or less has no
  // inside at all.
  return x < 16 || x >= width - 16 || y < 16 || y >= height - 16;
}

std::int32_t RecordCameraKey(std::int64_t tick, const TCameraState& camera, TCameraPath* shown, std::int32_t keyStep,
                             std::uint8_t interpolation) {
  if (shown == nullptr || !Project.Tracks) return 0;
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  std::int32_t written = 0;
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    const TEngineTrack* track = Project.Tracks->GetTrack(t);
    for (std::int32_t i = 0; track != nullptr && i < track->Orders.Count(); ++i) {
      const TEnginePatternOrder* o = track->Orders.GetOrder(i);
      if (o == nullptr || o->Pattern == nullptr) continue;
      // An order covers its start tick but not its end tick. The sum is formed in 64 bits so a
      // late start plus a long duration cannot overflow.
      if (!(o->Time <= tick && tick < static_cast<std::int64_t>(o->Time) + o->Duration)) continue;
      std::int64_t local = tick - o->Time;
      // With a step of 10, local tick 14 becomes 10 and 15 becomes 20.
      if (keyStep > 1) local = (local + keyStep / 2) / keyStep * keyStep;  // nearest multiple
      if (local > INT32_MAX) continue;
      const std::int32_t si = Project.SceneIDMap[o->Pattern->SceneID];
      if (si < 0 || si >= static_cast<std::int32_t>(Project.Scenes.size())) continue;
      TCameraPath& path = Project.Scenes[static_cast<std::size_t>(si)].CameraPath;
      // Paths are compared by address, so the caller must pass the path inside the project's
      // scene, not a copy.
      if (!path.Active || &path != shown) continue;
      path.NodeCount = std::clamp(path.NodeCount, 0, static_cast<std::int32_t>(path.Nodes.size()));
      TCameraPathNode* key = nullptr;
      for (std::int32_t k = 0; k < path.NodeCount; ++k) {
        if (path.Nodes[static_cast<std::size_t>(k)].Tick == local) key = &path.Nodes[static_cast<std::size_t>(k)];
      }
      const bool first = path.NodeCount == 0;
      if (key == nullptr) {
        // The position tables of a camera path hold at most 65535 keys.
        if (path.NodeCount + (first && local != 0 ? 2 : 1) > kMaxCameraKeys) continue;
        TCameraPathNode node;
        node.Tick = static_cast<std::int32_t>(local);
        node.Interpolation = interpolation;
        // Drops nodes beyond the counted ones, so the new key lands directly after the last valid
        // key.
        path.Nodes.resize(static_cast<std::size_t>(path.NodeCount));
        path.Nodes.push_back(node);
        path.NodeCount = static_cast<std::int32_t>(path.Nodes.size());
        key = &path.Nodes.back();
      }
      key->Position = camera.Position;
      key->Orientation = camera.Orientation;
      if (first && local != 0) {
        // A first key at tick 40 gives two keys with the same pose, at 0 and 40. The copy is taken
        // before the insert, which may move the nodes and leave the key pointer dangling.
        TCameraPathNode zero = *key;
        zero.Tick = 0;
        path.Nodes.insert(path.Nodes.begin(), zero);
        path.NodeCount = static_cast<std::int32_t>(path.Nodes.size());
      }
      // New keys were appended at the end whatever their tick, so the order has to be restored.
      SortCameraPathNodes(&path, nullptr);
      Project.Modified = true;
      ++written;
    }
  }
  return written;
}

}  // namespace gd
