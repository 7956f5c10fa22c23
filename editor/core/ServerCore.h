// The editor's small HTTP/1.1 server for remote control, without Qt.
//
// The wire protocol (request parsing, framing, keep-alive, chunked bodies,
// the reason phrases of status lines, Content-Length and Date) is GNU
// libmicrohttpd's, run as a pool of event-loop threads (poll): every
// thread accepts connections and serves many at once, so a new connection
// costs no thread and the editor's main thread keeps rendering. The request
// callback therefore must not block on outside input (the router opens
// files without blocking and serves regular files only). This module adds
// what the editor asks of the server:
// - one request callback (TTCPHTTPRequestEvent) for GET and POST; OPTIONS
//   answers with "Allow" and other methods with 501, both as status pages;
// - the status pages (HTTPStatusPage) and the table behind their titles;
// - the header lines of every answer ("Server", the CORS method and header
//   lines; "Access-Control-Allow-Origin" only for an allowed origin, never
//   "*");
// - PercentDecode: the library is told to leave paths encoded, so a %00 or
//   %2F reaches the router as written and is judged there;
// - bounds (THTTPServerLimits): connections, time per request, request
//   line, header size and count, body size per request and in all;
// - request framing the library lets through: a Content-Length that is not
//   one decimal number, several that differ, or one beside Transfer-Encoding
//   is a bad request (RFC 9112 section 6.3);
// - on a loopback bind, requests whose Host names another machine are
//   refused (DNS rebinding), and HTTPOriginAllowed tells the router which
//   browser origins may post commands.
// Start() binds the listening socket itself, so a failed bind or listen is
// an error with the system's reason; Stop() (and the destructor) closes the
// listener and every connection and joins every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gd {

// Bounds of one server. Every connection has at most RequestSeconds from its
// first byte (or from the end of its previous answer) to the end of the next
// answer; a client that trickles bytes or stops reading is cut off then.
struct THTTPServerLimits {
  // Connections with a request: more get 503 and are closed. A connection
  // takes its slot with its first request; one whose client has gone does
  // not count, though its thread has yet to close it.
  std::int32_t MaxConnections = 32;
  std::int32_t RequestSeconds = 10;
  std::size_t MaxLineBytes = 8192;              // request target: 414; one header line: 431
  std::int32_t MaxHeaders = 100;                // 431 beyond
  std::uint64_t MaxBodyBytes = 64ull << 20;     // 413 beyond, as soon as a body passes it
  // The bodies being received on all connections together (a declared
  // Content-Length counts whole from the start): 503 beyond.
  std::uint64_t MaxBufferedBodyBytes = 256ull << 20;
};

// The request as the callback sees it and the answer it fills in. The
// answer's header lines are "Name: value\r\n" lines (Content-Type and the
// like); the server adds Content-Length, Connection, Date, Server and the
// CORS lines. A callback may answer with an open file instead of
// ResponseData: the server streams it and closes the descriptor.
class TTCPHTTPClientThread {
 public:
  std::string Method;
  std::string URI;     // the path as sent (still percent-encoded), then "?" and the query when one was sent
  std::string Host;    // the Host header, "" when absent
  std::string Origin;  // the Origin header, "" when absent
  bool OriginAllowed = true;  // HTTPOriginAllowed(Origin, Host)

  std::string ResponseHeaders;
  std::string ResponseData;
  int ResponseFile = -1;  // owned once set: the server closes it
  std::uint64_t ResponseFileSize = 0;

  TTCPHTTPClientThread() = default;
  TTCPHTTPClientThread(const TTCPHTTPClientThread&) = delete;
  TTCPHTTPClientThread& operator=(const TTCPHTTPClientThread&) = delete;
  ~TTCPHTTPClientThread();
};

// The status code of the answer; the callback runs on one of the server's
// threads, several at once, and must not wait on a client or another
// process. An exception it throws becomes a status page: 400 for
// EHTTPBadRequest (and a JSON syntax error), 500 for anything else.
using TTCPHTTPRequestEvent =
    std::function<int(TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data, bool isPost)>;

// Bad request data found by the callback (a picture that does not decode).
class EHTTPBadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed start: "bind: 127.0.0.1:80: Permission denied" and the like.
class EHTTPServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The title phrase of a status page: "Ok" for 200, "File not found" for
// 404, "" for codes without one (and outside 0..999).
const std::string& HTTPReasonPhrase(int code);
// "<!DOCTYPE html><html><head><title>C P</title></head><body><h1>C P</h1></body></html>"
std::string HTTPStatusPage(int code);
inline constexpr std::string_view kHTTPHTMLContentType = "Content-Type: text/html; charset=utf-8\r\n";

// Decodes %XX escapes byte by byte: a "%" followed by at least two bytes
// becomes one byte from those two hex digits (any other byte counts as 0);
// a "%" among the last two bytes stays; "+" stays "+".
std::string PercentDecode(std::string_view text);

// Whether a host name (no port, IPv6 without brackets) is this machine's
// loopback: "localhost", 127.0.0.0/8 or ::1.
bool HTTPIsLoopbackName(std::string_view host);
// The host of a Host header or an authority: "[::1]:8842" -> "::1",
// "example.org:80" -> "example.org", lower-cased.
std::string HTTPHostName(std::string_view authority);
// Whether a browser origin may post commands: no Origin header, an origin
// on this machine's loopback, or the origin of the server itself (the
// request's Host).
bool HTTPOriginAllowed(std::string_view origin, std::string_view host);

class TTCPHTTPServerThread {
 public:
  // The host is an address or a name; "" binds 127.0.0.1. Port 0 takes a
  // free port (BoundPort() tells which).
  TTCPHTTPServerThread(std::string host, std::int32_t port, THTTPServerLimits limits = {});
  ~TTCPHTTPServerThread();  // stops
  TTCPHTTPServerThread(const TTCPHTTPServerThread&) = delete;
  TTCPHTTPServerThread& operator=(const TTCPHTTPServerThread&) = delete;

  // Set before Start.
  TTCPHTTPRequestEvent OnRequest;

  // Binds, listens and starts the threads; EHTTPServerError on failure
  // (nothing left running).
  void Start();
  // Closes the listener and every connection and joins every thread; it
  // waits for callbacks that are running, no longer. Idempotent.
  void Stop();

  bool Running() const;
  std::int32_t BoundPort() const;
  const std::string& BoundHost() const;
  bool LoopbackBound() const;

  struct TState;

 private:
  std::unique_ptr<TState> state_;
};

// "" for a running server bound to loopback; otherwise the warning its
// starter prints: the server has no authentication, so an address beyond
// loopback (0.0.0.0, a network interface) lets every host that can reach it
// run commands.
std::string HTTPServerExposureWarning(const TTCPHTTPServerThread& server);

}  // namespace gd
