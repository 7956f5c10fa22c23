#include "editor/core/ServerCore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/TarvoJSON.h"
#include "platform/SharedLibrary.h"

namespace gd {

namespace {

using TClock = std::chrono::steady_clock;

#define GD_MHD_ENTRY_POINTS(X) \
  X(MHD_add_response_header) X(MHD_create_response_from_buffer) X(MHD_create_response_from_fd64) \
  X(MHD_destroy_response) X(MHD_get_connection_info) X(MHD_get_connection_values) X(MHD_get_reason_phrase_for) \
  X(MHD_lookup_connection_value) X(MHD_queue_response) X(MHD_start_daemon) X(MHD_stop_daemon)

struct THTTPLibrary {
  GD_MHD_ENTRY_POINTS(GD_ENTRY_POINT_MEMBER)
  explicit THTTPLibrary(const platform::SharedLibrary& library) { GD_MHD_ENTRY_POINTS(GD_ENTRY_POINT_BIND) }
};

// libmicrohttpd, opened when the first server starts (see
// GD_ENTRY_POINT_MEMBER): only the editor's remote control serves HTTP.
const THTTPLibrary& Httpd() {
  try {
    static const THTTPLibrary library(platform::SharedLibrary::OpenForProcess("libmicrohttpd.so.12", "libmicrohttpd"));
    return library;
  } catch (const platform::ESharedLibrary& e) {
    throw EHTTPServerError(std::string("start: ") + e.what());
  }
}

// The titles of the status pages; the status lines themselves carry the
// library's standard phrases.
const std::array<std::string, 1000>& ReasonPhrases() {
  static const std::array<std::string, 1000> table = [] {
    std::array<std::string, 1000> t;
    const std::pair<int, const char*> rows[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "Ok"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Moved Temporarily"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "File not found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
        {414, "Request-URI Too Large"}, {415, "Unsupported Media Type"},
        {416, "Requested range not satisfiable"}, {417, "Expectation Failed"},
        // RFC 6585 §5, for the header bound.
        {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {503, "Service Unavailable"}, {504, "Gateway Time-out"}, {505, "HTTP Version not supported"}};
    for (const auto& [code, phrase] : rows) t[code] = phrase;
    return t;
  }();
  return table;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool IsLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// The library's unescaping is switched off: the path reaches the callback as
// written and the router decodes it with PercentDecode.
size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// What a request still needs from its client when it can never be complete.
constexpr std::uint64_t kNeverComplete = ~std::uint64_t(0);

struct TConnection {
  int Socket = -1;
  TClock::time_point Deadline;
  // Given a slot by its first request; it keeps it until it closes.
  bool Admitted = false;
  bool Cut = false;
  // The bytes its client must still send for the request under way to be
  // whole: what a declared body lacks; kNeverComplete once that request is
  // answered before its body was read (refused); 0 when none is under way,
  // and for a chunked body, whose end cannot be told ahead. Written by the
  // connection's thread, read by Admit on another.
  std::atomic<std::uint64_t> Lacking{0};
};

// Whether a connection is over for its client: it was reset (or shut down
// both ways), or the client's stream has ended and what is left of it
// cannot bring a request to its end. The end of the stream is known as soon
// as it arrives (POLLRDHUP), though the bytes ahead of it still wait to be
// read (an upload given up after 200 KB of a declared 1 MB waits behind
// them while its thread reads the rest); those bytes, and what the library
// may hold read (`libraryHeld`), are less than the request lacks, or there
// are none. Such a connection can bring no further request and only waits
// for its thread to close it.
bool ClientGone(const TConnection& connection, std::uint64_t libraryHeld) {
  pollfd p{connection.Socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  if (!(p.revents & POLLRDHUP)) return false;
  int waiting = 0;
  if (::ioctl(connection.Socket, FIONREAD, &waiting) != 0) return false;
  return waiting <= 0 || connection.Lacking.load() > std::uint64_t(waiting) + libraryHeld;
}

// A request body as it arrives. A small one (up to kInlineBytes) lives in a
// string that grows by doubling; a larger one in blocks of anonymous memory,
// which the kernel backs page by page as the body is written and takes back
// whole when a block is unmapped. So what a body holds is its bytes rounded
// up to pages: never the spare half of a doubled buffer, never the old and
// the new buffer at once while one grows, and nothing left in the
// allocator's arenas once the body is gone (a string that doubled to 32 MiB
// on every connection held twice the bytes received while it grew, and the
// freed buffers stayed with the allocator).
class TRequestBody {
 public:
  static constexpr std::size_t kInlineBytes = std::size_t(64) << 10;
  static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
  static constexpr std::size_t kPageBytes = 4096;

  TRequestBody() = default;
  TRequestBody(const TRequestBody&) = delete;
  TRequestBody& operator=(const TRequestBody&) = delete;
  ~TRequestBody() { Clear(); }

  std::uint64_t Size() const { return size_; }

  // A body of known length: a small one gets its string now, a large one
  // goes to blocks from its first byte.
  void Expect(std::uint64_t length) {
    if (length > kInlineBytes) {
      blocks_mode_ = true;
    } else {
      text_.reserve(std::size_t(length));
    }
  }

  // What the buffers hold once `more` bytes are appended.
  std::uint64_t HeldAfter(std::uint64_t more) const {
    const std::uint64_t total = size_ + more;
    if (!blocks_mode_ && total <= kInlineBytes) return InlineCapacityFor(total);
    return (total + kPageBytes - 1) / kPageBytes * kPageBytes;
  }
  // What the buffers hold now.
  std::uint64_t Held() const { return HeldAfter(0); }

  // False when memory could not be had.
  bool Append(const char* data, std::size_t size) {
    if (!blocks_mode_ && size_ + size <= kInlineBytes) {
      const std::size_t capacity = std::size_t(InlineCapacityFor(size_ + size));
      if (capacity > text_.capacity()) text_.reserve(capacity);
      text_.append(data, size);
      size_ += size;
      return true;
    }
    if (!blocks_mode_) {
      // Over the inline size: the string's bytes move into the first block.
      blocks_mode_ = true;
      std::string small;
      small.swap(text_);
      size_ = 0;
      if (!AppendToBlocks(small.data(), small.size())) return false;
    }
    return AppendToBlocks(data, size);
  }

  // The whole body as one string; the blocks are given back one by one as
  // they are copied, so the copy adds at most one block to what is held.
  const std::string& Text() {
    if (!blocks_.empty()) {
      std::string whole;
      whole.reserve(std::size_t(size_));
      std::uint64_t left = size_;
      for (char* block : blocks_) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, kBlockBytes));
        whole.append(block, n);
        left -= n;
        ::munmap(block, kBlockBytes);
      }
      blocks_.clear();
      text_.swap(whole);
    }
    return text_;
  }

  // Frees everything; true when a large buffer went back to the allocator.
  bool Clear() {
    for (char* block : blocks_) ::munmap(block, kBlockBytes);
    blocks_.clear();
    const bool large = text_.capacity() > kInlineBytes;
    std::string().swap(text_);
    size_ = 0;
    blocks_mode_ = false;
    return large;
  }

 private:
  std::uint64_t InlineCapacityFor(std::uint64_t total) const {
    if (total <= text_.capacity()) return text_.capacity();
    return std::min<std::uint64_t>(std::max<std::uint64_t>({total, 2 * std::uint64_t(text_.capacity()), 256}),
                                   kInlineBytes);
  }

  bool AppendToBlocks(const char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t used = std::size_t(size_ % kBlockBytes);
      if (used == 0 && size_ / kBlockBytes == blocks_.size()) {
        void* block = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return false;
        blocks_.push_back(static_cast<char*>(block));
      }
      const std::size_t n = std::min(size, kBlockBytes - used);
      std::memcpy(blocks_.back() + used, data, n);
      data += n;
      size -= n;
      size_ += n;
    }
    return true;
  }

  std::string text_;
  std::vector<char*> blocks_;
  std::uint64_t size_ = 0;
  bool blocks_mode_ = false;
};

// One request. What its body holds is counted against the server's bound on
// all bodies (Buffered): Reserved bytes of it are counted there, given back
// when the body is freed.
struct TRequest {
  explicit TRequest(std::atomic<std::uint64_t>& buffered) : Buffered(buffered) {}
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;
  ~TRequest() { FreeBody(); }

  // Counts `held` bytes for this body within `limit` in all; false when the
  // bound does not allow it.
  bool Reserve(std::uint64_t held, std::uint64_t limit) {
    if (held <= Reserved) return true;
    std::uint64_t total = Buffered.load(std::memory_order_relaxed);
    while (total + (held - Reserved) <= limit) {
      if (Buffered.compare_exchange_weak(total, total + (held - Reserved), std::memory_order_relaxed)) {
        Reserved = held;
        return true;
      }
    }
    return false;
  }
  void FreeBody() {
    // A large string came from the allocator, which keeps freed memory in
    // its arenas; give the whole pages back to the system.
    if (Body.Clear()) ::malloc_trim(0);
    Buffered.fetch_sub(Reserved, std::memory_order_relaxed);
    Reserved = 0;
  }

  std::atomic<std::uint64_t>& Buffered;
  std::uint64_t Reserved = 0;
  TConnection* Connection = nullptr;  // its connection's record, while the request lasts
  TRequestBody Body;
  bool Answered = false;
  // Answered while the body was still arriving: the rest is read and
  // dropped, and the connection closes when it ends.
  bool AnsweredEarly = false;
};

// The request headers the server judges before the callback runs.
struct THeaderCheck {
  std::size_t MaxLine;
  std::int32_t Count = 0;
  bool Long = false;
  // RFC 9112 section 6.3: a Content-Length must be one decimal number; one
  // beside Transfer-Encoding, or several that differ, make the framing
  // unreliable (request smuggling), so the request is refused.
  bool BadLength = false;
  bool HasTransferEncoding = false;
  const char* Length = nullptr;
};

MHD_Result CheckHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& c = *static_cast<THeaderCheck*>(cls);
  const std::string_view v = value ? value : "";
  ++c.Count;
  if (std::strlen(key) + v.size() + 2 > c.MaxLine) c.Long = true;
  if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) c.HasTransferEncoding = true;
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos || (c.Length && v != c.Length))
      c.BadLength = true;
    c.Length = value;
  }
  return MHD_YES;
}

// "Tue, 15 Dec 2026 10:03:07 GMT" (RFC 9110 section 5.6.7), without the C
// library's locale.
std::string HTTPDate(std::time_t now) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&now, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday % 7], t.tm_mday,
                months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

TTCPHTTPClientThread::~TTCPHTTPClientThread() {
  if (ResponseFile >= 0) ::close(ResponseFile);
}

const std::string& HTTPReasonPhrase(int code) {
  static const std::string none;
  return code >= 0 && code < 1000 ? ReasonPhrases()[std::size_t(code)] : none;
}

std::string HTTPStatusPage(int code) {
  const std::string title = std::to_string(code) + " " + HTTPReasonPhrase(code);
  return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>";
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += char(HexValue(static_cast<unsigned char>(text[i + 1])) << 4 |
                  HexValue(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool HTTPIsLoopbackName(std::string_view host) {
  const std::string h = Lower(host);
  if (h == "localhost" || h == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

std::string HTTPHostName(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return Lower(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const std::size_t colon = authority.find(':');
  // More than one colon: a bare IPv6 address without a port.
  if (colon != std::string_view::npos && authority.find(':', colon + 1) == std::string_view::npos)
    authority = authority.substr(0, colon);
  return Lower(authority);
}

bool HTTPOriginAllowed(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;  // "null" (a file or sandboxed page) and other schemes
  }
  if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
  if (HTTPIsLoopbackName(HTTPHostName(rest))) return true;
  // The server's own pages: the origin's authority is the Host they reached.
  return !host.empty() && Lower(rest) == Lower(host);
}

// ---------------------------------------------------------------- server

struct TTCPHTTPServerThread::TState {
  std::string Host;
  std::int32_t Port = 0;
  THTTPServerLimits Limits;
  TTCPHTTPRequestEvent OnRequest;

  MHD_Daemon* Daemon = nullptr;
  std::string BoundHost;
  std::int32_t BoundPort = 0;
  bool Loopback = false;

  // Open connections and the watchdog that cuts those past their deadline.
  std::mutex Mutex;
  std::condition_variable Wake;
  std::set<TConnection*> Connections;
  bool Stopping = false;
  std::thread Watchdog;
  // Bytes reserved for request bodies on all connections.
  std::atomic<std::uint64_t> Buffered{0};

  // The library's buffers of one connection: the request line and headers,
  // and body bytes read but not yet handed to the callback.
  std::uint64_t LibraryBufferBytes() const { return 4 * std::uint64_t(Limits.MaxLineBytes); }
  void RunWatchdog();
  bool Admit(TConnection* connection);
  bool HostAllowed(std::string_view host) const;
  MHD_Result Handle(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
                    size_t* uploadSize, void** requestContext);
  MHD_Result Answer(MHD_Connection* connection, TTCPHTTPClientThread& client, int status, bool close);
  MHD_Result AnswerStatus(MHD_Connection* connection, TTCPHTTPClientThread& client, int status, bool close);
  void AnswerEarly(MHD_Connection* connection, TRequest& request, int status);
  MHD_Result Receive(MHD_Connection* connection, TRequest& request, const char* data, std::size_t size);
  int Dispatch(TTCPHTTPClientThread& client, const std::string& body, bool& close);
};

void TTCPHTTPServerThread::TState::RunWatchdog() {
  std::unique_lock lock(Mutex);
  while (!Stopping) {
    const TClock::time_point now = TClock::now();
    TClock::time_point next = now + std::chrono::seconds(1);
    for (TConnection* c : Connections) {
      if (c->Cut) continue;
      if (c->Deadline <= now) {
        // The connection's thread sees the end of the stream and closes it;
        // the descriptor stays open until the close notice, which waits for
        // this lock.
        ::shutdown(c->Socket, SHUT_RDWR);
        c->Cut = true;
      } else {
        next = std::min(next, c->Deadline);
      }
    }
    Wake.wait_until(lock, next);
  }
}

// A connection gets a slot with its first request when fewer than
// MaxConnections others hold one; a connection whose request has yet to
// arrive whole (or to be read) holds none. A client that closes after its
// answer and connects again at once may find its old connection not yet
// closed by its thread; only when the count says the slots are full are the
// others looked at, and those whose client has gone are not counted.
bool TTCPHTTPServerThread::TState::Admit(TConnection* connection) {
  std::lock_guard lock(Mutex);
  if (!connection || connection->Admitted) return true;
  std::int32_t others = 0;
  for (const TConnection* c : Connections)
    if (c != connection && c->Admitted) ++others;
  if (others >= Limits.MaxConnections) {
    for (const TConnection* c : Connections)
      if (c != connection && c->Admitted && (c->Cut || ClientGone(*c, LibraryBufferBytes()))) --others;
  }
  connection->Admitted = others < Limits.MaxConnections;
  return connection->Admitted;
}

bool TTCPHTTPServerThread::TState::HostAllowed(std::string_view host) const {
  if (!Loopback || host.empty()) return true;  // HTTP/1.0 may send none; browsers always do
  const std::string name = HTTPHostName(host);
  return name == "localhost" || name == "127.0.0.1" || name == "::1" || name == Lower(BoundHost);
}

namespace {

// The header lines the server adds to every answer, after the callback's.
template <class F>
void ForEachServerHeader(const TTCPHTTPClientThread& client, bool close, F&& add) {
  add("Server", ".glimmerdock HTTP Server");
  if (!client.Origin.empty() && client.OriginAllowed) {
    add("Access-Control-Allow-Origin", client.Origin.c_str());
    add("Vary", "Origin");
  }
  add("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  add("Access-Control-Allow-Headers", "Content-Type");
  if (close) add("Connection", "close");
}

void ReadOrigin(MHD_Connection* connection, TTCPHTTPClientThread& client) {
  const char* host = Httpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const char* origin = Httpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
  client.Host = host ? host : "";
  client.Origin = origin ? origin : "";
  client.OriginAllowed = HTTPOriginAllowed(client.Origin, client.Host);
}

}  // namespace

MHD_Result TTCPHTTPServerThread::TState::Answer(MHD_Connection* connection, TTCPHTTPClientThread& client,
                                                 int status, bool close) {
  MHD_Response* response = nullptr;
  if (client.ResponseFile >= 0) {
    response = Httpd().MHD_create_response_from_fd64(client.ResponseFileSize, client.ResponseFile);
    if (response) client.ResponseFile = -1;  // the response owns it now
  } else {
    response = Httpd().MHD_create_response_from_buffer(client.ResponseData.size(), client.ResponseData.data(),
                                               MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return MHD_NO;
  std::string_view headers = client.ResponseHeaders;
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    Httpd().MHD_add_response_header(response, std::string(line.substr(0, colon)).c_str(), std::string(value).c_str());
  }
  ForEachServerHeader(client, close, [response](const char* name, const char* value) {
    Httpd().MHD_add_response_header(response, name, value);
  });
  const MHD_Result result = Httpd().MHD_queue_response(connection, unsigned(status), response);
  Httpd().MHD_destroy_response(response);
  return result;
}

MHD_Result TTCPHTTPServerThread::TState::AnswerStatus(MHD_Connection* connection, TTCPHTTPClientThread& client,
                                                       int status, bool close) {
  if (client.ResponseFile >= 0) {
    ::close(client.ResponseFile);
    client.ResponseFile = -1;
  }
  client.ResponseHeaders = kHTTPHTMLContentType;
  client.ResponseData = HTTPStatusPage(status);
  return Answer(connection, client, status, close);
}

// The library queues an answer only before a request's body or after its
// end; a body refused on its way (a chunked body past the limit) is answered
// here on the socket at once. Then, as RFC 9112 section 9.6 advises, the
// server half-closes and reads on (dropping what comes) for a short while,
// so that the client reads the answer instead of a reset.
void TTCPHTTPServerThread::TState::AnswerEarly(MHD_Connection* connection, TRequest& request, int status) {
  request.Answered = request.AnsweredEarly = true;
  if (request.Connection) request.Connection->Lacking = kNeverComplete;
  request.FreeBody();
  TTCPHTTPClientThread client;
  ReadOrigin(connection, client);
  const std::string page = HTTPStatusPage(status);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Httpd().MHD_get_reason_phrase_for(unsigned(status)) +
                     "\r\n" + std::string(kHTTPHTMLContentType) + "Content-Length: " +
                     std::to_string(page.size()) + "\r\nDate: " + HTTPDate(std::time(nullptr)) + "\r\n";
  ForEachServerHeader(client, true, [&text](const char* name, const char* value) {
    text.append(name).append(": ").append(value).append("\r\n");
  });
  text += "\r\n" + page;
  const MHD_ConnectionInfo* info = Httpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  // A fresh answer on a connection that has sent nothing yet fits the
  // socket's buffer; should it not, the client gets the close alone.
  if (::send(info->connect_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(text.size()))
    ::shutdown(info->connect_fd, SHUT_WR);
  info = Httpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (auto* socket = info ? static_cast<TConnection*>(info->socket_context) : nullptr) {
    std::lock_guard lock(Mutex);
    socket->Deadline = std::min(socket->Deadline, TClock::now() + std::chrono::seconds(2));
  }
}

MHD_Result TTCPHTTPServerThread::TState::Receive(MHD_Connection* connection, TRequest& request, const char* data,
                                                  std::size_t size) {
  if (request.Answered) return MHD_YES;  // refused: read and dropped
  if (request.Connection) {
    const std::uint64_t lacking = request.Connection->Lacking;
    request.Connection->Lacking = lacking > size ? lacking - size : 0;
  }
  const std::uint64_t total = request.Body.Size() + std::uint64_t(size);
  if (total > Limits.MaxBodyBytes) {
    AnswerEarly(connection, request, 413);
  } else if (!request.Reserve(request.Body.HeldAfter(size), Limits.MaxBufferedBodyBytes) ||
             !request.Body.Append(data, size)) {
    AnswerEarly(connection, request, 503);
  }
  return MHD_YES;
}

int TTCPHTTPServerThread::TState::Dispatch(TTCPHTTPClientThread& client, const std::string& body, bool& close) {
  const bool isGet = client.Method == "GET", isPost = client.Method == "POST";
  if (!isGet && !isPost) {
    client.ResponseData = HTTPStatusPage(client.Method == "OPTIONS" ? 200 : 501);
    client.ResponseHeaders = client.Method == "OPTIONS" ? "Allow: GET, POST, OPTIONS\r\n" : "";
    client.ResponseHeaders += kHTTPHTMLContentType;
    return client.Method == "OPTIONS" ? 200 : 501;
  }
  client.ResponseHeaders = "Content-Type: text/plain; charset=utf-8\r\n";
  if (!OnRequest) {
    client.ResponseHeaders = kHTTPHTMLContentType;
    client.ResponseData = HTTPStatusPage(200);
    return 200;
  }
  int status;
  static const std::string kNoBody;
  try {
    status = OnRequest(client, client.URI, isPost ? body : kNoBody, isPost);
  } catch (const EHTTPBadRequest&) {
    status = 400;
  } catch (const ETarvoJSONSyntaxError&) {
    status = 400;
  } catch (const std::exception&) {
    // Whatever went wrong inside the handler, the client gets an answer and
    // the server goes on.
    status = 500;
  }
  if (status == 400 || (status == 500 && client.ResponseData.empty() && client.ResponseFile < 0)) {
    if (client.ResponseFile >= 0) ::close(client.ResponseFile);
    client.ResponseFile = -1;
    client.ResponseHeaders = kHTTPHTMLContentType;
    client.ResponseData = HTTPStatusPage(status);
    close = true;
  }
  if (status < 100 || status > 999) {
    client.ResponseHeaders = kHTTPHTMLContentType;
    client.ResponseData = HTTPStatusPage(500);
    status = 500;
  }
  return status;
}

MHD_Result TTCPHTTPServerThread::TState::Handle(MHD_Connection* connection, const char* url, const char* method,
                                                 const char* uploadData, size_t* uploadSize, void** requestContext) {
  auto* request = static_cast<TRequest*>(*requestContext);
  if (!request) {
    request = new TRequest(Buffered);
    *requestContext = request;
    const MHD_ConnectionInfo* info = Httpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    request->Connection = info ? static_cast<TConnection*>(info->socket_context) : nullptr;
    TTCPHTTPClientThread client;
    client.Method = method;
    int refuse = 0;
    if (!Admit(request->Connection)) refuse = 503;
    if (!refuse && std::strlen(url) > Limits.MaxLineBytes) refuse = 414;
    THeaderCheck headers{Limits.MaxLineBytes};
    if (!refuse) {
      Httpd().MHD_get_connection_values(connection, MHD_HEADER_KIND, &CheckHeader, &headers);
      if (headers.Long || headers.Count > Limits.MaxHeaders) refuse = 431;
      else if (headers.BadLength || (headers.Length && headers.HasTransferEncoding)) refuse = 400;
    }
    const char* host = Httpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (!refuse && !HostAllowed(host ? host : "")) refuse = 403;
    if (!refuse && headers.Length) {
      // A declared body is counted whole before it is read, so a bound is
      // answered with a status page instead of a cut.
      errno = 0;
      const unsigned long long n = std::strtoull(headers.Length, nullptr, 10);
      if (errno == ERANGE || n > Limits.MaxBodyBytes) {
        refuse = 413;
      } else {
        request->Body.Expect(n);
        if (!request->Reserve(request->Body.HeldAfter(n), Limits.MaxBufferedBodyBytes)) refuse = 503;
        if (request->Connection) request->Connection->Lacking = n;
      }
    }
    if (refuse) {
      request->Answered = true;
      if (request->Connection) request->Connection->Lacking = kNeverComplete;
      ReadOrigin(connection, client);
      return AnswerStatus(connection, client, refuse, true);
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    const std::size_t size = *uploadSize;
    *uploadSize = 0;
    return Receive(connection, *request, uploadData, size);
  }
  // The body has ended. One answered early closes its connection here.
  if (request->AnsweredEarly) return MHD_NO;
  if (request->Connection) request->Connection->Lacking = 0;
  if (request->Answered) return MHD_YES;
  request->Answered = true;
  TTCPHTTPClientThread client;
  client.Method = method;
  client.URI = url;
  ReadOrigin(connection, client);
  bool close = false;
  const std::string* body = nullptr;
  try {
    body = &request->Body.Text();
  } catch (const std::bad_alloc&) {
    request->FreeBody();
    return AnswerStatus(connection, client, 503, true);
  }
  const int status = Dispatch(client, *body, close);
  request->FreeBody();
  return Answer(connection, client, status, close);
}

TTCPHTTPServerThread::TTCPHTTPServerThread(std::string host, std::int32_t port, THTTPServerLimits limits)
    : state_(std::make_unique<TState>()) {
  state_->Host = std::move(host);
  state_->Port = port;
  state_->Limits = limits;
}

TTCPHTTPServerThread::~TTCPHTTPServerThread() { Stop(); }

void TTCPHTTPServerThread::Start() {
  TState& s = *state_;
  if (s.Daemon) return;
  if (s.Port < 0 || s.Port > 65535) throw EHTTPServerError("port " + std::to_string(s.Port) + " out of range");
  Httpd();  // a missing library fails before anything is bound
  const std::string host = s.Host.empty() ? "127.0.0.1" : s.Host;
  const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(s.Port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(host.c_str(), std::to_string(s.Port).c_str(), &hints, &found); e != 0)
    throw EHTTPServerError("getaddrinfo: " + where + ": " + gai_strerror(e));
  int fd = -1;
  std::string error;
  sockaddr_storage bound{};
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::string("socket: ") + where + ": " + std::strerror(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const char* step = "bind";
    bool ok = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (ok) {
      step = "listen";
      ok = ::listen(fd, 64) == 0;
    }
    if (!ok) {
      error = std::string(step) + ": " + where + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) throw EHTTPServerError(error.empty() ? "bind: " + where + ": no address" : error);
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  s.Loopback = IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&bound));
  s.BoundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  s.BoundHost = host;
  s.OnRequest = OnRequest;
  s.Stopping = false;

  auto access = [](void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                   const char* uploadData, size_t* uploadSize, void** requestContext) -> MHD_Result {
    return static_cast<TState*>(cls)->Handle(connection, url, method, uploadData, uploadSize, requestContext);
  };
  auto completed = [](void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
    delete static_cast<TRequest*>(*requestContext);
    *requestContext = nullptr;
    auto* st = static_cast<TState*>(cls);
    const MHD_ConnectionInfo* info = Httpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (auto* c = info ? static_cast<TConnection*>(info->socket_context) : nullptr) {
      c->Lacking = 0;
      std::lock_guard lock(st->Mutex);
      c->Deadline = TClock::now() + std::chrono::seconds(st->Limits.RequestSeconds);
    }
  };
  auto notify = [](void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* st = static_cast<TState*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new TConnection;
      const MHD_ConnectionInfo* info = Httpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->Socket = info ? info->connect_fd : -1;
      std::lock_guard lock(st->Mutex);
      c->Deadline = TClock::now() + std::chrono::seconds(st->Limits.RequestSeconds);
      st->Connections.insert(c);
      *socketContext = c;
      // The watchdog is not woken: it looks at least once a second, and a
      // new deadline lies at least a second ahead.
    } else {
      auto* c = static_cast<TConnection*>(*socketContext);
      if (!c) return;
      std::lock_guard lock(st->Mutex);
      st->Connections.erase(c);
      delete c;
      *socketContext = nullptr;
    }
  };
  // Beyond MaxConnections a few more connections are taken to answer 503;
  // the library leaves anything past that in the listen queue until a
  // connection ends (the watchdog's deadlines see that it does).
  const unsigned hardLimit = unsigned(std::max(1, s.Limits.MaxConnections)) + 16;
  // Two event-loop threads serve every connection: a new connection costs
  // no thread of its own, and a callback that takes long (a picture to
  // decode) holds up only the connections of its thread. More threads were
  // slower with a new connection per request (ab -c 16): every thread wakes
  // for each connection on the shared listening socket.
  constexpr unsigned kThreads = 2;
  // The loops poll (level-triggered), not epoll: the library's epoll loop
  // takes a read shorter than its buffer for the end of what is waiting, so
  // a client's end of stream that arrived with its last bytes (a request cut
  // off, a body given up, a close after the answer) raised no further event
  // and the connection stayed, holding its slot in CLOSE-WAIT, until the
  // watchdog cut it. Polled, the end of stream is read at once: a request
  // left unfinished closes its connection, and a finished one is answered
  // first, then the connection closes.
  s.Daemon = Httpd().MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
          (bound.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0),
      0, nullptr, nullptr, +access, &s, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_LIMIT, hardLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max(1, s.Limits.RequestSeconds)),
      // The request line and the header lines live in this pool; a request
      // that does not fit gets 414 or 431 from the library.
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(s.LibraryBufferBytes()),
      // Refuse what RFC 9112 lets a server refuse (an HTTP/1.1 request
      // without Host, whitespace before a header's colon).
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_THREAD_STACK_SIZE, size_t(4) << 20,
      MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, +completed, &s, MHD_OPTION_NOTIFY_CONNECTION, +notify, &s, MHD_OPTION_END);
  if (!s.Daemon) {
    ::close(fd);
    throw EHTTPServerError("start: " + where + ": the HTTP library could not start its threads");
  }
  s.Watchdog = std::thread([&s] { s.RunWatchdog(); });
}

void TTCPHTTPServerThread::Stop() {
  TState& s = *state_;
  if (!s.Daemon) return;
  // Closes the listener (ours, handed over) and every connection, and joins
  // the event-loop threads (each after the callback it runs, if any).
  Httpd().MHD_stop_daemon(s.Daemon);
  s.Daemon = nullptr;
  {
    std::lock_guard lock(s.Mutex);
    s.Stopping = true;
  }
  s.Wake.notify_one();
  s.Watchdog.join();
}

bool TTCPHTTPServerThread::Running() const { return state_->Daemon != nullptr; }
std::int32_t TTCPHTTPServerThread::BoundPort() const { return state_->BoundPort; }
const std::string& TTCPHTTPServerThread::BoundHost() const { return state_->BoundHost; }
bool TTCPHTTPServerThread::LoopbackBound() const { return state_->Loopback; }

std::string HTTPServerExposureWarning(const TTCPHTTPServerThread& server) {
  if (!server.Running() || server.LoopbackBound()) return "";
  const std::string& host = server.BoundHost();
  return "the HTTP server listens on " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(server.BoundPort()) +
         ", beyond this machine's loopback, and has no authentication: every host that can reach it can run "
         "remote commands, upload pictures and read the project's web folder";
}

}  // namespace gd
