// An HTTP client on a plain loopback socket, for the server tests that send
// what curl will not (conflicting headers, bodies that never end) or must
// watch an answer arrive while they are still sending.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace gd::test {

class TRawHTTPClient {
 public:
  explicit TRawHTTPClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~TRawHTTPClient() { Close(); }
  TRawHTTPClient(const TRawHTTPClient&) = delete;
  TRawHTTPClient& operator=(const TRawHTTPClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends all of `data`; false when the connection failed.
  bool Send(std::string_view data) {
    while (!data.empty() && fd_ >= 0) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(std::size_t(n));
    }
    return fd_ >= 0;
  }

  // Closes the sending side (shutdown(SHUT_WR)), as many clients do once
  // their request is sent; the answer can still be read.
  void ShutdownSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  // Holds what is sent next until the end of the stream (TCP_CORK), so that
  // the last bytes and the end arrive at the server in one segment.
  void HoldUntilEnd() {
    const int on = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }

  // Closes with a reset instead of an end of stream (SO_LINGER 0).
  void Reset() {
    const linger abort{1, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }

  // Whether the server closes the connection within `seconds`, once any
  // answer bytes still waiting are read.
  bool ClosedWithin(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      buffer_.append(chunk, std::size_t(n));
    }
    return true;
  }

  // Whether answer bytes (or the server's close) wait to be read.
  bool AnswerWaiting() const {
    pollfd p{fd_, POLLIN, 0};
    return !buffer_.empty() || ::poll(&p, 1, 0) > 0;
  }

  // The status of the next answer, read whole (a 1xx head has no body; the
  // others are framed by Content-Length), or -1 when the connection closes
  // or `seconds` pass first.
  int ReadStatus(double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      const std::size_t head = buffer_.find("\r\n\r\n");
      if (head != std::string::npos && buffer_.starts_with("HTTP/1.") && buffer_.size() >= 12) {
        const int status = std::atoi(buffer_.c_str() + 9);
        std::size_t length = 0;
        if (status >= 200) {
          const std::size_t at = Lower(buffer_.substr(0, head)).find("\r\ncontent-length:");
          if (at != std::string::npos) length = std::strtoull(buffer_.c_str() + at + 17, nullptr, 10);
        }
        if (buffer_.size() >= head + 4 + length) {
          Body = buffer_.substr(head + 4, length);
          buffer_.erase(0, head + 4 + length);
          return status;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return -1;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      buffer_.append(chunk, std::size_t(n));
    }
  }

  std::string Body;  // of the answer ReadStatus read last

 private:
  static std::string Lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace gd::test
