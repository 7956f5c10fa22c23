// Shared reading and writing rules of the project file, the element intake,
// and the sections "properties", "httpserver" and "music".
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/UTF8.h"
#include "project/GLEnumNames.h"
#include "project/ProjectFileSections.h"
#include "project/ProjectServices.h"

namespace gd {

namespace projectfile {

// Converts toward zero without undefined behaviour: the range checks run before the cast, because
// C++ leaves a cast of NaN or of an out-of-range double undefined. NaN becomes 0, so 6.9 gives 6,
// -6.9 gives -6 and 1e300 gives INT64_MAX.
std::int64_t Truncate(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in double; everything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

// Rounds to the nearest integer and sends ties to the even neighbour, independent of the
// floating-point rounding mode's effect on library rounding calls. NaN and out-of-range values are
// settled first, as in Truncate, so the cast of the floor stays defined.
std::int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  const double floor = std::floor(value);
  const double fraction = value - floor;  // exact: both lie within one binade step
  auto result = static_cast<std::int64_t>(floor);
  // The floor is the lower neighbour for negative values too, so going up by one is the only
  // correction needed. 2.5 has floor 2, which is even and stays 2; 3.5 has floor 3, which is odd
  // and becomes 4; -2.5 has floor -3, which is odd and becomes -2.
  if (fraction > 0.5 || (fraction == 0.5 && (result & 1) != 0)) ++result;
  return result;
}

float ToSingle(double value) {
  // Round to nearest as an IEEE conversion does: magnitudes from half an ulp
  // above FLT_MAX on overflow to infinity, those just above FLT_MAX round to
  // it. (C++ leaves the conversion of out-of-range values undefined.)
  constexpr double kMax = static_cast<double>(FLT_MAX);
  // FLT_MAX is 2^128 - 2^104 and the float spacing there is 2^104, so half a step is 2^103. A
  // value exactly on this limit is a tie, which goes to infinity, hence the >= below.
  constexpr double kOverflow = kMax + 0x1p103;
  if (value >= kOverflow) return HUGE_VALF;
  if (value <= -kOverflow) return -HUGE_VALF;
  if (value > kMax) return FLT_MAX;
  if (value < -kMax) return -FLT_MAX;
  return static_cast<float>(value);  // NaN stays NaN
}

const TTarvoJSONItem* Member(const TTarvoJSONItemObject& object, const char* key) { return object.GetValue(key); }

double GetNumber(const TTarvoJSONItemObject& object, const char* key, double defaultValue) {
  return TarvoJSONGetNumber(object.GetValue(key), defaultValue);
}

bool GetBoolean(const TTarvoJSONItemObject& object, const char* key, bool defaultValue) {
  return TarvoJSONGetBoolean(object.GetValue(key), defaultValue);
}

// The default covers both a missing member and one of another kind; a number is not turned into
// text. A string that is present but empty is returned empty, not replaced by the default.
std::string GetString(const TTarvoJSONItemObject& object, const char* key, std::string_view defaultValue) {
  const TTarvoJSONItem* item = object.GetValue(key);
  if (item == nullptr || item->Kind() != TTarvoJSONKind::String) return std::string(defaultValue);
  return utf::UTF16ToUTF8(static_cast<const TTarvoJSONItemString*>(item)->Value);
}

const TTarvoJSONItemObject* GetObject(const TTarvoJSONItemObject& object, const char* key) {
  return AsObject(object.GetValue(key));
}

// The kind is checked before the downcast, so a missing member or one of another kind gives null,
// which the caller has to test for.
const TTarvoJSONItemArray* GetArray(const TTarvoJSONItemObject& object, const char* key) {
  const TTarvoJSONItem* item = object.GetValue(key);
  return item && item->Kind() == TTarvoJSONKind::Array ? static_cast<const TTarvoJSONItemArray*>(item) : nullptr;
}

void AddNumber(TTarvoJSONItemObject& object, const char* key, double value) {
  object.Add(std::string_view(key), std::make_unique<TTarvoJSONItemNumber>(value));
}

void AddBoolean(TTarvoJSONItemObject& object, const char* key, bool value) {
  object.Add(std::string_view(key), std::make_unique<TTarvoJSONItemBoolean>(value));
}

// The counterpart of GetString: the program holds UTF-8 and the JSON items hold UTF-16. Input that
// is not valid UTF-8 is handled under the Latin1 policy.
void AddString(TTarvoJSONItemObject& object, const char* key, std::string_view utf8) {
  std::u16string text;
  utf::UTF8ToUTF16(utf8, text, utf::InvalidPolicy::Latin1);
  object.Add(std::string_view(key), std::make_unique<TTarvoJSONItemString>(std::move(text)));
}

// Ownership of the new item passes to the parent, and the returned reference is for filling it in
// place. It must not be used after the parent is gone.
TTarvoJSONItemObject& AddObject(TTarvoJSONItemObject& object, const char* key) {
  return *static_cast<TTarvoJSONItemObject*>(
      object.Add(std::string_view(key), std::make_unique<TTarvoJSONItemObject>()));
}

TTarvoJSONItemArray& AddArray(TTarvoJSONItemObject& object, const char* key) {
  return *static_cast<TTarvoJSONItemArray*>(
      object.Add(std::string_view(key), std::make_unique<TTarvoJSONItemArray>()));
}

TTarvoJSONItemObject& AppendObject(TTarvoJSONItemArray& array) {
  return *static_cast<TTarvoJSONItemObject*>(array.Add(std::make_unique<TTarvoJSONItemObject>()));
}

// Leaves by exception and never returns, so callers such as TElementIntake::Take need no code path
// after it.
void FailLoad(std::string detail) { throw EProjectFileError(kProjectLoadError, std::move(detail)); }

// Asks the file system first, so two different spellings of one existing folder match. An empty
// path stands for the current folder.
bool IsSameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::filesystem::path first = a.empty() ? "." : a, second = b.empty() ? "." : b;
  std::error_code error;
  if (std::filesystem::equivalent(first, second, error)) return true;
  // Without an error the file system's answer is final. With one, for instance when neither folder
  // exists yet, the absolute paths are compared as text after resolving "." and "..", so
  // "out/../out" still matches "out".
  if (!error) return false;
  return std::filesystem::absolute(first, error).lexically_normal() ==
         std::filesystem::absolute(second, error).lexically_normal();
}

}  // namespace projectfile

using namespace projectfile;

// ---------------------------------------------------------------- shared state

TProjectFileContent::TProjectFileContent() {
  // Each table starts as the identity, so an identifier that no intake has changed maps to itself.
  for (auto& remap : Remaps) {
    remap = std::make_unique<TIDRemap>();
    for (std::size_t i = 0; i < kIDMapSize; ++i) (*remap)[i] = static_cast<std::uint16_t>(i);
  }
}

TProjectFileContent::~TProjectFileContent() = default;

void ReportLoadingProgress(float fraction, std::int32_t frames) {
  // Only the player installs a hook; its abort (EDemoAbort) passes through.
  UpdateLoadingProgress(fraction, 0, frames);
}

// ---------------------------------------------------------------- element intake

TElementIntake::TElementIntake(TIDRemap& remap, bool combine, const std::vector<std::uint16_t>& taken)
    : remap_(remap), combine_(combine), used_(kIDMapSize, false) {
  // Only combining starts with the open project's identifiers marked as used; otherwise nothing is
  // marked beforehand.
  if (combine_) {
    for (std::uint16_t id : taken) used_[id] = true;
  }
}

// Checks the element's identifier, picks the one it gets in the project and records the pair in
// the remap table. Without combining, the file's number is always kept. When combining with 0, 1
// and 2 in use, file identifier 1 becomes 3; a later element with file identifier 3 then finds
// that taken and becomes 4.
std::uint16_t TElementIntake::Take(const TTarvoJSONItemObject& item, std::string_view kindName) {
  // The low 32 bits of the truncated value, as a signed number.
  const std::int32_t id = TruncInt32(GetNumber(item, "id", -1));
  // A missing "id" reads as -1 and so fails here too. The check must come before the narrowing to
  // 16 bits, which would wrap 65536 to 0.
  if (id < 0 || id > 65535) FailLoad(std::string(kindName) + " identifier " + std::to_string(id) + " is outside 0..65535");
  const auto fileID = static_cast<std::uint16_t>(id);
  std::uint16_t given = fileID;
  if (combine_ && used_[fileID]) {
    // The identifiers in use only grow during a load, so the lowest free
    // candidate never moves backwards.
    while (lowestFreeCandidate_ <= 65535 && used_[lowestFreeCandidate_]) ++lowestFreeCandidate_;
    // If every identifier is in use, the candidate ends at 65536 and the file's own number is
    // kept.
    if (lowestFreeCandidate_ <= 65535) given = static_cast<std::uint16_t>(lowestFreeCandidate_);
  }
  // Marks the number given, not the one in the file, so that later elements cannot be handed it
  // again.
  used_[given] = true;
  remap_[fileID] = given;
  return given;
}

// ---------------------------------------------------------------- scalar sections

namespace {

// The tempo and grid feed divisions all over the program (samples per tick,
// rows per bar, timeline pixels): values below 1 are raised to 1.
std::int32_t AtLeastOne(std::int32_t value) { return value < 1 ? 1 : value; }

// Clamps in 64 bits before narrowing, so a huge value ends at the upper bound instead of wrapping.
// NaN rounds to 0 and is then clamped like any other value. Both bounds must fit in 32 bits.
std::int32_t RoundClamped(double value, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp(RoundHalfEven(value), low, high));
}

}  // namespace

// A section that is absent, not an object or skipped leaves its fields and its Has flag in content
// untouched. In a section that is read, members missing from the file get the defaults given here.
void ReadScalarSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                        TProjectFileContent& content) {
  // Combining keeps the open project's settings.
  const bool skip = options.Combine;

  // Progress is reported ahead of each section whether or not it is then read, so the steps add up
  // to the same total for every file.
  ReportLoadingProgress(0.025f, 4);
  if (const TTarvoJSONItemObject* properties = GetObject(root, "properties"); properties && !skip) {
    content.HasProperties = true;
    content.ProjectType = NameToProjectType(GetString(*properties, "projecttype", "INTRO32BIT"));
    content.RenderUpdateInterval = RoundClamped(GetNumber(*properties, "renderupdateinterval", 10), 1, 1000);
    content.DefaultPresentWidth =
        RoundClamped(GetNumber(*properties, "defaultpresentwidth", 1280), kMinPresentSize, kMaxPresentSize);
    content.DefaultPresentHeight =
        RoundClamped(GetNumber(*properties, "defaultpresentheight", 720), kMinPresentSize, kMaxPresentSize);
  }

  ReportLoadingProgress(0.025f, 4);
  if (const TTarvoJSONItemObject* server = GetObject(root, "httpserver"); server && !skip) {
    content.HasHTTPServer = true;
    content.HTTPServerEnabled = GetBoolean(*server, "enabled", false);
    content.HTTPServerHost = GetString(*server, "host", "127.0.0.1");
    content.HTTPServerPort = TruncInt32(GetNumber(*server, "port", 8842));
  }

  ReportLoadingProgress(0.025f, 4);
  if (const TTarvoJSONItemObject* music = GetObject(root, "music"); music && !skip) {
    content.HasMusic = true;
    // BPM is held in hundredths. The product can fall just below the intended integer, as 1.15 *
    // 100.0 gives 114.99999999999999, so it is rounded; truncation would lose a hundredth.
    const std::int64_t bpm = RoundHalfEven(GetNumber(*music, "bpm", 125) * 100.0);
    // Keeps the low 32 bits and then raises zero and negative results to 1, that is 0.01 beats per
    // minute.
    content.BPM = AtLeastOne(static_cast<std::int32_t>(static_cast<std::uint32_t>(bpm)));
    content.InaccurateBPM = GetBoolean(*music, "inaccuratebpm", false);
    content.EmbedRawAudio = GetBoolean(*music, "embedrawaudio", false);
    // Truncation comes before the lower limit, so 6.9 gives 6, while 0.5 gives 0 and is raised to
    // 1.
    content.TicksPerRow = AtLeastOne(TruncInt32(GetNumber(*music, "ticksperrow", 6)));
    content.RowsPerBeat = AtLeastOne(TruncInt32(GetNumber(*music, "rowsperbeat", 4)));
    content.BeatsPerBar = AtLeastOne(TruncInt32(GetNumber(*music, "beatsperbar", 4)));
    content.RowsPerPattern = AtLeastOne(TruncInt32(GetNumber(*music, "rowsperpattern", 64)));
    // Both flags default to true, so a file without them counts as having its song and module
    // saved.
    content.SongSaved = GetBoolean(*music, "hassong", true);
    content.ModuleSaved = GetBoolean(*music, "hasmodule", true);
  }
}

// Writes the three sections under the member names that ReadScalarSections looks up; a renamed
// member would silently read back as its default. Each section is attached to the root first and
// then filled through the returned reference.
void WriteScalarSections(TTarvoJSONItemObject& root, const TProject& project, const TProjectWriteOptions& options) {
  TTarvoJSONItemObject& properties = AddObject(root, "properties");
  AddString(properties, "projecttype", ProjectTypeToName(project.ProjectType));
  AddNumber(properties, "renderupdateinterval", project.RenderUpdateInterval);
  AddNumber(properties, "defaultpresentwidth", project.DefaultPresentWidth);
  AddNumber(properties, "defaultpresentheight", project.DefaultPresentHeight);

  TTarvoJSONItemObject& server = AddObject(root, "httpserver");
  AddBoolean(server, "enabled", project.HTTPServerEnabled);
  AddString(server, "host", project.HTTPServerHost);
  AddNumber(server, "port", project.HTTPServerPort);

  TTarvoJSONItemObject& music = AddObject(root, "music");
  // Hundredths of a beat per minute; the division gives the double nearest
  // to the decimal value, so 12556 is written as 125.56.
  AddNumber(music, "bpm", project.BPM / 100.0);
  AddBoolean(music, "inaccuratebpm", project.InaccurateBPM);
  AddBoolean(music, "embedrawaudio", project.EmbedRawAudio);
  AddNumber(music, "ticksperrow", project.TicksPerRow);
  AddNumber(music, "rowsperbeat", project.RowsPerBeat);
  AddNumber(music, "beatsperbar", project.BeatsPerBar);
  AddNumber(music, "rowsperpattern", project.RowsPerPattern);
  // These two are written only when the caller has set them, and the test must precede the
  // dereference. A value of false is still written, since leaving it out would read back as true.
  if (options.HasSong) AddBoolean(music, "hassong", *options.HasSong);
  if (options.HasModule) AddBoolean(music, "hasmodule", *options.HasModule);
}

}  // namespace gd
