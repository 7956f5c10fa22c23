// The profiler page's graph of GPU time per shader, drawn with the 2D
// canvas on the current GL context.
#pragma once

#include <cstdint>

namespace gd {

class TGLCore;
class TOpenGLCanvas;

// Clears the view (width x height) and, when `shown`, draws the last
// `samples` (clamped to 16..1024) slots of every timing ring: labels in ms,
// the axes, one polyline per ring in its shader's colour (green without a
// shader) and a yellow polyline of the per-sample sums. `unit` is the text
// size (16 pixels at 96 dots per inch).
void PaintProfilerGraph(TOpenGLCanvas& canvas, const TGLCore* core, std::int32_t width, std::int32_t height,
                        std::int32_t unit, std::int32_t samples, bool shown);

}  // namespace gd
