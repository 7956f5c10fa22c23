// libFuzzer target: the glTF loader's JSON parser under every flag set and
// encoding (chosen by the first byte), then the writer and a deep merge of
// whatever parsed.
#include <cstddef>
#include <cstdint>

#include "assets/Nodrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto flags = static_cast<gd::TNodrelParseFlags>(data[0] & 0x7F);
  const auto encoding = static_cast<gd::TNodrelEncoding>((data[0] >> 4) % 7);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const gd::TNodrelItemPtr tree = gd::NodrelParse(text, flags, encoding);
    (void)gd::NodrelToCompactJSON(tree.get());
    gd::TNodrelItemPtr copy = tree->NewEmpty();
    copy->Merge(tree.get());
    copy->Merge(tree.get(), gd::nmfReplaceMismatched);
    (void)gd::NodrelGetString(tree.get(), "");
    (void)gd::NodrelGetInt64(tree.get(), 0);
  } catch (const gd::ENodrelSyntaxError&) {
    // The parser's one error for bad text.
  }
  return 0;
}
