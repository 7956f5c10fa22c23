/*
 * Reads the argument list in two separate walks that share prefix stripping, lower-casing and the
 * codec names. CheckCommandLine is a dry run that stores nothing outside its result and keeps the
 * first fault it meets. ParseCommandLine writes the option variables and passes over words it does
 * not know, so callers run the check first. A switch added to one walk has to be added to the
 * other with the same number of values.
 */
#include "app/CommandLine.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "project/CommandLineOptions.h"

namespace gd {

namespace {

// Only A to Z are changed, so bytes of non-ASCII text pass through untouched and the result does
// not depend on the C locale.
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
  // std::from_chars reads a leading minus but not a plus, so the plus is stepped over here.
  if (first != last && *first == '+') ++first;
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  // The test on ptr refuses trailing text such as "12px". The caller's value is written only after
  // this line, so a refused text leaves the earlier number in place.
  if (ec != std::errc() || ptr != last || first == last) return false;
  value = v;
  return true;
}

// An unknown name returns `previous`. CheckCommandLine passes -1 to detect that case, while
// ParseCommandLine passes the current codec and so keeps it.
std::int32_t CodecFromName(const std::string& name, std::int32_t previous) {
  const std::string n = AsciiLower(name);
  if (n == "rgb2") return 0;
  if (n == "i420") return 1;
  if (n == "mjpeg" || n == "mjpg") return 2;
  if (n == "x264_420") return 3;
  if (n == "x264_444") return 4;
  return previous;
}

// A word quoted for a message, cut to 40 characters.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMax = 40;
  return "'" + std::string(text.substr(0, kMax)) + (text.size() > kMax ? "'..." : "'");
}

// Empty when `value` is a whole decimal integer within [low, high].
std::string IntegerFault(std::string_view option, std::string_view value, std::int64_t low, std::int64_t high) {
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  // Trailing text is tested before the range, so a long run of digits followed by a letter is "not
  // an integer", while the digits alone are "out of range".
  if (first == last || ptr != last || ec == std::errc::invalid_argument)
    return std::string(option) + ": " + Quoted(value) + " is not an integer";
  if (ec == std::errc::result_out_of_range || v < low || v > high)
    return std::string(option) + ": " + Quoted(value) + " is out of range " + std::to_string(low) + ".." +
           std::to_string(high);
  return {};
}

}  // namespace

const char* const kCommandLineUsage =
    "usage: glimmerdock [SWITCH...]\n"
    "  --fullscreen                   the preview fills the screen\n"
    "  --multiwindow                  the preview in a window of its own\n"
    "  --openproject FILE.vlq         opens a project at start\n"
    "  --exportvideo OUT.avi          exports the project as video, then ends\n"
    "  --exportvideocodec rgb2|i420|mjpeg|mjpg|x264_420|x264_444\n"
    "  --previewwidth W --previewheight H   the preview's size (1..16384)\n"
    "  --objectindex N                passed to the preview's shaders\n"
    "  --chromiumlayer 0..3 URL       a web page over the preview\n"
    "Switches start with -, -- or / and are read in any letter case.\n";

TCommandLineCheck CheckCommandLine(const std::vector<std::string>& args) {
  TCommandLineCheck check;
  auto fail = [&](std::string message) {
    // IntegerFault returns an empty text for a good value, so its result can be passed straight in
    // without counting as a fault.
    if (check.fault.empty() && !message.empty()) check.fault = std::move(message);
  };
  // The first fault is kept while the rest is still searched for help.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::string_view s = word;
    if (s.empty() || (s[0] != '-' && s[0] != '/')) {
      fail("unexpected argument " + Quoted(word) + (s.empty() ? "" : " (a project opens with --openproject FILE)"));
      continue;
    }
    // A lone "-" leaves an empty name, which ends up below as an unknown option; ParseCommandLine
    // skips such a word.
    s.remove_prefix(s.size() >= 2 && s[0] == '-' && s[1] == '-' ? 2 : 1);
    const std::string name = AsciiLower(s);
    if (name == "help" || name == "h" || name == "?") {
      check.help = true;
      // Help wins over a fault found earlier. A help word standing where a switch expects its
      // value is consumed as that value and does not get here.
      check.fault.clear();
      return check;
    }
    if (name == "fullscreen" || name == "multiwindow") continue;
    std::size_t values = 0;
    if (name == "openproject" || name == "exportvideo" || name == "exportvideocodec" || name == "previewwidth" ||
        name == "previewheight" || name == "objectindex") {
      values = 1;
    } else if (name == "chromiumlayer") {
      values = 2;
    } else {
      fail("unknown option: " + Quoted(word));
      continue;
    }
    // With three args and a one-value switch at i = 2, 2 + 1 >= 3 reports the missing value. The
    // check also keeps args[i + 1] and args[i + 2] below within the vector.
    if (i + values >= args.size()) {
      fail(word + ": " + (values == 1 ? "a value is needed" : "a layer and a URL are needed"));
      break;
    }
    const std::string& value = args[i + 1];
    if (value.empty()) {
      fail(word + ": the value is empty");
    } else if (name == "exportvideocodec") {
      if (CodecFromName(value, -1) < 0) fail(word + ": unknown codec " + Quoted(value));
    } else if (name == "chromiumlayer") {
      fail(IntegerFault(word, value, 0, 3));
      if (args[i + 2].empty()) fail(word + ": the URL is empty");
    } else if (name == "objectindex") {
      fail(IntegerFault(word, value, INT32_MIN, INT32_MAX));
    } else if (name == "previewwidth" || name == "previewheight") {
      fail(IntegerFault(word, value, 1, 16384));
    }
    // Steps over the values only; the loop's own ++i steps over the switch.
    i += values;
  }
  return check;
}

void ResetCommandLine() {
  CommandLineFullscreen = false;
  CommandLineMultiWindow = false;
  CommandLineOpenProject = 0;
  CommandLineOpenProjectFileName.clear();
  CommandLineExportVideo = 0;
  CommandLineExportVideoFileName.clear();
  // -1 lies outside the codec numbers 0..4 and the checked preview sizes 1..16384, so "not given"
  // can be told from a given value.
  CommandLineExportVideoCodec = -1;
  CommandLinePreviewWidth = -1;
  CommandLinePreviewHeight = -1;
  CommandLineObjectIndex = 0;
  for (auto& url : ChromiumLayerURLs) url.clear();
}

// Only the layer URLs are cleared at the start. The other variables keep what they held unless
// their switch appears, so a fresh parse needs ResetCommandLine first.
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
      // i already stands on the layer number here and i + 1 on the URL. A layer outside 0..3
      // stores nothing, but both words are still consumed.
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
        // A text that is no 32-bit integer leaves the variable as it was. The range 1..16384 is
        // enforced by CheckCommandLine, not here.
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
