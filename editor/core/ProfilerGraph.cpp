/*
 * Paints the GPU timing rings of the engine core as curves over time, newest sample at the right.
 * A first pass over the samples finds the largest total, which sets the vertical scale, and keeps
 * the total of each sample. The labels and axes follow, then one curve per ring in its shader's
 * colour, and last the kept totals in yellow, on top. The rings are read only here, and the
 * project's lock is held just for the colour lookup.
 */
#include "editor/core/ProfilerGraph.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "project/Globals.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

namespace {

std::string Millis(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f ms", value);
  return text;
}

// The low byte is red: the default 0x008000 gives green 128 / 255, about 0.5, with red and blue 0.
TdkVector4 ColorOf(std::int32_t bgr) {
  return {static_cast<float>(bgr & 0xFF) / 255.0f, static_cast<float>((bgr >> 8) & 0xFF) / 255.0f,
          static_cast<float>((bgr >> 16) & 0xFF) / 255.0f, 1.0f};
}

}  // namespace

void PaintProfilerGraph(TOpenGLCanvas& canvas, const TGLCore* core, std::int32_t width, std::int32_t height,
                        std::int32_t unit, std::int32_t samples, bool shown) {
  glViewport(0, 0, width, height);
  // Opaque black: the view is composed with the window, where alpha 0
  // would let the background through.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  canvas.Width = static_cast<float>(width);
  canvas.Height = static_cast<float>(height);
  // The clear above has already run, so a hidden or coreless graph shows plain black rather than
  // its last picture.
  if (!shown || core == nullptr || width <= 0 || height <= 0) return;
  const std::int32_t u = std::max(1, unit);
  // Room for the time labels: a unit of 12 gives 60 + 4 = 64 pixels.
  const std::int32_t left = 5 * u + (u + 4) / 4;
  const std::int32_t plot = height - 2 * u;
  const std::int32_t n = std::clamp(samples, 16, 1024);
  const std::int32_t rings = std::min<std::int32_t>(core->QueryCountersInUse, static_cast<std::int32_t>(core->QueryCounters.size()));
  // Sample 0 lies three slots behind the ring's position, so the three newest slots are not drawn.
  // The mask wraps negative results: position 1 gives -2 & 1023 = 1022.
  auto slot = [core](std::int32_t k) { return static_cast<std::size_t>((core->ProfilerRingPosition - k - 3) & 1023); };

  // Range.
  std::uint64_t m1 = 0, m2 = 0;
  bool anyValid = false;
  std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
  std::vector<bool> sumValid(static_cast<std::size_t>(n), false);
  for (std::int32_t k = 0; k < n; ++k) {
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < rings; ++i) {
      const TQueryCounter& ring = core->QueryCounters[static_cast<std::size_t>(i)];
      if (ring.Valid[slot(k)] == 0) continue;
      anyValid = true;
      sumValid[static_cast<std::size_t>(k)] = true;
      m1 = std::max(m1, ring.Time[slot(k)]);
      sum += ring.Time[slot(k)];
    }
    sums[static_cast<std::size_t>(k)] = static_cast<double>(sum);
    m2 = std::max(m2, sum);
  }
  // With no valid sample the scale still needs a height: 1000000 plus the margin below puts 1.10
  // ms at the top.
  if (!anyValid) m1 = 1000000;
  const double bottom = 0.0;
  const double top = static_cast<double>(std::max(m2, m1)) + 100000.0;
  const TdkVector4 white{1.0f, 1.0f, 1.0f, 1.0f};
  const float size = static_cast<float>(u);

  canvas.BeginDraw();
  if (plot > 0) {
    // The lower bound of 8 also keeps the loop moving, as a plot under 4 pixels high would
    // otherwise give a step of 0.
    const std::int32_t stepY = std::clamp(plot / 4, 8, 4096);
    for (std::int32_t y = 0; y < plot; y += stepY) {
      const std::string text = Millis((bottom + (top - bottom) * (1.0 - static_cast<double>(y) / plot)) / 1000000.0);
      canvas.DrawText(text, static_cast<float>(5 * u) - TOpenGLCanvas::TextWidth(text, size),
                      static_cast<float>(y) - TOpenGLCanvas::TextHeight(text, size), size, white);
    }
  }
  if (width > left) {
    const std::int32_t stepX = std::clamp((width - left) / 4, 8, 4096);
    for (std::int32_t x = width; x > left; x -= stepX) {
      // Counts 60 samples to the second: with n = 120, the middle of the plot reads 1000 ms and
      // the right edge 0.
      const double value = n / 60.0 * (1.0 - static_cast<double>(x - left) / (width - left)) * 1000.0;
      const std::string text = Millis(value);
      canvas.DrawText(text, static_cast<float>(x) - TOpenGLCanvas::TextWidth(text, size),
                      static_cast<float>(height) - 1.5f * size, size, white);
    }
  }
  canvas.DrawLine(static_cast<float>(left), 0.0f, static_cast<float>(left), static_cast<float>(plot), 1.0f, white);
  canvas.DrawLine(static_cast<float>(left), static_cast<float>(plot), static_cast<float>(width), static_cast<float>(plot),
                  1.0f, white);
  const double range = std::max(top - bottom, 1.0);
  auto xOf = [&](std::int32_t k) {
    // Sample n - 1 falls exactly on the left axis, and sample 0 one step short of the right edge.
    return static_cast<float>(width - static_cast<double>(width - left) * (k + 1) / n);
  };
  auto yOf = [&](double t) { return static_cast<float>(plot - plot * (t - bottom) / range); };
  std::vector<TdkVector2> points;
  for (std::int32_t i = 0; i < rings; ++i) {
    const TQueryCounter& ring = core->QueryCounters[static_cast<std::size_t>(i)];
    points.clear();
    for (std::int32_t k = 0; k < n; ++k) {
      // Invalid slots add no point, so the line runs straight across the gap between their valid
      // neighbours.
      if (ring.Valid[slot(k)] != 0) points.push_back({xOf(k), yOf(static_cast<double>(ring.Time[slot(k)]))});
    }
    std::int32_t color = 0x008000;
    {
      std::lock_guard lock(ProjectLock);
      const std::int32_t index = Project.ShaderIDMap[static_cast<std::size_t>(i) & 0xFFFF];
      // A ring whose map entry points to no existing shader keeps the default green.
      if (index >= 0 && static_cast<std::size_t>(index) < Project.Shaders.size()) {
        color = Project.Shaders[static_cast<std::size_t>(index)].Color;
      }
    }
    if (points.size() >= 2) canvas.DrawPolyline(points.data(), static_cast<std::int32_t>(points.size()), 1.5f, ColorOf(color));
  }
  points.clear();
  for (std::int32_t k = 0; k < n; ++k) {
    if (sumValid[static_cast<std::size_t>(k)]) points.push_back({xOf(k), yOf(sums[static_cast<std::size_t>(k)])});
  }
  if (points.size() >= 2) {
    canvas.DrawPolyline(points.data(), static_cast<std::int32_t>(points.size()), 2.0f, {1.0f, 1.0f, 0.0f, 1.0f});
  }
  canvas.Flush();
}

}  // namespace gd
