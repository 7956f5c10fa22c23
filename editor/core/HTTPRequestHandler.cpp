/*
 * Answers an HTTP request by URI path: a fixed page for the root, files from the web folder beside
 * the project file, picture uploads aimed at an FBO layer, and JSON commands. The entry point
 * decodes the path, picks a branch, fills the sender's response fields and returns the status
 * code. Uploads read the FBO's size under the project lock, decode and resample outside it, then
 * append an item to the queue and post it. The project file name is shared state behind its own
 * mutex, and readers take a shared snapshot of it.
 */
#include "editor/core/HTTPRequestHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "platform/ImageCodec.h"
#include "project/Globals.h"
#include "project/ResampleImageRGBA.h"
#include "vector/SVGImport.h"

namespace gd {

namespace {

const char kNothingHere[] =
    "<!DOCTYPE html><html><head><title>Nothing here, go away!</title></head><body><h1>Nothing here!</h1></body>"
    "</html>";
const char kOperationCompleted[] =
    "<!DOCTYPE html><html><head><title>Operation completed</title></head><body><h1>Operation completed</h1>"
    "</body></html>";

// Returns the code it was given, so a branch can fill in the page and leave in one return
// statement.
int StatusPage(TTCPHTTPClientThread& sender, int code) {
  sender.ResponseHeaders = kHTTPHTMLContentType;
  sender.ResponseData = HTTPStatusPage(code);
  return code;
}

int Completed(TTCPHTTPClientThread& sender) {
  sender.ResponseHeaders = kHTTPHTMLContentType;
  sender.ResponseData = kOperationCompleted;
  return 200;
}

// A decimal int32 with an optional minus sign, nothing else; -1 otherwise.
std::int32_t LayerIndex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Ten digits are enough for an int32 and keep the sum below within long long: the largest is
  // 9999999999. The sign is already removed, so it does not count towards the ten.
  if (text.empty() || text.size() > 10) return -1;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  v = negative ? -v : v;
  // The range test comes after the sign is applied, so -2147483648 is accepted while 2147483648
  // gives -1. The upload branch refuses negative layers, so a written -1 and the error value end
  // the same way there.
  return v < INT32_MIN || v > INT32_MAX ? -1 : std::int32_t(v);
}

// Makes the path absolute with symbolic links resolved, or returns an empty string if it cannot be
// resolved, for instance because it does not exist. With a null buffer realpath allocates the
// result, hence the free.
std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

// Looks for the dot only after the last slash, so "a.b/readme" has no extension and gets the
// octet-stream line. The match is exact, including case. Each result ends with CRLF and views a
// literal, so it stays valid after the call.
std::string_view HTTPContentTypeLine(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".htm", "Content-Type: text/html; charset=utf-8\r\n"},
      {".html", "Content-Type: text/html; charset=utf-8\r\n"},
      {".txt", "Content-Type: text/plain; charset=utf-8\r\n"},
      {".text", "Content-Type: text/plain; charset=utf-8\r\n"},
      {".css", "Content-Type: text/css; charset=utf-8\r\n"},
      {".csv", "Content-Type: text/comma-separated-values; charset=utf-8\r\n"},
      {".xml", "Content-Type: text/xml; charset=utf-8\r\n"},
      {".js", "Content-Type: application/javascript; charset=utf-8\r\n"},
      {".json", "Content-Type: application/json; charset=utf-8\r\n"},
      {".bmp", "Content-Type: image/bmp\r\n"},
      {".emf", "Content-Type: image/emf\r\n"},
      {".gif", "Content-Type: image/gif\r\n"},
      {".ico", "Content-Type: image/x-icon\r\n"},
      {".jpg", "Content-Type: image/jpeg\r\n"},
      {".jpeg", "Content-Type: image/jpeg\r\n"},
      {".png", "Content-Type: image/png\r\n"},
      {".svg", "Content-Type: image/svg+xml\r\n"},
      {".tif", "Content-Type: image/tiff\r\n"},
      {".tiff", "Content-Type: image/tiff\r\n"},
      {".mpg", "Content-Type: video/mpeg\r\n"},
      {".mpeg", "Content-Type: video/mpeg\r\n"},
      {".mpe", "Content-Type: video/mpeg\r\n"},
      {".qt", "Content-Type: video/quicktime\r\n"},
      {".mov", "Content-Type: video/quicktime\r\n"},
      {".avi", "Content-Type: video/x-msvideo\r\n"},
      {".mp2", "Content-Type: audio/x-mpeg\r\n"},
      {".mp3", "Content-Type: audio/mpeg\r\n"},
      {".mp4", "Content-Type: video/mp4\r\n"},
      {".ogg", "Content-Type: audio/ogg\r\n"},
      {".wav", "Content-Type: audio/x-wav\r\n"},
      {".mid", "Content-Type: audio/x-midi\r\n"},
      {".midi", "Content-Type: audio/x-midi\r\n"},
  };
  for (const auto& [e, line] : table)
    if (e == ext) return line;
  return "Content-Type: application/octet-stream\r\n";
}

// Maps a relative web path to an absolute file path, or to an empty string when it is refused or
// does not exist. The segments are checked as text first, then the resolved result is checked to
// lie inside the folder.
std::string ResolveWebPath(std::string_view projectFileName, std::string_view relativePath) {
  if (projectFileName.empty() || relativePath.empty()) return {};
  std::string_view rest = relativePath;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // An empty segment covers a leading, doubled or trailing slash. The explicit length 2 keeps
    // the NUL in the search set; a NUL in the path would otherwise cut it short at c_str().
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
      return {};
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::filesystem::path project(projectFileName);
  // A project name without a directory has an empty parent path, so the web folder is then looked
  // up in the current directory.
  const std::string folder = RealPath((project.parent_path().empty() ? std::filesystem::path(".")
                                                                     : project.parent_path()) /
                                      "web");
  if (folder.empty()) return {};
  const std::string file = RealPath(folder + "/" + std::string(relativePath));
  // Both paths are resolved, so a link leading out of the folder fails here. The slash test stops
  // sibling names: with folder "/p/web", "/p/web/a.png" has its slash at index 6 and passes, while
  // "/p/website/a" has an "s" there and fails.
  if (file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 || file[folder.size()] != '/')
    return {};
  return file;
}

void THTTPRequestHandler::SetProjectFileName(const std::string& name) {
  // The string is copied before locking, so the mutex covers only the pointer swap. A reader
  // holding the previous pointer keeps its unchanged string.
  auto copy = std::make_shared<const std::string>(name);
  std::lock_guard lock(nameMutex_);
  projectFileName_ = std::move(copy);
}

std::shared_ptr<const std::string> THTTPRequestHandler::ProjectFileName() const {
  std::lock_guard lock(nameMutex_);
  return projectFileName_;
}

// The first byte chooses the decoder: '<' means SVG, anything else goes to the image decoder. An
// empty body queues nothing, while an undecodable raster picture throws, so the caller does not
// reach its post.
void THTTPRequestHandler::DecodeUploadedPicture(const std::string& body, std::int32_t fboID, std::int32_t layer,
                                                std::int32_t width, std::int32_t height) {
  if (body.empty()) return;
  platform::TDecodedImage image;
  std::string error;
  if (body.front() == '<') {
    // SVG text: a drawing that does not parse or import queues nothing.
    if (!vector::RenderSVGToImage(body, image, error) || image.Width < 1 || image.Height < 1) return;
  } else {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (!platform::DecodeImage(bytes, image, &error)) throw EHTTPBadRequest("picture: " + error);
  }
  // Bottom row first, then to the FBO's size.
  const std::size_t row = std::size_t(image.Width) * 4;
  std::vector<std::uint8_t> flipped(image.Pixels.size());
  // With three rows, output row 0 takes source row 2, row 1 stays and row 2 takes source row 0.
  for (std::int32_t y = 0; y < image.Height; ++y)
    std::copy_n(image.Pixels.data() + std::size_t(image.Height - 1 - y) * row, row, flipped.data() + y * row);
  auto item = std::make_unique<THTTPObjectQueueItemUploadTexture>();
  item->FBOID = fboID;
  item->Layer = layer;
  item->Width = width;
  item->Height = height;
  if (image.Width == width && image.Height == height) {
    item->Data = std::move(flipped);
  } else {
    item->Data.resize(std::size_t(width) * std::size_t(height) * 4);
    ResampleImageRGBA(flipped.data(), image.Width, image.Height, item->Data.data(), width, height);
  }
  queue_.Append(std::move(item));
}

int THTTPRequestHandler::HandleHTTPRequest(TTCPHTTPClientThread& sender, const std::string& uri,
                                           const std::string& data, bool isPost) {
  const std::size_t question = uri.find('?');
  // The query is cut off before decoding, so an encoded %3F stays part of the path. Later checks
  // see decoded text, so "%2e%2e" is refused as "..".
  const std::string path = PercentDecode(std::string_view(uri).substr(0, question));
  if (path == "/") {
    sender.ResponseHeaders = kHTTPHTMLContentType;
    sender.ResponseData = kNothingHere;
    return 200;
  }
  if (path.starts_with("/web/")) {
    const std::string relative = path.substr(5);
    const std::shared_ptr<const std::string> project = ProjectFileName();
    const std::string file = ResolveWebPath(*project, relative);
    if (file.empty()) return StatusPage(sender, 404);
    // Regular files only. Opening a FIFO for reading waits for a writer and
    // a device may act on being opened, so the file is opened without
    // blocking and its type checked on the open descriptor (no race with a
    // rename between a check and the open); a regular file ignores the flag.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return StatusPage(sender, 404);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
      ::close(fd);
      return StatusPage(sender, 404);
    }
    sender.ResponseHeaders = HTTPContentTypeLine(relative);
    // On success the descriptor stays open and passes to the sender; only the failure path above
    // closes it. The size comes from the same descriptor.
    sender.ResponseFile = fd;
    sender.ResponseFileSize = std::uint64_t(info.st_size);
    return 200;
  }
  if (path.starts_with("/upload/")) {
    std::string_view rest = std::string_view(path).substr(8);
    std::int32_t fboID;
    if (rest.starts_with("lumivox/")) {
      fboID = kUploadFBOIDLumivox;
      rest.remove_prefix(8);
    } else if (rest.starts_with("layer/")) {
      fboID = kUploadFBOIDLayer;
      rest.remove_prefix(6);
    } else {
      return StatusPage(sender, 404);
    }
    if (!sender.OriginAllowed) return StatusPage(sender, 403);
    std::int32_t width = 0, height = 0, depth = 0;
    {
      // The lock covers only copying the dimensions, not the decoding. If the index is out of
      // range they stay zero and the size check below refuses the upload.
      std::lock_guard lock(ProjectLock);
      const std::int32_t index = Project.FBOIDMap[std::size_t(fboID)];
      if (index >= 0 && std::size_t(index) < Project.FBOs.size()) {
        const TFBO& fbo = Project.FBOs[std::size_t(index)];
        width = fbo.Width;
        height = fbo.Height;
        depth = fbo.Depth;
      }
    }
    // Only the layer number is left in the text: "/upload/layer/3" has been reduced to "3".
    const std::int32_t layer = LayerIndex(rest);
    // The FBO's stored size bounds what is allocated for it.
    const bool sizeOK = width >= 1 && height >= 1 && width <= 16384 && height <= 16384 &&
                        std::int64_t(width) * height <= (std::int64_t(1) << 26);
    if (!isPost || layer < 0 || layer >= depth || !sizeOK) return StatusPage(sender, 500);
    DecodeUploadedPicture(data, fboID, layer, width, height);
    queue_.Post();
    return Completed(sender);
  }
  if (path.starts_with("/process")) {
    if (!sender.OriginAllowed) return StatusPage(sender, 403);
    if (!isPost) return StatusPage(sender, 500);
    // Any status but 200 becomes the matching status page.
    const int status = ProcessJSONCommands(data, queue_);
    return status == 200 ? Completed(sender) : StatusPage(sender, status);
  }
  return StatusPage(sender, 404);
}

}  // namespace gd
