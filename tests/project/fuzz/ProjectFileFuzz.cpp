// libFuzzer target: the project reader on arbitrary text, alternately
// replacing and combining, then the writer on whatever was read. Side files
// come from an empty archive, so the target never touches the disk.
// Seeds: tests/data/project/fixture/fixture.vlq and small documents.
#include <cstddef>
#include <cstdint>

#include "base/ArchiveZIP.h"
#include "base/Stream.h"
#include "base/TarvoJSON.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::ProjectGlobalsDone();
  gd::ProjectGlobalsInit();
  gd::TdkArchiveZIP sideFiles;
  gd::CurrentZIP = &sideFiles;
  const bool combine = size > 0 && (data[0] & 1) != 0;
  for (int pass = 0; pass < (combine ? 2 : 1); ++pass) {
    gd::MemoryStream text(data, size);
    try {
      gd::LoadProjectFromStream(text, "", "project", pass == 1);
    } catch (const gd::EReadError&) {
      // A damaged project: the load error, with the project unchanged.
    } catch (const gd::ETarvoJSONSyntaxError&) {
    }
  }
  gd::TdkArchiveZIP written;
  gd::CurrentZIP = &written;
  gd::MemoryStream out;
  gd::SaveProjectToStream(out, "", "project");
  gd::CurrentZIP = nullptr;
  return 0;
}
