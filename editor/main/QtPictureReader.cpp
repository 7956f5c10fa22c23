/*
 * Turns picture bytes into packed RGBA rows through Qt, with the sides held to the default
 * TImageLimits. They are checked from the header before decoding and again on the decoded picture,
 * because a format may not announce its size. The decoder fills image only after its checks and
 * the conversion have succeeded; until then a failure just sets error.
 */
#include "editor/main/QtPictureReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>

#include "editor/core/PictureFileReader.h"

namespace gd {

bool DecodePictureWithQt(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                         platform::TDecodedImage& image, std::string& error) {
  const platform::TImageLimits limits;
  // Borrows the caller's bytes without copying them, so they must stay alive while the reader
  // works; nothing built on them outlives this call.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QString suffix = QString::fromStdString(file.extension().string()).toLower();
  // Qt's format names have no dot: ".PPM" becomes "ppm". A file without an extension gives an
  // empty name, and Qt then goes by content.
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  QImageReader reader(&buffer, suffix.toLatin1());
  // Room for the largest picture the limits allow (RGBA, 8 bits a channel).
  QImageReader::setAllocationLimit(int(limits.MaxPixels * 4 / (1024 * 1024)) + 1);
  const QSize size = reader.size();  // from the header, when the format tells it
  if (size.isValid() && (std::uint32_t(size.width()) > limits.MaxWidth || std::uint32_t(size.height()) > limits.MaxHeight ||
                         std::uint64_t(size.width()) * std::uint64_t(size.height()) > limits.MaxPixels)) {
    error = std::to_string(size.width()) + " x " + std::to_string(size.height()) + " is larger than the pictures allowed";
    return false;
  }
  QImage picture;
  if (!reader.read(&picture) || picture.isNull()) {
    error = reader.errorString().toStdString();
    if (error.empty() || error == "Unknown error") error = "not a picture that can be read";
    return false;
  }
  if (std::uint32_t(picture.width()) > limits.MaxWidth || std::uint32_t(picture.height()) > limits.MaxHeight) {
    error = std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
            " is larger than the pictures allowed";
    return false;
  }
  // Straight alpha: from a straight format this is exact.
  picture = picture.convertToFormat(QImage::Format_RGBA8888);
  if (picture.isNull()) {
    error = "out of memory while converting the picture";
    return false;
  }
  image.Width = picture.width();
  image.Height = picture.height();
  const std::size_t rowBytes = std::size_t(picture.width()) * 4;
  image.Pixels.resize(rowBytes * std::size_t(picture.height()));
  // Copied row by row so the output stays packed whatever stride QImage uses: a 3 x 2 picture
  // gives rows of 12 bytes, 24 in all.
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(image.Pixels.data() + rowBytes * std::size_t(y), picture.constScanLine(y), rowBytes);
  return true;
}

bool ReadPictureWithQt(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error) {
  return ReadPictureFileWith(file, image, error, DecodePictureWithQt);
}

}  // namespace gd
