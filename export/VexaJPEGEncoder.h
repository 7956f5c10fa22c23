// Baseline JFIF encoder for Motion JPEG frames (ITU-T T.81, sequential DCT,
// Huffman coding, 8-bit samples).
//
// What it guarantees:
// - Input is 32-bit RGBA (byte 0 red, 1 green, 2 blue; alpha ignored) with
//   rows bottom-up, as OpenGL reads pixels back; the image is written top-down.
// - Grey (one component), 4:4:4, 4:2:2 and 4:2:0 at quality 1..100 with the
//   Annex K tables scaled as the IJG quality scale does; the forward DCT is the
//   13-bit integer Loeffler-Ligtenberg-Moschytz factorisation.
// - Standard (Annex K.3) Huffman tables in one pass, or optimised tables from
//   a statistics pass (when not `fast`; grey pictures then become one
//   component).
// - Only one MCU band (8 or 16 rows) of planes is held; the plane block is
//   kept between frames and grows only for larger pictures.
// - Encode returns 0 and writes nothing usable when the picture cannot be
//   described (a side of 0 or above 65535) or does not fit into the output
//   capacity: a cut image is never passed off as a whole one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gd {

class TVexaJPEGEncoder {
 public:
  enum TMode : std::int32_t { jmGrey = 0, jm444 = 1, jm422 = 2, jm420 = 3 };

  TVexaJPEGEncoder() = default;

  // The length of the JPEG image written to `output` (at most `capacity`
  // bytes), or 0. `subsampling` 0/1/2 picks 4:4:4, 4:2:2, 4:2:0; any other
  // value chooses by quality (>= 95 4:4:4, >= 50 4:2:2, else 4:2:0).
  std::size_t Encode(const std::uint8_t* pixels, std::uint8_t* output, std::int32_t width, std::int32_t height,
                     std::int32_t quality, std::size_t capacity, bool fast, std::int32_t subsampling);

  // The mode the last Encode chose (grey when it found a grey picture).
  TMode LastMode() const { return mode_; }

  // Mode for a subsampling choice and quality (as Encode picks it).
  static TMode ModeFor(std::int32_t subsampling, std::int32_t quality);
  // Quantisation table `table` (0 luminance, 1 chrominance) scaled for a
  // quality, in zigzag order.
  static std::array<std::int32_t, 64> ScaledQuantTable(std::int32_t table, std::int32_t quality);

 private:
  struct THuffmanSpec {
    std::array<std::uint8_t, 16> Counts{};
    std::array<std::uint8_t, 256> Symbols{};
    std::int32_t SymbolCount = 0;
  };
  struct THuffmanCodes {
    std::array<std::uint32_t, 256> Code{};
    std::array<std::uint8_t, 256> Length{};
  };

  void Initialise(std::int32_t width, std::int32_t height);
  void PrepareCodingPass();
  void WriteHeaders();
  bool FeedRow(const std::uint8_t* row);
  bool EndPass();
  void CodeBand();
  void CodeBlock(const std::uint8_t* samples, std::int32_t stride, std::int32_t component);
  void CodeBlockSamples(std::int32_t component);
  void BuildOptimisedSpec(std::int32_t table, std::int32_t symbolCount);
  static void BuildCodes(const THuffmanSpec& spec, THuffmanCodes& codes);

  void PutBits(std::uint32_t bits, std::int32_t length);
  void FlushBits();
  void StageByte(std::uint8_t b) {
    staging_[stagingFill_++] = b;
    if (stagingFill_ >= kStagingSize) FlushStaging();
  }
  void FlushStaging();
  void WriteByte(std::uint8_t b);
  void WriteWord(std::uint16_t w);

  static constexpr std::size_t kStagingSize = 2048;

  std::int32_t quality_ = 75;
  bool optimize_ = false;
  std::int32_t componentCount_ = 3;
  std::array<std::uint8_t, 3> hSampling_{};
  std::array<std::uint8_t, 3> vSampling_{};
  std::int32_t width_ = 0, height_ = 0;
  std::int32_t paddedWidth_ = 0, paddedHeight_ = 0;
  std::int32_t mcusPerRow_ = 0, mcuWidth_ = 8, mcuHeight_ = 8;
  std::vector<std::uint8_t> planeBlock_;  // three planes of paddedWidth x mcuHeight
  std::array<std::uint8_t*, 3> planes_{};
  std::array<std::uint8_t, 64> block_{};
  std::array<std::int32_t, 64> dct_{};
  std::array<std::int16_t, 64> quantised_{};  // zigzag order
  std::array<std::array<std::int32_t, 64>, 2> quant_{};
  std::array<std::array<std::uint64_t, 64>, 2> reciprocal_{};  // ceil(2^32 / (8 x table entry))
  std::array<THuffmanCodes, 4> codes_{};
  std::array<THuffmanSpec, 4> specs_{};
  std::array<std::array<std::uint32_t, 256>, 4> frequencies_{};
  std::array<std::int32_t, 3> lastDC_{};
  std::uint32_t bitBuffer_ = 0;
  std::int32_t bitCount_ = 0;
  std::array<std::uint8_t, kStagingSize + 2> staging_{};
  std::size_t stagingFill_ = 0;
  std::uint8_t* output_ = nullptr;
  std::size_t outputLength_ = 0;
  std::size_t outputCapacity_ = 0;
  bool overflow_ = false;
  std::int32_t pass_ = 0;
  std::int32_t bandRows_ = 0;
  TMode mode_ = jm444;
};

}  // namespace gd
