/*
 * Builds format-settings records by laying a glibc locale's values over the fixed English ones.
 * LoadLocaleFormatSettings opens the locale, copies its strings through FromLocaleText and hands
 * the date and time formats to TranslateStrftimeFormat, which runs the recursive Translate and
 * settles the 12-hour marker at the end. The two accessors keep their records in function-local
 * statics, built at the first call and shared by reference afterwards, so later changes of the
 * environment are not seen.
 */
#include "script/support/ZEVRALocale.h"

#include <langinfo.h>
#include <locale.h>

#include "base/UTF8.h"

namespace gd::script {

namespace {

std::u16string FromLocaleText(const char* text) {
  std::u16string out;
  // UTF-8 locales give UTF-8; the bytes of an 8-bit locale stand for
  // themselves.
  gd::utf::UTF8ToUTF16(text ? text : "", out, gd::utf::InvalidPolicy::Latin1);
  return out;
}

// Literal format text, quoted for the formatter. A quote character itself is
// put in the other kind of quotes.
void AppendQuoted(std::u16string& out, const std::u16string& text) {
  // Without this return an empty text would end by appending quote while it is still 0, a NUL
  // character in the format.
  if (text.empty()) return;
  std::u16string run;
  char16_t quote = 0;
  // Quotes change only when the needed kind does: a"b comes out as "a"'"'"b", three quoted runs
  // side by side.
  for (char16_t c : text) {
    const char16_t need = c == u'"' ? u'\'' : u'"';
    if (quote != need) {
      if (quote) out += quote;
      out += need;
      quote = need;
    }
    out += c;
  }
  out += quote;
}

void Translate(std::u16string& out, const std::string& format, const std::string& format12Hour, bool withSeconds,
               bool& twelveHour, bool& hasAMPM, int depth) {
  // Gathers bytes, not characters, so that a multi-byte UTF-8 sequence is decoded whole when flush
  // runs. Flush comes before each code written to out, which keeps text and codes in their order.
  std::string literal;
  auto flush = [&] {
    AppendQuoted(out, FromLocaleText(literal.c_str()));
    literal.clear();
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      literal += format[i];
      continue;
    }
    char c = format[++i];
    // Flags and field widths of glibc's strftime ("%-d", "%02d", "%Ey") do
    // not change which field is meant.
    while (i + 1 < format.size() && (c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' ||
                                     c == 'O' || (c >= '1' && c <= '9')))
      c = format[++i];
    const char* code = nullptr;
    switch (c) {
      case 'd': code = "dd"; break;
      case 'e': code = "d"; break;
      case 'm': code = "mm"; break;
      case 'y': code = "yy"; break;
      case 'Y': code = "yyyy"; break;
      case 'b':
      case 'h': code = "mmm"; break;
      case 'B': code = "mmmm"; break;
      case 'a': code = "ddd"; break;
      case 'A': code = "dddd"; break;
      case 'H': code = "hh"; break;
      case 'I':
        code = "hh";
        twelveHour = true;
        break;
      case 'M': code = "nn"; break;
      case 'S':
        if (!withSeconds) {
          literal.clear();  // the separator before the seconds goes too
          continue;
        }
        code = "ss";
        break;
      case 'p':
        code = "AMPM";
        hasAMPM = true;
        break;
      case '%':
        literal += '%';
        continue;
      case 'n':
        literal += '\n';
        continue;
      case 't':
        literal += '\t';
        continue;
      default: {
        const char* expansion = nullptr;
        switch (c) {
          case 'D': expansion = "%m/%d/%y"; break;
          case 'F': expansion = "%Y-%m-%d"; break;
          case 'R': expansion = "%H:%M"; break;
          case 'T': expansion = "%H:%M:%S"; break;
          case 'r': expansion = format12Hour.empty() ? "%I:%M:%S %p" : format12Hour.c_str(); break;
          default: break;
        }
        // The depth bound ends a 12-hour format that names %r itself: depths 0 and 1 expand it,
        // depth 2 writes "%r" as literal text. Text gathered so far is flushed first because the
        // nested call appends to out directly.
        if (expansion && depth < 2) {
          flush();
          Translate(out, expansion, format12Hour, withSeconds, twelveHour, hasAMPM, depth + 1);
        } else {
          literal += '%';
          literal += c;
        }
        continue;
      }
    }
    flush();
    out += std::u16string(code, code + std::char_traits<char>::length(code));
  }
  flush();
}

// The first literal character between two fields of a translated format,
// when it is a plain separator.
char16_t SeparatorOf(const std::string& format, char16_t fallback) {
  // "%d.%m.%Y" skips %d and gives '.', while "%T" has no literal at all and gives the fallback.
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] == '%') {
      ++i;
      continue;
    }
    const char c = format[i];
    if (c == '/' || c == '.' || c == '-' || c == ':' || c == ' ') return static_cast<char16_t>(c);
    return fallback;
  }
  return fallback;
}

}  // namespace

std::u16string TranslateStrftimeFormat(const std::string& format, const std::string& format12Hour, bool withSeconds) {
  std::u16string out;
  bool twelveHour = false, hasAMPM = false;
  Translate(out, format, format12Hour, withSeconds, twelveHour, hasAMPM, 0);
  // Waits for the whole format, as %p may stand before or after %I. "%I:%M" becomes hh":"nn AMPM,
  // since a 12-hour value alone does not tell morning from evening.
  if (twelveHour && !hasAMPM) out += u" AMPM";
  return out;
}

const FormatSettings& ZEVRADefaultFormatSettings() {
  static const FormatSettings settings;
  return settings;
}

FormatSettings LoadLocaleFormatSettings(const char* localeName) {
  FormatSettings s;
  locale_t loc = newlocale(LC_ALL_MASK, localeName ? localeName : "", locale_t(0));
  if (loc == locale_t(0)) return s;
  auto text = [&](nl_item item) { return std::string(nl_langinfo_l(item, loc)); };
  auto single = [&](nl_item item, char16_t& field) {
    const std::u16string value = FromLocaleText(nl_langinfo_l(item, loc));
    // Takes the first UTF-16 unit only; an empty item, such as the C locale's thousands separator,
    // keeps the fixed value.
    if (!value.empty()) field = value[0];
  };
  single(RADIXCHAR, s.decimalSeparator);
  single(THOUSEP, s.thousandSeparator);
  s.listSeparator = s.decimalSeparator == u',' ? u';' : u',';
  // CRNCYSTR starts with where the symbol goes ('-' before, '+' after, '.'
  // in place of the radix character); the record keeps the symbol.
  const std::u16string currency = FromLocaleText(nl_langinfo_l(CRNCYSTR, loc));
  if (currency.size() > 1) s.currencyString = currency.substr(1);
  // The item's first byte is the number itself, not a digit character. The value for "not
  // specified" falls outside 0 to 9 with signed and unsigned char alike, and the default of 2
  // stays.
  const char fractionDigits = *nl_langinfo_l(FRAC_DIGITS, loc);
  if (fractionDigits >= 0 && fractionDigits <= 9) s.currencyDecimals = static_cast<std::uint8_t>(fractionDigits);
  s.timeAMString = FromLocaleText(nl_langinfo_l(AM_STR, loc));
  s.timePMString = FromLocaleText(nl_langinfo_l(PM_STR, loc));
  for (int m = 0; m < 12; ++m) {
    s.shortMonthNames[m] = FromLocaleText(nl_langinfo_l(ABMON_1 + m, loc));
    s.longMonthNames[m] = FromLocaleText(nl_langinfo_l(MON_1 + m, loc));
  }
  for (int d = 0; d < 7; ++d) {
    s.shortDayNames[d] = FromLocaleText(nl_langinfo_l(ABDAY_1 + d, loc));
    s.longDayNames[d] = FromLocaleText(nl_langinfo_l(DAY_1 + d, loc));
  }
  const std::string dateFormat = text(D_FMT), timeFormat = text(T_FMT), format12 = text(T_FMT_AMPM);
  if (!dateFormat.empty()) {
    s.shortDateFormat = TranslateStrftimeFormat(dateFormat, format12);
    s.dateSeparator = SeparatorOf(dateFormat, s.dateSeparator);
  }
  if (!timeFormat.empty()) {
    s.longTimeFormat = TranslateStrftimeFormat(timeFormat, format12);
    // "%H:%M:%S" gives hh":"nn":"ss above and hh":"nn here, as the second colon is dropped with
    // the seconds.
    s.shortTimeFormat = TranslateStrftimeFormat(timeFormat, format12, false);
    // "%r" alone has no literal to look at, so its expansion is searched instead.
    s.timeSeparator = SeparatorOf(timeFormat == "%r" ? format12 : timeFormat, s.timeSeparator);
  }
  s.longDateFormat = u"dd\" \"mmmm\" \"yyyy";
  // The strings have been copied by now; pointers from nl_langinfo_l must not be used after this.
  freelocale(loc);
  return s;
}

const FormatSettings& ZEVRALocaleFormatSettings() {
  static const FormatSettings settings = LoadLocaleFormatSettings("");
  return settings;
}

}  // namespace gd::script
