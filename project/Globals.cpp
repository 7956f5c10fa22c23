#include "project/Globals.h"

namespace gd {

std::uint8_t* DemoData = nullptr;
std::int64_t DemoSize = 0;
std::unique_ptr<TMemoryStream> MusicDataStream;
std::unique_ptr<TMemoryStream> MusicModuleStream;

}  // namespace gd
