// libFuzzer target: a .gltf or .glb document from arbitrary bytes (no root
// folder, so nothing outside the input is opened), then every accessor in
// every shape and every image's bytes.
#include <cstddef>
#include <cstdint>

#include "assets/Scenova.h"

namespace {

template <typename F>
void Expect(F f) {
  try {
    f();
  } catch (const gd::EScenova&) {        // bad document contents
  } catch (const gd::ERangeError&) {     // an index outside its list
  } catch (const gd::EInOutError&) {     // an image outside its buffer
  } catch (const gd::EStreamError&) {    // data shorter than the header says
  } catch (const gd::ENodrelSyntaxError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::TScenova::TDocument doc;
  gd::MemoryStream stream(data, size);
  Expect([&] { doc.LoadFromStream(stream); });
  for (const auto& a : doc.Accessors)
    for (bool forVertex : {false, true}) {
      Expect([&] { (void)a->DecodeAsDoubleArray(forVertex); });
      Expect([&] { (void)a->DecodeAsUInt32Vector4Array(forVertex); });
      Expect([&] { (void)a->DecodeAsColorArray(forVertex); });
      Expect([&] { (void)a->DecodeAsMatrix4x4Array(forVertex); });
    }
  for (const auto& image : doc.Images) {
    gd::MemoryStream out;
    Expect([&] { image->GetResourceData(out); });
  }
  return 0;
}
