/*
 * Translates the timeline's fill, line, text and XOR calls into batched calls on a 2D canvas, and
 * paints one whole frame that way. PaintTimelineFrame clears the target and opens the batch, the
 * timeline then draws through a painter made for that frame, and a last flush sends what is still
 * queued. The painter shares the canvas's clip rectangle and the context's blend and logic-op
 * state, so each change to these has to be undone before other drawing relies on them.
 */
#include <epoxy/gl.h>

#include "editor/core/TimelineGLPainter.h"

#include <cmath>

namespace gd {

namespace {
TdkVector4 Vec(const TTimelineColor& c) { return {c.R, c.G, c.B, c.A}; }
// Width 1 at 5 moves to 5.5 and so covers 5 to 6, while width 2 stays at 5 and covers 4 to 6.
// Fractional widths such as 1.5 are not shifted.
float Centre(float v, float width) {
  const bool odd = std::fmod(std::fabs(width), 2.0f) == 1.0f;
  return odd ? v + 0.5f : v;
}
}  // namespace

void TTimelineGLPainter::FillRect(float x0, float y0, float x1, float y1, const TTimelineColor& c) {
  canvas_.FillRect(x0, y0, x1, y1, Vec(c));
}

void TTimelineGLPainter::DrawLine(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) {
  // The canvas's square ends reach half the width past both points; with the
  // points on pixel centres the line covers both end pixels.
  canvas_.DrawLine(Centre(x0, width), Centre(y0, width), Centre(x1, width), Centre(y1, width), width, Vec(c));
}

void TTimelineGLPainter::DrawRect(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) {
  DrawLine(x0, y0, x1, y0, width, c);
  DrawLine(x1, y0, x1, y1, width, c);
  DrawLine(x1, y1, x0, y1, width, c);
  DrawLine(x0, y1, x0, y0, width, c);
}

void TTimelineGLPainter::DrawText(std::string_view text, float x, float y, float size, const TTimelineColor& c,
                                  float clipX0, float clipY0, float clipX1, float clipY1) {
  const auto saved = canvas_.ClipRect;
  canvas_.ClipRect = {clipX0, clipY0, clipX1, clipY1};
  canvas_.DrawText(text, x, y, size, Vec(c));
  canvas_.ClipRect = saved;
}

void TTimelineGLPainter::SetXor(bool on) {
  if (on == xor_) return;
  xor_ = on;
  // The logic operation must apply to exactly the primitives between the
  // two flushes.
  canvas_.Flush();
  if (on) {
    glDisable(GL_BLEND);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
  } else {
    glDisable(GL_COLOR_LOGIC_OP);
    glEnable(GL_BLEND);
  }
}

void PaintTimelineFrame(TTrackTimeLine& timeline, TOpenGLCanvas& canvas, std::int32_t width, std::int32_t height) {
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  canvas.Width = static_cast<float>(width);
  canvas.Height = static_cast<float>(height);
  canvas.BeginDraw();
  TTimelineGLPainter painter(canvas);
  timeline.PaintGL(painter);
  // Ends an XOR section that PaintGL may have left open. The next frame's painter starts with xor_
  // false and would not reset the GL state itself.
  painter.SetXor(false);
  canvas.Flush();
}

}  // namespace gd
