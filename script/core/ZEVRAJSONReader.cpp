#include "script/core/ZEVRAJSONReader.h"

#include <cstdint>
#include <string>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

bool IsJSONWhiteSpace(char16_t c) { return c == 0x20 || c == 0x0A || c == 0x0D || c == 0x09; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One pass over the text. With an instance it makes the values; without
// one it only checks the grammar (ValidateJSONText).
class TZEVRAJSONReader {
 public:
  TZEVRAJSONReader(TZEVRA* instance, std::u16string_view text)
      : e_(instance), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), build_(instance) {}
  TZEVRAJSONReader(const TZEVRAJSONReader&) = delete;
  TZEVRAJSONReader& operator=(const TZEVRAJSONReader&) = delete;
  ~TZEVRAJSONReader() { DropValues(); }

  // Reads the whole text; result (with an instance) receives the value.
  void Read(TZEVRAValue* result);

 private:
  // An open array or object: where its members start on the stacks; a
  // long array made before it closes (see Spill).
  struct Frame {
    bool IsArray;
    std::size_t ValueBase;    // in values_
    std::size_t KeyBase;      // in keys_ (objects)
    std::size_t KeyTextBase;  // in keyText_ (objects)
    TZEVRAObjectArray* Array = nullptr;  // protected while open
  };
  // Members an array gathers on the stack before it is made (its store then
  // has exactly its elements); past them it is made, takes them, and takes
  // each later element at once, so a long array's members do not wait on
  // the stack beside its store (which grows by doubling, as appends do).
  static constexpr std::size_t kSpillMembers = 256;
  // An open container's member: a JSON value in three words instead of a
  // TZEVRAValue's seven (a long array's members wait here until it closes).
  struct Member {
    TZEVRAString Str;
    TZEVRAValueKind Kind = vkUndefined;
    union {
      std::int32_t Bool;
      double Num = 0;
      TZEVRAObject* Obj;
    };
    TZEVRAValue Value() const {
      TZEVRAValue v;
      v.ValueType = Kind;
      if (Kind == vkString) v.Str = Str;
      else if (Kind == vkObject) v.Obj = Obj;
      else if (Kind == vkBoolean) v.Bool = Bool;
      else v.Num = Num;
      return v;
    }
  };
  // A member's name in keyText_.
  struct KeyRef {
    std::uint32_t Offset;
    std::uint32_t Length;
  };

  [[noreturn]] static void Fail() { RaiseSyntaxError(u"JSON.parse"); }
  void SkipWhite() {
    while (p_ < end_ && IsJSONWhiteSpace(*p_)) ++p_;
  }
  void Require(char16_t c) {
    if (p_ == end_ || *p_ != c) Fail();
    ++p_;
  }
  void Word(std::u16string_view w) {
    for (char16_t c : w) Require(c);
  }
  std::u16string_view ReadString();
  TZEVRAString StringValue(std::u16string_view s);
  double ReadNumber();
  void ReadKey();
  void Push(TZEVRAValue&& v);
  void Spill(Frame& f);
  void Close();
  void MissingComma(bool inArray);
  void DropValues();

  TZEVRA* e_;
  const char16_t* begin_;
  const char16_t* p_;
  const char16_t* end_;
  bool build_;  // values are made (an instance, and no comma missing so far)
  std::vector<Frame> frames_;
  std::vector<Member> values_;  // the open containers' members; objects protected
  std::vector<KeyRef> keys_;
  std::u16string keyText_;
  std::u16string scratch_;  // a string's value when it differs from its text
  // Short string values seen last, by hash: data repeats its words ("true"
  // as text, tags, units), and each repetition shares one block.
  static constexpr std::size_t kRecentStrings = 256;
  static constexpr std::size_t kShortString = 16;
  TZEVRAString recent_[kRecentStrings];
  const char16_t* missingComma_ = nullptr;  // the first element that follows one without a comma
  bool missingInArray_ = false;
};

// A string at p_ (its opening quote checked by the caller): a view of the
// text when the value is the text itself, else of scratch_.
std::u16string_view TZEVRAJSONReader::ReadString() {
  ++p_;
  const char16_t* start = p_;
  while (p_ < end_) {
    const char16_t c = *p_;
    if (c == u'"') return {start, static_cast<std::size_t>(p_++ - start)};
    if (c < 0x20) Fail();
    if (c == u'\\' || c == 0xFFFF) break;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || end_ - p_ < 2 || p_[1] < 0xDC00 || p_[1] > 0xDFFF) break;
      ++p_;
    }
    ++p_;
  }
  scratch_.assign(start, p_);
  for (;;) {
    if (p_ == end_) Fail();
    const char16_t c = *p_++;
    if (c == u'"') return scratch_;
    if (c < 0x20) Fail();
    if (c == u'\\') {
      if (p_ == end_) Fail();
      switch (*p_++) {
        case u'"': scratch_ += u'"'; break;
        case u'/': scratch_ += u'/'; break;
        case u'\\': scratch_ += u'\\'; break;
        case u'b': scratch_ += u'\b'; break;
        case u'f': scratch_ += u'\f'; break;
        case u'n': scratch_ += u'\n'; break;
        case u'r': scratch_ += u'\r'; break;
        case u't': scratch_ += u'\t'; break;
        case u'u': {
          int v = 0;
          for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_ || *p_ >= 0x80 || !IsHexDigit(*p_)) Fail();
            v = v * 16 + HexDigitValue(*p_);
          }
          scratch_ += char16_t(v);
          break;
        }
        default: Fail();
      }
    } else if (c >= 0xD800 && c <= 0xDBFF && p_ < end_ && *p_ >= 0xDC00 && *p_ <= 0xDFFF) {
      scratch_ += c;
      scratch_ += *p_++;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFF) {
      scratch_ += char16_t(0xFFFD);
    } else {
      scratch_ += c;
    }
  }
}

TZEVRAString TZEVRAJSONReader::StringValue(std::u16string_view s) {
  if (s.empty() || s.size() > kShortString) return TZEVRAString(s);
  std::uint32_t h = 2166136261u;
  for (char16_t c : s) h = (h ^ c) * 16777619u;
  TZEVRAString& slot = recent_[(h ^ (h >> 16)) & (kRecentStrings - 1)];
  if (slot.View() != s) slot = TZEVRAString(s);
  return slot;
}

// A number at p_ (a minus sign or a digit).
double TZEVRAJSONReader::ReadNumber() {
  const bool negative = *p_ == u'-';
  if (negative) {
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail();
  }
  const char16_t* digits = p_;
  if (*p_ == u'0') {
    ++p_;
    if (p_ < end_ && IsDigit(*p_)) Fail();
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  bool integer = true;
  if (p_ < end_ && *p_ == u'.') {
    integer = false;
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail();
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == u'e' || *p_ == u'E')) {
    integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == u'+' || *p_ == u'-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail();
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (!build_) return 0;
  const std::size_t n = static_cast<std::size_t>(p_ - digits);
  double v;
  if (integer && n <= 15) {
    // Exact: below 10^15 < 2^53.
    std::uint64_t x = 0;
    for (const char16_t* d = digits; d < p_; ++d) x = x * 10 + static_cast<std::uint64_t>(*d - u'0');
    v = static_cast<double>(x);
  } else {
    v = StringToNumberBase10({digits, n});
  }
  return negative ? -v : v;
}

// A member's name and its colon.
void TZEVRAJSONReader::ReadKey() {
  if (p_ == end_ || *p_ != u'"') Fail();
  const std::u16string_view key = ReadString();
  if (build_) {
    keys_.push_back({static_cast<std::uint32_t>(keyText_.size()), static_cast<std::uint32_t>(key.size())});
    keyText_.append(key);
  }
  SkipWhite();
  Require(u':');
}

void TZEVRAJSONReader::Push(TZEVRAValue&& v) {
  if (!build_) return;
  Frame* f = frames_.empty() ? nullptr : &frames_.back();
  if (f && f->Array) {
    f->Array->DefineElement(f->Array->Len, v);
    return;
  }
  Member& m = values_.emplace_back();
  m.Kind = v.ValueType;
  if (v.ValueType == vkString) {
    m.Str = std::move(v.Str);
  } else if (v.ValueType == vkObject) {
    m.Obj = v.Obj;
    m.Obj->IncRef();
  } else if (v.ValueType == vkBoolean) {
    m.Bool = v.Bool;
  } else {
    m.Num = v.Num;
  }
  if (f && f->IsArray && values_.size() - f->ValueBase == kSpillMembers) Spill(*f);
}

// The innermost array has gathered kSpillMembers: it is made now with them
// (they end their protection; the array keeps its own until it closes).
void TZEVRAJSONReader::Spill(Frame& f) {
  auto* a = new TZEVRAObjectArray(e_, e_->ArrayPrototype, false);
  e_->GarbageCollector->Add(a);
  a->IncRef();
  f.Array = a;
  for (std::size_t i = f.ValueBase; i < values_.size(); ++i)
    a->DefineElement(static_cast<std::uint32_t>(i - f.ValueBase), values_[i].Value());
  for (std::size_t i = f.ValueBase; i < values_.size(); ++i)
    if (values_[i].Kind == vkObject) values_[i].Obj->DecRef();
  values_.resize(f.ValueBase);
}

// The innermost container closes: it is made with its members, which it
// now holds (their protection ends), and is pushed as a value.
void TZEVRAJSONReader::Close() {
  const Frame f = frames_.back();
  frames_.pop_back();
  if (!build_) return;
  const std::size_t n = values_.size() - f.ValueBase;
  TZEVRAObject* made;
  if (f.Array) {
    made = f.Array;
  } else if (f.IsArray) {
    auto* a = new TZEVRAObjectArray(e_, e_->ArrayPrototype, false);
    e_->GarbageCollector->Add(a);
    made = a;
  } else {
    made = e_->NewObject();
  }
  TZEVRAProtect protect(made);  // until it is on the stack
  if (f.Array) {
    f.Array->DecRef();  // (Spill's protection: the scope's holds it now)
  } else if (f.IsArray) {
    auto* a = static_cast<TZEVRAObjectArray*>(made);
    a->ReserveElements(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) a->DefineElement(static_cast<std::uint32_t>(i), values_[f.ValueBase + i].Value());
  } else {
    made->Properties.ReserveKeyed(n);
    for (std::size_t i = 0; i < n; ++i) {
      const KeyRef k = keys_[f.KeyBase + i];
      const std::u16string_view key(keyText_.data() + k.Offset, k.Length);
      const TZEVRAValue v = values_[f.ValueBase + i].Value();
      // As an object literal defines it (ECMA-262 5.1 §11.1.5).
      if (made->AppendLiteralData(key, v)) continue;
      TZEVRAObjectPropertyDescriptor d;
      MakeDataDescriptor(d, v, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
      made->DefineOwnProperty(key, d, false);
    }
    keys_.resize(f.KeyBase);
    keyText_.resize(f.KeyTextBase);
  }
  for (std::size_t i = f.ValueBase; i < values_.size(); ++i)
    if (values_[i].Kind == vkObject) values_[i].Obj->DecRef();
  values_.resize(f.ValueBase);
  TZEVRAValue v;
  ValueSetObject(v, made);
  Push(std::move(v));
}

// The element at p_ follows the last one without a comma. The text is
// checked to its end all the same: a violation there is the error.
void TZEVRAJSONReader::MissingComma(bool inArray) {
  if (!e_ || missingComma_) return;
  missingComma_ = p_;
  missingInArray_ = inArray;
  DropValues();
  build_ = false;
}

void TZEVRAJSONReader::DropValues() {
  for (const Member& m : values_)
    if (m.Kind == vkObject) m.Obj->DecRef();
  values_.clear();
  for (Frame& f : frames_)
    if (f.Array) {
      f.Array->DecRef();
      f.Array = nullptr;
    }
}

void TZEVRAJSONReader::Read(TZEVRAValue* result) {
  for (;;) {
    // A value, counted as work for the host's periodic hook (a long text
    // makes its values for seconds in this one call).
    if (e_) e_->Heap.PollWork();
    SkipWhite();
    if (p_ == end_) Fail();
    const char16_t c = *p_;
    if (c == u'[' || c == u'{') {
      ++p_;
      SkipWhite();
      if (p_ < end_ && *p_ == (c == u'[' ? u']' : u'}')) {
        // Empty: opened and closed at once.
        frames_.push_back({c == u'[', values_.size(), keys_.size(), keyText_.size()});
        ++p_;
        Close();
      } else {
        frames_.push_back({c == u'[', values_.size(), keys_.size(), keyText_.size()});
        if (c == u'{') ReadKey();
        continue;
      }
    } else if (c == u'"') {
      const std::u16string_view s = ReadString();
      if (e_) e_->Heap.PollWork(ZEVRACharsAsWork(s.size()));
      if (build_) Push(TZEVRAValue::String(StringValue(s)));
    } else if (c == u'-' || IsDigit(c)) {
      const double n = ReadNumber();
      if (build_) Push(TZEVRAValue::Number(n));
    } else if (c == u't') {
      Word(u"true");
      Push(TZEVRAValue::Boolean(true));
    } else if (c == u'f') {
      Word(u"false");
      Push(TZEVRAValue::Boolean(false));
    } else if (c == u'n') {
      Word(u"null");
      Push(TZEVRAValue::Null());
    } else {
      Fail();
    }
    // After a value: commas, closing brackets, the end.
    for (;;) {
      SkipWhite();
      if (frames_.empty()) {
        if (p_ != end_) Fail();
        if (missingComma_) {
          std::int32_t line = 1;
          for (const char16_t* q = begin_; q < missingComma_; ++q)
            if (*q == u'\n' || (*q == u'\r' && !(q + 1 < missingComma_ && q[1] == u'\n'))) ++line;
          e_->CurrentLineNumber = line;
          RaiseSyntaxError(missingInArray_ ? u"',' or ']' expected" : u"',' or '}' expected");
        }
        if (build_ && result) {
          const Member& m = values_.back();
          if (m.Kind == vkObject) m.Obj->DecRef();
          *result = m.Value();
          values_.clear();
        }
        return;
      }
      const Frame& f = frames_.back();
      const char16_t close = f.IsArray ? u']' : u'}';
      if (p_ < end_ && *p_ == u',') {
        ++p_;
        SkipWhite();
        if (p_ < end_ && *p_ == close) Fail();
        if (!f.IsArray) ReadKey();
        break;
      }
      if (p_ == end_) Fail();
      if (*p_ == close) {
        ++p_;
        Close();
        continue;
      }
      // Another element without a comma.
      const bool inArray = f.IsArray;
      MissingComma(inArray);
      if (!inArray) ReadKey();
      break;
    }
  }
}

}  // namespace

void ValidateJSONText(std::u16string_view text) { TZEVRAJSONReader(nullptr, text).Read(nullptr); }

void TZEVRA::JSONEval(std::u16string_view text, TZEVRAValue& result) {
  TZEVRAJSONReader(this, text).Read(&result);
}

}  // namespace gd::script
