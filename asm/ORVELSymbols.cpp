// Name tries, user symbols, and the shared text, path and stream helpers.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "asm/ORVELInternal.h"
#include "base/TarvoHashMaps.h"
#include "base/UTF8.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace gd::orvel {

// ---------------------------------------------------------------------------
// TSymbolTree
// ---------------------------------------------------------------------------

std::int32_t TSymbolTree::NewNode(std::uint8_t c, std::int32_t up) {
  // Fills only the character and the parent index. Sibling and child links keep Node's defaults,
  // and the caller must splice the node into its level. push_back may move the whole array, which
  // is why Add holds indices and not references across this call.
  Node n;
  n.Character = c;
  n.Up = up;
  nodes_.push_back(n);
  return std::int32_t(nodes_.size() - 1);
}

// Walks one level per character, creating nodes where the path stops, then stores the value on the
// node of the last character. Siblings are kept in ascending unsigned byte order, which Find
// depends on. The result is false for an empty name, or when the name already has a value and
// replace is off; that old value then stays.
bool TSymbolTree::Add(std::string_view name, std::uint8_t kind, std::int32_t data, bool replace) {
  if (name.empty()) return false;
  // cursor is the node to compare next, last is the node matched or created for the previous
  // character. When cursor goes negative, last is the parent for whatever is still missing.
  std::int32_t cursor = root_, last = -1;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint8_t c = std::uint8_t(name[i]);
    if (cursor < 0) {
      // Create the rest of the path below the last node.
      for (; i < name.size(); ++i) {
        const std::int32_t n = NewNode(std::uint8_t(name[i]), last);
        // No parent yet means the tree was empty, so the new node becomes the head of the top
        // level.
        if (last < 0) root_ = n;
        else nodes_[std::size_t(last)].Down = n;
        last = n;
      }
      // The inner loop has used up i, so the whole name now has nodes and last is its end.
      break;
    }
    // Stops at the first sibling not below c, or at the level's last node if all are below it.
    // Those two outcomes decide between the insertion cases further down.
    while (nodes_[std::size_t(cursor)].Character < c && nodes_[std::size_t(cursor)].Next >= 0)
      cursor = nodes_[std::size_t(cursor)].Next;
    if (nodes_[std::size_t(cursor)].Character == c) {
      last = cursor;
      cursor = nodes_[std::size_t(cursor)].Down;
      continue;
    }
    const std::int32_t up = nodes_[std::size_t(cursor)].Up;
    const std::int32_t n = NewNode(c, up);
    if (nodes_[std::size_t(cursor)].Character < c) {
      // Insert after the cursor (the level's last node).
      nodes_[std::size_t(n)].Previous = cursor;
      nodes_[std::size_t(n)].Next = nodes_[std::size_t(cursor)].Next;
      if (nodes_[std::size_t(cursor)].Next >= 0) nodes_[std::size_t(nodes_[std::size_t(cursor)].Next)].Previous = n;
      nodes_[std::size_t(cursor)].Next = n;
    } else {
      // Insert before the cursor.
      const std::int32_t prev = nodes_[std::size_t(cursor)].Previous;
      nodes_[std::size_t(n)].Previous = prev;
      nodes_[std::size_t(n)].Next = cursor;
      nodes_[std::size_t(cursor)].Previous = n;
      // A node placed at the front of its level has no Previous, so the parent's Down, or root_ on
      // the top level, must be moved to it. Otherwise walks would start behind it and never find
      // it.
      if (prev >= 0) nodes_[std::size_t(prev)].Next = n;
      else if (up >= 0) nodes_[std::size_t(up)].Down = n;
      else root_ = n;
    }
    last = n;
    // A new node has no children, so the next character goes to the branch that creates the rest
    // of the path. Adding "ad" after "abc" puts d beside b, and any further characters hang below
    // d.
    cursor = -1;
  }
  Node& end = nodes_[std::size_t(last)];
  // A node that exists only as part of longer names has no value yet, so it can be filled even
  // without replace.
  if (replace || !end.HasValue) {
    end.Kind = kind;
    end.Data = data;
    end.HasValue = true;
    return true;
  }
  return false;
}

// kind and data are written only on success, so callers keep their own values when the result is
// false.
bool TSymbolTree::Find(std::string_view name, std::uint8_t& kind, std::int32_t& data) const {
  if (name.empty()) return false;
  std::int32_t cursor = root_;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint8_t c = std::uint8_t(name[i]);
    while (cursor >= 0 && nodes_[std::size_t(cursor)].Character != c) {
      if (nodes_[std::size_t(cursor)].Character > c) return false;  // siblings are sorted
      cursor = nodes_[std::size_t(cursor)].Next;
    }
    if (cursor < 0) return false;
    if (i + 1 == name.size()) {
      const Node& n = nodes_[std::size_t(cursor)];
      // With only "abc" stored, "ab" leads to a node but is not a name, and HasValue tells the two
      // apart.
      if (!n.HasValue) return false;
      kind = n.Kind;
      data = n.Data;
      return true;
    }
    cursor = nodes_[std::size_t(cursor)].Down;
  }
  return false;
}

// root_ must be reset along with the array, as an old index would point into an empty vector.
void TSymbolTree::Clear() {
  nodes_.clear();
  root_ = -1;
}

// ---------------------------------------------------------------------------
// User symbols
// ---------------------------------------------------------------------------

void TSymbolValue::Release() {
  delete Held();
  word_ = 0;
}

// A held record is copied through the overload below, so two symbols never own the same one. The
// self check matters for an inline integer: Release would zero the word before it was read.
TSymbolValue& TSymbolValue::operator=(const TSymbolValue& other) {
  if (this == &other) return *this;
  if (const TAssemblerValue* held = other.Held()) return *this = *held;
  Release();
  word_ = other.word_;
  return *this;
}

TSymbolValue& TSymbolValue::operator=(TAssemblerValue value) {
  // An integer of at most 63 bits, and nothing else in the record, fits the word.
  if (value.ValueType == avtInteger && value.StringValue.empty() && value.FloatSize == 0 &&
      IntegerValueFitsInBits(value.IntegerValue, 62) &&
      std::all_of(value.FloatValue.begin(), value.FloatValue.end(), [](std::uint8_t b) { return b == 0; })) {
    Release();
    // The low bit marks an inline integer and the value sits above it: 5 is stored as 11, and -3
    // as -5. The shift drops the top bit, hence the range test above. This needs a 64-bit
    // uintptr_t.
    word_ = (std::uintptr_t(IntegerValueGetUInt64(value.IntegerValue)) << 1) | 1;
    return *this;
  }
  // An existing record is overwritten in place, which saves a delete and a new allocation.
  if (TAssemblerValue* held = const_cast<TAssemblerValue*>(Held())) {
    *held = std::move(value);
  } else {
    Release();
    // The record's alignment leaves the pointer's low bit clear, so it can't be taken for an
    // inline integer.
    word_ = reinterpret_cast<std::uintptr_t>(new TAssemblerValue(std::move(value)));
  }
  return *this;
}

// Returns a copy in every case. A word of zero, neither integer nor record, gives a default
// TAssemblerValue.
TAssemblerValue TSymbolValue::Get() const {
  if (const TAssemblerValue* held = Held()) return *held;
  TAssemblerValue v;
  if (word_ & 1) {
    v.ValueType = avtInteger;
    // The shift is done on the signed type so the sign comes back: 11 gives 5 and -5 gives -3.
    IntegerValueSetInt64(v.IntegerValue, std::int64_t(word_) >> 1);
  }
  return v;
}

void TUserSymbol::SetValue(TAssembler& as, const TAssemblerExpression* source) {
  if (!source) return;
  if (SymbolType != ustVariable && SymbolType != ustConstant && SymbolType != ustStructMember) return;
  // Evaluated into a local first, so an expression that reads this same symbol still sees the old
  // value.
  TAssemblerValue v;
  source->Evaluate(v, as, false);
  Value = std::move(v);
  if (SymbolType == ustVariable) as.NoteVariableTerms(this, source);
}

void TUserSymbol::GetValue(TAssemblerValue& result, TAssembler& as) {
  // Must come before the switch, because it can turn the symbol into an import and so change which
  // case is taken.
  MarkUsed(as);
  switch (SymbolType) {
    case ustLabel:
    case ustImport:
      result = TAssemblerValue();
      result.ValueType = avtInteger;
      IntegerValueSetUInt64(result.IntegerValue, std::uint64_t(Offset));
      return;
    case ustSegment:
      result = TAssemblerValue();
      result.ValueType = avtInteger;
      IntegerValueSetUInt64(result.IntegerValue, Segment ? std::uint64_t(Segment->Start) : 0);
      return;
    case ustVariable:
    case ustStruct:
    case ustConstant:
    case ustStructMember:
      result = Value;
      return;
    default:
      result = MakeIntegerValue(0);
      return;
  }
}

void TUserSymbol::MarkUsed(TAssembler&) {
  Used = true;
  // The first use of a symbol with an import index changes its type for good, not just for this
  // read.
  if (ImportIndex >= 0) SymbolType = ustImport;
}

// ---------------------------------------------------------------------------
// Support routines
// ---------------------------------------------------------------------------

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return r;
}

// Index 0 is kept for "not a keyword", so the search starts at 1. The comparison is exact, and the
// caller has to pass the name in upper case.
int KeywordIndex(std::string_view upperName) {
  for (std::size_t i = 1; i < kKeywordTemplates.size(); ++i)
    if (kKeywordTemplates[i].Name == upperName) return int(i);
  return 0;
}

// Splits at '\n' and drops each '\r' wherever it stands, so a lone '\r' doesn't end a line.
// "a\r\n\r\nb" gives "a", "" and "b", while "a\n" gives just "a".
std::vector<std::string> AddTextLines(std::string_view text) {
  std::vector<std::string> lines;
  lines.reserve(std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    std::string line;
    if (piece.find('\r') == std::string_view::npos) {
      line.assign(piece);
    } else {
      line.reserve(piece.size());
      for (char c : piece)
        if (c != '\r') line.push_back(c);
    }
    // The text after the last line end is a line only when it has characters.
    if (ended || !line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Positions are 1-based, and 0 means not found, also for an empty search. A start of 0 counts as
// 1. Case folding covers ASCII letters only.
std::size_t PosWord(std::string_view text, std::string_view search, std::size_t start, bool wholeWord,
                    bool ignoreCase) {
  const std::size_t n = search.size(), L = text.size();
  if (n == 0 || n > L) return 0;
  auto fold = [&](char c) { return ignoreCase && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  for (std::size_t i = start < 1 ? 1 : start; i + n - 1 <= L; ++i) {
    bool match = true;
    for (std::size_t k = 0; k < n; ++k)
      if (fold(text[i - 1 + k]) != fold(search[k])) {
        match = false;
        break;
      }
    if (!match) continue;
    if (!wholeWord) return i;
    // With i 1-based, text[i - 2] is the character before the match and text[i - 1 + n] the one
    // after. The edges of the text count as word boundaries, and a match that fails here only
    // moves the search on by one.
    const bool before = i > 1 && IsWordChar((unsigned char)text[i - 2]);
    const bool after = i + n <= L && IsWordChar((unsigned char)text[i - 1 + n]);
    if (!before && !after) return i;
  }
  return 0;
}

std::string ReplaceWord(std::string_view text, std::string_view search, std::string_view replacement,
                        bool wholeWord, bool ignoreCase) {
  // One pass over the text: a replacement is never searched again.
  std::string result;
  // pos is 1-based for PosWord, copied is the 0-based count of source characters already dealt
  // with. Replacing "a" by "xx" in "a b a" finds 1, then 5, and gives "xx b xx". Word boundaries
  // are judged on the original text, not on the replacements.
  std::size_t pos = 1, copied = 0;
  while (pos <= text.size()) {
    const std::size_t p = PosWord(text, search, pos, wholeWord, ignoreCase);
    if (!p) break;
    result.append(text.substr(copied, p - 1 - copied));
    result.append(replacement);
    copied = p - 1 + search.size();
    pos = copied + 1;
  }
  result.append(text.substr(std::min(copied, text.size())));
  return result;
}

// position is 1-based, must be at least 1 and at most size + 1, and is moved past the delimiter
// for the next call. It ends at size + 1, which is the caller's sign to stop. For "a,,b" the
// tokens are "a", "" and "b", or "a" and "b" with skipRun.
std::string SplitToken(std::string_view text, std::string_view delimiters, std::size_t& position, bool skipRun) {
  const std::size_t start = position;
  std::size_t i = start;
  auto isDelim = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
  while (i <= text.size() && !isDelim(text[i - 1])) ++i;
  std::string token(text.substr(start - 1, i - start));
  if (i <= text.size()) {
    ++i;
    if (skipRun)
      while (i <= text.size() && isDelim(text[i - 1])) ++i;
  }
  position = i;
  return token;
}

std::string ForwardSlashes(std::string_view path) {
  std::string r(path);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

std::string IncludeTrailingSlash(std::string_view path) {
  std::string r = ForwardSlashes(path);
  // An empty path stays empty, since adding a slash would turn the current directory into the
  // root.
  if (!r.empty() && r.back() != '/') r.push_back('/');
  return r;
}

// Resolves the components as text, without looking at the disk, so symbolic links aren't followed.
// The base "src/asm" with "../inc" becomes "src/asm/", then "src/", then "src/inc/".
std::string ExpandRelativeDirectory(std::string_view base, std::string_view relative) {
  std::string result = IncludeTrailingSlash(base);
  std::string rel = ForwardSlashes(relative);
  std::size_t i = 0;
  while (i < rel.size()) {
    std::size_t slash = rel.find('/', i);
    const std::string comp = rel.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    i = slash == std::string::npos ? rel.size() : slash + 1;
    if (comp == "..") {
      // The closing slash has to go first, or rfind would find that one and no directory would be
      // removed.
      if (!result.empty() && result.back() == '/') result.pop_back();
      const std::size_t last = result.rfind('/');
      if (last == std::string::npos) result.clear();
      else result.resize(last + 1);
    } else if (comp == ".") {
      if (!result.empty() && result.back() != '/') result.push_back('/');
    } else {
      result += comp + "/";
    }
  }
  return result;
}

// A relative name is taken from the directory of the including file: "src/main.asm" with
// "../inc/a.inc" gives "inc/a.inc". The file part is split off beforehand because the directory
// routine puts a slash after each name. A name starting with a slash ignores the including file.
std::string CombineIncludePath(std::string_view includingFile, std::string_view name) {
  const std::string from = ForwardSlashes(includingFile), n = ForwardSlashes(name);
  if (!n.empty() && n[0] == '/') return n;
  const std::size_t a = from.rfind('/');
  const std::string dir = a == std::string::npos ? std::string() : from.substr(0, a + 1);
  const std::size_t b = n.rfind('/');
  const std::string ndir = b == std::string::npos ? std::string() : n.substr(0, b + 1);
  const std::string file = b == std::string::npos ? n : n.substr(b + 1);
  return ExpandRelativeDirectory(dir, ndir) + file;
}

bool FileIsReadable(const std::string& fileName) {
  struct stat st;
  // The type is checked before opening because fopen can succeed on a directory in read mode.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// limit is inclusive, and out is left empty when the result is false.
bool LoadFileToString(std::string& out, const std::string& fileName, std::int64_t limit) {
  out.clear();
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size > limit) return false;
  // Through the platform's reader: a source or an included file is an input
  // of the run, which no output of it may replace.
  std::vector<std::uint8_t> bytes;
  try {
    bytes = gd::platform::ReadWholeFile(fileName);
  } catch (const gd::platform::ESystemError&) {
    return false;  // reported as the file not found, as a failed open always was
  }
  // Checked again because the file may have grown between stat and the read.
  if (std::int64_t(bytes.size()) > limit) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// January and February count as months 13 and 14 of the year before, which puts the leap day at
// the end of the counted year. 1970-01-01 becomes month 13 of 1969: 306 + 1 + 1721119 + 693960 +
// 25202 = 2440588, the day subtracted in DateTimeToUnixTime.
std::int32_t DateToJulianDay(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  return (153 * (month - 3) + 2) / 5 + day + 1721119 + (146097 * (year / 100)) / 4 + (1461 * (year % 100)) / 4;
}

std::int32_t DateTimeToUnixTime(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                std::int32_t minute, std::int32_t second) {
  // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be undefined. Dates before
  // 1970 come out negative through the final cast.
  const std::uint32_t v = std::uint32_t(DateToJulianDay(year, month, day) - 2440588) * 86400u +
                          std::uint32_t(hour) * 3600u + std::uint32_t(minute) * 60u + std::uint32_t(second);
  return std::int32_t(v);
}

std::uint32_t StringHash(std::string_view s) { return tarvo_detail::HashBytes(s); }

void StreamWriteValueBytes(gd::Stream& stream, const TIntegerValue& v, int count) {
  std::uint8_t bytes[128];
  // Takes the bytes lowest first from 32-bit limbs, whatever the host's byte order: byte 5 is limb
  // 1 shifted right by 8. At most 128 bytes are written, and count must not be negative.
  for (int i = 0; i < count && i < 128; ++i) bytes[i] = std::uint8_t(v.Limbs[std::size_t(i / 4)] >> (8 * (i % 4)));
  stream.WriteBuffer(bytes, std::size_t(count < 128 ? count : 128));
}

std::u16string AssemblerUTF8ToUTF16(std::string_view text) {
  std::u16string out;
  utf::UTF8ToUTF16(text, out, utf::InvalidPolicy::ReplaceEachByte);
  return out;
}

// Builds a NUL, the code, n as four bytes lowest first, c for code 7 only, and a closing NUL: 8
// bytes for code 7, otherwise 7. The bytes of n can be zero themselves (258 gives 2, 1, 0, 0), so
// a reader has to go by length and not look for the next NUL.
std::string BodyMarker(int code, std::int32_t n, char c) {
  std::string m;
  m.push_back('\0');
  m.push_back(char(code));
  for (int k = 0; k < 4; ++k) m.push_back(char((std::uint32_t(n) >> (8 * k)) & 0xFF));
  if (code == 7) m.push_back(c);
  m.push_back('\0');
  return m;
}

}  // namespace gd::orvel
