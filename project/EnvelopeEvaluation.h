// Evaluation of envelopes and camera paths at a fractional music tick, the
// node sorts, and the quantisation of camera orientations.
//
// A segment is named by its end node: the interpolation (and for camera
// paths the second set of spline parameters) comes from the later node, the
// ease values and the first set of spline parameters from the earlier one.
// Only the first NodeCount nodes count (fewer when the array is shorter).
// The functions keep no state; callers serialise them with writers of the
// same records (the render engine evaluates under ProjectLock).
#pragma once

#include <cstdint>

#include "project/Globals.h"
#include "project/VectorMath.h"

namespace gd {

// The envelope's value at tick: 0 for a null or empty envelope and when the
// evaluation does not give a finite number (a zero tick distance between
// unsorted nodes, a NaN tick).
float EvaluateEnvelope(const TEnvelope* envelope, double tick);
// Stable insertion sort of the nodes by tick; *selected, when given, keeps
// naming the same node.
void SortEnvelopeNodes(TEnvelope* envelope, std::int32_t* selected);

// Writes the camera at tick into state. A null or empty path gives the
// origin with the identity orientation and leaves the field of view alone;
// otherwise the field of view is the path's, and an evaluation that does not
// give finite values gives the origin with the identity orientation.
void EvaluateCameraPath(const TCameraPath* path, double tick, TCameraState& state);
void SortCameraPathNodes(TCameraPath* path, std::int32_t* selected);

// Smallest-three packing: bits 31-30 the index of the dropped (largest)
// component, then three 10-bit values of the others.
std::uint32_t PackQuaternion32(const TQuaternion& q);
void QuantizeQuaternion8Bit(TQuaternion& r, const TQuaternion& q);
// The quaternion as PackQuaternion32 stores it.
void QuantizeQuaternion9Bit(TQuaternion& r, const TQuaternion& q);
void QuantizeQuaternion16Bit(TQuaternion& r, const TQuaternion& q);

// Maps 0..1 to 0..1, accelerating over the first easeIn, decelerating over
// the last easeOut (fractions of the segment; scaled to sum 1 when larger).
float EaseInOut(float t, float easeIn, float easeOut);

// Cubic Hermite segment from p1 to p2 at t in 0..1, with Kochanek-Bartels
// tangents from the key-frame times t0..t3 and the parameters of the start
// (1) and end (2) key frame.
void Vector3KochanekBartelsSplineInterpolate(TVector3& r, float t, float t0, float t1, float t2, float t3,
                                             const TVector3& p0, const TVector3& p1, const TVector3& p2,
                                             const TVector3& p3, float tension1, float continuity1,
                                             float bias1, float tension2, float continuity2, float bias2);
// The same for orientations, built from quaternion logarithms and a
// squad-style double slerp.
void QuaternionKochanekBartelsSplineInterpolate(TQuaternion& r, float t, float t0, float t1, float t2,
                                                float t3, const TQuaternion& q0, const TQuaternion& q1,
                                                const TQuaternion& q2, const TQuaternion& q3,
                                                float tension1, float continuity1, float bias1,
                                                float tension2, float continuity2, float bias2);

}  // namespace gd
