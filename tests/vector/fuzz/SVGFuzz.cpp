// SVG documents from arbitrary bytes: parse, import, paint into at most
// 256 x 256. Smaller import budgets than the default keep each run short.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Velmar.h"
#include "vector/SVGImport.h"

// Imports the bytes as one SVG document and, if that succeeds, renders the movie into a picture; a
// refused import ends the run, and the reason text is not looked at.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gd::TVelmar* velmar = new gd::TVelmar(1, 0, false, true, false, false);
  // The initialiser of this static runs once, before the first import, and the limits then hold
  // for the whole process.
  static const bool limited = [] {
    auto& limits = gd::vector::SVGImportLimits();
    limits.MaxObjects = 1 << 12;
    limits.MaxCommands = 1 << 16;
    limits.MaxCopiedItems = 1 << 18;
    limits.MaxCopiedBytes = 1 << 22;
    limits.MaxUseLevels = 1 << 16;
    return true;
  }();
  (void)limited;
  gd::vector::TMovie movie;
  std::string reason;
  if (!gd::vector::LoadSVGIntoMovie(std::string_view(reinterpret_cast<const char*>(data), size), movie, false, reason))
    return 0;
  gd::vector::TSVGRenderOptions options;
  options.Workers = velmar;
  // Clamping comes before the cast, so 0.3 gives 1 and 5000 gives 256; NaN and infinity, which
  // cannot be converted, give 256.
  auto side = [](double v) { return std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(v, 1.0, 256.0)) : 256; };
  options.Width = side(movie.GetWidth());
  options.Height = side(movie.GetHeight());
  gd::vector::TSVGPicture picture;
  gd::vector::RenderSVGMovie(movie, options, picture, reason);
  return 0;
}
