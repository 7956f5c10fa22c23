// Tracker module reader: a module in the S3M layout ("SCRM"), or one of
// KromaTracker's two variants ("KRMA", packed like S3M; "KRSM", patterns in
// one column-coded block), becomes the project's music pattern data, the
// 4 MiB block that shaders read through an SSBO. Modules are never played,
// so sample data is not decoded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "project/Globals.h"

namespace gd {

inline constexpr int kTrackerPatterns = 256;
inline constexpr int kTrackerRows = 64;
inline constexpr int kTrackerChannels = 32;
inline constexpr int kTrackerInstruments = 99;  // slots 1..99

// 256 order slots × 64 rows × 32 channels × two little-endian u32 words
// (kMusicPatternDataSize bytes, the size of Project.MusicPatternData).
using TMusicPatternDataView = std::span<std::uint8_t, kMusicPatternDataSize>;

// Word 1 of a music pattern data cell: bits 24-27 say that the note,
// instrument, volume or effect was set on this row, bits 28-31 that it was set
// at least once in this channel.
inline constexpr std::uint32_t kMusicCellNoteOnRow = 1u << 24;
inline constexpr std::uint32_t kMusicCellNoteSeen = 1u << 28;

struct TTrackerCell {
  std::uint8_t Note;        // octave·12 + semitone; 254 cut, 253 own variants' code, 255 none
  std::uint8_t Instrument;  // 0 none
  std::uint8_t Volume;      // 0..64, 255 none
  std::uint8_t Effect;      // 0 none
  std::uint8_t Parameter;
};
inline constexpr TTrackerCell kEmptyTrackerCell{255, 0, 255, 0, 0};

// The 96-byte module header as read.
struct TTrackerModuleHeader {
  std::array<char, 28> SongName{};
  std::uint8_t Marker = 0;    // 26
  std::uint8_t FileType = 0;  // 16
  std::array<std::uint8_t, 2> Reserved{};
  std::uint16_t OrderCount = 0;  // stored as max(count, 1)
  std::uint16_t InstrumentCount = 0;
  std::uint16_t PatternCount = 0;
  std::uint16_t Flags = 0;
  std::uint16_t TrackerVersion = 0;
  std::uint16_t SampleFormat = 0;  // 2: unsigned samples
  std::array<char, 4> Magic{};
  std::uint8_t GlobalVolume = 0;
  std::uint8_t InitialSpeed = 0;
  std::uint8_t InitialTempo = 0;
  std::uint8_t MasterVolume = 0;  // bit 7 stereo; low bits at least 16
  std::uint8_t ClickRemoval = 0;
  std::uint8_t DefaultPan = 0;       // 252: a pan table follows
  std::uint32_t TrailerOffset = 0;  // own variants: trailer chunks, 0 none
  std::array<std::uint8_t, 2> OwnValues{};
  std::array<std::uint8_t, 4> Special{};
  std::array<std::uint8_t, 32> ChannelSettings{};
};

// A data block of the file (u32 length A, u32 length B, A bytes, B bytes),
// kept as where its two byte runs lie in the module.
struct TTrackerDataBlock {
  bool Present = false;
  std::uint32_t OffsetA = 0, LengthA = 0;
  std::uint32_t OffsetB = 0, LengthB = 0;
};

struct TTrackerInstrument {
  bool Present = false;
  std::array<std::uint8_t, 80> Header{};  // as read, loop flag corrected
  TTrackerDataBlock Data;                 // synthetic instruments and samples
};

// The reader's state. Large (2.6 MB of cells): allocate it on the heap.
struct TTrackerModuleState {
  TTrackerModuleHeader Header;
  bool OwnVariant = false;  // "KRMA" or "KRSM"
  std::array<std::uint8_t, 256> Orders{};  // 0..253 a pattern, 254 and 255 markers
  std::vector<TTrackerCell> Cells;         // [pattern][row][channel]
  std::array<TTrackerInstrument, kTrackerInstruments + 1> Instruments{};  // slot 0 unused
  std::array<std::uint8_t, kTrackerChannels> PanTable{};
  std::array<TTrackerDataBlock, 2> Trailer{};  // "SHCO", "CODE"
  int SampleRate = 0;

  TTrackerCell& Cell(int pattern, int row, int channel) {
    return Cells[(static_cast<std::size_t>(pattern) * kTrackerRows + row) * kTrackerChannels + channel];
  }
  const TTrackerCell& Cell(int pattern, int row, int channel) const {
    return Cells[(static_cast<std::size_t>(pattern) * kTrackerRows + row) * kTrackerChannels + channel];
  }
};

// Clears the state: no orders (all 255), every cell empty.
void InitTrackerModuleState(TTrackerModuleState& state, int sampleRate);

// Parses a module held in memory. False for a module that is not one (bad
// magic, marker, type or counts) or is cut short; what was parsed until then
// stays in the state.
bool LoadTrackerModule(TTrackerModuleState& state, std::span<const std::uint8_t> module);

// Releases what the state holds.
void FreeTrackerModuleState(TTrackerModuleState& state);

// Rebuilds the music pattern data from the order list and the cells.
void BuildMusicPatternData(const TTrackerModuleState& state, TMusicPatternDataView patternData);

// The project loader's whole sequence: zeroes `patternData`, parses the
// module and, when that succeeds, builds the pattern data.
bool LoadMusicPatternDataFromModule(std::span<const std::uint8_t> module,
                                    TMusicPatternDataView patternData);

}  // namespace gd
