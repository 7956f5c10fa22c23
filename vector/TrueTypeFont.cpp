// Font set-up, scaling, character maps, glyph records, metrics and kerning
// (TrueType / OpenType specification: 'head', 'maxp', 'hhea', 'hmtx',
// 'vhea', 'vmtx', 'loca', 'glyf', 'cmap', 'kern', 'cvt ', 'fpgm', 'prep',
// 'name').
#include "vector/TrueTypeFont.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vector/TrueTypeFontByteCodeInterpreter.h"
#include "vector/UCS4.h"

namespace gd::vector {

namespace {

// Big-endian reads inside one stretch of bytes. A read that would pass its
// end answers 0 and marks the reader bad, so a lookup can give up at the end.
struct FontReader {
  // Borrowed, not owned: the font's byte buffer must outlive the reader. Positions passed to the
  // read methods count from here, not from the file's start.
  const std::uint8_t* data;
  std::uint64_t length;
  // Stays set once a read has failed, until a caller clears it. Callers can therefore make a run
  // of reads and test this once at the end.
  bool bad = false;

  // With n = 0 this asks only whether the position itself is still inside or exactly at the end.
  // The 64-bit arithmetic keeps a 32-bit offset plus a size from wrapping to a small number. A
  // failed test marks the reader bad even when nothing is read.
  bool Has(std::uint64_t at, std::uint64_t n) {
    if (at + n <= length) return true;
    bad = true;
    return false;
  }
  std::uint32_t U8(std::uint64_t at) { return Has(at, 1) ? data[at] : 0; }
  std::uint32_t U16(std::uint64_t at) {
    return Has(at, 2) ? static_cast<std::uint32_t>(data[at] << 8 | data[at + 1]) : 0;
  }
  // Reinterprets the 16 bits as two's complement: 0xFFFE comes back as -2.
  std::int32_t S16(std::uint64_t at) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(U16(at))); }
  std::uint32_t U24(std::uint64_t at) {
    return Has(at, 3) ? static_cast<std::uint32_t>(data[at] << 16 | data[at + 1] << 8 | data[at + 2]) : 0;
  }
  std::uint32_t U32(std::uint64_t at) {
    return Has(at, 4) ? (static_cast<std::uint32_t>(data[at]) << 24 | static_cast<std::uint32_t>(data[at + 1]) << 16 |
                         static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3])
                      : 0;
  }
};

// The default value stands for an absent table. A reader made from it has length 0, so its reads
// answer 0 instead of touching the file.
struct TableEntry {
  std::uint32_t Offset = 0, Length = 0;
  bool Present = false;
};

// 12-byte groups (formats 8, 12, 13): index of the group holding code, or -1.
std::int64_t FindGroup(FontReader& r, std::uint64_t groups, std::uint32_t count, std::uint32_t code) {
  // Bisects the half-open range [lo, hi), which relies on the groups being sorted by start code
  // and not overlapping. Each group is start code, end code (inclusive) and a glyph number.
  std::uint64_t lo = 0, hi = count;
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi) / 2;
    const std::uint64_t at = groups + 12 * mid;
    // The count comes from the font and may claim more groups than there are bytes. Giving up here
    // also leaves the reader bad, which makes GetGlyphIndex answer 0.
    if (!r.Has(at, 12)) return -1;
    if (code < r.U32(at)) {
      hi = mid;
    } else if (code <= r.U32(at + 4)) {
      return static_cast<std::int64_t>(mid);
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

}  // namespace

// 5 gives 8 and 8 stays 8. Zero is kept apart because bit_ceil would turn it into 1. n must not
// exceed 0x80000000, as the next power of two does not fit in 32 bits.
std::uint32_t RoundUpToPowerOfTwo(std::uint32_t n) { return n == 0 ? 0 : std::bit_ceil(n); }

// Defaulted here, where the interpreter's header is included, so that the type behind Interpreter
// is complete when it is destroyed.
TTrueTypeFont::~TTrueTypeFont() = default;

// The bytes must be in FontData before SetUp runs, because tables are read in place and later kept
// as offsets into that buffer. If SetUp throws, the half-built font is released and the exception
// reaches the caller.
std::unique_ptr<TTrueTypeFont> TTrueTypeFont::Create(std::vector<std::uint8_t> bytes) {
  std::unique_ptr<TTrueTypeFont> font(new TTrueTypeFont());
  font->FontData = std::move(bytes);
  font->SetUp();
  return font;
}

// Reads the table directory, then the tables in an order that matters: maxp sizes the glyph array
// before the metrics fill it, hhea and loca come before the vertical fallback that uses them, and
// the interpreter is made last. Missing head or maxp throws, while most other tables may be absent
// and leave zeros or defaults.
void TTrueTypeFont::SetUp() {
  FontReader file{FontData.data(), FontData.size()};
  // Moves only the place where the directory is read. Table offsets in the directory count from
  // the start of the file, also inside a collection, so base is not added to them.
  std::uint64_t base = 0;
  std::uint32_t version = file.U32(0);
  if (version == 0x74746366) {  // 'ttcf': the first font of a collection
    if (file.U32(8) == 0) throw ETrueTypeFont("Empty font collection");
    base = file.U32(12);
    version = file.U32(base);
  }
  // One test covers all the header reads above, since a failed read keeps the flag set.
  if (file.bad) throw ETrueTypeFont("Truncated font header");
  // Such fonts keep their outlines outside 'glyf', so the loca and glyf step below is skipped for
  // them and does not count as an error.
  const bool cff = version == 0x4F54544F;  // 'OTTO'
  if (version != 0x00010000 && version != 0x74727565 && !cff) throw ETrueTypeFont("Not a TrueType font");
  const std::uint32_t numTables = file.U16(base + 4);
  // Packs four characters in file order, so that "head" becomes 0x68656164 and can be compared
  // with a directory tag read by U32.
  auto tag = [](const char* t) {
    return static_cast<std::uint32_t>(t[0]) << 24 | static_cast<std::uint32_t>(t[1]) << 16 |
           static_cast<std::uint32_t>(t[2]) << 8 | static_cast<std::uint32_t>(t[3]);
  };
  struct Named {
    std::uint32_t Tag;
    TableEntry Entry;
  };
  std::vector<Named> tables;
  for (std::uint32_t i = 0; i < numTables; ++i) {
    const std::uint64_t at = base + 12 + 16 * static_cast<std::uint64_t>(i);
    // A directory that breaks off is fatal. A single record whose table starts beyond the file is
    // merely dropped, and the table then looks absent to find.
    if (!file.Has(at, 16)) throw ETrueTypeFont("Truncated table directory");
    const std::uint32_t t = file.U32(at), off = file.U32(at + 8), len = file.U32(at + 12);
    // A table reaching past the file is cut at its end; reads inside stay checked.
    if (off > FontData.size()) continue;
    // off is at most the file size here, so the subtraction cannot wrap. In a file of 1000 bytes,
    // a table at 900 that claims 200 bytes is kept with 100.
    const std::uint32_t cut = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, FontData.size() - off));
    tables.push_back({t, {off, cut, true}});
    std::string name(4, ' ');
    for (int k = 0; k < 4; ++k) name[static_cast<std::size_t>(k)] = static_cast<char>((t >> (24 - 8 * k)) & 0xFF);
    // Lists the tables that were kept, in directory order; a tag that occurs twice is listed
    // twice.
    tableTags_.push_back(name);
  }
  // The first record with the tag wins. An absent table gives an entry with Present false, not an
  // error, so each caller decides whether it can do without.
  auto find = [&](const char* t) {
    for (const auto& n : tables)
      if (n.Tag == tag(t)) return n.Entry;
    return TableEntry{};
  };
  // The reader covers one table only. Field positions below are relative to that table, and a read
  // beyond its end answers 0 even where the file goes on.
  auto sub = [&](const TableEntry& e) { return FontReader{FontData.data() + e.Offset, e.Length}; };

  // head
  const TableEntry head = find("head");
  // 54 bytes cover the fields read from head below, so none of them needs a check of its own.
  if (!head.Present || head.Length < 54) throw ETrueTypeFont("Missing head table");
  FontReader h = sub(head);
  UnitsPerEm = static_cast<std::uint16_t>(h.U16(18));
  // The lower bound also keeps UnitsPerEm from being 0, which matters because GetScale divides by
  // it.
  if (UnitsPerEm < 16 || UnitsPerEm > 16384) throw ETrueTypeFont("Invalid units per em");
  XMin = static_cast<std::int16_t>(h.S16(36));
  YMin = static_cast<std::int16_t>(h.S16(38));
  XMax = static_cast<std::int16_t>(h.S16(40));
  YMax = static_cast<std::int16_t>(h.S16(42));
  const std::int32_t indexToLocFormat = h.S16(50);
  // In font units, with integer division: 1000 units per em give 41. GetGlyphAdvanceWidth and
  // GetGlyphLeftSideBearing add or subtract it depending on Style.
  StyleStrength = UnitsPerEm / 24;
  // At 72 the DPI factor in GetScale, Scale and GetEMSize cancels out, so a positive Size then
  // equals pixels per em.
  DPI = 72;

  // The face's weight and slant (OpenType 'OS/2' usWeightClass and
  // fsSelection bits 0 ITALIC and 9 OBLIQUE; without that table 'head'
  // macStyle bits 0 bold and 1 italic).
  const std::uint32_t macStyle = h.U16(44);
  Weight = (macStyle & 1) != 0 ? 700 : 400;
  Italic = (macStyle & 2) != 0;
  // 64 bytes just reach the end of the selection field at 62, so a shorter table leaves the values
  // taken from head in place.
  if (const TableEntry os2 = find("OS/2"); os2.Present && os2.Length >= 64) {
    FontReader o = sub(os2);
    const std::uint32_t weight = o.U16(4), selection = o.U16(62);
    // Weights of 1 to 9 are the hundreds some old fonts write; 0 and values
    // beyond 1000 say nothing.
    if (weight >= 1 && weight <= 9) Weight = static_cast<std::uint16_t>(weight * 100);
    else if (weight >= 10 && weight <= 1000) Weight = static_cast<std::uint16_t>(weight);
    // Replaces the answer from macStyle in both directions: a font whose macStyle says italic
    // becomes upright if neither bit is set here.
    Italic = (selection & 0x201) != 0;
    const std::uint32_t width = o.U16(6);
    if (width >= 1 && width <= 9) WidthClass = static_cast<std::uint16_t>(width);
  }

  // maxp
  const TableEntry maxp = find("maxp");
  if (!maxp.Present || maxp.Length < 6) throw ETrueTypeFont("Missing maxp table");
  FontReader m = sub(maxp);
  CountGlyphs = static_cast<std::int32_t>(m.U16(4));
  if (CountGlyphs == 0) throw ETrueTypeFont("Font without glyphs");
  // A shorter table holds only the glyph count of the fields read here, and MaxProfile then keeps
  // its initial values.
  if (maxp.Length >= 32) {
    MaxProfile.MaxTwilightPoints = static_cast<std::int32_t>(m.U16(16));
    MaxProfile.MaxStorage = static_cast<std::int32_t>(m.U16(18));
    MaxProfile.MaxFunctionDefs = static_cast<std::int32_t>(m.U16(20));
    MaxProfile.MaxStackElements = static_cast<std::int32_t>(m.U16(24));
    MaxProfile.MaxComponentDepth = static_cast<std::int32_t>(m.U16(30));
  }
  MaxTwilightPoints = MaxProfile.MaxTwilightPoints;
  Glyphs.resize(static_cast<std::size_t>(CountGlyphs));
  // One bit per glyph, rounded up to whole 32-bit words: 33 glyphs take two words. All bits start
  // at 0, so LoadGlyphData parses each glyph on first request.
  GlyphLoaded.assign((static_cast<std::size_t>(CountGlyphs) + 31) / 32, 0);

  // hhea / hmtx
  const TableEntry hhea = find("hhea");
  // Without hhea this reader is empty, and the ascender and descender become 0.
  FontReader hh = sub(hhea);
  Ascender = static_cast<std::int16_t>(hh.S16(4));
  Descender = static_cast<std::int16_t>(hh.S16(6));
  const std::int32_t numH = hhea.Present ? static_cast<std::int32_t>(hh.U16(34)) : 0;
  FontReader hm = sub(find("hmtx"));
  {
    std::int32_t lastAdvance = 0;
    // The first numH glyphs have 4-byte records of advance and bearing. The rest store only a
    // 2-byte bearing and share the last advance read. With numH = 2, glyph 3 takes its bearing
    // from byte 4 * 2 + 2 * 1 = 10 and its advance from glyph 1.
    for (std::int32_t g = 0; g < CountGlyphs; ++g) {
      auto& glyph = Glyphs[static_cast<std::size_t>(g)];
      if (g < numH) {
        lastAdvance = static_cast<std::int32_t>(hm.U16(4 * static_cast<std::uint64_t>(g)));
        glyph.LeftSideBearing = hm.S16(4 * static_cast<std::uint64_t>(g) + 2);
      } else {
        glyph.LeftSideBearing = hm.S16(4 * static_cast<std::uint64_t>(numH) + 2 * static_cast<std::uint64_t>(g - numH));
      }
      glyph.AdvanceWidth = lastAdvance;
    }
  }

  // loca and glyf
  const TableEntry glyf = find("glyf"), loca = find("loca");
  // One entry more than there are glyphs: glyph g occupies the bytes from entry g up to entry g +
  // 1, so the last glyph needs an end as well.
  LocaOffsets.assign(static_cast<std::size_t>(CountGlyphs) + 1, 0);
  if (!cff && glyf.Present && loca.Present) {
    FontReader l = sub(loca);
    for (std::int32_t g = 0; g <= CountGlyphs; ++g) {
      // Format 0 stores half the offset in 16 bits, so a stored 100 means byte 200. Other values
      // are read as full 32-bit offsets.
      const std::uint64_t v = indexToLocFormat == 0 ? 2 * static_cast<std::uint64_t>(l.U16(2 * static_cast<std::uint64_t>(g)))
                                                    : l.U32(4 * static_cast<std::uint64_t>(g));
      // Offsets beyond the table stay as read (clamped to 31 bits); the
      // glyph they bound gives code 2 when loaded.
      LocaOffsets[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7FFFFFFF));
    }
    if (l.bad && loca.Length < 2 * static_cast<std::uint64_t>(CountGlyphs) + 2) {
      // A loca too short for maxp's glyph count: the glyphs it does not
      // bound are empty (their offsets read 0 and so decrease).
    }
    GlyfOffset = glyf.Offset;
    GlyfLength = glyf.Length;
    // A GlyfOffset of 0 is used as the sign that there are no outlines, both by LoadGlyphData and
    // where the interpreter is created, so it cannot also be a real table position.
    if (GlyfOffset == 0) throw ETrueTypeFont("Invalid glyf table");
  } else if (!cff && (glyf.Present || loca.Present)) {
    // Either table is useless without the other. A font with neither gets past this point and
    // simply has no outlines to load.
    throw ETrueTypeFont("Missing loca or glyf table");
  }

  // Vertical metrics, else advance = ascender - descender and top bearing =
  // ascender - yMax (yMax from the glyph's header when it loads).
  const TableEntry vhea = find("vhea"), vmtx = find("vmtx");
  // Both tables are needed, since vhea says how many full records vmtx holds. With only one of
  // them the fallback is used.
  HasVerticalMetrics = vhea.Present && vmtx.Present;
  if (HasVerticalMetrics) {
    FontReader vh = sub(vhea);
    const std::int32_t numV = static_cast<std::int32_t>(vh.U16(34));
    FontReader vm = sub(vmtx);
    std::int32_t lastAdvance = 0;
    // Same layout as hmtx: full records first, then bare bearings that reuse the last advance
    // height.
    for (std::int32_t g = 0; g < CountGlyphs; ++g) {
      auto& glyph = Glyphs[static_cast<std::size_t>(g)];
      if (g < numV) {
        lastAdvance = static_cast<std::int32_t>(vm.U16(4 * static_cast<std::uint64_t>(g)));
        glyph.TopSideBearing = vm.S16(4 * static_cast<std::uint64_t>(g) + 2);
      } else {
        glyph.TopSideBearing = vm.S16(4 * static_cast<std::uint64_t>(numV) + 2 * static_cast<std::uint64_t>(g - numV));
      }
      glyph.AdvanceHeight = lastAdvance;
    }
  } else {
    // Reads the glyph headers straight from glyf without loading any glyph. With ascender 800,
    // descender -200 and a yMax of 700, the advance height is 1000 and the top bearing 100.
    FontReader gl{FontData.data() + glyf.Offset, glyf.Length};
    for (std::int32_t g = 0; g < CountGlyphs; ++g) {
      auto& glyph = Glyphs[static_cast<std::size_t>(g)];
      glyph.AdvanceHeight = Ascender - Descender;
      const std::int32_t a = LocaOffsets[static_cast<std::size_t>(g)], b = LocaOffsets[static_cast<std::size_t>(g) + 1];
      // yMax sits at byte 8 of a 10-byte header. An empty glyph, or one too short for its header,
      // counts as yMax 0, so its top bearing equals the ascender.
      const std::int32_t yMax = GlyfOffset != 0 && b - a >= 10 ? gl.S16(static_cast<std::uint64_t>(a) + 8) : 0;
      glyph.TopSideBearing = Ascender - yMax;
    }
  }

  // cmap: (3,10) format 12, else (3,1) or (0,3) format 4, else (1,0), else
  // any Unicode or symbol subtable that this engine reads.
  if (const TableEntry cmap = find("cmap"); cmap.Present) {
    FontReader c = sub(cmap);
    const std::uint32_t n = c.U16(2);
    for (std::uint32_t i = 0; i < n && !c.bad; ++i) {
      const std::uint64_t at = 4 + 8 * static_cast<std::uint64_t>(i);
      const std::int32_t platform = static_cast<std::int32_t>(c.U16(at)), encoding = static_cast<std::int32_t>(c.U16(at + 2));
      const std::uint32_t off = c.U32(at + 4);
      if (c.bad || off >= cmap.Length) continue;
      // Each subtable gets its own reader, so damage in one does not mark c bad and end the scan
      // of the others.
      FontReader s{FontData.data() + cmap.Offset + off, cmap.Length - off};
      const std::int32_t format = static_cast<std::int32_t>(s.U16(0));
      std::uint64_t length = 0;
      // The place and width of the length field depend on the format: 32 bits at byte 4 for these
      // four, 32 bits at byte 2 for format 14, and 16 bits at byte 2 otherwise.
      if (format == 8 || format == 10 || format == 12 || format == 13) length = s.U32(4);
      else if (format == 14) length = s.U32(2);
      else length = s.U16(2);
      if (s.bad) continue;
      // A format 4 table longer than 64 KiB cannot state its length; take
      // what its segments need, bounded by the table.
      if (format == 4) {
        const std::uint64_t segs = s.U16(6) / 2;
        // 16 bytes of fixed fields plus four 2-byte arrays with one entry per segment. For 9000
        // segments that is 72016, more than 16 bits can state, so everything up to the end of cmap
        // is taken.
        length = std::max<std::uint64_t>(length, 16 + 8 * segs);
        if (length > 65535) length = s.length;
      }
      length = std::min<std::uint64_t>(length, s.length);
      // The position is stored from the start of FontData, not of cmap, because GetGlyphIndex
      // reads through FontData directly.
      cmapSubtables_.push_back({platform, encoding, format, cmap.Offset + off, static_cast<std::uint32_t>(length)});
    }
    // Platform, encoding and format in order of preference, where -1 accepts any readable format.
    // The loop stops at the first hit, so moving a row changes which map a font with several
    // subtables uses.
    const std::int32_t wanted[][3] = {{3, 10, 12}, {0, 4, 12}, {0, 6, 12}, {3, 1, 4}, {0, 3, 4}, {0, 1, 4},
                                      {0, 0, 4},   {1, 0, -1}, {3, 0, 4},  {0, 3, -1}, {3, 1, -1}};
    for (const auto& w : wanted)
      if (SelectCMapSubtable(w[0], w[1], w[2])) break;
  }

  // kern (version 0; format 0 subtables)
  if (const TableEntry kern = find("kern"); kern.Present) {
    FontReader k = sub(kern);
    if (k.U16(0) == 0) {
      const std::uint32_t n = k.U16(2);
      std::uint64_t at = 4;
      for (std::uint32_t i = 0; i < n && !k.bad; ++i) {
        const std::uint32_t length = k.U16(at + 2), coverage = k.U16(at + 4);
        // A subtable header alone takes 6 bytes, so a smaller length is damaged and gives no way
        // to find the next subtable. The pairs gathered from earlier subtables are kept.
        if (k.bad || length < 6) break;
        // The high byte of coverage is the format. Subtables of other formats are stepped over by
        // their stated length.
        if ((coverage >> 8) == 0) {
          TTrueTypeFontKerningTable table;
          table.Horizontal = (coverage & 1) != 0;
          table.ValueOverride = (coverage & 8) != 0;
          const std::uint32_t pairs = k.U16(at + 6);
          // The pair count is bounded by the table (a 64 KiB subtable length
          // wraps in fonts with many pairs, so the table bounds them).
          for (std::uint32_t p = 0; p < pairs; ++p) {
            // The pairs start 14 bytes into the subtable, after 6 bytes of header and 8 of count
            // and search fields. Each takes 6 bytes (left glyph, right glyph, value), so the third
            // pair lies at at + 26.
            const std::uint64_t q = at + 14 + 6 * static_cast<std::uint64_t>(p);
            if (!k.Has(q, 6)) break;
            table.Pairs.push_back({static_cast<std::int32_t>(k.U16(q)), static_cast<std::int32_t>(k.U16(q + 2)), k.S16(q + 4)});
          }
          // Running out of bytes among the pairs is tolerated: those read so far are kept, and the
          // flag is cleared so that it does not stop the outer loop by itself.
          k.bad = false;
          // Decides how GetKerning searches: bisecting an unsorted list could miss pairs, so such
          // a list is scanned instead. The ordering must stay the same as in GetKerning. Repeated
          // pairs still count as sorted.
          table.BinarySearch = std::is_sorted(table.Pairs.begin(), table.Pairs.end(), [](const auto& a, const auto& b) {
            return a.Left != b.Left ? a.Left < b.Left : a.Right < b.Right;
          });
          // Worked out before the table is moved away, as Pairs can no longer be relied on
          // afterwards. A lone subtable advances by this real size, while several subtables are
          // stepped by their stated lengths.
          const std::uint64_t span = 14 + 6 * static_cast<std::uint64_t>(table.Pairs.size());
          KerningTables.push_back(std::move(table));
          at += n == 1 ? span : std::max<std::uint64_t>(length, 6);
        } else {
          at += length;
        }
      }
    }
  }

  // name: family (ID 1) and typographic family (ID 16), each Windows
  // Unicode English first, then any Unicode record, then Macintosh Roman.
  if (const TableEntry name = find("name"); name.Present) {
    FontReader nm = sub(name);
    const std::uint32_t count = nm.U16(2), strings = nm.U16(4);
    // Best rank found so far for ID 1 and ID 16, lower being better. 99 means nothing usable yet.
    int bestRanks[2] = {99, 99};
    for (std::uint32_t i = 0; i < count && !nm.bad; ++i) {
      const std::uint64_t at = 6 + 12 * static_cast<std::uint64_t>(i);
      const std::uint32_t platform = nm.U16(at), encoding = nm.U16(at + 2), language = nm.U16(at + 4),
                          id = nm.U16(at + 6), length = nm.U16(at + 8), offset = nm.U16(at + 10);
      if (nm.bad || (id != 1 && id != 16)) continue;
      int& bestRank = bestRanks[id == 16 ? 1 : 0];
      int rank = 99;
      const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
      if (platform == 3 && unicode && language == 0x409) rank = 0;
      else if (unicode) rank = 1;
      else if (platform == 1 && encoding == 0) rank = 2;
      // A record of equal rank does not replace the earlier one, so the first of the best rank
      // wins. Records in an unsupported encoding keep rank 99 and are dropped here too.
      if (rank >= bestRank) continue;
      const std::uint64_t from = static_cast<std::uint64_t>(strings) + offset;
      // A string outside the table costs only its own record. Without clearing the flag the loop
      // would end and later, usable names would be lost.
      if (!nm.Has(from, length)) {
        nm.bad = false;
        continue;
      }
      std::string text;
      if (rank < 2) {
        std::u16string units;
        // The text is big-endian UTF-16. An odd last byte is ignored: 5 bytes give two units.
        for (std::uint32_t u = 0; u + 1 < length; u += 2) units.push_back(static_cast<char16_t>(nm.U16(from + u)));
        text = UTF16TextToUTF8(units);
      } else {
        // Only the ASCII half is taken over directly. Bytes from 0x80 up become the replacement
        // character U+FFFD.
        for (std::uint32_t u = 0; u < length; ++u) {
          const std::uint32_t b = nm.U8(from + u);
          if (b < 0x80) text.push_back(static_cast<char>(b));
          else AppendUCS4CharToUTF8(text, 0xFFFD);
        }
      }
      (id == 16 ? FamilyName : FontName) = std::move(text);
      bestRank = rank;
    }
  }
  if (FamilyName.empty()) FamilyName = FontName;

  // cvt, fpgm, prep
  if (const TableEntry cvt = find("cvt "); cvt.Present) {
    FontReader cv = sub(cvt);
    // Whole 16-bit values only; an odd byte at the end is left out.
    CVT.resize(cvt.Length / 2);
    for (std::size_t i = 0; i < CVT.size(); ++i) CVT[i] = cv.S16(2 * i);
  }
  // Only the ranges are kept, and the program bytes stay in FontData.
  if (const TableEntry fpgm = find("fpgm"); fpgm.Present) FontProgram = {fpgm.Offset, fpgm.Length};
  if (const TableEntry prep = find("prep"); prep.Present) PrepProgram = {prep.Offset, prep.Length};

  // Comes last because the interpreter is handed the font itself, which by now has its limits,
  // control values and program ranges. Fonts without glyf outlines get no interpreter.
  if (GlyfOffset != 0) {
    Interpreter = std::make_unique<TTrueTypeFontByteCodeInterpreter>(*this);
    if (FontProgram.Length > 0) {
      try {
        Interpreter->Run(Bytes(FontProgram), nullptr);
      } catch (const ETrueTypeFont&) {
        // A font program that fails leaves functions undefined; the glyph
        // programs would fail or mislead, so the font is drawn unhinted.
        IgnoreHinting = true;
      }
    }
  }
}

// Takes the first listed subtable that matches; a negative format accepts any. When nothing
// matches it returns false and leaves the current map as it was, which lets SetUp try one choice
// after another.
bool TTrueTypeFont::SelectCMapSubtable(std::int32_t platformID, std::int32_t encodingID, std::int32_t format) {
  for (const auto& s : cmapSubtables_) {
    if (s.PlatformID != platformID || s.EncodingID != encodingID) continue;
    if (format >= 0 && s.Format != format) continue;
    // The formats GetGlyphIndex has a case for. Support for a new format has to be added in both
    // places.
    if (s.Format != 0 && s.Format != 2 && s.Format != 4 && s.Format != 6 && s.Format != 8 && s.Format != 10 &&
        s.Format != 12 && s.Format != 13 && s.Format != 14)
      continue;
    // CMaps and CMapFormat must change together, because GetGlyphIndex interprets the bytes purely
    // by CMapFormat.
    CMaps[0] = {s.Position, s.Length};
    CMaps[1] = {};
    CMapFormat = static_cast<std::int16_t>(s.Format);
    return true;
  }
  return false;
}

// --- scaling -------------------------------------------------------------------

void TTrueTypeFont::SetSize(std::int32_t size) {
  // Setting the same size again skips the interpreter's reset.
  if (size == Size) return;
  Size = size;
  // Runs after Size is stored, so that the interpreter finds the new size when it starts over.
  if (Interpreter && !IgnoreHinting) Interpreter->Reset();
}

// Pixels per font unit. A negative Size gives the em height in pixels directly: -20 with 2000
// units per em yields 0.01. A positive Size is in points and goes through DPI: 12 at 96 DPI is 16
// pixels per em.
double TTrueTypeFont::GetScale() const {
  if (Size < 0) return -static_cast<double>(Size) / UnitsPerEm;
  return static_cast<double>(Size) * DPI / (static_cast<double>(UnitsPerEm) * 72);
}

// Converts font units to 1/64 pixel in integers, following the same sign rule for Size as
// GetScale. With Size -16 and 2048 units per em, 1000 units become 500, that is 7.8125 pixels.
std::int32_t TTrueTypeFont::Scale(std::int32_t value) const {
  const std::int64_t v = value, upem = UnitsPerEm;
  if (upem == 0) return 0;
  std::int64_t r;
  if (Size >= 0) {
    const std::int64_t c = static_cast<std::int64_t>(Size) * 64 * DPI * v;
    const std::int64_t d = upem * 72;
    // Integer division truncates toward zero, so half the divisor is added with the sign of the
    // value. Halves then round away from zero, and a value and its negative scale to mirrored
    // results.
    r = v >= 0 ? (c + upem * 36) / d : (c - upem * 36) / d;
  } else {
    const std::int64_t c = -static_cast<std::int64_t>(Size) * 64 * v;
    r = v >= 0 ? (c + (upem + 1) / 2) / upem : (c - (upem + 1) / 2) / upem;
  }
  return static_cast<std::int32_t>(r);
}

// The em height in 1/64 pixel: Size 12 at 96 DPI gives 1024, which is 16 pixels. The added 36 is
// half of 72 and rounds to nearest.
std::int32_t TTrueTypeFont::GetEMSize() const {
  if (Size < 0) return static_cast<std::int32_t>(-static_cast<std::int64_t>(Size) * 64);
  return static_cast<std::int32_t>((static_cast<std::int64_t>(Size) * 64 * DPI + 36) / 72);
}

// --- character maps ------------------------------------------------------------

std::int32_t TTrueTypeFont::GetGlyphIndex(std::uint32_t code, std::int32_t entry) {
  // Error 7 means there is no usable map to look in, which a caller can tell from a character the
  // font does not have: that also returns 0, but with LastError 0.
  if (entry != 0 && entry != 1) {
    LastError = 7;
    return 0;
  }
  const TTrueTypeFontDataRange& map = CMaps[entry];
  if (map.Length == 0 || static_cast<std::uint64_t>(map.Position) + map.Length > FontData.size()) {
    LastError = 7;
    return 0;
  }
  LastError = 0;
  // Limited to the chosen subtable, so a wrong offset inside it reads 0 and marks the reader bad
  // instead of picking up bytes of another table.
  FontReader r{FontData.data() + map.Position, map.Length};
  const std::uint64_t length = map.Length;
  std::uint32_t result = 0;
  switch (CMapFormat) {
    case 0:
      if (6 + static_cast<std::uint64_t>(code) < length) result = r.U8(6 + static_cast<std::uint64_t>(code));
      break;
    case 2: {
      if (code > 0xFFFF) break;
      std::uint32_t maxKey = 0;
      for (std::uint32_t i = 0; i < 256; ++i) {
        // The file stores each key as 8 times the sub-header number. The member array is filled
        // again on every format 2 lookup, so nothing in it needs to survive between calls.
        CMapSubHeaderKeys[i] = static_cast<std::uint16_t>(r.U16(6 + 2 * i) / 8);
        maxKey = std::max<std::uint32_t>(maxKey, CMapSubHeaderKeys[i]);
      }
      if (r.bad) break;
      // The largest key tells how many sub-headers there are, as the format does not store that.
      // Keys 0 to 2 mean three of them, and the glyph array then starts at 518 + 24 = 542.
      const std::uint64_t arrayStart = 518 + 8 * static_cast<std::uint64_t>(maxKey + 1);
      const std::uint64_t entries = length > arrayStart ? ((length - arrayStart) % 65536) / 2 : 0;
      // For a one-byte code the byte itself picks the key; for a two-byte code the high byte does.
      // Key 0 marks a byte that stands alone, so 0x41 needs key 0 and 0x8140 needs a nonzero key
      // for 0x81.
      const std::uint32_t high = code > 0xFF ? code >> 8 : code;
      const std::uint32_t k = CMapSubHeaderKeys[high];
      // One-byte codes (key 0) go through sub-header 0 like the others: read
      // as the array's entry [code] they would be off by its firstCode
      // wherever that is not 0.
      if ((k == 0) != (code < 256)) break;
      const std::uint64_t sh = 518 + 8 * static_cast<std::uint64_t>(k);
      const std::uint32_t firstCode = r.U16(sh), entryCount = r.U16(sh + 2);
      const std::int32_t idDelta = r.S16(sh + 4);
      const std::uint32_t idRangeOffset = r.U16(sh + 6);
      const std::uint32_t low = code & 0xFF;
      if (r.bad || low < firstCode || low >= firstCode + entryCount) break;
      // idRangeOffset counts bytes from its own field, and this turns it into an index in the
      // glyph array. With maxKey 2 and k 1 the array starts 10 bytes after the field, so an offset
      // of 14 and the fourth code of the range give (14 - 10) / 2 + 3 = 5.
      const std::int64_t index = (static_cast<std::int64_t>(idRangeOffset) - (8 * static_cast<std::int64_t>(maxKey - k) + 2)) / 2 +
                                 (low - firstCode);
      if (index < 0 || static_cast<std::uint64_t>(index) >= entries) break;
      const std::uint32_t e = r.U16(arrayStart + 2 * static_cast<std::uint64_t>(index));
      // An entry of 0 means no glyph and must stay 0, so the delta is added only to other values.
      // The sum wraps at 65536.
      if (e != 0) result = static_cast<std::uint32_t>(static_cast<std::int32_t>(e) + idDelta) & 0xFFFF;
      break;
    }
    case 4: {
      if (code > 0xFFFF) break;
      // The file stores twice the segment count.
      const std::uint64_t segCount = r.U16(6) / 2;
      // Finds the first segment whose end code is not below the code, which relies on end codes
      // rising. Whether the code really lies inside is settled by the start code afterwards.
      std::uint64_t c = 0;
      while (c < segCount && r.U16(14 + 2 * c) < code) ++c;
      if (c >= segCount || r.bad) break;
      // Two bytes of padding follow the end codes; then come starts, deltas and range offsets, 2
      // bytes per segment each. With 10 segments these arrays begin at 36, 56 and 76.
      const std::uint32_t start = r.U16(16 + 2 * segCount + 2 * c);
      const std::int32_t delta = r.S16(16 + 4 * segCount + 2 * c);
      const std::uint64_t rangeAt = 16 + 6 * segCount + 2 * c;
      const std::uint32_t rangeOffset = r.U16(rangeAt);
      if (r.bad || code < start) break;
      if (rangeOffset == 0) {
        // No glyph array is involved here: code 65 with a delta of -29 is glyph 36, modulo 65536.
        result = static_cast<std::uint32_t>(static_cast<std::int32_t>(code) + delta) & 0xFFFF;
      } else {
        // The range offset counts bytes from its own slot. With an offset of 4, the third code of
        // the segment reads the entry at rangeAt + 8.
        const std::uint32_t e = r.U16(rangeAt + rangeOffset + 2 * static_cast<std::uint64_t>(code - start));
        if (e != 0) result = static_cast<std::uint32_t>(static_cast<std::int32_t>(e) + delta) & 0xFFFF;
      }
      break;
    }
    case 6: {
      // A single dense run of codes; a code outside it leaves the result at 0.
      const std::uint32_t first = r.U16(6), count = r.U16(8);
      if (code >= first && code < static_cast<std::uint64_t>(first) + count)
        result = r.U16(10 + 2 * static_cast<std::uint64_t>(code - first));
      break;
    }
    case 8: {
      // The 12-byte header is followed by 8192 bytes holding one bit for each 16-bit value, which
      // puts the group count at 8204 and the groups at 8208.
      const std::uint32_t groups = r.U32(8204);
      const std::int64_t hit = FindGroup(r, 8208, groups, code);
      if (hit < 0) break;
      // The highest bit of each byte comes first: value 10 is tested with mask 0x20 in the byte at
      // 13.
      auto bit = [&](std::uint32_t v) { return (r.U8(12 + v / 8) & (128u >> (v % 8))) != 0; };
      // A set bit marks a 16-bit value as half of a 32-bit code. A short code must therefore have
      // its bit clear, and a long one needs the bits of both halves set.
      const bool counted = code <= 0xFFFF ? !bit(code) : bit(code & 0xFFFF) && bit(code >> 16);
      const std::uint64_t at = 8208 + 12 * static_cast<std::uint64_t>(hit);
      if (counted) result = r.U32(at + 8) + code - r.U32(at);
      break;
    }
    case 10: {
      // Both fields are 32 bits wide, so their sum is formed in 64 bits; otherwise a large start
      // could wrap and reject valid codes.
      const std::uint32_t start = r.U32(12), count = r.U32(16);
      if (code >= start && code < static_cast<std::uint64_t>(start) + count)
        result = r.U16(20 + 2 * static_cast<std::uint64_t>(code - start));
      break;
    }
    case 12:
    case 13: {
      const std::uint32_t groups = r.U32(12);
      const std::int64_t hit = FindGroup(r, 16, groups, code);
      if (hit < 0) break;
      const std::uint64_t at = 16 + 12 * static_cast<std::uint64_t>(hit);
      // In format 12 the glyph number rises with the code, while in format 13 the whole group
      // shares one glyph. For a group starting at 0x4E00 with glyph 100, code 0x4E02 gives 102 or
      // 100.
      result = CMapFormat == 12 ? r.U32(at + 8) + code - r.U32(at) : r.U32(at + 8);
      break;
    }
    case 14: {
      const std::uint32_t records = r.U32(6);
      if (records == 0 || r.bad) break;
      std::uint64_t lo = 0, hi = records, probe = 0;
      std::uint32_t defaultOffset = 0, nonDefaultOffset = 0;
      bool found = false;
      while (lo < hi) {
        probe = (lo + hi) / 2;
        const std::uint32_t selector = r.U24(10 + 11 * probe);
        if (r.bad) break;
        if (code < selector) hi = probe;
        else if (code > selector) lo = probe + 1;
        else {
          found = true;
          break;
        }
      }
      (void)found;
      if (r.bad) break;
      defaultOffset = r.U32(10 + 11 * probe + 3);
      nonDefaultOffset = r.U32(10 + 11 * probe + 7);
      if (r.bad) break;
      if (defaultOffset != 0 && defaultOffset < length) {
        const std::uint32_t count = r.U32(defaultOffset);
        // A table may end with the subtable (<=, not <: that would refuse
        // every well-formed subtable whose last table this is).
        if (static_cast<std::uint64_t>(count) * 4 + defaultOffset + 4 <= length) {
          std::uint64_t a = 0, b = count;
          while (a < b) {
            const std::uint64_t mid = (a + b) / 2;
            const std::uint64_t at = defaultOffset + 4 + 4 * mid;
            const std::uint32_t start = r.U24(at), extra = r.U8(at + 3);
            if (code < start) b = mid;
            else if (code > start + extra) a = mid + 1;
            else {
              const std::int32_t g = GetGlyphIndex(code, entry + 1);
              if (g != 0) return g;
              LastError = 0;
              break;
            }
          }
        }
      }
      if (nonDefaultOffset != 0 && nonDefaultOffset < length) {
        const std::uint32_t count = r.U32(nonDefaultOffset);
        if (static_cast<std::uint64_t>(count) * 5 + nonDefaultOffset + 4 <= length) {
          std::uint64_t a = 0, b = count;
          while (a < b) {
            const std::uint64_t mid = (a + b) / 2;
            const std::uint64_t at = nonDefaultOffset + 4 + 5 * mid;
            const std::uint32_t v = r.U24(at);
            if (code < v) b = mid;
            else if (code > v) a = mid + 1;
            else {
              result = r.U16(at + 3);
              break;
            }
          }
        }
      }
      break;
    }
    default:
      break;
  }
  // Covers the reads of every case: a lookup that ran past the subtable reports no glyph, whatever
  // was put together so far.
  if (r.bad) return 0;
  // Glyph indices are signed 32-bit; values beyond that range map nowhere.
  return result > 0x7FFFFFFF ? 0 : static_cast<std::int32_t>(result);
}

// --- glyph records ---------------------------------------------------------------

std::int32_t TTrueTypeFont::LoadGlyphData(std::int32_t g) {
  // Parses one glyph on first request and answers later requests from the record. Returns 0 on
  // success, 10 when the font has no outlines or the index is out of range, and 2 for damaged
  // data; the same code goes to LastError.
  if (GlyfOffset == 0 || g < 0 || g >= CountGlyphs) return LastError = 10;
  auto& glyph = Glyphs[static_cast<std::size_t>(g)];
  std::uint32_t& word = GlyphLoaded[static_cast<std::size_t>(g) / 32];
  const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(g) % 32);
  // Failures are remembered too: the stored code is returned again without another parse.
  if ((word & bit) != 0) return LastError = glyph.LoadCode;
  // Set before parsing, so a chain of metrics sources that leads back to this glyph finds it
  // marked as loaded and stops instead of recursing.
  word |= bit;
  glyph.CompositeSubGlyphs.clear();
  glyph.Instructions = {};
  glyph.UseMetricsFrom = -1;
  glyph.Points.clear();
  glyph.EndPointIndices.clear();

  // A failed parse leaves an empty glyph that answers with its code from
  // now on, so no caller meets contours without points.
  auto fail = [&](std::int16_t code) {
    glyph.Points.clear();
    glyph.EndPointIndices.clear();
    glyph.CompositeSubGlyphs.clear();
    glyph.Instructions = {};
    glyph.UseMetricsFrom = -1;
    glyph.LoadCode = code;
    return LastError = code;
  };

  const std::int64_t from = LocaOffsets[static_cast<std::size_t>(g)], to = LocaOffsets[static_cast<std::size_t>(g) + 1];
  // Offsets that decrease or reach beyond glyf cannot bound a glyph. The test must come before the
  // reader is made, since its length is to - from.
  if (to < from || to > static_cast<std::int64_t>(GlyfLength)) return fail(2);
  // Equal offsets are the regular way to store a glyph without an outline, such as a space, and
  // count as success.
  if (to == from) {
    glyph.XMin = glyph.YMin = glyph.XMax = glyph.YMax = 0;
    glyph.LoadCode = 0;
    return LastError = 0;
  }
  // An absolute position in FontData, needed so that the instruction ranges below can be stored as
  // offsets into the whole buffer.
  const std::uint32_t dataStart = GlyfOffset + static_cast<std::uint32_t>(from);
  FontReader r{FontData.data() + dataStart, static_cast<std::uint64_t>(to - from)};
  // A positive count means a simple glyph and -1 a composite. Any other value keeps just the
  // bounding box and loads successfully without points.
  const std::int32_t contours = r.S16(0);
  glyph.XMin = static_cast<std::int16_t>(r.S16(2));
  glyph.YMin = static_cast<std::int16_t>(r.S16(4));
  glyph.XMax = static_cast<std::int16_t>(r.S16(6));
  glyph.YMax = static_cast<std::int16_t>(r.S16(8));
  if (r.bad) return fail(2);
  std::uint64_t at = 10;
  if (contours > 0) {
    // The end indices plus the 2-byte instruction length that follows them, checked before the
    // array is sized from the contour count.
    if (!r.Has(at, 2 * static_cast<std::uint64_t>(contours) + 2)) return fail(2);
    glyph.EndPointIndices.resize(static_cast<std::size_t>(contours));
    std::int32_t previous = -1;
    for (std::int32_t c = 0; c < contours; ++c) {
      const std::int32_t e = static_cast<std::int32_t>(r.U16(at));
      at += 2;
      // End indices must rise: a contour ending before the previous one
      // would refer to points of other contours or none.
      if (e <= previous) return fail(2);
      glyph.EndPointIndices[static_cast<std::size_t>(c)] = previous = e;
    }
    // The last end index fixes the number of points: contours ending at 3 and 7 make 8 points.
    const std::int32_t n = previous + 1;
    const std::uint32_t instructionLength = r.U16(at);
    at += 2;
    if (!r.Has(at, instructionLength)) return fail(2);
    if (instructionLength > 0) glyph.Instructions = {dataStart + static_cast<std::uint32_t>(at), instructionLength};
    at += instructionLength;
    // Each point needs at least one flag byte: a count beyond the data is
    // a damaged glyph, not an allocation to make.
    if (!r.Has(at, 0) || r.length - at < static_cast<std::uint64_t>(n) / 255) return fail(2);
    glyph.Points.resize(static_cast<std::size_t>(n));
    // Flags are run-length coded. Bit 8 says that the next byte counts further points with the
    // same flags, so a flag followed by 3 covers four points. The index advances inside the body
    // for that reason.
    for (std::int32_t i = 0; i < n;) {
      const std::uint32_t flags = r.U8(at++);
      if (r.bad) return fail(2);
      glyph.Points[static_cast<std::size_t>(i++)].Flags = flags;
      if ((flags & 8) != 0) {
        std::uint32_t repeat = r.U8(at++);
        if (r.bad) return fail(2);
        // A repeat count running past the last point stops there.
        for (; repeat > 0 && i < n; --repeat) glyph.Points[static_cast<std::size_t>(i++)].Flags = flags;
      }
    }
    std::int32_t value = 0;
    // X values are stored as differences. Bit 2 means one unsigned byte with its sign in bit 16;
    // without bit 2, a set bit 16 means no change and a clear one a signed 16-bit difference.
    // Bytes 10 with bit 16 and then 5 without it give x = 10 and 5.
    for (auto& p : glyph.Points) {
      if ((p.Flags & 2) != 0) {
        const std::int32_t d = static_cast<std::int32_t>(r.U8(at++));
        value += (p.Flags & 16) != 0 ? d : -d;
      } else if ((p.Flags & 16) == 0) {
        value += r.S16(at);
        at += 2;
      }
      p.X = value;
    }
    value = 0;
    // The Y differences start where the X ones ended, so this loop has to follow the other. It
    // works the same way with bits 4 and 32.
    for (auto& p : glyph.Points) {
      if ((p.Flags & 4) != 0) {
        const std::int32_t d = static_cast<std::int32_t>(r.U8(at++));
        value += (p.Flags & 32) != 0 ? d : -d;
      } else if ((p.Flags & 32) == 0) {
        value += r.S16(at);
        at += 2;
      }
      p.Y = value;
    }
    // Coordinate reads past the end gave 0 and were not checked one by one; this test rejects the
    // glyph for them.
    if (r.bad) return fail(2);
  } else if (contours == -1) {
    // The number of components is not stored, so a first pass steps through the records to count
    // them and to check that they fit. The second pass then fills an array of the right size.
    std::size_t count = 0;
    std::uint64_t scan = at;
    // Starts with the "more components" bit set so that the first record is read. Each turn
    // advances by at least 6 bytes, so the scan ends within the glyph's data even if that bit is
    // always set.
    for (std::uint32_t flags = 0x20; (flags & 0x20) != 0;) {
      flags = r.U16(scan);
      // Flags and glyph index take 4 bytes, the arguments 4 or 2, and the scale 2, 4, 8 or none. A
      // record with bits 1 and 8 set is 10 bytes long. The second pass must step in exactly the
      // same way.
      scan += 4 + ((flags & 1) != 0 ? 4 : 2);
      if ((flags & 8) != 0) scan += 2;
      else if ((flags & 0x40) != 0) scan += 4;
      else if ((flags & 0x80) != 0) scan += 8;
      if (r.bad || !r.Has(scan, 0)) return fail(2);
      ++count;
    }
    glyph.CompositeSubGlyphs.resize(count);
    std::uint32_t lastFlags = 0;
    for (auto& c : glyph.CompositeSubGlyphs) {
      c.Flags = lastFlags = r.U16(at);
      c.Glyph = r.U16(at + 2);
      at += 4;
      // If several components carry this bit, the last one wins.
      if ((c.Flags & 0x200) != 0) glyph.UseMetricsFrom = static_cast<std::int32_t>(c.Glyph);
      if ((c.Flags & 1) != 0) {
        c.Argument1 = r.S16(at);
        c.Argument2 = r.S16(at + 2);
        at += 4;
      } else {
        // Byte arguments are sign-extended, so 0xFF becomes -1.
        c.Argument1 = static_cast<std::int8_t>(r.U8(at));
        c.Argument2 = static_cast<std::int8_t>(r.U8(at + 1));
        at += 2;
      }
      // Turns a signed 2.14 number into 16.16 by two more fraction bits: 0x4000, which is 1.0,
      // becomes 0x10000. The shift is done unsigned so that negative scales keep their bit
      // pattern.
      auto f2dot14 = [&](std::uint64_t a) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(r.S16(a)) << 2); };
      // The identity matrix, which stays in force when the component has no scale of its own.
      c.XX = c.YY = 0x10000;
      c.XY = c.YX = 0;
      if ((c.Flags & 8) != 0) {
        c.XX = c.YY = f2dot14(at);
        at += 2;
      } else if ((c.Flags & 0x40) != 0) {
        c.XX = f2dot14(at);
        c.YY = f2dot14(at + 2);
        at += 4;
      } else if ((c.Flags & 0x80) != 0) {
        c.XX = f2dot14(at);
        c.XY = f2dot14(at + 2);
        c.YX = f2dot14(at + 4);
        c.YY = f2dot14(at + 6);
        at += 8;
      }
    }
    // Instructions follow the last component, and it is that component's flags which announce
    // them.
    if ((lastFlags & 0x100) != 0) {
      const std::uint32_t instructionLength = r.U16(at);
      at += 2;
      if (r.bad || !r.Has(at, instructionLength)) return fail(2);
      if (instructionLength > 0) glyph.Instructions = {dataStart + static_cast<std::uint32_t>(at), instructionLength};
    }
    if (r.bad) return fail(2);
  }
  glyph.LoadCode = 0;
  LastError = 0;
  // A chain of metrics sources is followed kMaxComponentDepth deep at most:
  // the loads nest, and their depth must not grow with the font.
  if (glyph.UseMetricsFrom >= 0 && glyph.UseMetricsFrom < CountGlyphs && glyph.UseMetricsFrom != g &&
      metricsDepth_ < kMaxComponentDepth) {
    ++metricsDepth_;
    // LoadCode of this glyph is already 0 here, so a chain that comes back to it sees a success.
    // If the source fails to load, this glyph is still good and keeps its own box, which is why
    // LastError is cleared.
    const std::int32_t code = LoadGlyphData(glyph.UseMetricsFrom);
    --metricsDepth_;
    if (code != 0) {
      LastError = 0;
      return 0;
    }
    const auto& source = Glyphs[static_cast<std::size_t>(glyph.UseMetricsFrom)];
    // Only the bounding box is taken over; this method leaves advances and bearings as SetUp read
    // them.
    glyph.XMin = source.XMin;
    glyph.YMin = source.YMin;
    glyph.XMax = source.XMax;
    glyph.YMax = source.YMax;
  }
  LastError = 0;
  return 0;
}

// --- metrics and kerning ------------------------------------------------------------

std::int32_t TTrueTypeFont::GetGlyphAdvanceWidth(std::int32_t g) const {
  // The result is in font units and comes from SetUp, so the glyph need not be loaded. With a
  // StyleStrength of 85, an advance of 1000 becomes 915 for styles 2 and 3 and 1085 for styles 4
  // and 5.
  if (g < 0 || g >= CountGlyphs) return 0;
  std::int32_t v = Glyphs[static_cast<std::size_t>(g)].AdvanceWidth;
  if (Style == 2 || Style == 3) v -= StyleStrength;
  else if (Style == 4 || Style == 5) v += StyleStrength;
  return v;
}

std::int32_t TTrueTypeFont::GetGlyphLeftSideBearing(std::int32_t g) const {
  if (g < 0 || g >= CountGlyphs) return 0;
  std::int32_t v = Glyphs[static_cast<std::size_t>(g)].LeftSideBearing;
  if (Style == 2 || Style == 3) v -= StyleStrength;
  else if (Style == 4 || Style == 5) v += StyleStrength;
  return v;
}

std::int32_t TTrueTypeFont::GetGlyphAdvanceHeight(std::int32_t g) const {
  // Vertical metrics are returned without the Style correction that the horizontal ones get.
  return g < 0 || g >= CountGlyphs ? 0 : Glyphs[static_cast<std::size_t>(g)].AdvanceHeight;
}

std::int32_t TTrueTypeFont::GetGlyphTopSideBearing(std::int32_t g) const {
  return g < 0 || g >= CountGlyphs ? 0 : Glyphs[static_cast<std::size_t>(g)].TopSideBearing;
}

// Goes through the tables of the wanted direction in file order and returns font units. Values add
// up unless a table overrides: -20 and -10 give -30, and a later override of 5 makes it 5. A pair
// found nowhere gives 0.
std::int32_t TTrueTypeFont::GetKerning(std::int32_t left, std::int32_t right, bool horizontal) const {
  std::int32_t result = 0;
  for (const auto& table : KerningTables) {
    if (table.Pairs.empty() || table.Horizontal != horizontal) continue;
    const TTrueTypeFontKerningPair* found = nullptr;
    if (table.BinarySearch) {
      // The comparison has to match the one SetUp used to set BinarySearch. With repeated pairs
      // this finds the first, as the plain scan below does.
      auto it = std::lower_bound(table.Pairs.begin(), table.Pairs.end(), std::pair{left, right},
                                 [](const TTrueTypeFontKerningPair& p, const std::pair<std::int32_t, std::int32_t>& k) {
                                   return p.Left != k.first ? p.Left < k.first : p.Right < k.second;
                                 });
      // lower_bound only gives the first pair that is not smaller, which may be a different one or
      // the end.
      if (it != table.Pairs.end() && it->Left == left && it->Right == right) found = &*it;
    } else {
      for (const auto& p : table.Pairs)
        if (p.Left == left && p.Right == right) {
          found = &p;
          break;
        }
    }
    // A table without the pair changes nothing, even if it is an overriding one.
    if (found == nullptr) continue;
    result = table.ValueOverride ? found->Value : result + found->Value;
  }
  return result;
}

}  // namespace gd::vector
