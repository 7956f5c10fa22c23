// The remote control's server, request handler and command queue: tables
// over the pure functions, and the running server driven from python3 with
// raw sockets (answers parsed by h11) and from curl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/TarvoJSON.h"
#include "editor/core/FloatToJavaScriptNumber.h"
#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "tests/support/RawHTTPClient.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

std::string Script() { return (test::SourceDir() / "tests/editorcore/scripts/http_checks.py").string(); }

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The server's side of its connections on `port` (IPv4, /proc/net/tcp):
// the TCP state ("01" established, "08" CLOSE-WAIT: the client has ended
// its stream, the server has not closed) and the bytes not yet read.
struct TServerSocket {
  std::string State;
  long Unread = 0;
};
std::vector<TServerSocket> ServerSockets(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<TServerSocket> sockets;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port || state == "0A")
      continue;  // another port, or the listening socket
    sockets.push_back({state, std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)});
  }
  return sockets;
}

// How many connections the server on `port` holds open: its side of them
// established, or in CLOSE-WAIT.
int ServerConnectionsOpen(int port) {
  int count = 0;
  for (const TServerSocket& s : ServerSockets(port)) count += s.State == "01" || s.State == "08";
  return count;
}

// Waits (up to 20 s) until `done` holds for the server's sockets on `port`.
template <class F>
bool WaitForServerSockets(int port, F&& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done(ServerSockets(port))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> Drain(TRemoteCommandQueue& queue) {
  std::vector<std::string> out;
  while (THTTPObjectQueueItemPtr item = queue.Take()) out.push_back(DescribeRemoteCommand(*item));
  return out;
}

TEST(HTTPServerCore, PercentDecode) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"},        {"%", "%"},          {"a%2", "a%2"},   {"%zz", std::string(1, '\0')},
      {"+", "+"},              {"%41%42", "AB"},    {"%e2%82%ac", "\xe2\x82\xac"},
      {"%2e%2E/", "../"},      {"%%41", "\x04" "1"}, {"", ""}, {"%4", "%4"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(HTTPServerCore, StatusPagesAndPhrases) {
  EXPECT_EQ(HTTPReasonPhrase(200), "Ok");
  EXPECT_EQ(HTTPReasonPhrase(302), "Moved Temporarily");
  EXPECT_EQ(HTTPReasonPhrase(404), "File not found");
  EXPECT_EQ(HTTPReasonPhrase(502), "");
  EXPECT_EQ(HTTPReasonPhrase(-1), "");
  EXPECT_EQ(HTTPReasonPhrase(1000), "");
  EXPECT_EQ(HTTPStatusPage(501),
            "<!DOCTYPE html><html><head><title>501 Not Implemented</title></head><body><h1>501 Not Implemented"
            "</h1></body></html>");
}

TEST(HTTPServerCore, OriginsAndHosts) {
  struct {
    const char *origin, *host;
    bool allowed;
  } cases[] = {{"", "anything", true},
               {"http://localhost:3000", "127.0.0.1:8842", true},
               {"http://127.0.0.5", "127.0.0.1:8842", true},
               {"https://[::1]:1", "127.0.0.1:8842", true},
               {"http://192.168.1.5:8842", "192.168.1.5:8842", true},
               {"http://evil.example", "127.0.0.1:8842", false},
               {"http://localhost.evil.example", "127.0.0.1:8842", false},
               {"null", "127.0.0.1:8842", false},
               {"file://", "127.0.0.1:8842", false},
               {"http://127.0.0.1:8842/x", "127.0.0.1:8842", false},
               {"http://evil.example:8842", "", false}};
  for (const auto& c : cases) EXPECT_EQ(HTTPOriginAllowed(c.origin, c.host), c.allowed) << c.origin;
  EXPECT_EQ(HTTPHostName("[::1]:8842"), "::1");
  EXPECT_EQ(HTTPHostName("LocalHost:80"), "localhost");
  EXPECT_EQ(HTTPHostName("::1"), "::1");
  EXPECT_TRUE(HTTPIsLoopbackName("127.1.2.3"));
  EXPECT_FALSE(HTTPIsLoopbackName("128.0.0.1"));
}

TEST(HTTPServerCore, ContentTypesAreCaseSensitive) {
  EXPECT_EQ(HTTPContentTypeLine("a/b.html"), "Content-Type: text/html; charset=utf-8\r\n");
  EXPECT_EQ(HTTPContentTypeLine("b.HTML"), "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(HTTPContentTypeLine("x.tar.json"), "Content-Type: application/json; charset=utf-8\r\n");
  EXPECT_EQ(HTTPContentTypeLine("dir.js/file"), "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(HTTPContentTypeLine("a.mpe"), "Content-Type: video/mpeg\r\n");
}

TEST(HTTPServerCore, FailedBindIsAnError) {
  TTCPHTTPServerThread first("127.0.0.1", 0);
  first.Start();
  TTCPHTTPServerThread second("127.0.0.1", first.BoundPort());
  try {
    second.Start();
    FAIL() << "second bind succeeded";
  } catch (const EHTTPServerError& e) {
    EXPECT_NE(std::string(e.what()).find("bind: 127.0.0.1:"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Running());
  EXPECT_THROW(TTCPHTTPServerThread("no.such.host.invalid", 0).Start(), EHTTPServerError);
  EXPECT_THROW(TTCPHTTPServerThread("127.0.0.1", 70000).Start(), EHTTPServerError);
  EXPECT_TRUE(first.LoopbackBound());
}

TEST(HTTPServerCore, EmptyHostBindsLoopback) {
  TTCPHTTPServerThread server("", 0);
  server.Start();
  EXPECT_EQ(server.BoundHost(), "127.0.0.1");
  EXPECT_TRUE(server.LoopbackBound());
}

// Stop closes idle and half-sent connections and joins every thread.
TEST(HTTPServerCore, StopJoinsEveryConnection) {
  const int before = ThreadCount();
  {
    TTCPHTTPServerThread server("127.0.0.1", 0);
    server.Start();
    std::vector<int> sockets;
    for (int i = 0; i < 6; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(std::uint16_t(server.BoundPort()));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      if (i % 2) {
        ASSERT_GT(::send(fd, "GET / HT", 8, 0), 0);
      }
      sockets.push_back(fd);
    }
    // One whole request answered shows the connections are being served.
    const auto r = test::RunProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/"});
    EXPECT_NE(r.out.find("200 Ok"), std::string::npos) << r.out;
    server.Stop();
    EXPECT_FALSE(server.Running());
    for (int fd : sockets) {
      char byte;
      EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the server
      ::close(fd);
    }
    server.Stop();  // again: nothing
  }
  EXPECT_EQ(ThreadCount(), before);
}

// A server whose callback answers 200 with the body it got.
class HTTPEchoServer {
 public:
  explicit HTTPEchoServer(THTTPServerLimits limits = {}) : server("127.0.0.1", 0, limits) {
    server.OnRequest = [](TTCPHTTPClientThread& sender, const std::string&, const std::string& data, bool) {
      sender.ResponseData = data;
      return 200;
    };
    server.Start();
  }
  int Port() const { return server.BoundPort(); }
  TTCPHTTPServerThread server;
};

// RFC 9112 section 6.3: a Content-Length that is not one number, or one
// whose framing another header contradicts, is a bad request.
TEST(HTTPServerCore, ContentLengthMustBeOneNumber) {
  HTTPEchoServer echo;
  const std::string head = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"one length", head + "Content-Length: 2\r\n\r\n[]", 200},
      {"the same length twice", head + "Content-Length: 2\r\ncontent-length: 2\r\n\r\n[]", 200},
      {"two lengths", head + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n[]12345", 400},
      {"two lengths, larger first", head + "Content-Length: 7\r\nContent-Length: 2\r\n\r\n[]12345", 400},
      {"a list", head + "Content-Length: 2, 7\r\n\r\n[]12345", 400},
      {"a sign", head + "Content-Length: +2\r\n\r\n[]", 400},
      {"length and chunked", head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    test::TRawHTTPClient client(echo.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    EXPECT_EQ(client.ReadStatus(), c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(client.Body, "[]") << c.name;
    }
  }
}

// A chunked body is refused as soon as it passes the limit, not after the
// client has sent all of it.
TEST(HTTPServerCore, ChunkedBodyPastTheLimitIsRefusedAtOnce) {
  THTTPServerLimits limits;
  limits.MaxBodyBytes = 1 << 20;
  HTTPEchoServer echo(limits);
  test::TRawHTTPClient client(echo.Port());
  ASSERT_TRUE(client.Send("POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  constexpr int kOffered = 1024;  // 64 MiB
  int sent = 0;
  while (sent < kOffered && !client.AnswerWaiting() && client.Send(chunk)) ++sent;
  EXPECT_EQ(client.ReadStatus(10), 413);
  EXPECT_LT(sent, kOffered);
  // The server reads on while the client may still be sending, then closes.
  EXPECT_EQ(client.ReadStatus(30), -1);
}

// The bodies of all connections together are bounded: a declared length
// counts whole as soon as its headers are read, a chunked body as it
// arrives; beyond the bound 503, and what a finished request held is free
// again.
TEST(HTTPServerCore, BodiesOfAllConnectionsAreBounded) {
  THTTPServerLimits limits;
  limits.MaxBodyBytes = 1 << 20;
  limits.MaxBufferedBodyBytes = 2 << 20;
  HTTPEchoServer echo(limits);
  const std::string head = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string whole = head + "Content-Length: 1048576\r\nExpect: 100-continue\r\n\r\n";
  // "100 Continue" tells that the headers were read and the body counted.
  test::TRawHTTPClient a(echo.Port()), b(echo.Port());
  ASSERT_TRUE(a.Send(whole) && b.Send(whole));
  ASSERT_EQ(a.ReadStatus(), 100);
  ASSERT_EQ(b.ReadStatus(), 100);
  test::TRawHTTPClient declared(echo.Port());
  ASSERT_TRUE(declared.Send(head + "Content-Length: 1\r\n\r\nx"));
  EXPECT_EQ(declared.ReadStatus(10), 503);
  test::TRawHTTPClient chunked(echo.Port());
  ASSERT_TRUE(chunked.Send(head + "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n"));
  EXPECT_EQ(chunked.ReadStatus(10), 503);
  test::TRawHTTPClient plain(echo.Port());
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(plain.ReadStatus(), 200);
  // a's body arrives: served, and its megabyte is given back before the
  // answer goes out.
  ASSERT_TRUE(a.Send(std::string(1 << 20, 'a')));
  EXPECT_EQ(a.ReadStatus(), 200);
  EXPECT_EQ(a.Body.size(), std::size_t(1) << 20);
  test::TRawHTTPClient again(echo.Port());
  ASSERT_TRUE(again.Send(head + "Content-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'c')));
  EXPECT_EQ(again.ReadStatus(), 200);
}

// A client that closes its sending side after its request (shutdown
// SHUT_WR, as many clients and proxies do) gets its answer and then the
// close at once, not after the watchdog's time (60 s here); so such
// connections never hold the connection slots: 2000 posts from 16 threads
// are all served, none refused with 503.
TEST(HTTPServerCore, HalfClosedConnectionsCloseAfterTheirAnswer) {
  THTTPServerLimits limits;
  limits.RequestSeconds = 60;
  HTTPEchoServer echo(limits);
  for (int i = 0; i < 20; ++i) {
    test::TRawHTTPClient client(echo.Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    client.ShutdownSending();
    EXPECT_EQ(client.ReadStatus(), 200) << i;
    EXPECT_TRUE(client.ClosedWithin(20)) << "connection " << i << " still open";
  }
  const std::string post = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n[]";
  std::atomic<int> next{0}, ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < 2000) {
        test::TRawHTTPClient client(echo.Port());
        client.Send(post);
        client.ShutdownSending();
        if (client.ReadStatus() == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 2000);
}

// A client whose stream ends before its request does (a head cut off, a
// body short of its length, a chunked body without its last chunk, an upload
// given up) has its connection closed at once, not held until the watchdog
// (60 s here). Its last bytes and its end of stream arrive in one segment
// (TCP_CORK): the library's edge-triggered loop read the bytes, took the
// short read for the end of what waited and never read the end of stream.
// Half-closed, the client sees the server's close; closed, the server's
// side soon holds none of them open (it stayed in CLOSE-WAIT); then, as
// after clients that reset, a GET finds its slot free though four times the
// connection limit of such clients came before it. Those clients come faster
// than their connections close, so some of them find the slots full: the
// server answers 503 and closes, and their sending may fail. That is no
// fault; what counts is the GET after them.
TEST(HTTPServerCore, AbandonedRequestsCloseAtOnce) {
  THTTPServerLimits limits;
  limits.RequestSeconds = 60;
  limits.MaxConnections = 4;
  HTTPEchoServer echo(limits);
  const std::string post = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"request line cut off", "GET /web/a"},
      {"head cut off", "GET / HTTP/1.1\r\nHost: 127.0"},
      {"head without its empty line", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"body short of its length", post + "Content-Length: 10\r\n\r\n[{\"comm"},
      {"chunked body without its last chunk", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n"},
      {"upload given up", post + "Content-Length: 8388608\r\n\r\n" + std::string(1 << 20, 'x')},
  };
  enum class TEnd { HalfClose, Close, Reset };
  for (const auto& c : cases) {
    for (const TEnd end : {TEnd::HalfClose, TEnd::Close, TEnd::Reset}) {
      const int clients = end == TEnd::HalfClose ? 1 : 4 * limits.MaxConnections;
      for (int i = 0; i < clients; ++i) {
        test::TRawHTTPClient client(echo.Port());
        if (end != TEnd::Reset) client.HoldUntilEnd();
        static_cast<void>(client.Send(c.sent));
        if (end == TEnd::HalfClose) {
          client.ShutdownSending();
          EXPECT_TRUE(client.ClosedWithin(20)) << c.name << ": still open";
        } else if (end == TEnd::Reset) {
          client.Reset();
        }
      }
      if (end == TEnd::Close) {
        bool closed = false;
        for (int i = 0; i < 400 && !(closed = ServerConnectionsOpen(echo.Port()) == 0); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(closed) << c.name << ": still open on the server's side";
      }
      test::TRawHTTPClient next(echo.Port());
      ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
      EXPECT_EQ(next.ReadStatus(20), 200) << c.name << ", ended by " << int(end);
    }
  }
}

// An upload given up half-way frees its slot as soon as its end of stream
// arrives, though the body bytes before that end still wait to be read: they
// are fewer than its declared length lacks, so the request can never be
// whole. (Counted until its thread had read them, it refused new clients
// with 503 under load.) To keep those bytes unread for as long as the test
// needs, both of the server's threads are held in callbacks that wait: one
// while the upload connects to the other, then the other, then the first is
// let go to take the GET.
TEST(HTTPServerCore, AnUploadGivenUpFreesItsSlotBeforeItsBytesAreRead) {
  THTTPServerLimits limits;
  limits.RequestSeconds = 60;
  limits.MaxConnections = 3;
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0, released = 0;
  TTCPHTTPServerThread server("127.0.0.1", 0, limits);
  server.OnRequest = [&](TTCPHTTPClientThread&, const std::string& uri, const std::string&, bool) {
    if (uri == "/hold") {
      std::unique_lock lock(mutex);
      const int number = ++held;
      changed.notify_all();
      changed.wait(lock, [&] { return released >= number; });
    }
    return 200;
  };
  server.Start();
  const auto waitHeld = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held >= count; });
  };
  const auto release = [&](int count) {
    std::lock_guard lock(mutex);
    released = count;
    changed.notify_all();
  };
  // However the test ends, the callbacks return before the server stops.
  struct ReleaseAll {
    std::function<void()> run;
    ~ReleaseAll() { run(); }
  } releaseAll{[&] {
    release(2);
    server.Stop();
  }};
  const std::string hold = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  test::TRawHTTPClient first(server.BoundPort());
  ASSERT_TRUE(first.Send(hold));
  ASSERT_TRUE(waitHeld(1));
  // Only the other thread accepts now; "100 Continue" says it has read the
  // upload's headers and given it a slot.
  test::TRawHTTPClient upload(server.BoundPort());
  ASSERT_TRUE(upload.Send("POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n"
                          "Expect: 100-continue\r\n\r\n"));
  ASSERT_EQ(upload.ReadStatus(), 100);
  test::TRawHTTPClient second(server.BoundPort());
  ASSERT_TRUE(second.Send(hold));
  ASSERT_TRUE(waitHeld(2));
  // 16 KiB of the megabyte, then the end: nobody reads them.
  ASSERT_TRUE(upload.Send(std::string(16 << 10, 'x')));
  upload.Close();
  ASSERT_TRUE(WaitForServerSockets(server.BoundPort(), [](const std::vector<TServerSocket>& sockets) {
    return std::count_if(sockets.begin(), sockets.end(), [](const TServerSocket& s) { return s.State == "08"; }) == 1;
  })) << "the upload's end did not reach the server";
  release(1);
  EXPECT_EQ(first.ReadStatus(), 200);
  // Three connections besides this one: the first (kept alive), the
  // upload and the second; the upload's is over.
  test::TRawHTTPClient next(server.BoundPort());
  ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(next.ReadStatus(), 200);
  release(2);
  EXPECT_EQ(second.ReadStatus(), 200);
}

// A connection takes its slot with its first request: one whose request has
// not arrived whole (a client that connected ahead, a head on its way, an
// upload whose head the server's thread has yet to read) takes none, and a
// request that comes whole meanwhile is served. (All open connections were
// counted.)
TEST(HTTPServerCore, AConnectionWithoutARequestTakesNoSlot) {
  THTTPServerLimits limits;
  limits.RequestSeconds = 60;
  limits.MaxConnections = 1;
  HTTPEchoServer echo(limits);
  test::TRawHTTPClient early(echo.Port());
  ASSERT_TRUE(early.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // Accepted and read by the server, still without its empty line.
  ASSERT_TRUE(WaitForServerSockets(echo.Port(), [](const std::vector<TServerSocket>& sockets) {
    return sockets.size() == 1 && sockets[0].State == "01" && sockets[0].Unread == 0;
  }));
  test::TRawHTTPClient next(echo.Port());
  ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(next.ReadStatus(), 200);
}

// HTTP/1.1 clients that take a new connection for each request and close it
// once the answer is read, fewer at once than the limit: none is refused.
// A client's next request may come before the server's thread has closed its
// last connection (a thread busy with other connections, or not scheduled);
// that connection, whose client is gone, takes no slot.
TEST(HTTPServerCore, ClientsClosingAfterEachAnswerAreNeverRefused) {
  THTTPServerLimits limits;
  limits.MaxConnections = 4;
  HTTPEchoServer echo(limits);
  std::atomic<int> next{0}, ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < limits.MaxConnections - 1; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < 3000) {
        test::TRawHTTPClient client(echo.Port());
        client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (client.ReadStatus() == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3000);
}

// What the bodies hold in memory is what the bound counts, and it is given
// back when they go: bodies that never end, sent in chunks by eight clients
// at once, raise this process's resident size by little more than the bound
// (a doubling buffer held up to twice the bytes received and its old copy
// while it grew), and closing them brings it back (the freed buffers used to
// stay with the allocator).
TEST(HTTPServerCore, BodyMemoryIsWhatTheBoundCountsAndIsGivenBack) {
  auto resident = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1ll;
  };
  constexpr long long kMiB = 1 << 20;
  THTTPServerLimits limits;
  limits.MaxBodyBytes = 16 * kMiB;
  limits.MaxBufferedBodyBytes = 32 * kMiB;
  HTTPEchoServer echo(limits);
  const long long start = resident();
  std::vector<std::unique_ptr<test::TRawHTTPClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<test::TRawHTTPClient>(echo.Port()));
    ASSERT_TRUE(clients.back()->Send("POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  }
  const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  std::vector<bool> refused(clients.size());
  long long peak = start;
  for (int round = 0; round < 192; ++round) {  // 12 MiB each, 96 MiB offered
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (refused[i]) continue;
      if (clients[i]->AnswerWaiting() || !clients[i]->Send(chunk)) refused[i] = true;
    }
    peak = std::max(peak, resident());
  }
  EXPECT_GT(std::count(refused.begin(), refused.end(), true), 0);
  EXPECT_LT(peak - start, 48 * kMiB) << "peak " << peak << " from " << start;
  clients.clear();
  // The bodies go when their connections end (at the latest at the
  // watchdog's deadline); allow the sanitizer's own bookkeeping a little.
  long long after = resident();
  for (int i = 0; i < 300 && after - start > 16 * kMiB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = resident();
  }
  EXPECT_LT(after - start, 16 * kMiB) << "after " << after << " from " << start;
}

// The server has no authentication: bound beyond loopback it says so, and
// http-serve prints that warning.
TEST(HTTPServerCore, ABindBeyondLoopbackIsWarnedAbout) {
  TTCPHTTPServerThread loopback("127.0.0.1", 0);
  loopback.Start();
  EXPECT_EQ(HTTPServerExposureWarning(loopback), "");
  TTCPHTTPServerThread everywhere("0.0.0.0", 0);
  everywhere.Start();
  const std::string warning = HTTPServerExposureWarning(everywhere);
  EXPECT_NE(warning.find("listens on 0.0.0.0:" + std::to_string(everywhere.BoundPort())), std::string::npos)
      << warning;
  EXPECT_NE(warning.find("no authentication"), std::string::npos) << warning;
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  auto r = test::RunProgram({tool, "http-serve", "--host", "0.0.0.0", "--port", "0", "--seconds", "0.2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("glimmerdock-tool http-serve: warning: the HTTP server listens on 0.0.0.0:"), std::string::npos)
      << r.err;
  r = test::RunProgram({tool, "http-serve", "--port", "0", "--seconds", "0.2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ProcessJSONCommands: the command table, defaults and bounds.
TEST(HTTPRemoteCommands, CommandTable) {
  struct {
    const char* json;
    int status;
    std::vector<std::string> items;
  } cases[] = {
      {"[]", 200, {}},
      {"{}", 200, {}},
      {"5", 200, {}},
      {R"([{"command":"play"},{"command":"jump"},{"command":"stop"}])", 500,
       {R"({"command":"play"})", R"({"command":"stop"})"}},
      {R"([{"command":""}])", 500, {}},
      {R"([1, "x", null, [], {"command":"playAt"}, {"command":"playPause"}])", 200,
       {R"({"command":"playAt"})", R"({"command":"playPause"})"}},
      {R"([{"command":"Play"}])", 500, {}},
      {R"([{"command":"showLayer"}])", 200, {}},
      {R"([{"command":"showLayer","parameters":5}])", 200, {}},
      {R"([{"command":"showLayer","parameters":{"layer":2.9,"URL":"http://x/"}}])", 200,
       {R"({"command":"showLayer","layer":2,"URL":"http://x/","waitForLoadEnd":true})"}},
      {R"([{"command":"showLayer","parameters":{"layer":-0.5,"waitForLoadEnd":false}}])", 200,
       {R"({"command":"showLayer","layer":0,"URL":"","waitForLoadEnd":false})"}},
      {R"([{"command":"showLayer","parameters":{"layer":"1","waitForLoadEnd":0}}])", 200,
       {R"({"command":"showLayer","layer":-1,"URL":"","waitForLoadEnd":true})"}},
      {R"([{"command":"showLayer","parameters":{"layer":1e999}}])", 200,
       {R"({"command":"showLayer","layer":-1,"URL":"","waitForLoadEnd":true})"}},
      {R"([{"command":"layerGoToURL","parameters":{"layer":-1e300,"URL":"HTTPS://a.b/c"}}])", 200,
       {R"({"command":"layerGoToURL","layer":-2147483648,"URL":"HTTPS://a.b/c"})"}},
      {R"([{"command":"layerGoToURL","parameters":{"layer":0,"URL":"about:blank"}}])", 200,
       {R"({"command":"layerGoToURL","layer":0,"URL":"about:blank"})"}},
      {R"([{"command":"showLayer","parameters":{"layer":1,"URL":"file:///etc/passwd"}},{"command":"play"}])", 500,
       {R"({"command":"play"})"}},
      {R"j([{"command":"layerGoToURL","parameters":{"layer":1,"URL":"javascript:alert(1)"}}])j", 500, {}},
      {R"([{"command":"layerGoToURL","parameters":{"layer":1,"URL":"http:evil"}}])", 500, {}},
      {R"([{"command":"seek","parameters":{"time":2}}])", 200, {R"({"command":"seek","unit":"seconds","time":2})"}},
      {R"([{"command":"seek","parameters":{"time":1.5,"unit":"Rows"}}])", 200,
       {R"({"command":"seek","unit":"seconds","time":1.5})"}},
      {R"([{"command":"seek","parameters":{"unit":"patterns"}}])", 200,
       {R"({"command":"seek","unit":"patterns","time":0})"}},
      {R"([{"command":"seek","parameters":{"time":1e999,"unit":"ticks"}},{"command":"seek","parameters":{"time":-3,"unit":"bars"}}])",
       200, {R"({"command":"seek","unit":"bars","time":-3})"}},
      {R"([{"command":"seek"}])", 200, {}},
      {R"([{"command":"setFallDownObject","parameters":{"objectIndex":7.99}}])", 200,
       {R"({"command":"setFallDownObject","objectIndex":7})"}},
      {R"([{"command":"setFallDownObject","parameters":{"objectIndex":4e10}}])", 200,
       {R"({"command":"setFallDownObject","objectIndex":2147483647})"}},
      {R"([{"command":"setFallDownObject","parameters":{}}])", 200,
       {R"({"command":"setFallDownObject","objectIndex":0})"}},
  };
  for (const auto& c : cases) {
    int posts = 0;
    TRemoteCommandQueue queue([&posts] { ++posts; });
    EXPECT_EQ(ProcessJSONCommands(c.json, queue), c.status) << c.json;
    EXPECT_EQ(Drain(queue), c.items) << c.json;
    EXPECT_EQ(posts, 1) << c.json;
  }
  int posts = 0;
  TRemoteCommandQueue queue([&posts] { ++posts; });
  EXPECT_THROW(ProcessJSONCommands(R"([{"command":"play"},)", queue), ETarvoJSONSyntaxError);
  EXPECT_THROW(ProcessJSONCommands(std::string(100000, '['), queue), ETarvoJSONSyntaxError);
  EXPECT_EQ(posts, 0);
  EXPECT_TRUE(Drain(queue).empty());
}

TEST(HTTPRemoteCommands, FloatToJavaScriptNumber) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"}, {0.1, "0.1"}, {1e21, "1e+21"}, {-0.0, "0.0"}, {123456.5, "123456.5"},
      {1.0 / 3.0, "0.3333333333333333"}, {5e-7, "5e-7"}, {1e300 * 1e10, "Infinity"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToJavaScriptNumber(value), text) << value;
}

TEST(HTTPRemoteCommands, SeekUnits) {
  // 6 ticks per row, 4 rows per beat, 4 beats per bar, 64 rows per pattern,
  // 882 samples per tick.
  auto ticks = [](TSeekUnit unit, double time) { return SeekTimeToTicks(unit, time, 6, 4, 4, 64, 882.0); };
  EXPECT_EQ(ticks(TSeekUnit::Seconds, 2), 100.0);
  EXPECT_EQ(ticks(TSeekUnit::Ticks, 2.5), 2.5);
  EXPECT_EQ(ticks(TSeekUnit::Rows, 2), 12.0);
  EXPECT_EQ(ticks(TSeekUnit::Beats, 2), 48.0);
  EXPECT_EQ(ticks(TSeekUnit::Bars, 2), 192.0);
  EXPECT_EQ(ticks(TSeekUnit::Patterns, 2), 768.0);
  EXPECT_EQ(SeekTimeToTicks(TSeekUnit::Seconds, 2, 6, 4, 4, 64, 0.0), 0.0);
}

TEST(HTTPRemoteCommands, QueueFreesWhatIsLeft) {
  TRemoteCommandQueue queue(nullptr);
  auto upload = std::make_unique<THTTPObjectQueueItemUploadTexture>();
  upload->Data.resize(1024);
  queue.Append(std::move(upload));
  queue.Append(std::make_unique<THTTPObjectQueueItemPlay>());
  // Left in the queue: freed with it (the sanitizer tree sees a leak otherwise).
}

// The request handler's project: a web folder beside the project file, a
// secret beside it, symbolic links out of it, and FBO 9100 (4 x 2, depth 1).
class HTTPServerRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto web = dir_.Path() / "proj" / "web";
    std::filesystem::create_directories(web / "sub");
    test::WriteText(dir_.Path() / "proj" / "secret.txt", "secret\n");
    test::WriteText(dir_.Path() / "outside.txt", "outside\n");
    test::WriteText(web / "a b.txt", "space file\n");
    test::WriteText(web / "page.HTML", "<p>upper</p>");
    test::WriteText(web / "index.html", "<html><body>index</body></html>");
    test::WriteText(web / "sub" / "x.js", "var x = 1;");
    test::WriteText(web / "empty.txt", "");
    std::string big;
    for (int i = 0; i < 4096; ++i)
      for (int b = 0; b < 256; ++b) big += char(b);
    test::WriteText(web / "big.bin", big);
    std::filesystem::create_symlink(dir_.Path() / "outside.txt", web / "escape.txt");
    std::filesystem::create_directory_symlink(dir_.Path() / "proj", web / "escapedir");
    std::lock_guard lock(ProjectLock);
    ClearProject();
    TFBO fbo;
    fbo.ID = 9100;
    fbo.Width = 4;
    fbo.Height = 2;
    fbo.Depth = 1;
    Project.FBOs.push_back(fbo);
    RebuildIDMaps();
  }
  void TearDown() override {
    std::lock_guard lock(ProjectLock);
    ClearProject();
  }
  std::string ProjectFile() const { return (dir_.Path() / "proj" / "demo.vlq").string(); }
  // Starts the server with the handler as its callback.
  static void Serve(TTCPHTTPServerThread& server, THTTPRequestHandler& handler) {
    server.OnRequest = [&handler](TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data,
                                  bool isPost) { return handler.HandleHTTPRequest(sender, uri, data, isPost); };
    server.Start();
  }

  test::TempDir dir_;
};

TEST_F(HTTPServerRunning, RequestTable) {
  int posts = 0;
  std::mutex postsMutex;
  TRemoteCommandQueue queue([&] {
    std::lock_guard lock(postsMutex);
    ++posts;
  });
  THTTPRequestHandler handler(queue);
  handler.SetProjectFileName(ProjectFile());
  TTCPHTTPServerThread server("127.0.0.1", 0);
  Serve(server, handler);
  const auto r = test::RunProgram({test::kPython, Script(), "routes", std::to_string(server.BoundPort())});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  server.Stop();
  // Only what the table queued, in order: the play and stop around the
  // unknown command, then the two uploads and the SVG drawing (2 x 1, to the
  // FBO's 4 x 2); nothing of the refused URLs, the broken pictures, the
  // broken SVG or the foreign origin.
  const std::vector<std::string> items = Drain(queue);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], R"({"command":"play"})");
  EXPECT_EQ(items[1], R"({"command":"stop"})");
  EXPECT_NE(items[2].find(R"("fboID":9100,"layer":0,"width":4,"height":2,"bytes":32)"), std::string::npos);
  EXPECT_NE(items[3].find(R"("width":4,"height":2,"bytes":32)"), std::string::npos);
  EXPECT_NE(items[4].find(R"("fboID":9100,"layer":0,"width":4,"height":2,"bytes":32)"), std::string::npos);
}

TEST_F(HTTPServerRunning, UploadIsBottomUpAndResampled) {
  TRemoteCommandQueue queue(nullptr);
  THTTPRequestHandler handler(queue);
  // A PNG of 4 x 2 whose rows differ, from Pillow.
  test::TempDir tmp;
  const auto png = tmp / "p.png";
  const auto r = test::RunProgram(
      {test::kPython, "-c",
       "import sys;from PIL import Image;im=Image.new('RGBA',(4,2));"
       "im.putdata([(i,2*i,3*i,255-i) for i in range(8)]);im.save(sys.argv[1])",
       png.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string body = test::ReadText(png);
  handler.DecodeUploadedPicture(body, 9100, 0, 4, 2);
  THTTPObjectQueueItemPtr item = queue.Take();
  auto* upload = dynamic_cast<THTTPObjectQueueItemUploadTexture*>(item.get());
  ASSERT_NE(upload, nullptr);
  ASSERT_EQ(upload->Data.size(), 32u);
  // Bottom row (pixels 4..7) first.
  for (int i = 0; i < 8; ++i) {
    const int source = i < 4 ? i + 4 : i - 4;
    EXPECT_EQ(upload->Data[std::size_t(i) * 4 + 0], source);
    EXPECT_EQ(upload->Data[std::size_t(i) * 4 + 3], 255 - source);
  }
  // To another size: Pillow's box filter of the flipped picture agrees on a
  // 2:1 reduction of a flat picture.
  handler.DecodeUploadedPicture(body, 9100, 0, 2, 1);
  item = queue.Take();
  upload = dynamic_cast<THTTPObjectQueueItemUploadTexture*>(item.get());
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->Data.size(), 8u);
  EXPECT_THROW(handler.DecodeUploadedPicture(body.substr(0, 30), 9100, 0, 4, 2), EHTTPBadRequest);
  EXPECT_EQ(queue.Take(), nullptr);
}

TEST_F(HTTPServerRunning, NoProjectServesNoFiles) {
  TRemoteCommandQueue queue(nullptr);
  THTTPRequestHandler handler(queue);
  EXPECT_EQ(ResolveWebPath("", "a b.txt"), "");
  EXPECT_NE(ResolveWebPath(ProjectFile(), "a b.txt"), "");
  EXPECT_EQ(ResolveWebPath(ProjectFile(), "escape.txt"), "");
  TTCPHTTPServerThread server("127.0.0.1", 0);
  Serve(server, handler);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.BoundPort());
  auto code = [&](const std::string& path) {
    return test::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--path-as-is", base + path}).out;
  };
  EXPECT_EQ(code("/web/a%20b.txt"), "404");
  EXPECT_EQ(code("/web/etc/passwd"), "404");
  handler.SetProjectFileName(ProjectFile());
  EXPECT_EQ(code("/web/a%20b.txt"), "200");
  EXPECT_EQ(code("/web/../secret.txt"), "404");
}

// A FIFO, a directory or any other file that is not a regular file is
// refused at once: opening a FIFO used to wait for a writer, jamming the
// server until something wrote to it.
TEST_F(HTTPServerRunning, OnlyRegularFilesAreServed) {
  const auto pipe = dir_.Path() / "proj" / "web" / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  TRemoteCommandQueue queue(nullptr);
  THTTPRequestHandler handler(queue);
  handler.SetProjectFileName(ProjectFile());
  TTCPHTTPServerThread server("127.0.0.1", 0);
  Serve(server, handler);
  auto status = [&](const std::string& path) {
    test::TRawHTTPClient client(server.BoundPort());
    client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.ReadStatus(10);
  };
  // More requests than the server has connections.
  bool jammed = false;
  for (int i = 0; i < 45 && !jammed; ++i) {
    const int code = status("/web/pipe");
    EXPECT_EQ(code, 404) << "request " << i;
    jammed = code != 404;
  }
  EXPECT_EQ(status("/web/sub"), 404);
  EXPECT_EQ(status("/"), 200);
  EXPECT_EQ(status("/web/a%20b.txt"), 200);
  // Had a request opened the FIFO, it would wait for a writer: give it one,
  // so that a failing run ends instead of hanging in Stop.
  if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  server.Stop();
}

TEST_F(HTTPServerRunning, LimitsAndSlowClients) {
  TRemoteCommandQueue queue(nullptr);
  THTTPRequestHandler handler(queue);
  THTTPServerLimits limits;
  limits.RequestSeconds = 1;
  limits.MaxBodyBytes = 1 << 20;
  TTCPHTTPServerThread server("127.0.0.1", 0, limits);
  Serve(server, handler);
  const auto r = test::RunProgram(
      {test::kPython, Script(), "limits", std::to_string(server.BoundPort()), std::to_string(::getpid())});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST_F(HTTPServerRunning, ConcurrentCommandsKeepTheirOrderPerConnection) {
  std::atomic<int> posts{0};
  TRemoteCommandQueue queue([&posts] { ++posts; });
  THTTPRequestHandler handler(queue);
  TTCPHTTPServerThread server("127.0.0.1", 0);
  Serve(server, handler);
  const auto r = test::RunProgram({test::kPython, Script(), "load", std::to_string(server.BoundPort()), "50"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  server.Stop();
  EXPECT_EQ(Drain(queue).size(), 400u);
  EXPECT_EQ(posts.load(), 400);
}

// The tool with a FIFO in its web folder answers 404 and ends on SIGTERM.
TEST_F(HTTPServerRunning, ToolEndsOnSIGTERMWithAFIFO) {
  const auto pipe = dir_.Path() / "proj" / "web" / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::WriteText(ProjectFile(), "{}");
  const auto r = test::RunProgram({test::kPython, Script(), "tool-fifo", "0",
                                   (test::BinDir() / "glimmerdock-tool").string(), ProjectFile(), pipe.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The tool: a failed listen exits 1 with the reason; commands are printed.
TEST(HTTPTool, ServeAndCommands) {
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  TTCPHTTPServerThread taken("127.0.0.1", 0);
  taken.Start();
  auto r = test::RunProgram({tool, "http-serve", "--port", std::to_string(taken.BoundPort()), "--seconds", "5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("bind: 127.0.0.1:"), std::string::npos) << r.err;
  r = test::RunProgram({tool, "http-commands", R"([{"command":"seek","parameters":{"time":2,"unit":"beats"}},{"command":"x"}])"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "{\"command\":\"seek\",\"unit\":\"beats\",\"time\":2}\n{\"status\":500}\n");
  r = test::RunProgram({tool, "http-commands", "[1,"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("JSON syntax error"), std::string::npos);
  r = test::RunProgram({tool, "http-percent-decode", "a%20b%2"});
  EXPECT_EQ(r.out, "a b%2");
}

}  // namespace
}  // namespace gd
