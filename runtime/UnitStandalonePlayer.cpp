#include "runtime/UnitStandalonePlayer.h"

#include <cstdlib>
#include <string>

#include "platform/CrashReport.h"
#include "project/Globals.h"

namespace gd {

namespace {
[[noreturn]] void ReportAndExit(const std::exception& e) {
  std::string text;
  platform::FormatExceptionReport(text, &e);
  platform::ShowErrorMessage(".glimmerdock", text);
  std::exit(1);
}
}  // namespace

void RunStandalonePlayer() {
  try {
    // Playback arrives with the render engine and the audio output; until
    // then a demo cannot be shown and the player reports that as a failed set-up.
    throw EDemoLoading("The standalone player is not available in this build");
  } catch (const EDemoLoading& e) {
    ReportAndExit(e);
  }
}

}  // namespace gd
