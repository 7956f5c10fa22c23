#include "script/core/ZEVRA.h"

namespace gd::script {

TZEVRA::TZEVRA() : RegExpCache(std::make_unique<TZEVRARegExpCache>(RegExpSettings)) {}
TZEVRA::~TZEVRA() = default;

}  // namespace gd::script
