// libFuzzer target: the ZIP reader (directory and every entry), and the
// streaming decoders of every method on raw data: the first byte picks the
// method and flags, the next two give the uncompressed size.
#include <cstddef>
#include <cstdint>

#include "base/ArchiveZIP.h"
#include "base/CRC32.h"
#include "base/Stream.h"
#include "base/ZIPStreamDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    gd::TdkArchiveZIP archive;
    gd::MemoryStream stream(data, size);
    archive.LoadFromStream(stream);
    for (std::size_t i = 0; i < archive.Entries().Count() && i < 64; ++i) {
      try {
        gd::MemoryStream out;
        archive.Entries().Items(i).SaveToStream(&out);
      } catch (const gd::EdkArchiveZIP&) {
        // A damaged entry: the expected outcome for most inputs.
      }
    }
  } catch (const gd::EdkArchiveZIP&) {
    // A damaged archive: the expected outcome for most inputs.
  }
  if (size >= 3) {
    static const std::uint16_t methods[] = {0, 1, 2, 3, 4, 5, 6, 8};
    const std::uint16_t method = methods[data[0] & 7];
    const std::uint16_t flags = static_cast<std::uint16_t>((data[0] >> 3) & 6);
    const std::int64_t uncompressed = data[1] | (data[2] << 8);
    gd::MemoryStream source(data + 3, size - 3);
    gd::MemoryStream out;
    std::uint32_t crc = gd::CRC32Init();
    gd::ZIPDecodeEntry(source, out, flags, method, static_cast<std::int64_t>(size - 3), uncompressed * 4, crc);
  }
  return 0;
}
