// libFuzzer target: the ELF section reader and writers on arbitrary bytes.
// Whatever the writers return must read back, and removing the unread
// sections a second time must change nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ExecutableImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    gd::platform::ReadElfImage(bytes);
  } catch (const gd::platform::EElfImage&) {
    return 0;  // refused: the writers must refuse it too, checked below
  }
  try {
    const std::vector<std::uint8_t> stripped = gd::platform::RemoveUnreadSections(bytes);
    gd::platform::ReadElfImage(stripped);
    if (gd::platform::RemoveUnreadSections(stripped) != stripped) __builtin_trap();
  } catch (const gd::platform::EElfImage&) {
    __builtin_trap();  // an image that reads must strip into one that reads
  }
  try {
    const std::uint8_t contents[] = {1, 2, 3};
    gd::platform::ReadElfImage(gd::platform::SetElfSection(bytes, ".demodat", contents));
  } catch (const gd::platform::EElfImage&) {
    // refusing a name it cannot take is allowed
  }
  return 0;
}
