// Whole-text integers in the run time's classic integer syntax, shared by the
// glTF loader's JSON getters and the OBJ loader's index tokens.
//
// Syntax: leading blanks and tabs, an optional '+' or '-', an optional radix
// prefix ('$', 'x', 'X', "0x", "0X" hexadecimal; '%' binary; '&' octal), then
// at least one digit of the radix and nothing else. Decimal text must fit the
// signed range of the result; prefixed text may use every bit of it and its
// bit pattern is the value (so "$FFFFFFFFFFFFFFFF" is -1 in 64 bits). A text
// of 256 bytes or more is refused. Nothing here allocates or depends on the
// locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace gd {

// Returns false (and leaves value alone) when the text is not such an integer.
bool ParseIntegerText64(std::string_view text, std::int64_t& value);
bool ParseIntegerText32(std::string_view text, std::int32_t& value);

}  // namespace gd
