// The engine's one reader of JSON text (ECMA-262 5.1 §15.12.1 JSON grammar).
//
// TZEVRA::JSONEval (JSON.parse) reads the text straight into values: objects
// and arrays are made when they close, each with room for exactly its
// members, so the parse keeps nothing but the values it returns and a stack
// of the open containers' members (no syntax tree, no code). Nesting costs
// no native stack. The rules are those of the engine's JSON mode:
//  - white space is U+0009, U+000A, U+000D and U+0020 only;
//  - a string holds no unit below U+0020 and the escapes \" \/ \\ \b \f \n
//    \r \t and \u with four hex digits (a \u escape gives its code unit as
//    it is, unpaired surrogates included); a raw unpaired surrogate or
//    U+FFFF reads as U+FFFD (the text took a UTF-8 form before);
//  - numbers are -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?,
//    converted correctly rounded; a leading minus negates (-0 is negative
//    zero);
//  - a repeated name in an object replaces the value and keeps the place of
//    its first definition; "__proto__" in the "js" dialect sets the
//    prototype, as in an object literal.
// Every violation raises EZEVRASyntaxError "JSON.parse" and leaves
// CurrentLineNumber alone. Elements or members that follow each other
// without a comma are a violation of their own: when the rest of the text
// is free of the violations above, the error is "',' or ']' expected"
// (arrays) or "',' or '}' expected" (objects) at the first of them, and
// CurrentLineNumber is that element's line; otherwise "JSON.parse".
#pragma once

#include <string_view>

namespace gd::script {

// Checks the text against the rules above without making values: raises
// "JSON.parse" at the first violation, and lets elements and members
// without a comma between them pass (the parser's JSON mode reports them
// with its own messages).
void ValidateJSONText(std::u16string_view text);

}  // namespace gd::script
