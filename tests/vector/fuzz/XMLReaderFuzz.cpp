// The XML reader on arbitrary bytes: parse, write, read the output back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vector/NIMBOXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::vector::TXML xml;
  if (!xml.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string written = xml.WriteToString(2);
  gd::vector::TXML again;
  if (!again.Parse(written)) std::abort();  // whatever we write, we read
  (void)gd::vector::DumpXMLItems(*again.Root);
  return 0;
}
