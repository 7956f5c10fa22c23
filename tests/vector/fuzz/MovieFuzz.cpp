// Movie XML on arbitrary bytes: load, update, bounds and a paint at 64 x 64.
#include <cstddef>
#include <cstdint>

#include "base/Velmar.h"
#include "vector/Movie.h"

// Input the loader refuses, by returning false or by throwing EConvertError, ends the run quietly
// with 0; any other exception escapes to the fuzzer as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one instance serves all calls in the process.
  static gd::TVelmar* velmar = new gd::TVelmar(1, 0, false, true, false, false);
  gd::vector::TMovie movie;
  gd::MemoryStream stream(data, size);
  try {
    if (!movie.LoadFromStream(stream)) return 0;
  } catch (const gd::vector::EConvertError&) {
    return 0;
  }
  movie.Update();
  movie.UpdateBounds(0, gd::vector::IdentityMatrix);
  gd::vector::TVexaVectorRenderAnalytical r(false, velmar);
  r.SetSize(64, 64);
  r.Clear(0);
  movie.Paint(r, 3, 0.5, 255, gd::vector::IdentityMatrix, {}, false);
  return 0;
}
