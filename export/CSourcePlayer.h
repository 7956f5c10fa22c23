// The fixed text of the exported intro player (see CSourcePlayer.cpp).
#pragma once

namespace gd {

// C source appended after the generated data part; guarded by
// INTRO_DATA_ONLY so that the data part alone can be compiled.
extern const char* const kCSourcePlayerText;

}  // namespace gd
