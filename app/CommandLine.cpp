#include "app/CommandLine.h"

#include <charconv>
#include <string_view>

#include "project/CommandLineOptions.h"

namespace gd {

namespace {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A whole-text decimal integer with an optional sign that fits in 32 bits.
bool ParseInt32(std::string_view text, std::int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last) return false;
  value = v;
  return true;
}

std::int32_t CodecFromName(const std::string& name, std::int32_t previous) {
  const std::string n = AsciiLower(name);
  if (n == "rgb2") return 0;
  if (n == "i420") return 1;
  if (n == "mjpeg" || n == "mjpg") return 2;
  if (n == "x264_420") return 3;
  if (n == "x264_444") return 4;
  return previous;
}

}  // namespace

void ResetCommandLine() {
  CommandLineFullscreen = false;
  CommandLineMultiWindow = false;
  CommandLineOpenProject = 0;
  CommandLineOpenProjectFileName.clear();
  CommandLineExportVideo = 0;
  CommandLineExportVideoFileName.clear();
  CommandLineExportVideoCodec = -1;
  CommandLinePreviewWidth = -1;
  CommandLinePreviewHeight = -1;
  CommandLineObjectIndex = 0;
  for (auto& url : ChromiumLayerURLs) url.clear();
}

void ParseCommandLine(const std::vector<std::string>& args) {
  for (auto& url : ChromiumLayerURLs) url.clear();
  const std::size_t count = args.size();
  std::size_t i = 1;
  while (i < count) {
    std::string_view s = args[i++];
    if (s.empty() || (s[0] != '-' && s[0] != '/')) continue;
    s.remove_prefix(s.size() >= 2 && s[0] == '-' && s[1] == '-' ? 2 : 1);
    if (s.empty()) continue;
    const std::string name = AsciiLower(s);

    if (name == "fullscreen") {
      CommandLineFullscreen = true;
    } else if (name == "multiwindow") {
      CommandLineMultiWindow = true;
    } else if (name == "chromiumlayer") {
      if (i + 1 < count) {
        std::int32_t layer = -1;
        if (!ParseInt32(args[i], layer)) layer = -1;
        if (layer >= 0 && layer <= 3) ChromiumLayerURLs[static_cast<std::size_t>(layer)] = args[i + 1];
        i += 2;
      }
    } else if (name == "openproject" || name == "exportvideo" || name == "exportvideocodec" ||
               name == "previewwidth" || name == "previewheight" || name == "objectindex") {
      if (i >= count) continue;
      const std::string& arg = args[i++];
      if (name == "openproject") {
        CommandLineOpenProject = kLongTrue;
        CommandLineOpenProjectFileName = arg;
      } else if (name == "exportvideo") {
        CommandLineExportVideo = kLongTrue;
        CommandLineExportVideoFileName = arg;
      } else if (name == "exportvideocodec") {
        CommandLineExportVideoCodec = CodecFromName(arg, CommandLineExportVideoCodec);
      } else if (name == "previewwidth") {
        ParseInt32(arg, CommandLinePreviewWidth);
      } else if (name == "previewheight") {
        ParseInt32(arg, CommandLinePreviewHeight);
      } else {
        ParseInt32(arg, CommandLineObjectIndex);
      }
    }
  }
}

}  // namespace gd
