// Numbers for the browser layers' page hooks.
#pragma once

#include <string>

#include "base/NumberConversion.h"

namespace gd {

// The shortest decimal text of value that reads back the same (up to 16
// digits), with ".0" appended when it has no ".", "e" or "E": 3 -> "3.0",
// 0.1 -> "0.1", 1e21 -> "1e+21".
inline std::string FloatToJavaScriptNumber(double value) {
  std::string text = ConvertDoubleToString(value, 0, 16);
  // "NaN" and "Infinity" are JavaScript's own words for the rest.
  if (text.find_first_of(".eEIN") == std::string::npos) text += ".0";
  return text;
}

}  // namespace gd
