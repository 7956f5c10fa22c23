#include "runtime/UnitStandalonePlayer.h"

#include <cstdlib>
#include <span>
#include <string>

#include "platform/CrashReport.h"
#include "project/Globals.h"
#include "runtime/DemoData.h"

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
    // The blob is read in place: the section copy or the test file's bytes,
    // both owned by the main program for the whole run.
    ScrambleDemoData(DemoData, DemoSize, true);
    const TDemoBlob blob =
        ReadDemoBlob(std::span<const std::uint8_t>(DemoData, static_cast<std::size_t>(DemoSize)));
    (void)blob;
    // Playback arrives with the render engine and the audio output; until
    // then a demo cannot be shown and the player reports that as a failed set-up.
    throw EDemoLoading("The standalone player is not available in this build");
  } catch (const EDemoData& e) {
    ReportAndExit(e);
  } catch (const EDemoLoading& e) {
    ReportAndExit(e);
  }
}

}  // namespace gd
