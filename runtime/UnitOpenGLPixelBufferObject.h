// Streams CPU pixel images into one texture of fixed size through two
// pixel-unpack buffers used in turn: the copy into one buffer and the
// texture update from the other do not wait on each other, at the cost of
// one frame of latency (after an Upload the texture shows the pixels of the
// Upload before it). Needs the current GL context for every call.
#pragma once

#include <array>
#include <cstdint>

namespace gd {

class TOpenGLPixelBufferObject {
 public:
  // Width and height below 1 become 1.
  TOpenGLPixelBufferObject(std::int32_t Width, std::int32_t Height, std::uint32_t InternalFormat,
                           std::uint32_t Format, std::uint32_t DataType, std::int32_t BytesPerPixel);
  ~TOpenGLPixelBufferObject();
  TOpenGLPixelBufferObject(const TOpenGLPixelBufferObject&) = delete;
  TOpenGLPixelBufferObject& operator=(const TOpenGLPixelBufferObject&) = delete;

  // Data: Width x Height x BytesPerPixel bytes.
  void Upload(const void* Data);
  std::uint64_t BufferSize() const;

  bool Created = false;
  std::int32_t Width = 1, Height = 1;
  std::uint32_t InternalFormat = 0, Format = 0, DataType = 0;
  std::int32_t BytesPerPixel = 4;
  std::uint32_t Texture = 0;
  bool TextureInitialised = false;
  bool BuffersCreated = false;
  std::array<std::uint32_t, 2> Buffers{};
  std::int32_t CurrentBuffer = 0;
  // The first Upload has no earlier frame in the other buffer: its
  // texture update is skipped, so the direct upload stays visible.
  bool OtherBufferFilled = false;

 private:
  void CreateObjects();
  void Release();
};

}  // namespace gd
