// The remote-control server under ThreadSanitizer: many client threads post
// command arrays over keep-alive connections while the consumer drains the
// queue, idle and half-sent connections are open, and the server stops with
// all of them still there; bodies refused on their way (per request and in
// all) on every event-loop thread at once give back what they held; more
// clients than slots come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "tests/support/RawHTTPClient.h"

namespace {

using namespace gd;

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
  std::vector<std::unique_ptr<test::TRawHTTPClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<test::TRawHTTPClient>(port));
    if (i % 2) idle.back()->Send("POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      test::TRawHTTPClient client(port);
      const std::string body = R"([{"command":"play"},{"command":"seek","parameters":{"time":1}}])";
      const std::string request = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      for (int r = 0; r < kRequests; ++r) {
        if (!client.Send(request) || client.ReadStatus() != 200) {
          ++failures;
          break;
        }
      }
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
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(drained, kClients * kRequests * 2);
}

TEST(HTTPServerStress, RefusedBodiesGiveBackWhatTheyHeld) {
  constexpr int kClients = 8, kRounds = 6;
  THTTPServerLimits limits;
  limits.MaxBodyBytes = 256 << 10;
  limits.MaxBufferedBodyBytes = 1 << 20;
  TTCPHTTPServerThread server("127.0.0.1", 0, limits);
  server.OnRequest = [](TTCPHTTPClientThread& sender, const std::string&, const std::string& data, bool) {
    sender.ResponseData = std::to_string(data.size());
    return 200;
  };
  server.Start();
  const int port = server.BoundPort();
  const std::string head = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::atomic<int> unexpected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::string chunk = "4000\r\n" + std::string(16384, 'x') + "\r\n";
      for (int r = 0; r < kRounds; ++r) {
        test::TRawHTTPClient client(port);
        int status;
        switch ((c + r) % 3) {
          case 0:  // chunked, past the limit: 413 on its way (or 503 when the others hold the room)
            client.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < 64 && !client.AnswerWaiting() && client.Send(chunk); ++i) {
            }
            status = client.ReadStatus();
            if (status != 413 && status != 503) ++unexpected;
            break;
          case 1:  // declared, within the limit: served or refused whole
            client.Send(head + "Content-Length: 200000\r\n\r\n" + std::string(200000, 'y'));
            status = client.ReadStatus();
            if (status != 200 && status != 503) ++unexpected;
            break;
          default:  // chunked, within the limit, left unfinished
            client.Send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunk + chunk);
            break;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Every request has ended or is ending: once they are gone the whole
  // room is free again for requests that fit it together.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < end) {
    std::vector<std::unique_ptr<test::TRawHTTPClient>> four;
    for (int i = 0; i < 4; ++i) {
      four.push_back(std::make_unique<test::TRawHTTPClient>(port));
      four.back()->Send(head + "Content-Length: 262144\r\n\r\n" + std::string(262144, 'z'));
    }
    served = true;
    for (auto& client : four) served = client->ReadStatus() == 200 && served;
  }
  EXPECT_TRUE(served);
  server.Stop();
}

// More clients than slots, each closing or resetting once answered (or
// before): the slots are counted, and the connections of clients that have
// gone looked at, on every event-loop thread at once while connections end.
TEST(HTTPServerStress, ClientsOverTheLimitComeAndGo) {
  constexpr int kClients = 8, kRounds = 40;
  THTTPServerLimits limits;
  limits.MaxConnections = 3;
  TTCPHTTPServerThread server("127.0.0.1", 0, limits);
  server.OnRequest = [](TTCPHTTPClientThread&, const std::string&, const std::string&, bool) { return 200; };
  server.Start();
  const int port = server.BoundPort();
  std::atomic<int> unexpected{0}, served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        test::TRawHTTPClient client(port);
        if ((c + r) % 4 == 3) {
          client.Send("GET / HTTP/1.1\r\nHost: 12");  // given up
          if (r % 2) client.Reset();
          continue;
        }
        client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const int status = client.ReadStatus();
        if (status == 200) ++served;
        else if (status != 503) ++unexpected;
        if (r % 2) client.Reset();
      }
    });
  }
  for (std::thread& t : clients) t.join();
  server.Stop();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(served.load(), 0);
}

}  // namespace
