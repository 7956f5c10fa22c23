/*
 * Defines two process-wide flags, with nothing playing or closing at start.
 */
#include "editor/core/EditorGlobals.h"

namespace gd {

std::int32_t Playing = 0;
bool Closing = false;

}  // namespace gd
