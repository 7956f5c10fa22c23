// The single-pass reader of NIMBOXML.h: one byte of look-ahead over the
// whole input held in memory; ReadUntil looks further and steps back.
#include <cstring>

#include "base/UTF8.h"
#include "vector/NIMBOXML.h"
#include "vector/UCS4.h"

namespace gd::vector {
namespace {

constexpr bool IsNameStart(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool IsNameChar(std::uint8_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}
constexpr bool IsWhite(std::uint8_t c) { return c <= 0x20; }

// --- encodings a document may declare (TXMLEncoding::Standard) ---

#include "vector/XMLCodePageTables.inc"

// Unknown, the multi-byte and the two plain encodings; a value from Page
// on is the generated code page kXMLCodePages[value - Page].
enum class Charset : std::uint8_t { Unknown, UTF8, UTF16, Latin1, ASCII, Page };

Charset PageCharset(std::size_t page) { return static_cast<Charset>(static_cast<std::size_t>(Charset::Page) + page); }

// The registered names and the common aliases, compared without regard to
// letter case; the code pages' names come with their tables.
Charset CharsetByName(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    Charset charset;
  } kNames[] = {
      {"utf-8", Charset::UTF8},           {"utf8", Charset::UTF8},
      {"csutf8", Charset::UTF8},          {"utf-16", Charset::UTF16},
      {"utf16", Charset::UTF16},          {"utf-16le", Charset::UTF16},
      {"utf-16be", Charset::UTF16},       {"csutf16", Charset::UTF16},
      {"iso-8859-1", Charset::Latin1},    {"iso_8859-1", Charset::Latin1},
      {"iso_8859-1:1987", Charset::Latin1}, {"iso8859-1", Charset::Latin1},
      {"iso-ir-100", Charset::Latin1},    {"latin1", Charset::Latin1},
      {"latin-1", Charset::Latin1},       {"l1", Charset::Latin1},
      {"ibm819", Charset::Latin1},        {"cp819", Charset::Latin1},
      {"csisolatin1", Charset::Latin1},   {"us-ascii", Charset::ASCII},
      {"ascii", Charset::ASCII},          {"ansi_x3.4-1968", Charset::ASCII},
      {"ansi_x3.4-1986", Charset::ASCII}, {"iso646-us", Charset::ASCII},
      {"iso_646.irv:1991", Charset::ASCII}, {"iso-ir-6", Charset::ASCII},
      {"us", Charset::ASCII},             {"ibm367", Charset::ASCII},
      {"cp367", Charset::ASCII},          {"csascii", Charset::ASCII},
  };
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const auto& entry : kNames)
    if (entry.name == lower) return entry.charset;
  for (const auto& entry : kXMLCodePageNames)
    if (entry.Name == lower) return PageCharset(entry.Page);
  return Charset::Unknown;
}

std::string_view CharsetName(Charset charset) {
  switch (charset) {
    case Charset::UTF8: return "UTF-8";
    case Charset::UTF16: return "UTF-16";
    case Charset::Latin1: return "ISO-8859-1";
    case Charset::ASCII: return "US-ASCII";
    case Charset::Unknown: return "unknown";
    default: return kXMLCodePages[static_cast<std::size_t>(charset) - static_cast<std::size_t>(Charset::Page)].Name;
  }
}

// The character a byte stands for in a single-byte charset; 0 when it has
// none (the byte 0 itself is never asked for).
char32_t SingleByteChar(Charset charset, std::uint8_t b) {
  if (b < 0x80) return b;
  switch (charset) {
    case Charset::Latin1: return b;
    case Charset::ASCII: return 0;
    default:
      if (charset < Charset::Page) return 0;
      return kXMLCodePages[static_cast<std::size_t>(charset) - static_cast<std::size_t>(Charset::Page)].High[b - 0x80];
  }
}

std::string HexByte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

// bytes read in a single-byte charset, as UTF-8; false (and why) at the
// first byte without a character. base is the offset of bytes in the file.
bool SingleByteToUTF8(std::string_view bytes, Charset charset, std::size_t base, std::string& out,
                      std::string& refusal) {
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    const char32_t c = SingleByteChar(charset, b);
    if (c == 0) {
      refusal = "byte " + HexByte(b) + " at offset " + std::to_string(base + i) + " is not a " +
                std::string(CharsetName(charset)) + " character";
      return false;
    }
    utf::AppendUTF8(out, c);
  }
  return true;
}

// Offset of the first byte that does not belong to well-formed UTF-8, or
// npos.
std::size_t FirstInvalidUTF8(std::string_view bytes) {
  std::size_t pos = 0;
  char32_t c;
  while (pos < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
    } else if (!utf::DecodeOne(bytes, pos, c)) {
      return pos;
    }
  }
  return std::string_view::npos;
}

std::string NotUTF8(std::string_view bytes, std::size_t at, std::size_t base) {
  return "byte " + HexByte(static_cast<std::uint8_t>(bytes[at])) + " at offset " + std::to_string(base + at) +
         " is not UTF-8";
}

// Encoding modes: 0 ISO 8859-1, 1 UTF-8, 2 UTF-16 named in an 8-bit
// document (read as mode 0).
class Reader {
 public:
  // The default reader starts in mode 0.
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A standard reader (TXMLEncoding::Standard) reads UTF-8 (what the
  // document's bytes were converted to) and only looks at the encoding a
  // declaration names. fixed: the bytes decided the encoding (a byte order
  // mark, or a second run in the declared one), so a declaration is only
  // checked. notUTF8: why the bytes are not UTF-8 (empty when they are);
  // they were converted from ISO 8859-1 then.
  Reader(const std::uint8_t* data, std::size_t size, bool fixed, std::string notUTF8)
      : data_(data), size_(size), standard_(true), fixed_(fixed), mode_(1), notUTF8_(std::move(notUTF8)) {}

  bool Run(TXMLItem& root) {
    NextChar();
    ParseItems(root, true, true, 0);
    return !error_;
  }
  bool TooDeep() const { return tooDeep_; }
  // Why the document was refused, when not for its syntax.
  const std::string& Refusal() const { return refusal_; }
  // The declared single-byte encoding the document has to be read in again
  // (the run stopped at the declaration); Unknown when none.
  Charset Restart() const { return restart_; }

 private:
  // --- bytes ---
  void NextChar() {
    if (pos_ < size_) {
      cur_ = data_[pos_++];
    } else {
      end_ = true;
      cur_ = 0;
    }
  }
  bool AtEnd() const { return end_; }
  bool AtEndOrError() const { return end_ || error_; }
  void SkipWhiteSpace() {
    while (IsWhite(cur_) && !AtEndOrError()) NextChar();
  }
  bool MatchChar(std::uint8_t c) {
    if (cur_ != c) return false;
    NextChar();
    return true;
  }
  bool MatchText(std::string_view s) {
    for (char c : s) {
      if (cur_ != static_cast<std::uint8_t>(c)) return false;
      NextChar();
    }
    return true;
  }
  std::string ReadName() {
    std::string name;
    if (!IsNameStart(cur_) || AtEndOrError()) return name;
    while (IsNameChar(cur_) && !AtEndOrError()) {
      name.push_back(static_cast<char>(cur_));
      NextChar();
    }
    return name;
  }
  // Collects bytes up to the terminator; true when it was found (and
  // consumed), false at the end of input.
  bool ReadUntil(std::string_view terminator, std::string& out) {
    out.clear();
    while (!AtEndOrError()) {
      // The current byte sits at pos_ - 1.
      const std::size_t here = pos_ - 1;
      const std::size_t remaining = size_ - here;
      if (cur_ == static_cast<std::uint8_t>(terminator[0]) && remaining >= terminator.size() &&
          std::memcmp(data_ + here, terminator.data(), terminator.size()) == 0) {
        pos_ = here + terminator.size();
        NextChar();
        return true;
      }
      // Copy the run up to the next candidate first byte in one go.
      const void* next = std::memchr(data_ + pos_, terminator[0], size_ - pos_);
      const std::size_t stop = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data_) : size_;
      out.append(reinterpret_cast<const char*>(data_ + here), stop - here);
      pos_ = stop;
      NextChar();
    }
    return false;
  }

  // Decodes a UTF-8 sequence whose lead byte is current (mode 1) into
  // out as UTF-8. False when a following byte does not continue it: the
  // bytes of the sequence read so far are dropped and the breaking byte is
  // current.
  bool DecodeSequence(std::string& out) {
    const std::uint8_t lead = cur_;
    int follow = 1;
    std::int32_t value = lead & 0x1F;
    if (lead >= 0xF0) {
      follow = 3;
      value = lead & 0x07;
    } else if (lead & 0x20) {
      follow = 2;
      value = lead & 0x0F;
    }
    NextChar();
    for (int i = 0; i < follow; ++i) {
      if (AtEndOrError() || (cur_ & 0xC0) != 0x80) return false;
      value = (value << 6) | (cur_ & 0x3F);
      NextChar();
    }
    if (value < 0x80) {
      out.push_back(static_cast<char>(value));
    } else {
      AppendUCS4CharToUTF8(out, value);
    }
    return true;
  }

  // --- structure ---
  void ParseItems(TXMLItem& parent, bool isRoot, bool closed, int depth) {
    bool finished = false;
    while (!AtEndOrError() && !finished) {
      const bool blank = ParseText(parent);
      if (AtEndOrError() || cur_ != '<') continue;
      NextChar();
      if (AtEndOrError()) break;
      const std::int32_t next = parent.Items.Count();
      struct MarkBlank {
        TXMLItem& parent;
        std::int32_t next;
        bool blank;
        ~MarkBlank() {
          if (TXMLItem* item = parent.Items.GetItem(next)) item->BlankBefore = blank;
        }
      } mark{parent, next, blank};
      switch (cur_) {
        case '?': ParseProcessing(parent); break;
        case '%': ParseScript(parent); break;
        case '!':
          NextChar();
          if (AtEndOrError()) break;
          if (cur_ == '-') {
            ParseComment(parent);
          } else if (cur_ == '[') {
            ParseCData(parent);
          } else {
            ParseDeclaration(parent);
          }
          break;
        default:
          if (ParseElement(parent, isRoot, depth)) {
            finished = true;
            closed = true;
            parent.BlankAtEnd = blank;
          }
          break;
      }
    }
    if (!closed) error_ = true;
  }

  // Returns true when the tag read was parent's end tag.
  bool ParseElement(TXMLItem& parent, bool parentIsRoot, int depth) {
    std::string name;
    if (cur_ == '/') {
      NextChar();
      if (AtEndOrError()) return Fail();
      name = "/" + ReadName();
    } else {
      name = ReadName();
    }
    if (AtEndOrError()) return Fail();
    auto tag = std::make_unique<TXMLTag>(std::move(name));
    ParseParameters(*tag);
    if (error_) return false;
    const bool selfClosing = cur_ == '/';
    if (selfClosing) {
      NextChar();
      if (AtEndOrError()) return Fail();
    }
    if (cur_ != '>') return Fail();
    NextChar();
    if (!parentIsRoot && parent.Kind() == TXMLItemKind::Tag) {
      const std::string& open = static_cast<TXMLTag&>(parent).Name;
      if (tag->Name.size() == open.size() + 1 && tag->Name[0] == '/' && tag->Name.compare(1, open.size(), open) == 0)
        return true;
    }
    TXMLTag* raw = tag.get();
    parent.Add(std::move(tag));
    if (!selfClosing) {
      if (depth + 1 > kXMLMaxDepth) {
        tooDeep_ = true;
        return Fail();
      }
      ParseItems(*raw, false, false, depth + 1);
    }
    return false;
  }

  void ParseParameters(TXMLTag& tag) {
    SkipWhiteSpace();
    while (IsNameStart(cur_) && !AtEndOrError()) {
      std::string name = ReadName();
      SkipWhiteSpace();
      if (cur_ != '=') {
        Fail();
        return;
      }
      NextChar();
      if (AtEndOrError()) {
        Fail();
        return;
      }
      SkipWhiteSpace();
      if (cur_ != '"' && cur_ != '\'') {
        Fail();
        return;
      }
      const std::uint8_t quote = cur_;
      NextChar();
      if (AtEndOrError()) {
        Fail();
        return;
      }
      std::string value = ParseParameterValue(quote);
      if (error_) return;
      tag.AddParameter(std::move(name), std::move(value));
      SkipWhiteSpace();
    }
  }

  std::string ParseParameterValue(std::uint8_t quote) {
    std::string value;
    SkipWhiteSpace();
    while (cur_ != quote && !AtEndOrError()) {
      if (mode_ == 1 && cur_ >= 0x80) {
        // Kept as UTF-8, as in character data. A broken sequence ends the
        // value; the byte that broke it is taken for the closing quote.
        if (!DecodeSequence(value)) break;
      } else if (cur_ == '&') {
        value += ParseReference();
      } else {
        const std::size_t here = pos_ - 1;
        std::size_t stop = here + 1;
        while (stop < size_ && data_[stop] != quote && data_[stop] != '&' && !(mode_ == 1 && data_[stop] >= 0x80)) ++stop;
        value.append(reinterpret_cast<const char*>(data_ + here), stop - here);
        pos_ = stop;
        NextChar();
      }
    }
    NextChar();
    return value;
  }

  // True when white space ends what was read (it stands before the next
  // item); a text item read is marked with the white space before it.
  bool ParseText(TXMLItem& parent) {
    const std::size_t start = pos_;
    SkipWhiteSpace();
    const bool leading = pos_ != start;
    if (cur_ == '<') return leading;
    std::string text;
    while (cur_ != '<' && !AtEndOrError()) {
      if (mode_ == 1 && cur_ >= 0x80) {
        if (!DecodeSequence(text)) break;
      } else if (cur_ == '&') {
        text += ParseReference();
      } else if (IsWhite(cur_)) {
        text.push_back(' ');
        SkipWhiteSpace();
      } else if (cur_ < 0x80) {
        text.push_back(static_cast<char>(cur_));
        NextChar();
      } else {
        AppendUCS4CharToUTF8(text, cur_);  // ISO 8859-1
        NextChar();
      }
    }
    std::size_t first = 0, last = text.size();
    while (first < last && static_cast<std::uint8_t>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<std::uint8_t>(text[last - 1]) <= 0x20) --last;
    if (last == first) return true;
    auto item = std::make_unique<TXMLText>(text.substr(first, last - first));
    item->BlankBefore = leading || first > 0;
    parent.Add(std::move(item));
    return last < text.size();
  }

  // A reference to 0..255 is one byte; above, its UTF-8 form; negative or
  // beyond U+10FFFF, an error.
  std::string ParseReference() {
    NextChar();
    if (AtEnd()) return {};
    if (cur_ == '#') {
      NextChar();
      if (AtEnd()) {
        Fail();
        return {};
      }
      const bool hex = cur_ == 'x';
      if (hex) NextChar();
      bool negative = false;
      if (cur_ == '-' || cur_ == '+') {
        negative = cur_ == '-';
        NextChar();
      }
      std::int64_t value = 0;
      while (!AtEnd()) {
        int digit;
        if (cur_ >= '0' && cur_ <= '9') {
          digit = cur_ - '0';
        } else if (hex && cur_ >= 'A' && cur_ <= 'F') {
          digit = cur_ - 'A' + 10;
        } else if (hex && cur_ >= 'a' && cur_ <= 'f') {
          digit = cur_ - 'a' + 10;
        } else {
          break;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) value = 0x110000;  // saturates; refused below
        NextChar();
      }
      if (cur_ != ';' || AtEnd() || value > 0x10FFFF || (negative && value != 0)) {
        Fail();
        return {};
      }
      NextChar();
      if (value <= 0xFF) return std::string(1, static_cast<char>(value));
      return UCS4CharToUTF8(static_cast<std::int32_t>(value));
    }
    std::string name = "&";
    while (!AtEndOrError() && ((cur_ >= '0' && cur_ <= '9') || (cur_ >= 'A' && cur_ <= 'Z') ||
                               (cur_ >= 'a' && cur_ <= 'z') || cur_ == '_')) {
      name.push_back(static_cast<char>(cur_));
      NextChar();
    }
    if (cur_ != ';' || AtEndOrError()) {
      Fail();
      return {};
    }
    name.push_back(';');
    NextChar();
    std::uint8_t byte = 0;
    if (LookupXMLEntity(name, byte)) return std::string(1, static_cast<char>(byte));
    return name;  // unknown entities stay literal
  }

  void ParseComment(TXMLItem& parent) {
    if (!MatchText("--") || AtEndOrError()) {
      Fail();
      return;
    }
    auto* item = parent.AddNew<TXMLCommentTag>();
    if (!ReadUntil("-->", item->Text)) Fail();
  }
  void ParseCData(TXMLItem& parent) {
    if (!MatchText("[CDATA[") || AtEndOrError()) {
      Fail();
      return;
    }
    auto* item = parent.AddNew<TXMLCDataTag>();
    if (!ReadUntil("]]>", item->Text)) Fail();
  }
  void ParseScript(TXMLItem& parent) {
    if (!MatchChar('%') || AtEndOrError()) {
      Fail();
      return;
    }
    auto* item = parent.AddNew<TXMLScriptTag>();
    if (!ReadUntil("%>", item->Text)) Fail();
  }
  void ParseDeclaration(TXMLItem& parent) {
    std::string text;
    if (!ReadUntil(">", text)) {
      Fail();
      return;
    }
    if (text.compare(0, 7, "DOCTYPE") == 0) {
      std::size_t i = 7;
      while (i < text.size() && static_cast<std::uint8_t>(text[i]) <= 0x20) ++i;
      parent.AddNew<TXMLDOCTYPETag>(text.substr(i));
    } else {
      parent.AddNew<TXMLExtraTag>(std::move(text));
    }
  }
  void ParseProcessing(TXMLItem& parent) {
    MatchChar('?');
    std::string name = ReadName();
    if (AtEndOrError()) {
      Fail();
      return;
    }
    auto* tag = parent.AddNew<TXMLProcessTag>(std::move(name));
    ParseParameters(*tag);
    if (error_) return;
    if (!MatchText("?>")) {
      Fail();
      return;
    }
    if (tag->Name != "xml") return;
    const TXMLParameter* declared = tag->FindParameter("encoding");
    if (!standard_) {
      std::string enc = declared != nullptr ? declared->Value : "ascii";
      for (char& c : enc)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      mode_ = enc == "UTF-8" ? 1 : enc == "UTF-16" ? 2 : 0;
    } else if (declared != nullptr) {
      // A declaration without an encoding leaves what the bytes gave (XML
      // 1.0 section 4.3.3).
      Declare(declared->Value);
    }
  }

  // An encoding the reader does not know is refused (XML 1.0 section
  // 4.3.3), also where the bytes decided; a known one is taken unless they
  // did. Only the first declaration counts.
  void Declare(std::string_view name) {
    const Charset charset = CharsetByName(name);
    if (charset == Charset::Unknown) {
      std::string shown;
      for (char c : name.substr(0, 64)) {
        const auto b = static_cast<std::uint8_t>(c);
        shown += b >= 0x20 && b < 0x7F ? std::string(1, c) : "\\x" + HexByte(b).substr(2);
      }
      if (name.size() > 64) shown += "...";
      Refuse("encoding \"" + shown + "\" is not supported");
      return;
    }
    if (fixed_) return;
    fixed_ = true;
    switch (charset) {
      case Charset::UTF8:
        if (!notUTF8_.empty()) Refuse(notUTF8_);
        return;
      case Charset::UTF16:
        // UTF-16 bytes were found by their mark or their "<?": these are
        // single bytes (XML 1.0 section 4.3.3 makes that a fatal error).
        Refuse("encoding \"UTF-16\" is declared but the document is not in UTF-16");
        return;
      case Charset::Latin1:
        if (!notUTF8_.empty()) return;  // read so already
        [[fallthrough]];
      default:
        restart_ = charset;
        Fail();
    }
  }
  void Refuse(std::string why) {
    refusal_ = std::move(why);
    Fail();
  }

  bool Fail() {
    error_ = true;
    return false;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint8_t cur_ = 0;
  bool end_ = false;
  bool error_ = false;
  bool tooDeep_ = false;
  bool standard_ = false, fixed_ = false;
  int mode_ = 0;
  std::string notUTF8_, refusal_;
  Charset restart_ = Charset::Unknown;
};

// UTF-16 bytes (after any byte order mark) as UTF-8; a lone surrogate
// becomes U+FFFD, an odd last byte is dropped.
std::string UTF16BytesToUTF8(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<std::uint8_t>(bytes[2 * i]), b = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return utf::UTF16ToUTF8(units);
}

}  // namespace

bool TXML::Parse(std::string_view bytes) {
  Root->Clear();
  Failure.clear();
  auto finish = [&](Reader& reader, bool ok) {
    if (ok) return true;
    Root->Clear();
    Failure = !reader.Refusal().empty() ? reader.Refusal()
              : reader.TooDeep()         ? "elements nested deeper than " + std::to_string(kXMLMaxDepth)
                                         : "syntax error";
    return false;
  };
  auto refuse = [&](std::string why) {
    Failure = std::move(why);
    return false;
  };
  if (Encoding != TXMLEncoding::Standard) {
    Reader reader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return finish(reader, reader.Run(*Root));
  }
  // Autodetection of XML 1.0 appendix F: the byte order marks, and "<?"
  // of a declaration in UTF-16 without one. The reader then walks UTF-8.
  auto startsWith = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  std::string converted, notUTF8;
  std::string_view input = bytes;
  bool fixed = false;
  if (startsWith("\xEF\xBB\xBF"sv)) {
    input.remove_prefix(3);
    if (const std::size_t bad = FirstInvalidUTF8(input); bad != std::string_view::npos)
      return refuse(NotUTF8(input, bad, 3));
    fixed = true;
  } else if (startsWith("\xFE\xFF"sv) || startsWith("\xFF\xFE"sv) || startsWith("\0<\0?"sv) ||
             startsWith("<\0?\0"sv)) {
    const bool bigEndian = bytes[0] == '\xFE' || bytes[0] == '\0';
    if (bytes[0] == '\xFE' || bytes[0] == '\xFF') input.remove_prefix(2);
    converted = UTF16BytesToUTF8(input, bigEndian);
    input = converted;
    fixed = true;
  } else if (const std::size_t bad = FirstInvalidUTF8(input); bad != std::string_view::npos) {
    // Forgiven while no declaration says otherwise: read as ISO 8859-1.
    notUTF8 = NotUTF8(input, bad, 0);
    std::string none;  // every byte is a character of ISO 8859-1
    SingleByteToUTF8(bytes, Charset::Latin1, 0, converted, none);
    input = converted;
  }
  Reader reader(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), fixed, notUTF8);
  const bool ok = reader.Run(*Root);
  if (ok || reader.Restart() == Charset::Unknown) return finish(reader, ok);
  // Declared in a single-byte encoding: the whole document is read in it.
  Root->Clear();
  std::string why;
  if (!SingleByteToUTF8(bytes, reader.Restart(), 0, converted, why)) return refuse(std::move(why));
  Reader again(reinterpret_cast<const std::uint8_t*>(converted.data()), converted.size(), true, {});
  return finish(again, again.Run(*Root));
}

bool TXML::Parse(Stream& stream) {
  if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
    const auto& bytes = memory->Bytes();
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string bytes;
  stream.SetPosition(0);
  char chunk[65536];
  for (;;) {
    const std::size_t n = stream.Read(chunk, sizeof chunk);
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return Parse(bytes);
}

}  // namespace gd::vector
