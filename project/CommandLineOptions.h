// What the editor's command line asked for. Written once by ParseCommandLine
// at start-up in editor mode; read by the editor's windows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "project/ProjectTypes.h"

namespace gd {

extern bool CommandLineFullscreen;
extern bool CommandLineMultiWindow;
extern LongBool CommandLineOpenProject;
extern std::string CommandLineOpenProjectFileName;
extern LongBool CommandLineExportVideo;
extern std::string CommandLineExportVideoFileName;
extern std::int32_t CommandLineExportVideoCodec;  // -1: ask the user
extern std::int32_t CommandLinePreviewWidth;      // -1: no preset
extern std::int32_t CommandLinePreviewHeight;     // -1: no preset
extern std::int32_t CommandLineObjectIndex;
extern std::array<std::string, 4> ChromiumLayerURLs;

}  // namespace gd
