// The timeline's primitives drawn with the 2D canvas on the current GL
// context. Lines of odd width are centred on pixel centres, so a line at
// integer x lights exactly column x.
#pragma once

#include "editor/core/ControlTrackTimeLine.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

class TTimelineGLPainter final : public ITimelinePainter {
 public:
  explicit TTimelineGLPainter(TOpenGLCanvas& canvas) : canvas_(canvas) {}
  void FillRect(float x0, float y0, float x1, float y1, const TTimelineColor& c) override;
  void DrawLine(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) override;
  void DrawRect(float x0, float y0, float x1, float y1, float width, const TTimelineColor& c) override;
  void DrawText(std::string_view text, float x, float y, float size, const TTimelineColor& c, float clipX0,
                float clipY0, float clipX1, float clipY1) override;
  void SetXor(bool on) override;

 private:
  TOpenGLCanvas& canvas_;
  bool xor_ = false;
};

// One whole paint as the host view does it: viewport, clear to black,
// batch, PaintGL, flush. The caller has made the context current.
void PaintTimelineFrame(TTrackTimeLine& timeline, TOpenGLCanvas& canvas, std::int32_t width, std::int32_t height);

}  // namespace gd
