/*
 * Gives typed access to track list items through a checked downcast.
 */
#include "project/EngineTrack.h"

namespace gd {

TEngineTrack* TEngineTrackList::GetTrack(std::int32_t index) const {
  return dynamic_cast<TEngineTrack*>(GetItem(index));
}

}  // namespace gd
