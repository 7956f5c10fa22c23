// Operations that keep the project record consistent: identifier maps,
// clearing, the per-playback reset, and unpacking an FBO's video container.
#pragma once

#include <cstdint>

#include "project/Globals.h"

namespace gd {

// Refills the five identifier maps and every scene's envelope map and
// HighestEnvelopeID. Later elements win on shared IDs; FBOs, SSBOs and glTF
// scenes with ID 0 are never mapped. Callers hold ProjectLock.
void RebuildIDMaps();

// Empties the project for a new or opened one: elements with GPU objects
// move to the removed arrays, the sequencer lists free their items, the
// server and output settings return to their defaults. Tempo grid,
// ProjectType, loop marks, PatternNameCounter, Mono3DBitmapDepth and
// MusicPatternData keep their values. The identifier maps still describe
// the old arrays until RebuildIDMaps runs. Takes ProjectLock itself.
void ClearProject();

// The HTTP server, render-interval and present-size settings of a new
// project (part of ClearProject; the editor's start sets them too).
void SetDefaultServerAndPresentSettings(TProject& p);

// Forgets per-playback state (tracks' last processed orders, FBO video
// cursors) and rebuilds the identifier maps. Callers hold ProjectLock.
void ResetProjectRuntimeState();

// Marks every shader for rebuilding. Callers hold ProjectLock.
void MarkAllShadersDirty();

// The ".vid" video container (little-endian):
//   header, 36 bytes: "VID\0", 8 bytes unused, frame count (int64),
//   8 bytes unused, duration in seconds (f64);
//   then per frame: time in seconds (f64), size n (int64), n bytes of a
//   PNG or JPEG picture.
inline constexpr std::size_t kVideoHeaderSize = 36;
inline constexpr std::size_t kVideoFrameHeaderSize = 16;

// How many frames a container must hold. A saved project's container is
// read for what it holds: its frame count is a claim that the frames
// present bound (fewer, or none, load as they are). A file the user loads
// into an FBO must hold at least one frame and every frame it counts, or
// it is refused: a copy or download cut short must not replace the FBO's
// picture with fewer frames or an empty 1 x 1 one. Bytes after the
// counted frames are ignored either way.
enum class TVideoFrameCheck { AsPresent, EveryCounted };

// Unpacks a video container into FBOs[index]: its frames, frame 0 decoded
// into Data (RGBA8, bottom row first) and the FBO sized to it. False and
// nothing changed for a wrong signature or an invalid index. A container
// shorter than its header, a negative frame count, a frame that runs past
// the end and a first picture that does not decode raise EReadError, with
// the FBO unchanged. A frame count above the frames present reads those
// present. Takes ProjectLock itself.
bool LoadFBOVideoData(std::int32_t index, const TFBOData& data);
// The same on an FBO record that is not (yet) in the project, such as the
// one the project reader is filling; takes no lock. With EveryCounted, a
// container that counts no frames or ends before its count also raises
// EReadError (saying which), the FBO unchanged.
bool LoadFBOVideoData(TFBO& fbo, const TFBOData& data, TVideoFrameCheck check = TVideoFrameCheck::AsPresent);

}  // namespace gd
