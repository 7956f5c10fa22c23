// Tracks of the sequencer: a render target and the pattern orders drawn into it.
#pragma once

#include <cstdint>
#include <string>

#include "project/EnginePattern.h"
#include "project/VexaClass.h"

namespace gd {

// Values of TEngineTrack::Target besides an FBO identifier.
inline constexpr std::int32_t kTrackTargetScreen = 0;
inline constexpr std::int32_t kTrackTargetInvisible = -1;
inline constexpr std::int32_t kTrackTargetCompute = -2;

class TEngineTrack : public TVexaClass {
 public:
  std::string Name;
  // 0 the screen, -1 not drawn, -2 compute work, else the ID of the FBO drawn into.
  std::int32_t Target = kTrackTargetScreen;
  // 0 no clearing, 1 clear the target, 2 clear it with depth cleared to zero.
  std::int32_t ClearMode = 0;
  TEnginePatternOrderList Orders;  // owned, kept sorted by Time by the editor
  bool SmallView = false;
  // The order whose process-once shader the render engine last ran; not owned.
  TEnginePatternOrder* LastProcessedOrder = nullptr;
  bool ResourcesDirty = false;
};

class TEngineTrackList : public TEngineClassList {
 public:
  // Null outside the list or when the item is no track.
  TEngineTrack* GetTrack(std::int32_t index) const;
};

}  // namespace gd
