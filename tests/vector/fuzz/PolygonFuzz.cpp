// The rasteriser on extreme polygons: any Int32 coordinates, both rules,
// and the result of one worker equal to that of several.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Velmar.h"
#include "vector/VectorRender.h"

namespace {
std::vector<std::uint32_t> Draw(gd::TVelmar* velmar, const std::uint8_t* data, std::size_t size) {
  gd::vector::TVexaVectorRenderAnalytical r(false, velmar);
  r.MinParallelCells = 0;
  r.SetSize(48, 40);
  r.Clear(0);
  r.SetColor(0xFF8040C0u);
  r.SetFillRule(size > 0 ? data[0] & 1 : 0);
  for (std::size_t i = 1; i + 8 <= size; i += 8) {
    std::int32_t x, y;
    std::memcpy(&x, data + i, 4);
    std::memcpy(&y, data + i + 4, 4);
    // Mostly near the picture, sometimes anywhere in Int32.
    if ((x & 0x40000000) == 0) x = (x % (64 * 256)) - 8 * 256;
    if ((y & 0x40000000) == 0) y = (y % (56 * 256)) - 8 * 256;
    if (((i / 8) % 7) == 0) {
      r.MoveTo(x, y);
    } else {
      r.LineTo(x, y);
    }
  }
  r.Render();
  return std::vector<std::uint32_t>(r.Buffer, r.Buffer + 48 * 40);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gd::TVelmar* one = new gd::TVelmar(1, 0, false, true, false, false);
  static gd::TVelmar* many = new gd::TVelmar(3, 0, false, true, false, false);
  if (Draw(one, data, size) != Draw(many, data, size)) std::abort();
  return 0;
}
