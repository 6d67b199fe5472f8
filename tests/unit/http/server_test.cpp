/*
 * Runs an http::Server on a loopback port against EchoHandler and drives it with the blocking test
 * client. The tests cover keep-alive, HEAD, precheck refusals, body and header limits, malformed
 * requests, Expect: 100-continue, slow handlers, many idle connections, graceful and deadline
 * shutdown, client departure and listen errors. ServerTest runs ListenAndServe on its own thread
 * and polls until a connection succeeds. TearDown opens the gate so blocked handlers return, shuts
 * the server down and checks serving ended without error. EchoHandler's atomics are shared between
 * handler threads and the test thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "daemon/support/http_client.hpp"
#include "http/http.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpConn;
using testsupport::HttpRequest;

// Answers /pre in Precheck, /block after the test opens the gate, anything
// else with the method, path and body it saw.
class EchoHandler : public http::Handler {
 public:
  // Precheck sees only the request head, before any body is read; an answer returned here is sent
  // in place of Handle.
  std::optional<http::Response> Precheck(const http::Request& head) override {
    if (head.target == "/pre") return http::ErrorResponse(401, "unauthorized");
    return std::nullopt;
  }
  http::Response Handle(const http::Request& req) override {
    // A /block request counts itself, then waits in 5 ms steps until the gate opens, its stop is
    // requested or 20 s pass; saw_stop records whether a stop ended the wait.
    if (req.target == "/block") {
      blocked.fetch_add(1);
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!gate.load() && !req.stop.stop_requested() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      saw_stop = req.stop.stop_requested();
    }
    http::Response r;
    // The 70000-octet value is large enough that the server answers 500 instead, as a test below
    // checks.
    if (req.target == "/huge-header") r.Set("X-Huge", std::string(70000, 'h'));
    r.Set("Content-Type", "text/plain");
    // Echoes "method target body"; for example PUT /x?q=1 with body "one" gives "PUT /x?q=1 one".
    r.body = req.method + " " + req.target + " " + req.body;
    return r;
  }
  // Bodies longer than 100 octets are answered with 413 by the server.
  std::size_t MaxBodyBytes() const override { return 100; }

  std::atomic<bool> gate{false};
  std::atomic<int> blocked{0};
  std::atomic<bool> saw_stop{false};
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testsupport::FreeLoopbackPort();
    server_ = std::make_unique<http::Server>("127.0.0.1:" + std::to_string(port_), handler_);
    // ListenAndServe blocks until shutdown; the future keeps its status for TearDown or the test
    // to check.
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    // Up to 200 attempts, each with a 1 s connect timeout, 10 ms apart.
    for (int i = 0; i < 200; ++i) {
      if (HttpConn::Connect("127.0.0.1", port_, 1s)) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "server did not start";
  }
  void TearDown() override {
    // Opening the gate first lets any blocked handler return, so Shutdown does not wait out its
    // deadline.
    handler_->gate = true;
    server_->Shutdown(std::chrono::steady_clock::now() + 5s);
    // A test that already called get() leaves the future invalid, so its status is not read twice.
    if (serving_.valid()) {
      auto st = serving_.get();
      EXPECT_TRUE(st.ok()) << st.error().message;
    }
  }
  HttpConn Conn() {
    auto c = HttpConn::Connect("127.0.0.1", port_, 5s);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }
  // Polls up to about 5 s; blocked only grows, so n counts every /block request handled since
  // SetUp.
  bool WaitBlocked(int n) {
    for (int i = 0; i < 500 && handler_->blocked.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return handler_->blocked.load() >= n;
  }

  std::shared_ptr<EchoHandler> handler_ = std::make_shared<EchoHandler>();
  uint16_t port_ = 0;
  std::unique_ptr<http::Server> server_;
  std::future<util::Status> serving_;
};

TEST_F(ServerTest, KeepAliveServesRequestsInTurnWithLengthAndDate) {
  HttpConn c = Conn();
  for (std::string body : {"one", "two"}) {
    auto r = c.Do(HttpRequest{"PUT", "/x?q=1", {}, body});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "PUT /x?q=1 " + body);
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(r->body.size()));
    EXPECT_TRUE(r->Header("Date").has_value());
    // Keep-alive answers carry no Connection header; only closing answers send one.
    EXPECT_FALSE(r->Header("Connection").has_value());
  }
}

TEST_F(ServerTest, HeadSendsLengthWithoutBody) {
  HttpConn c = Conn();
  auto r = c.Do(HttpRequest{"HEAD", "/h", {}, ""});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // 8 is the length of the body a GET would get, "HEAD /h ", while no body octets are sent.
  EXPECT_EQ(r->Header("Content-Length"), "8");  // "HEAD /h "
  // The connection stays usable: no stray body bytes precede the next answer.
  auto next = c.Do(HttpRequest{"GET", "/n", {}, ""});
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->body, "GET /n ");
}

TEST_F(ServerTest, PrecheckAnswerLeavesBodyUnreadAndCloses) {
  HttpConn c = Conn();
  auto r = c.Do(HttpRequest{"PUT", "/pre", {}, "secret body"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "unauthorized\n");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->Header("Connection"), "close");
  // The unread body would otherwise be parsed as the next request, so the server closes after
  // answering.
  EXPECT_TRUE(c.ClosedByPeer(5s));
}

TEST_F(ServerTest, BodiesOverTheHandlersBoundGet413) {
  struct Case {
    const char* name;
    std::string raw;
  };
  // 101 is one octet over MaxBodyBytes; the chunk size 65 is hexadecimal for 101.
  std::string big(101, 'x');
  const Case cases[] = {
      {"declared length", "PUT /b HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n" + big},
      {"chunked", "PUT /b HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + big +
                      "\r\n0\r\n\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpConn c = Conn();
    ASSERT_TRUE(c.SendRaw(tc.raw).ok());
    auto r = c.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "request body too large (limit 100 bytes)\n");
    EXPECT_TRUE(c.ClosedByPeer(5s));
  }
  // Exactly at the bound is fine.
  auto ok = Conn().Do(HttpRequest{"PUT", "/b", {}, std::string(100, 'y')});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->status, 200);
}

TEST_F(ServerTest, MalformedRequestsGetGoStylePlainAnswers) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"header block over 1 MiB + 4 KiB",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
      {"garbage request line", "\x01\x02 nonsense\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpConn c = Conn();
    (void)c.SendRaw(tc.raw);  // the server may close before taking it all
    std::string got;
    auto r = c.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Only the status and body are compared: substr(9, 3) of "HTTP/1.1 431 ..." is "431", and the
    // body is everything after the first blank line.
    EXPECT_EQ(r->status, std::stoi(tc.want.substr(9, 3)));
    EXPECT_EQ(r->body, tc.want.substr(tc.want.find("\r\n\r\n") + 4));
  }
  // A header block just under the limit is served.
  auto r = Conn().Do(HttpRequest{"GET", "/", {{"X-Big", std::string(1 << 20, 'a')}}, ""});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ResponseHeaderBeyondBeastsLimitBecomes500) {
  HttpConn c = Conn();
  auto r = c.Do(HttpRequest{"GET", "/huge-header", {}, ""});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 500);
  // After the 500 the connection is still usable for the next request.
  auto next = c.Do(HttpRequest{"GET", "/n", {}, ""});
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, ExpectContinueGetsInterimAnswer) {
  HttpConn c = Conn();
  // Head and body go as two writes; the response read must be the final 200 with the echoed body.
  ASSERT_TRUE(c.SendRaw("PUT /e HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: "
                        "100-continue\r\n\r\n")
                  .ok());
  ASSERT_TRUE(c.SendRaw("hi").ok());
  auto r = c.ReadResponse();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "PUT /e hi");
}

TEST_F(ServerTest, BlockedHandlerDoesNotHoldUpOtherRequests) {
  HttpConn slow = Conn();
  ASSERT_TRUE(slow.SendRaw("GET /block HTTP/1.1\r\nHost: t\r\n\r\n").ok());
  ASSERT_TRUE(WaitBlocked(1));
  // A client that sends half a header block occupies only its own connection.
  HttpConn half = Conn();
  // This header block is never completed, yet the requests below must still be served.
  ASSERT_TRUE(half.SendRaw("GET /half HTTP/1.1\r\nHo").ok());
  for (int i = 0; i < 3; ++i) {
    auto r = Conn().Do(HttpRequest{"GET", "/fast", {}, ""});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, "GET /fast ");
  }
  handler_->gate = true;
  auto r = slow.ReadResponse();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "GET /block ");
}

TEST_F(ServerTest, ManyIdleConnectionsLeaveServingIntact) {
  std::vector<HttpConn> idle;
  // 300 connections are opened and kept without sending anything; a further request must still get
  // 200.
  for (int i = 0; i < 300; ++i) {
    auto c = HttpConn::Connect("127.0.0.1", port_, 5s);
    ASSERT_TRUE(c.ok()) << c.error().message;
    idle.push_back(std::move(*c));
  }
  auto r = Conn().Do(HttpRequest{"GET", "/still", {}, ""});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ShutdownClosesIdleAndLetsRequestsInProgressFinish) {
  HttpConn idle = Conn();
  HttpConn busy = Conn();
  ASSERT_TRUE(busy.SendRaw("GET /block HTTP/1.1\r\nHost: t\r\n\r\n").ok());
  ASSERT_TRUE(WaitBlocked(1));
  // Shutdown runs on another thread because it waits up to 10 s for the blocked request.
  auto done = std::async(std::launch::async,
                         [&] { return server_->Shutdown(std::chrono::steady_clock::now() + 10s); });
  EXPECT_TRUE(idle.ClosedByPeer(5s));
  // Once shutdown has begun the listener is closed, so a new connection fails.
  EXPECT_FALSE(HttpConn::Connect("127.0.0.1", port_, 1s).ok());
  handler_->gate = true;
  auto r = busy.ReadResponse();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "GET /block ");
  // A request finishing during shutdown is answered with Connection: close.
  EXPECT_EQ(r->Header("Connection"), "close");
  // Shutdown returns true because the request finished before the deadline, and saw_stop stays
  // false because it was not cancelled.
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(serving_.get().ok());
  EXPECT_FALSE(handler_->saw_stop);
}

TEST_F(ServerTest, ShutdownGivesUpAtDeadlineAndStopsTheRequest) {
  HttpConn busy = Conn();
  ASSERT_TRUE(busy.SendRaw("GET /block HTTP/1.1\r\nHost: t\r\n\r\n").ok());
  ASSERT_TRUE(WaitBlocked(1));
  // The handler is still blocked at the 200 ms deadline, so Shutdown returns false; the request's
  // stop then ends its wait, which is polled for below.
  EXPECT_FALSE(server_->Shutdown(std::chrono::steady_clock::now() + 200ms));
  EXPECT_TRUE(serving_.get().ok());
  for (int i = 0; i < 500 && !handler_->saw_stop; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handler_->saw_stop);
}

TEST_F(ServerTest, ClientGoingAwayStopsItsRequest) {
  {
    HttpConn gone = Conn();
    ASSERT_TRUE(gone.SendRaw("GET /block HTTP/1.1\r\nHost: t\r\n\r\n").ok());
    ASSERT_TRUE(WaitBlocked(1));
  }
  for (int i = 0; i < 500 && !handler_->saw_stop; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handler_->saw_stop);
  // A pipelined request is not mistaken for a departure.
  handler_->saw_stop = false;
  HttpConn piped = Conn();
  ASSERT_TRUE(piped.SendRaw("GET /block HTTP/1.1\r\nHost: t\r\n\r\n").ok());
  ASSERT_TRUE(WaitBlocked(2));
  // The second request arrives while the first is in its handler; these readable bytes must not be
  // taken as the client leaving.
  ASSERT_TRUE(piped.SendRaw("GET /after HTTP/1.1\r\nHost: t\r\n\r\n").ok());
  std::this_thread::sleep_for(50ms);
  handler_->gate = true;
  auto first = piped.ReadResponse();
  auto second = piped.ReadResponse();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->body, "GET /block ");
  EXPECT_EQ(second->body, "GET /after ");
  EXPECT_FALSE(handler_->saw_stop);
}

TEST(ServerListen, AddressInUseIsReportedInGoWording) {
  uint16_t port = testsupport::FreeLoopbackPort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  auto handler = std::make_shared<EchoHandler>();
  http::Server first(addr, handler);
  auto serving = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  // Waits until the first server accepts, so its port is held when the second one binds.
  for (int i = 0; i < 200 && !HttpConn::Connect("127.0.0.1", port, 1s); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  http::Server second(addr, handler);
  // The second server cannot bind, so ListenAndServe returns an error at once instead of serving.
  auto st = second.ListenAndServe();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "listen tcp " + addr + ": bind: address already in use");
  first.Shutdown(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(serving.get().ok());
}

TEST(ServerListen, ShutdownBeforeServingMakesServeReturnCleanly) {
  http::Server s("127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()),
                 std::make_shared<EchoHandler>());
  // A Shutdown before serving returns true, and the later ListenAndServe returns success without
  // serving.
  EXPECT_TRUE(s.Shutdown(std::chrono::steady_clock::now() + 1s));
  EXPECT_TRUE(s.ListenAndServe().ok());
}

TEST(ServerListen, IPv6LoopbackAndAllAddressesForms) {
  for (std::string host : {"[::1]", ""}) {
    SCOPED_TRACE(host);
    uint16_t port = testsupport::FreeLoopbackPort();
    http::Server s(host + ":" + std::to_string(port), std::make_shared<EchoHandler>());
    auto serving = std::async(std::launch::async, [&] { return s.ListenAndServe(); });
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = HttpConn::Connect("::1", port, 1s).ok();
      if (!up) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(up);
    // Only the empty host also accepts IPv4 loopback connections on the same port.
    if (host.empty()) {
      EXPECT_TRUE(HttpConn::Connect("127.0.0.1", port, 1s).ok());
    }
    s.Shutdown(std::chrono::steady_clock::now() + 5s);
    auto st = serving.get();
    EXPECT_TRUE(st.ok()) << st.error().message;
  }
}

}  // namespace
