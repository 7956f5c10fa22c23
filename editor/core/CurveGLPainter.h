// Painting of the curve editors on a TOpenGLCanvas: grid, frame, play line,
// marked range, curve, dump texts and node boxes, in one batch. The paint
// also lays out the hit table the editor's NodeAt reads.
//
// Bounded work for any project data: a grid pass with a step of 0 or below
// is skipped and each pass starts at its first visible line; curved segments
// are sampled only over the visible columns 0..ViewWidth.
#pragma once

#include <cstdint>

#include "editor/core/EnvelopeEditorCore.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

struct TCurvePaintOptions {
  bool Dump = false;           // the dump texts
  bool Raw = false;            // hide the node boxes
  std::int32_t TextSize = 16;  // pixels
  // The grid: Project's TicksPerRow, RowsPerBeat and BeatsPerBar unless set.
  std::int32_t TicksPerRow = -1, RowsPerBeat = -1, BeatsPerBar = -1;
};

// Draws into the canvas (the GL context current, the viewport set by the
// caller); the envelope's and path's LastEvaluatedTick is the play line.
void PaintEnvelopeEditor(TEnvelopeEditorCore& core, TOpenGLCanvas& canvas, const TCurvePaintOptions& options);
void PaintCameraPathEditor(TCameraPathEditorCore& core, TOpenGLCanvas& canvas, const TCurvePaintOptions& options);

// The curve's polyline points of the envelope editor, for tests and the
// painter: node by node, curved kinds sampled per visible pixel column.
std::vector<TdkVector2> EnvelopeCurvePoints(const TEnvelopeEditorCore& core);

// EvaluateEnvelope as the curve's columns compute it: on sorted nodes the
// segment is found by binary search and evaluated on the nodes around it
// (the same value); unsorted nodes take the evaluation's own walk.
double EnvelopeColumnValue(const TEnvelope& envelope, double tick);

}  // namespace gd
