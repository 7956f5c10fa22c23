// libFuzzer target: any text through ProcessJSONCommands. It either throws
// the parser's syntax error or queues commands whose numbers are bounded and
// whose layer URLs are allowed ones.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/TarvoJSON.h"
#include "editor/core/RemoteCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::TRemoteCommandQueue queue(nullptr);
  int status = 0;
  try {
    status = gd::ProcessJSONCommands(std::string_view(reinterpret_cast<const char*>(data), size), queue);
  } catch (const gd::ETarvoJSONSyntaxError&) {
    return 0;
  }
  if (status != 200 && status != 500) std::abort();
  while (gd::THTTPObjectQueueItemPtr item = queue.Take()) {
    if (auto* seek = dynamic_cast<gd::THTTPObjectQueueItemSeek*>(item.get()); seek && !std::isfinite(seek->Time))
      std::abort();
    if (auto* show = dynamic_cast<gd::THTTPObjectQueueItemShowLayer*>(item.get());
        show && !gd::RemoteLayerURLAllowed(show->URL))
      std::abort();
    (void)gd::DescribeRemoteCommand(*item);
  }
  return 0;
}
