// Text lines as the shader tools count them: a text splits at CR LF, LF or
// CR; a line break at the very end starts no further line (an empty text has
// no lines); joining writes CR LF after every line; trimming removes the
// bytes of codes 0 to 32 at both ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gd {

// The views point into `text`.
std::vector<std::string_view> SplitTextLines(std::string_view text);
std::string JoinTextLines(const std::vector<std::string>& lines);
std::string_view TrimText(std::string_view text);

}  // namespace gd
