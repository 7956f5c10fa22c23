/*
 * Parses a tracker module held in memory into a TTrackerModuleState and flattens that into the
 * block of two-word cells that shaders read. LoadMusicPatternDataFromModule runs the whole
 * sequence of initialize, load, build and free. LoadTrackerModule walks the bytes through one
 * ModuleReader, whose position jumps to offsets found in the headers, and hands the patterns to
 * ReadPackedPattern or ReadColumnBlock, which fill the same Cells. BuildMusicPatternData then
 * passes over the output twice, first unpacking cells in order-list order, then carrying values
 * forward so that a row can be read without searching back.
 */
#include "project/TrackerModule.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace gd {

namespace {

// Values are put together byte by byte, so neither the host's byte order nor the alignment of p
// matters. The caller must have secured the bytes first, as ModuleReader::Take does.
std::uint16_t ModuleLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t ModuleLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads within the module: every read is bounded by what is left.
class ModuleReader {
 public:
  explicit ModuleReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t Size() const { return data_.size(); }
  std::uint64_t Position() const { return pos_; }
  // Any offset is accepted, even one past the end: Left() then gives 0 and the next Take of one or
  // more bytes returns null.
  void Seek(std::uint64_t pos) { pos_ = pos; }
  // The comparison comes before the subtraction because the unsigned difference would wrap to a
  // huge count for a position past the end.
  std::uint64_t Left() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  // Returns the next n bytes and moves past them, or null when fewer remain.
  const std::uint8_t* Take(std::uint64_t n) {
    if (Left() < n) return nullptr;
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// Here `at` is a byte offset, not a paragraph. The block is written only after both runs proved to
// fit, so on failure it keeps its former content. The narrowing to 32 bits loses nothing because
// LoadTrackerModule refuses modules above 0x7FFFFFFF bytes.
bool ReadDataBlock(ModuleReader& r, std::uint64_t at, TTrackerDataBlock& block) {
  r.Seek(at);
  const std::uint8_t* h = r.Take(8);
  if (h == nullptr) return false;
  const std::uint32_t a = ModuleLe32(h), b = ModuleLe32(h + 4);
  const std::uint64_t offsetA = r.Position();
  if (r.Take(a) == nullptr) return false;
  const std::uint64_t offsetB = r.Position();
  if (r.Take(b) == nullptr) return false;
  block = {true, static_cast<std::uint32_t>(offsetA), a, static_cast<std::uint32_t>(offsetB), b};
  return true;
}

bool MagicIs(const std::uint8_t* p, const char* magic) { return std::memcmp(p, magic, 4) == 0; }

// Note byte of a packed S3M cell: high nibble octave, low nibble semitone.
std::uint8_t PackedNote(std::uint8_t v, bool ownVariant) {
  // 0x45 gives 4 * 12 + 5 = 53. The largest result is 14 * 12 + 15 = 183, so a pitch cannot
  // collide with the codes 253 to 255.
  if (v < 240) return static_cast<std::uint8_t>((v >> 4) * 12 + (v & 15));
  if (v == 254) return 254;
  if (v == 253 && ownVariant) return 253;
  return 255;
}

// Packed patterns of the S3M layout: per row, a channel byte announcing which
// fields follow, and a zero byte ending the row.
bool ReadPackedPattern(ModuleReader& r, std::uint64_t at, int pattern, TTrackerModuleState& state) {
  r.Seek(at);
  const std::uint8_t* h = r.Take(2);
  if (h == nullptr) return false;
  const std::uint64_t n = ModuleLe16(h);
  // Writers disagree on whether the count includes its own two bytes, so it
  // is checked against the bytes from the pointer on and the rows are read
  // from those that are present.
  if (n > r.Size() - at) return false;
  // A count that includes its own two bytes can reach two past the data: with 100 bytes from the
  // pointer on and n = 100, only 98 remain after the count, and those are read.
  const std::uint64_t length = std::min(n, r.Left());
  const std::uint8_t* p = r.Take(length);
  std::uint64_t i = 0;
  int row = 0;
  while (i < length) {
    const std::uint8_t b = p[i++];
    if (b == 0) {
      // The zero byte that closes row 63 ends the pattern, whatever bytes follow. Without this
      // stop the row would run on into the cells of the next pattern.
      if (row == kTrackerRows - 1) break;
      ++row;
      continue;
    }
    // The low five bits give channels 0 to 31, which always fit; the upper three bits say which
    // fields follow.
    TTrackerCell& cell = state.Cell(pattern, row, b & 31);
    if (b & 32) {
      // A field cut off by the end of the data stops the reading but is no failure: the cells
      // filled so far stay and the function returns true.
      if (length - i < 2) break;
      cell.Note = PackedNote(p[i], state.OwnVariant);
      cell.Instrument = p[i + 1];
      i += 2;
    }
    if (b & 64) {
      if (length - i < 1) break;
      // A volume above 64 leaves the cell at 255, none, but its byte is still consumed to keep the
      // stream in step.
      if (p[i] <= 64) cell.Volume = p[i];
      i += 1;
    }
    if (b & 128) {
      if (length - i < 2) break;
      cell.Effect = p[i];
      cell.Parameter = p[i + 1];
      i += 2;
    }
  }
  return true;
}

// The "KRSM" column block: per event a position delta, a flag byte and, as
// the flag says, bytes of the note, instrument, volume, effect and parameter
// columns, every value summed up per column. A block that does not fit its
// file, reads a column past its end or addresses a position outside the 256
// patterns is refused.
bool ReadColumnBlock(ModuleReader& r, std::uint64_t at, TTrackerModuleState& state) {
  r.Seek(at);
  const std::uint8_t* h = r.Take(28);
  if (h == nullptr) return false;
  const std::uint32_t events = ModuleLe32(h);
  std::uint32_t sizes[6];
  // Summed in 64 bits, as seven 32-bit counts could wrap and slip past the bounds check in Take.
  std::uint64_t total = events;
  for (int c = 0; c < 6; ++c) {
    sizes[c] = ModuleLe32(h + 4 + 4 * c);
    total += sizes[c];
  }
  const std::uint8_t* deltas = r.Take(total);
  if (deltas == nullptr) return false;
  const std::uint8_t* columns[6];
  // Column 0 holds the flag deltas and columns 1 to 5 the five cell fields, laid end to end right
  // after the position deltas.
  columns[0] = deltas + events;
  for (int c = 1; c < 6; ++c) columns[c] = columns[c - 1] + sizes[c - 1];

  // Each column has its own read index, since an event takes bytes only from the columns its flag
  // names. The running sums carry on across channels; only the position restarts.
  std::uint32_t index[6] = {};
  std::uint8_t sums[5] = {};
  std::uint32_t position = 0;
  int channel = 0;
  std::uint8_t flag = 0;
  constexpr std::uint32_t kPositions = kTrackerPatterns * kTrackerRows;
  for (std::uint32_t e = 0; e < events; ++e) {
    position += deltas[e];
    if (index[0] >= sizes[0]) return false;
    // The flag is a running sum modulo 256: 5 followed by a delta of 254 gives 3, which selects
    // note and instrument.
    flag = static_cast<std::uint8_t>(flag + columns[0][index[0]++]);
    // 128 closes the channel. The position delta of this event has no effect, and the block is
    // done after the 32nd channel even if events remain.
    if (flag == 128) {
      position = 0;
      if (++channel >= kTrackerChannels) break;
      continue;
    }
    // Checked at each event that uses the position, so it stays below 16384 and every derived slot
    // and row is in range. Position 130, for example, is slot 2, row 2.
    if (position >= kPositions) return false;
    const int slot = static_cast<int>(position / kTrackerRows);
    if (flag == 64) {
      state.Orders[slot] = 254;
    } else if (flag == 96) {
      state.Orders[slot] = 255;
    } else {
      // This layout has no order list, so a slot that holds an event plays the pattern of its own
      // number.
      state.Orders[slot] = static_cast<std::uint8_t>(slot);
      TTrackerCell& cell = state.Cell(slot, static_cast<int>(position % kTrackerRows), channel);
      std::uint8_t* fields[5] = {&cell.Note, &cell.Instrument, &cell.Volume, &cell.Effect, &cell.Parameter};
      for (int f = 0; f < 5; ++f) {
        if (!(flag & (1 << f))) continue;
        const int c = f + 1;
        if (index[c] >= sizes[c]) return false;
        sums[f] = static_cast<std::uint8_t>(sums[f] + columns[c][index[c]++]);
        *fields[f] = sums[f];
      }
    }
  }
  return true;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

// Taking the rate by value lets a caller pass state.SampleRate itself, which the reset below
// overwrites.
void InitTrackerModuleState(TTrackerModuleState& state, int sampleRate) {
  // The cell area is reused when the state already has one.
  std::vector<TTrackerCell> cells = std::move(state.Cells);
  // The cells must be moved out before this assignment, which would otherwise release their
  // memory.
  state = TTrackerModuleState{};
  cells.assign(static_cast<std::size_t>(kTrackerPatterns) * kTrackerRows * kTrackerChannels, kEmptyTrackerCell);
  state.Cells = std::move(cells);
  state.Orders.fill(255);
  state.SampleRate = sampleRate;
}

void FreeTrackerModuleState(TTrackerModuleState& state) { state = TTrackerModuleState{}; }

bool LoadTrackerModule(TTrackerModuleState& state, std::span<const std::uint8_t> module) {
  // Cell() does no bounds check, so the cell area must have its full size before any pattern is
  // read.
  if (state.Cells.size() != static_cast<std::size_t>(kTrackerPatterns) * kTrackerRows * kTrackerChannels) {
    InitTrackerModuleState(state, state.SampleRate);
  }
  // Offsets in the file are 32-bit; so is its size.
  if (module.size() > 0x7FFFFFFF) return false;
  ModuleReader r(module);
  const std::uint8_t* h = r.Take(96);
  if (h == nullptr) return false;

  TTrackerModuleHeader& hd = state.Header;
  std::memcpy(hd.SongName.data(), h, 28);
  hd.Marker = h[28];
  hd.FileType = h[29];
  std::memcpy(hd.Reserved.data(), h + 30, 2);
  const std::uint16_t orderCount = ModuleLe16(h + 32);
  // The header keeps at least 1, so one order byte is read even for a count of 0. The range check
  // and the padding test below use the raw count.
  hd.OrderCount = std::max<std::uint16_t>(orderCount, 1);
  hd.InstrumentCount = ModuleLe16(h + 34);
  hd.PatternCount = ModuleLe16(h + 36);
  hd.Flags = ModuleLe16(h + 38);
  hd.TrackerVersion = ModuleLe16(h + 40);
  hd.SampleFormat = ModuleLe16(h + 42);
  std::memcpy(hd.Magic.data(), h + 44, 4);
  hd.GlobalVolume = h[48];
  hd.InitialSpeed = h[49];
  hd.InitialTempo = h[50];
  // The low seven bits are raised to at least 16 while bit 7 is kept: 0x85 becomes 0x90.
  hd.MasterVolume = (h[51] & 0x7F) < 16 ? static_cast<std::uint8_t>((h[51] & 0x80) | 16) : h[51];
  hd.ClickRemoval = h[52];
  hd.DefaultPan = h[53];
  hd.TrailerOffset = ModuleLe32(h + 54);
  hd.OwnValues = {h[58], h[59]};
  std::memcpy(hd.Special.data(), h + 60, 4);
  std::memcpy(hd.ChannelSettings.data(), h + 64, 32);

  const bool scrm = MagicIs(h + 44, "SCRM");
  const bool krma = MagicIs(h + 44, "KRMA");
  const bool krsm = MagicIs(h + 44, "KRSM");
  if (!scrm && !krma && !krsm) return false;
  if (hd.Marker != 26 || hd.FileType != 16) return false;
  // These limits keep the order copy, the instrument slots and the pattern index inside their
  // fixed-size arrays, so they must be tested before any of them is filled.
  if (orderCount > kTrackerPatterns || hd.InstrumentCount > kTrackerInstruments ||
      hd.PatternCount > kTrackerPatterns) {
    return false;
  }
  state.OwnVariant = krma || krsm;

  // Orders.
  if (krsm) {
    state.Orders.fill(255);
    // Pattern 0 is in the order list even when the column block is absent or has no event there.
    state.Orders[0] = 0;
  } else {
    const std::uint8_t* orders = r.Take(hd.OrderCount);
    if (orders == nullptr) return false;
    // Entries beyond the count keep what the state held, which is 255 after
    // InitTrackerModuleState.
    std::copy_n(orders, hd.OrderCount, state.Orders.begin());
    // Some writers pad an odd order list with one 255.
    if ((orderCount & 1) != 0 && r.Left() > 0 && module[r.Position()] == 255) r.Take(1);
  }

  // Paragraph pointers.
  const std::uint8_t* instrumentPointers = r.Take(2u * hd.InstrumentCount);
  if (instrumentPointers == nullptr) return false;
  // The column-coded variant stores all patterns in one block, so it has a single pointer whatever
  // its pattern count says.
  const int patternPointerCount = krsm ? 1 : hd.PatternCount;
  const std::uint8_t* patternPointers = r.Take(2u * patternPointerCount);
  if (patternPointers == nullptr) return false;

  state.PanTable.fill(0);
  if (hd.DefaultPan == 252) {
    const std::uint8_t* pan = r.Take(kTrackerChannels);
    if (pan == nullptr) return false;
    for (int c = 0; c < kTrackerChannels; ++c) {
      // The own variants keep the pan byte whole; for SCRM just the low six bits count, so 0xE3
      // becomes 0x23.
      state.PanTable[c] = state.OwnVariant ? pan[c] : static_cast<std::uint8_t>(pan[c] & 0x3F);
    }
  }

  // Instruments.
  for (int i = 0; i < hd.InstrumentCount; ++i) {
    const std::uint16_t pointer = ModuleLe16(instrumentPointers + 2 * i);
    if (pointer == 0) continue;
    // Pointers count paragraphs of 16 bytes: 0x0123 leads to byte 0x1230. A pointer of 0 means
    // that the slot stays unused.
    r.Seek(std::uint64_t{pointer} * 16);
    const std::uint8_t* ih = r.Take(80);
    if (ih == nullptr) return false;
    TTrackerInstrument& slot = state.Instruments[i + 1];
    slot.Present = true;
    std::memcpy(slot.Header.data(), ih, 80);
    const std::uint8_t type = ih[0];
    if ((type == 8 && MagicIs(ih + 76, "KRSI")) || (type == 9 && MagicIs(ih + 76, "KRSS"))) {
      // This offset is in plain bytes, unlike the paragraph pointers. A block that does not fit
      // fails the whole load, while the trailer chunks below merely lose theirs.
      if (!ReadDataBlock(r, ModuleLe32(ih + 40), slot.Data)) return false;
    } else if (type == 1 && MagicIs(ih + 76, "SCRS")) {
      const std::uint32_t length = ModuleLe32(ih + 16), loopStart = ModuleLe32(ih + 20), loopEnd = ModuleLe32(ih + 24);
      // Clears the loop bit of a sample whose loop starts at or after its end or the sample's
      // length, such as start 1000 in a sample of 1000. Only the stored copy of the header
      // changes.
      if (loopStart >= length || loopStart >= loopEnd) slot.Header[31] &= static_cast<std::uint8_t>(~1u);
      // The sample data only serve playback, which never happens here.
    }
  }

  // Patterns.
  std::fill(state.Cells.begin(), state.Cells.end(), kEmptyTrackerCell);
  if (krsm) {
    const std::uint16_t pointer = ModuleLe16(patternPointers);
    if (pointer != 0 && !ReadColumnBlock(r, std::uint64_t{pointer} * 16, state)) return false;
  } else {
    for (int p = 0; p < hd.PatternCount; ++p) {
      const std::uint16_t pointer = ModuleLe16(patternPointers + 2 * p);
      // A pattern without data is valid and keeps its empty cells.
      if (pointer == 0) continue;
      if (!ReadPackedPattern(r, std::uint64_t{pointer} * 16, p, state)) return false;
    }
  }

  // Trailer chunks of the own variants; their failures are ignored.
  if (state.OwnVariant && hd.TrailerOffset != 0) {
    std::uint64_t pos = hd.TrailerOffset;
    // More than eight bytes must remain, which is why the Take below needs no null check.
    while (pos + 8 < r.Size()) {
      r.Seek(pos);
      const std::uint8_t* ch = r.Take(8);
      // Read as signed, so a size with the top bit set ends the walk. With the others pos grows by
      // at least 8 per round, and the loop must end.
      const auto size = static_cast<std::int32_t>(ModuleLe32(ch + 4));
      if (MagicIs(ch, "DONE") || size < 0) break;
      if (MagicIs(ch, "SHCO")) {
        // ReadDataBlock leaves its target alone on failure, so the reset is what drops a block
        // found by an earlier chunk of the same name.
        if (!ReadDataBlock(r, pos + 8, state.Trailer[0])) state.Trailer[0] = {};
      } else if (MagicIs(ch, "CODE")) {
        if (!ReadDataBlock(r, pos + 8, state.Trailer[1])) state.Trailer[1] = {};
      }
      // The next chunk is found from pos, not from the reader, which ReadDataBlock has moved.
      pos += 8 + static_cast<std::uint64_t>(size);
    }
  }
  return true;
}

void BuildMusicPatternData(const TTrackerModuleState& state, TMusicPatternDataView patternData) {
  std::uint8_t* out = patternData.data();
  std::memset(out, 0, kMusicPatternDataSize);
  constexpr std::size_t kSlotBytes = std::size_t{kTrackerRows} * kTrackerChannels * 8;
  // A freed state has no cells to index. Its output still goes through the second pass and comes
  // out as empty values.
  const bool haveCells =
      state.Cells.size() == static_cast<std::size_t>(kTrackerPatterns) * kTrackerRows * kTrackerChannels;

  // Unpack the patterns in order-list order, skipping the markers.
  int slot = 0;
  for (const std::uint8_t pattern : state.Orders) {
    // Markers take no slot: the orders 1, 254, 3 fill slots 0 and 1 with patterns 1 and 3.
    if (pattern >= 254 || !haveCells) continue;
    std::uint8_t* cellOut = out + slot * kSlotBytes;
    for (int row = 0; row < kTrackerRows; ++row) {
      for (int channel = 0; channel < kTrackerChannels; ++channel, cellOut += 8) {
        const TTrackerCell& c = state.Cell(pattern, row, channel);
        const std::uint32_t w0 = c.Note | c.Instrument << 8 | c.Volume << 16 |
                                 static_cast<std::uint32_t>(c.Effect) << 24;
        std::uint32_t w1 = c.Parameter;
        // In this pass bits 28 to 31 mean "set in this cell"; the second pass reads them so and
        // replaces them with their final meaning. Note 53 with instrument 2 and nothing else gives
        // 0x00FF0235 and 0x30000000.
        if (c.Note != 255) w1 |= 1u << 28;
        if (c.Instrument != 0) w1 |= 1u << 29;
        if (c.Volume != 255) w1 |= 1u << 30;
        if (c.Effect != 0) w1 |= 1u << 31;
        PutLe32(cellOut, w0);
        PutLe32(cellOut + 4, w1);
      }
    }
    ++slot;
  }

  // Carry the last values forward in every channel through all 256 slots,
  // walking the block in memory order with one carried pair per channel.
  std::array<std::uint32_t, kTrackerChannels> carriedA, carriedB;
  carriedA.fill(0x00FF00FFu);  // note 255, instrument 0, volume 255, effect 0
  carriedB.fill(0);
  std::uint8_t* cell = out;
  for (int row = 0; row < kTrackerPatterns * kTrackerRows; ++row) {
    for (int channel = 0; channel < kTrackerChannels; ++channel, cell += 8) {
      std::uint32_t& a = carriedA[channel];
      std::uint32_t& b = carriedB[channel];
      // Both words are read before they are overwritten in place. If 0x00FF0235 and 0x30000000
      // open a channel, they are written back as 0x00FF0235 and 0x33000000, and an empty row after
      // them gets 0x00FF0235 and 0x30000000.
      const std::uint32_t w0 = ModuleLe32(cell);
      const std::uint32_t f = ModuleLe32(cell + 4);
      if (f & (1u << 28)) {
        a = (a & ~0x000000FFu) | (w0 & 0x000000FFu);
        b |= 1u << 24 | 1u << 28;
      }
      if (f & (1u << 29)) {
        a = (a & ~0x0000FF00u) | (w0 & 0x0000FF00u);
        b |= 1u << 25 | 1u << 29;
      }
      if (f & (1u << 30)) {
        a = (a & ~0x00FF0000u) | (w0 & 0x00FF0000u);
        b |= 1u << 26 | 1u << 30;
      }
      if (f & (1u << 31)) {
        a = (a & ~0xFF000000u) | (w0 & 0xFF000000u);
        // The parameter travels with the effect: a parameter in a cell without an effect is
        // dropped in favour of the carried one.
        b = (b & ~0xFFu) | (f & 0xFFu);
        b |= 1u << 27 | 1u << 31;
      }
      PutLe32(cell, a);
      PutLe32(cell + 4, b);
      // The on-row bits go after the cell is written, so they mark a single row, while bits 28 to
      // 31 stay for the rows below.
      b &= ~0x0F000000u;
      // A note cut or other note code ends the note: no note sounds on.
      if ((b & (1u << 28)) && (a & 0xFFu) >= 240) b &= ~(1u << 28);
    }
  }
}

bool LoadMusicPatternDataFromModule(std::span<const std::uint8_t> module,
                                    TMusicPatternDataView patternData) {
  // Zeroed up front so that a refused module leaves an all-zero block instead of the caller's
  // former data.
  std::memset(patternData.data(), 0, kMusicPatternDataSize);
  auto state = std::make_unique<TTrackerModuleState>();
  InitTrackerModuleState(*state, 44100);
  const bool ok = LoadTrackerModule(*state, module);
  if (ok) BuildMusicPatternData(*state, patternData);
  FreeTrackerModuleState(*state);
  return ok;
}

}  // namespace gd
