// One ECMAScript value and the conversions of ECMA-262 5.1 §9 on primitive
// values. Objects, references and environment records are carried as opaque
// pointers here; the object model fills in the conversions that need them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "script/support/ZEVRAString.h"

namespace gd::script {

class TZEVRAObject;
class TZEVRAEnvironmentRecord;

enum TZEVRAValueKind : std::int64_t {
  vkUndefined = 0,
  vkNull = 1,
  vkBoolean = 2,
  vkNumber = 3,
  vkString = 4,
  vkObject = 5,
  vkReference = 6,
  vkLocal = 7,
  vkEnvironmentRecord = 8,
  vkNone = 9,
};

enum TZEVRAReferenceBaseKind : std::int64_t {
  rbkUndefined = 0,
  rbkBoolean = 1,
  rbkNumber = 2,
  rbkString = 3,
  rbkObject = 4,
  rbkEnvironmentRecord = 5,
};

struct TZEVRAReferenceBaseValue {
  TZEVRAString Str;
  TZEVRAReferenceBaseKind ValueType = rbkUndefined;
  union {
    std::int32_t Bool;
    double Num;
    TZEVRAObject* Obj;
    TZEVRAEnvironmentRecord* EnvRec;
  };
  TZEVRAReferenceBaseValue() : Num(0) {}
};

// A plain record with value semantics: copying shares the string (one
// pointer and a count), never the characters.
inline constexpr std::uint16_t kZEVRAUnknownDepth = 0xFFFF;
// The depth of a cached reference to a name that no object on the base
// object's chain has (under the structure the reference was made for).
inline constexpr std::uint16_t kZEVRAAbsentDepth = 0xFFFE;

struct TZEVRAValue {
  TZEVRAString Str;
  TZEVRAReferenceBaseValue Base;
  TZEVRAValueKind ValueType = vkUndefined;
  union {
    std::int32_t Bool;  // all bits set = true
    double Num;
    TZEVRAObject* Obj;
    TZEVRAEnvironmentRecord* EnvRec;
    struct {
      std::int16_t ReferenceIsStrict;
      // With a key ID (ReferenceID >= 0): how many prototype links lie
      // between the base object and the object holding the property
      // (kZEVRAUnknownDepth when the cache did not say, kZEVRAAbsentDepth
      // when the cache knows that no object on the chain has the name).
      std::uint16_t ReferenceDepth;
      union {
        std::uint32_t ReferenceHash;
        // With a key ID: the structure ID of the base object (or of an
        // object record's binding object) under which the cache found the
        // property; 0 when none.
        std::uint32_t ReferenceStructureID;
      };
    };
    std::int32_t LocalIndex;
  };
  std::int32_t ReferenceIndex = -1;
  std::int32_t ReferenceID = -1;

  TZEVRAValue() : Num(0) {}
  static TZEVRAValue Undefined() { return {}; }
  static TZEVRAValue Null() {
    TZEVRAValue v;
    v.ValueType = vkNull;
    return v;
  }
  static TZEVRAValue Boolean(bool b) {
    TZEVRAValue v;
    v.ValueType = vkBoolean;
    v.Bool = b ? -1 : 0;
    return v;
  }
  static TZEVRAValue Number(double d) {
    TZEVRAValue v;
    v.ValueType = vkNumber;
    v.Num = d;
    return v;
  }
  // Any text converts to the shared string; a TZEVRAString is shared, not copied.
  static TZEVRAValue String(TZEVRAString s) {
    TZEVRAValue v;
    v.ValueType = vkString;
    v.Str = std::move(s);
    return v;
  }
};

extern const TZEVRAValue UndefinedValue;
extern const TZEVRAValue NullValue;

// Copies the kind and the fields of that kind; other fields stay as they were.
void ValueCopy(TZEVRAValue& dest, const TZEVRAValue& source);
// Inline: the interpreter's handlers store their results through these.
inline void ValueSetNumber(TZEVRAValue& v, double n) {
  v.ValueType = vkNumber;
  v.Num = n;
}
void ValueSetString(TZEVRAValue& v, TZEVRAString s);
inline void ValueSetBoolean(TZEVRAValue& v, bool b) {
  v.ValueType = vkBoolean;
  v.Bool = b ? -1 : 0;
}
inline void ValueSetObject(TZEVRAValue& v, TZEVRAObject* obj) {
  v.ValueType = vkObject;
  v.Obj = obj;
}
// Null when obj is nil.
void ValueSetObjectOrNull(TZEVRAValue& v, TZEVRAObject* obj);

// Reference bases: copy by base kind, and the value ↔ base forms (undefined,
// null and the internal kinds give an undefined base; a record base gives a
// value of kind vkEnvironmentRecord).
void ReferenceBaseCopy(TZEVRAReferenceBaseValue& dest, const TZEVRAReferenceBaseValue& source);
void ValueToReferenceBase(const TZEVRAValue& v, TZEVRAReferenceBaseValue& base);
void ReferenceBaseToValue(const TZEVRAReferenceBaseValue& base, TZEVRAValue& v);

std::uint64_t RoundUpToPowerOfTwo(std::uint64_t n);

// Conversions of primitive values (kinds 0 to 4). An object value or an
// internal kind raises TypeError with the conversion's message; the object
// model overrides these for objects through ToPrimitive.
bool ToBoolean(const TZEVRAValue& v);
double ToNumber(const TZEVRAValue& v);
double ToInteger(const TZEVRAValue& v);
// ToInteger truncated to 64 bits; out-of-range values (infinities included)
// give INT64_MIN without an undefined cast.
std::int64_t ToInt(const TZEVRAValue& v);
std::int32_t ToInt32(const TZEVRAValue& v);
std::uint32_t ToUInt32(const TZEVRAValue& v);
std::uint16_t ToUInt16(const TZEVRAValue& v);
std::u16string ToString(const TZEVRAValue& v);

// Number-level helpers shared with the optimiser.
double NumberToInteger(double x);
std::int64_t NumberToInt64Checked(double x);  // INT64_MIN outside the range
std::uint16_t NumberToUInt16(double x);

bool StrictEquals(const TZEVRAValue& x, const TZEVRAValue& y);
bool SameValue(const TZEVRAValue& x, const TZEVRAValue& y);
// Abstract equality (§11.9.3) on primitives.
bool EqualityExpressionEquals(const TZEVRAValue& x, const TZEVRAValue& y);
// §11.8.5 on primitives: result is a boolean or undefined (NaN operands).
TZEVRAValue LessThan(const TZEVRAValue& x, const TZEVRAValue& y);

bool StringToArrayIndex(std::u16string_view text, std::int64_t& index);
std::u16string ArrayIndexToString(std::uint32_t index);
std::uint32_t AddArrayLength(std::uint32_t a, std::uint32_t b);

}  // namespace gd::script
