// The remote-control server under ThreadSanitizer: many client threads post
// command arrays over keep-alive connections while the consumer drains the
// queue, idle and half-sent connections are open, and the server stops with
// all of them still there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"

namespace {

using namespace gd;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one answer with a Content-Length body; its status code, or -1.
int ReadAnswer(int fd, std::string& buffer) {
  while (true) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = buffer.find("Content-Length: ");
      if (at == std::string::npos || at > end) return -1;
      const std::size_t length = std::stoul(buffer.substr(at + 16));
      if (buffer.size() >= end + 4 + length) {
        const int status = std::stoi(buffer.substr(9, 3));
        buffer.erase(0, end + 4 + length);
        return status;
      }
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer.append(chunk, std::size_t(n));
  }
}

TEST(HTTPServerStress, ClientsPostWhileTheMainThreadDrains) {
  constexpr int kClients = 8, kRequests = 40;
  std::mutex mutex;
  std::condition_variable wake;
  bool posted = false;
  TRemoteCommandQueue queue([&] {
    std::lock_guard lock(mutex);
    posted = true;
    wake.notify_one();
  });
  TTCPHTTPServerThread server("127.0.0.1", 0);
  server.OnRequest = [&queue](TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data,
                              bool isPost) {
    if (uri != "/process" || !isPost) return 404;
    const int status = ProcessJSONCommands(data, queue);
    sender.ResponseData = "done";
    return status;
  };
  server.Start();
  const int port = server.BoundPort();

  std::atomic<int> failures{0};
  std::atomic<bool> clientsDone{false};
  int drained = 0;
  std::thread consumer([&] {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return posted || clientsDone.load(); });
      const bool last = clientsDone.load();
      posted = false;
      lock.unlock();
      while (THTTPObjectQueueItemPtr item = queue.Take())
        if (dynamic_cast<THTTPObjectQueueItemPlay*>(item.get()) || dynamic_cast<THTTPObjectQueueItemSeek*>(item.get()))
          ++drained;
      lock.lock();
      if (last) break;
    }
  });
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    const int fd = Connect(port);
    if (i % 2 && fd >= 0) ::send(fd, "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n", 42, 0);
    idle.push_back(fd);
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      const int fd = Connect(port);
      if (fd < 0) {
        ++failures;
        return;
      }
      const std::string body = R"([{"command":"play"},{"command":"seek","parameters":{"time":1}}])";
      const std::string request = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      std::string buffer;
      for (int r = 0; r < kRequests; ++r) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            ReadAnswer(fd, buffer) != 200) {
          ++failures;
          break;
        }
      }
      ::close(fd);
    });
  }
  for (std::thread& t : clients) t.join();
  {
    std::lock_guard lock(mutex);
    clientsDone = true;
  }
  wake.notify_one();
  consumer.join();
  server.Stop();
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(drained, kClients * kRequests * 2);
}

}  // namespace
