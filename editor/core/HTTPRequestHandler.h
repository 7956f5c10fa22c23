// The request handler behind the editor's HTTP server, without Qt. Routes,
// tested in this order on the percent-decoded path (the query is not used):
// - "/" exactly: a fixed "Nothing here" page;
// - "/web/...": a file of the "web" folder beside the project file, streamed,
//   its Content-Type from the extension (case-sensitive table);
// - "/upload/lumivox/N" and "/upload/layer/N": a PNG or JPEG body for layer N
//   of FBO 9000 or 9100, decoded, resampled to the FBO's size and queued as
//   bottom-up RGBA;
// - "/process...": a POSTed JSON command array for the command queue;
// - anything else: 404.
//
// Safe forms over a plain join of the path to the folder: a path with a
// "." or ".." segment, an empty segment, a backslash or a NUL (raw or
// encoded) is refused; the file is resolved with its symbolic links and must
// lie inside the canonical web folder; only a regular file is served (a
// FIFO, socket or device answers 404 without being waited on); without a
// project file nothing is served. "/upload" and "/process" refuse (403) a browser origin other than
// the server's own or a loopback page. Uploads are bounded by the picture
// decoder's limits and by FBO sizes of at most 16384 per side and 2^26
// pixels; a body that does not decode is answered 400 with nothing queued.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"

namespace gd {

inline constexpr std::int32_t kUploadFBOIDLumivox = 9000;
inline constexpr std::int32_t kUploadFBOIDLayer = 9100;

// "Content-Type: ...\r\n" for a file name by its extension (the text from
// the last dot of the last segment); application/octet-stream otherwise.
std::string_view HTTPContentTypeLine(std::string_view fileName);

// The file a "/web/" request names, or "" when it must not be served: the
// relative path (already percent-decoded) is checked segment by segment,
// joined to "<folder of projectFileName>/web", resolved and required to lie
// inside that folder's canonical form.
std::string ResolveWebPath(std::string_view projectFileName, std::string_view relativePath);

class THTTPRequestHandler {
 public:
  explicit THTTPRequestHandler(TRemoteCommandQueue& queue) : queue_(queue) {}

  // Main thread, when a project is opened or saved under a new name. Client
  // threads read a whole immutable copy, old or new.
  void SetProjectFileName(const std::string& name);
  std::shared_ptr<const std::string> ProjectFileName() const;

  // The server's callback (any client thread).
  int HandleHTTPRequest(TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data, bool isPost);

  // Decodes an upload body (a picture, or SVG text when it starts with "<")
  // and queues it for the FBO's layer; nothing for an empty body or an SVG
  // text that does not parse or import. EHTTPBadRequest when a picture does
  // not decode.
  void DecodeUploadedPicture(const std::string& body, std::int32_t fboID, std::int32_t layer, std::int32_t width,
                             std::int32_t height);

 private:
  TRemoteCommandQueue& queue_;
  mutable std::mutex nameMutex_;
  std::shared_ptr<const std::string> projectFileName_ = std::make_shared<const std::string>();
};

}  // namespace gd
