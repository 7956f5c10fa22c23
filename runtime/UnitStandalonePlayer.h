// The standalone player of an exported demo.
#pragma once

#include <stdexcept>

namespace gd {

// Set-up of display mode, window or pixel format failed.
class EDemoLoading : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the player on DemoData/DemoSize from the settings dialog to the end of
// playback. A failed set-up or an aborted load shows the crash report and
// ends the process with exit code 1; other exceptions pass.
void RunStandalonePlayer();

}  // namespace gd
