/*
 * Defines the editor's command-line settings as globals, with the values that hold until something
 * writes them: flags off, names empty, codec and preview size at -1.
 */
#include "project/CommandLineOptions.h"

namespace gd {

bool CommandLineFullscreen = false;
bool CommandLineMultiWindow = false;
LongBool CommandLineOpenProject = 0;
std::string CommandLineOpenProjectFileName;
LongBool CommandLineExportVideo = 0;
std::string CommandLineExportVideoFileName;
std::int32_t CommandLineExportVideoCodec = -1;
std::int32_t CommandLinePreviewWidth = -1;
std::int32_t CommandLinePreviewHeight = -1;
std::int32_t CommandLineObjectIndex = 0;
std::array<std::string, 4> ChromiumLayerURLs;

}  // namespace gd
