// String.prototype's regular-expression methods (ECMA-262 5.1 §15.5.4.10,
// .11, .12, .14): match and replace drive the RegExp's "exec" as scripts see
// it; search and split run the compiled expression directly. Every exec
// result is checked (null or an object, "Bad exec result" otherwise) and
// every position read from one is clamped into the string.
#include <algorithm>
#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectRegExpPrototype.h"
#include "script/builtins/ZEVRAObjectString.h"
#include "script/support/ZEVRAErrors.h"

namespace gd::script {

namespace {

// The RegExp of match, replace and search: the argument itself, or a new
// RegExp made from it.
TZEVRAObjectRegExp* RegExpFromArgument(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count,
                                       TZEVRAValue& holder) {
  if (count > 0)
    if (TZEVRAObjectRegExp* r = AsRegExp(*arguments[0])) {
      holder = *arguments[0];
      return r;
    }
  e.ObjectConstruct(e.RegExpConstructor, nullptr, arguments, std::min(count, 1), holder);
  TZEVRAObjectRegExp* r = AsRegExp(holder);
  if (!r) RaiseTypeError(u"Not a RegExp object");
  return r;
}

// Calls exec on rx with s; false for null, the result object otherwise.
bool CallExec(TZEVRA& e, const TZEVRAValue& exec, TZEVRAValue& rx, std::u16string_view s, TZEVRAValue& r) {
  TZEVRAValue argument = TZEVRAValue::String(s);
  TZEVRAValuePointer args[1] = {&argument};
  e.ObjectCall(exec.Obj, &rx, args, 1, r);
  if (r.ValueType == vkNull) return false;
  if (r.ValueType != vkObject || !r.Obj) RaiseTypeError(u"Bad exec result");
  return true;
}

TZEVRAValue ExecOf(TZEVRAObject* rx) {
  TZEVRAValue exec;
  rx->Get(u"exec", exec);
  if (!IsCallable(exec)) RaiseTypeError(u"No callable");
  return exec;
}

bool IsGlobal(TZEVRAObject* rx) {
  TZEVRAValue g;
  rx->Get(u"global", g);
  return g.ValueType == vkBoolean && g.Bool;
}

// After an empty match: lastIndex one further, so the next exec moves on.
void StepEmptyMatch(TZEVRA& e, TZEVRAObject* rx) {
  TZEVRAValue last;
  rx->Get(u"lastIndex", last);
  rx->Put(u"lastIndex", TZEVRAValue::Number(e.ToIntegerNum(last) + 1), true);
}

}  // namespace

namespace {

// The text of capture k, undefined when it did not take part.
TZEVRAValue CaptureValue(std::u16string_view s, const TZEVRARegExpCaptures& captures, std::size_t k) {
  if (k >= captures.size()) return TZEVRAValue{};
  const TZEVRARegExpCapture& c = captures[k];
  if (c.Start < 0 || c.End < c.Start) return TZEVRAValue{};
  return TZEVRAValue::String(s.substr(std::size_t(c.Start), std::size_t(c.End - c.Start)));
}

}  // namespace

void StringMatch(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  TZEVRAValue rxValue;
  TZEVRAObjectRegExp* rx = RegExpFromArgument(e, arguments, count, rxValue);
  TZEVRAProtect protectRx(rx);
  const TZEVRAValue exec = ExecOf(rx);
  TZEVRAProtectedValues keep;
  keep.Add(exec);
  if (!IsGlobal(rx)) {
    TZEVRAValue r;
    CallExec(e, exec, rxValue, s, r);
    result = r;
    return;
  }
  rx->Put(u"lastIndex", TZEVRAValue::Number(0), true);
  TZEVRAObjectArray* a = NewArray(e);
  TZEVRAProtect protectA(a);
  std::uint32_t n = 0;
  const bool builtin = IsBuiltinExec(e, exec);
  TZEVRARegExpCaptures captures;
  for (;;) {
    TZEVRAValue m;
    if (builtin) {
      // The realm's own exec: the same steps without a match array (no
      // script runs before the next exec, so only the last one's legacy
      // match properties can be seen).
      if (!RegExpExecMatch(e, rx, s, captures, false)) break;
      m = CaptureValue(s, captures, 0);
    } else {
      TZEVRAValue r;
      if (!CallExec(e, exec, rxValue, s, r)) break;
      TZEVRAProtect protectR(r.Obj);
      r.Obj->Get(u"0", m);
    }
    TZEVRAString mHolder;
    if (StringOf(e, m, mHolder).empty()) StepEmptyMatch(e, rx);
    e.Heap.PollWork();
    DefineElement(a, n++, m);
  }
  if (n == 0)
    result = NullValue;
  else
    ValueSetObject(result, a);
}

namespace {

// One match as replace sees it: its position, its text and its groups
// (1 … Groups - 1), either from the expression's captures or from a
// script exec's result object.
struct TReplaceMatch {
  std::size_t Position = 0;
  TZEVRAString Text;
  std::int32_t Groups = 0;
  const TZEVRARegExpCaptures* Captures = nullptr;
  TZEVRAObject* Result = nullptr;
  // Group k by its decimal key; undefined when absent.
  TZEVRAValue Group(std::u16string_view s, const std::u16string& key) const {
    if (Result) {
      TZEVRAValue v;
      Result->Get(key, v);
      return v;
    }
    if (!Captures || key.size() > 9) return TZEVRAValue{};
    std::size_t k = 0;
    for (char16_t c : key) k = k * 10 + std::size_t(c - u'0');
    return CaptureValue(s, *Captures, k);
  }
};

// Appends the replacement text t for one match (ECMA-262 5.1 Table 22).
// Without groups (a plain-text search) "$" and digits stay as they are.
void AppendReplacement(TZEVRA& e, TZEVRATextBuilder& out, std::u16string_view t, std::u16string_view s,
                       const TReplaceMatch& match) {
  const std::size_t p = match.Position;
  const bool groups = match.Result || match.Captures;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c != u'$' || i + 1 >= t.size()) {
      // The run up to the next "$" in one piece.
      const std::size_t dollar = std::min(t.find(u'$', i + 1), t.size());
      out.Append(t.substr(i, dollar - i));
      i = dollar - 1;
      continue;
    }
    const char16_t d = t[i + 1];
    if (d == u'$') {
      out.Append(u'$');
      ++i;
    } else if (d == u'&') {
      out.Append(match.Text);
      ++i;
    } else if (d == u'`') {
      out.Append(s.substr(0, p));
      ++i;
    } else if (d == u'\'') {
      out.Append(s.substr(std::min(p + match.Text.size(), s.size())));
      ++i;
    } else if (d >= u'0' && d <= u'9' && groups) {
      // "$" and every digit after it name one group (the engine's rule,
      // "$0" included); leading zeros are dropped, so no count overflows.
      std::size_t j = i + 1;
      while (j < t.size() && t[j] >= u'0' && t[j] <= u'9') ++j;
      std::u16string key(t.substr(i + 1, j - i - 1));
      const std::size_t nonZero = key.find_first_not_of(u'0');
      key = nonZero == std::u16string::npos ? std::u16string(u"0") : key.substr(nonZero);
      const TZEVRAValue v = match.Group(s, key);
      if (v.ValueType != vkUndefined) {
        TZEVRAString holder;
        out.Append(StringOf(e, v, holder));
      }
      i = j - 1;
    } else {
      out.Append(c);
    }
  }
}

}  // namespace

void StringReplace(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  TZEVRAObjectRegExp* rx = count > 0 ? AsRegExp(*arguments[0]) : nullptr;
  std::u16string searchText;
  if (!rx) searchText = e.ToStr(Arg(arguments, count, 0));
  TZEVRAValue replaceValue = Arg(arguments, count, 1);
  const bool isFunction = IsCallable(replaceValue);
  TZEVRAProtectedValues keep;
  keep.Add(replaceValue);
  std::u16string replaceText;
  if (!isFunction) replaceText = e.ToStr(replaceValue);
  // Built in the engine's heap: counted against its limit and polled as it
  // grows (a global replace can build hundreds of megabytes in one call).
  TZEVRATextBuilder out(&e.StringRoom);
  std::size_t lastEnd = 0;
  bool replaced = false;
  const auto step = [&](TReplaceMatch& match) {
    // Positions from a script exec are clamped into [lastEnd, length].
    match.Position = std::min(std::max(match.Position, lastEnd), s.size());
    const std::size_t p = match.Position;
    out.Append(s.substr(lastEnd, p - lastEnd));
    if (isFunction) {
      std::vector<TZEVRAValue> values;
      values.push_back(TZEVRAValue::String(match.Text));
      for (std::int32_t k = 1; k < match.Groups; ++k)
        values.push_back(match.Group(s, ArrayIndexToString(std::uint32_t(k))));
      values.push_back(TZEVRAValue::Number(double(p)));
      values.push_back(TZEVRAValue::String(s));
      TZEVRAProtectedValues keepValues;
      for (const TZEVRAValue& v : values) keepValues.Add(v);
      std::vector<TZEVRAValuePointer> args;
      for (TZEVRAValue& v : values) args.push_back(&v);
      TZEVRAValue undefinedThis, r;
      e.ObjectCall(replaceValue.Obj, &undefinedThis, args.data(), std::int32_t(args.size()), r);
      TZEVRAString holder;
      out.Append(StringOf(e, r, holder));
    } else {
      AppendReplacement(e, out, replaceText, s, match);
    }
    lastEnd = std::min(p + match.Text.size(), s.size());
    replaced = true;
  };
  if (!rx) {
    const std::size_t at = FindPolled(e, s, searchText, 0);
    if (at != std::u16string::npos) {
      TReplaceMatch match;
      match.Position = at;
      match.Text = searchText;
      step(match);
    }
  } else {
    TZEVRAValue rxValue = *arguments[0];
    TZEVRAProtect protectRx(rx);
    const std::int32_t groups = rx->Engine->CaptureCount();
    const TZEVRAValue exec = ExecOf(rx);
    keep.Add(exec);
    const bool builtin = IsBuiltinExec(e, exec);
    const bool global = IsGlobal(rx);
    if (global) rx->Put(u"lastIndex", TZEVRAValue::Number(0), true);
    TZEVRARegExpCaptures captures;
    for (;;) {
      TReplaceMatch match;
      match.Groups = groups;
      TZEVRAValue r;
      if (builtin) {
        // The realm's own exec: the same steps without a match array (the
        // legacy match properties after every match only when a replacer
        // function can look at them).
        if (!RegExpExecMatch(e, rx, s, captures, isFunction || !global)) break;
        match.Captures = &captures;
        match.Position = std::size_t(captures[0].Start);
        match.Text = CaptureValue(s, captures, 0).Str;
      } else {
        if (!CallExec(e, exec, rxValue, s, r)) break;
        match.Result = r.Obj;
        TZEVRAValue index, m;
        r.Obj->Get(u"index", index);
        r.Obj->Get(u"0", m);
        const double p = e.ToIntegerNum(index);
        match.Position = p > double(s.size()) ? s.size() : p < 0 ? 0 : std::size_t(p);
        match.Text = e.ToStr(m);
      }
      TZEVRAProtect protectR(match.Result);
      if (global && match.Text.empty()) StepEmptyMatch(e, rx);
      step(match);
      if (!global) break;
    }
  }
  if (!replaced) {
    ValueSetString(result, s);
    return;
  }
  if (lastEnd < s.size()) out.Append(s.substr(lastEnd));
  ValueSetString(result, out.Take());
}

void StringSearch(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                  TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  TZEVRAValue rxValue;
  TZEVRAObjectRegExp* rx = RegExpFromArgument(e, arguments, count, rxValue);
  TZEVRAProtect protectRx(rx);
  TZEVRARegExpRef g = rx->Engine;
  TZEVRARegExpCaptures captures;
  for (std::uint32_t i = 0; i <= s.size(); ++i)
    if (g->Match(s, i, captures)) {
      ValueSetNumber(result, double(captures[0].Start));
      return;
    }
  ValueSetNumber(result, -1);
}

// split (ECMA-262 5.1 §15.5.4.14); with "js", an empty string gives an empty
// array, and a separator of one space splits at runs of white space after
// the leading white space.
void StringSplit(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const bool js = (e.Compatibility & kZEVRACompatJS) != 0;
  TZEVRAObjectArray* a = NewArray(e);
  TZEVRAProtect protectA(a);
  ValueSetObject(result, a);
  std::uint32_t n = 0;
  const TZEVRAValue& limitValue = Arg(arguments, count, 1);
  const std::uint32_t lim = limitValue.ValueType == vkUndefined ? 0xFFFFFFFFu : e.ToUInt32(limitValue);
  if (js && s.empty()) return;
  const TZEVRAValue& separator = Arg(arguments, count, 0);
  TZEVRAObjectRegExp* rx = AsRegExp(separator);
  TZEVRAValue rxHolder;
  std::u16string text;
  std::size_t p = 0;
  const bool noSeparator = separator.ValueType == vkUndefined && !js;
  if (!rx && !noSeparator) {
    text = e.ToStr(separator);
    if (js && text == u" ") {
      TZEVRAValue pattern = TZEVRAValue::String(u"\\s+");
      TZEVRAValuePointer args[1] = {&pattern};
      e.ObjectConstruct(e.RegExpConstructor, nullptr, args, 1, rxHolder);
      rx = AsRegExp(rxHolder);
      while (p < s.size() && IsTrimmedUnit(s[p])) ++p;
    }
  }
  TZEVRAProtect protectRx(rx);
  TZEVRARegExpRef g = rx ? rx->Engine : TZEVRARegExpRef();
  if (lim == 0) return;
  const auto push = [&](const TZEVRAValue& v) {
    e.Heap.PollWork();
    DefineElement(a, n++, v);
  };
  if (noSeparator) {
    push(TZEVRAValue::String(s));
    return;
  }
  TZEVRARegExpCaptures captures;
  // The end of a match of the separator at q, or -1.
  const auto splitMatch = [&](std::size_t q) -> std::int64_t {
    if (g.get()) return g->Match(s, std::uint32_t(q), captures) ? captures[0].End : -1;
    if (q + text.size() > s.size() || s.compare(q, text.size(), text) != 0) return -1;
    return std::int64_t(q + text.size());
  };
  if (s.empty()) {
    if (splitMatch(0) < 0) push(TZEVRAValue::String(s));
    return;
  }
  std::size_t q = p;
  // The positions tried, counted as work for the host's periodic hook a
  // batch at a time.
  std::uint32_t tried = 0;
  while (q < s.size()) {
    if ((++tried & 1023) == 0) e.Heap.PollWork(g.get() ? 1024 : ZEVRACharsAsWork(1024 * text.size()) + 1);
    const std::int64_t end = splitMatch(q);
    if (end < 0 || std::size_t(end) == p) {
      ++q;
      continue;
    }
    push(TZEVRAValue::String(s.substr(p, q - p)));
    if (n == lim) return;
    p = std::size_t(end);
    if (g.get())
      for (std::size_t i = 1; i < captures.size(); ++i) {
        const TZEVRARegExpCapture& c = captures[i];
        push(c.Start >= 0 && c.End >= c.Start
                 ? TZEVRAValue::String(s.substr(std::size_t(c.Start), std::size_t(c.End - c.Start)))
                 : TZEVRAValue{});
        if (n == lim) return;
      }
    q = p;
  }
  push(TZEVRAValue::String(s.substr(std::min(p, s.size()))));
}

}  // namespace gd::script
