/*
 * Keeps one linearly filtered texture supplied from two unpack buffers that swap roles on each
 * Upload. The constructor allocates everything through CreateObjects; Upload writes the new image
 * into the current buffer, updates the texture from the other one and then flips CurrentBuffer.
 * Created guards Upload and Release, so both do nothing once the objects are gone. The unpack
 * binding goes back to zero after use, because a later texture upload elsewhere would otherwise
 * take its pointer for an offset into the bound buffer.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLPixelBufferObject.h"

#include <algorithm>
#include <cstring>

namespace gd {

TOpenGLPixelBufferObject::TOpenGLPixelBufferObject(std::int32_t width, std::int32_t height,
                                                   std::uint32_t internalFormat, std::uint32_t format,
                                                   std::uint32_t dataType, std::int32_t bytesPerPixel)
    : Width(std::max(width, 1)),
      Height(std::max(height, 1)),
      InternalFormat(internalFormat),
      Format(format),
      DataType(dataType),
      BytesPerPixel(std::max(bytesPerPixel, 0)) {
  CreateObjects();
}

TOpenGLPixelBufferObject::~TOpenGLPixelBufferObject() {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  Release();
}

std::uint64_t TOpenGLPixelBufferObject::BufferSize() const {
  // Widening before the multiplication keeps large images from wrapping: 32768 x 32768 at 4 bytes
  // is 4294967296, one more than 32 bits can hold.
  return std::uint64_t(Width) * std::uint64_t(Height) * std::uint64_t(BytesPerPixel);
}

void TOpenGLPixelBufferObject::CreateObjects() {
  if (Created) return;
  if (Texture != 0) glDeleteTextures(1, &Texture);
  glGenTextures(1, &Texture);
  glBindTexture(GL_TEXTURE_2D, Texture);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(InternalFormat), Width, Height, 0, Format, DataType, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (BuffersCreated) glDeleteBuffers(2, Buffers.data());
  glGenBuffers(2, Buffers.data());
  BuffersCreated = true;
  for (GLuint buffer : Buffers) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(BufferSize()), nullptr, GL_STREAM_DRAW);
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  Created = true;
}

void TOpenGLPixelBufferObject::Upload(const void* data) {
  if (!Created || data == nullptr) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, Texture);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // The buffer path lags by one image, so the very first one also goes straight from client
  // memory. That needs the unpack binding to be zero, as set above.
  if (!TextureInitialised) {
    TextureInitialised = true;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Width, Height, Format, DataType, data);
  }
  const GLuint current = Buffers[std::size_t(CurrentBuffer)];
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, current);
  // Respecifying the storage with a null pointer lets the driver hand out fresh memory, so that
  // mapping need not wait for a transfer still reading the old contents.
  glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(BufferSize()), nullptr, GL_STREAM_DRAW);
  if (void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY)) {
    std::memcpy(mapped, data, std::size_t(BufferSize()));
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // The other buffer holds the previous frame; before the second Upload it
  // holds nothing defined, and the direct upload above stays.
  if (OtherBufferFilled) {
    // With an unpack buffer bound, the null pointer in the next call means byte offset 0 in that
    // buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Buffers[std::size_t(1 - CurrentBuffer)]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Width, Height, Format, DataType, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  OtherBufferFilled = true;
  glBindTexture(GL_TEXTURE_2D, 0);
  CurrentBuffer = 1 - CurrentBuffer;
}

void TOpenGLPixelBufferObject::Release() {
  if (!Created) return;
  if (BuffersCreated) {
    BuffersCreated = false;
    glDeleteBuffers(2, Buffers.data());
    Buffers = {};
  }
  if (Texture != 0) glDeleteTextures(1, &Texture);
  Texture = 0;
  Created = false;
}

}  // namespace gd
