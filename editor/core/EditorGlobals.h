// Process-wide flags of the editor that its Qt-free parts read.
#pragma once

#include <cstdint>

namespace gd {

// Non-zero while the transport plays the project (the timeline and the
// preview then leave re-rendering to the render tick).
extern std::int32_t Playing;
// Set once the editor has begun to quit; the preview refuses to close before.
extern bool Closing;

}  // namespace gd
