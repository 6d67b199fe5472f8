// The connection under a session: whole messages out of a byte stream that
// arrives in arbitrary pieces, a bounded send queue, and a close that first
// writes what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "speaker/connection.hpp"

namespace speaker {
namespace {

std::string Message(uint8_t type, std::string body) {
  std::string m(16, '\xff');
  const size_t len = 19 + body.size();
  m.push_back(static_cast<char>(len >> 8));
  m.push_back(static_cast<char>(len & 0xff));
  m.push_back(static_cast<char>(type));
  return m + body;
}

struct Recorder : Connection::Owner {
  std::vector<std::string> messages;  // type octet + body
  std::vector<wire::Notification> frame_errors;
  int closed = 0;
  bool may_read = true;
  void OnMessage(uint8_t type, wire::Bytes body) override {
    messages.push_back(std::string(1, static_cast<char>(type)) + std::string(wire::AsText(body)));
  }
  void OnFrameError(const wire::Notification& n) override { frame_errors.push_back(n); }
  void OnTransportClosed() override { ++closed; }
  bool MayRead() override { return may_read; }
};

// A connected pair on loopback: `conn` wraps one end, `peer` is the other.
class ConnectionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    asio::ip::tcp::acceptor acc(io_, {asio::ip::address_v4::loopback(), 0});
    Socket client(io_);
    client.connect(acc.local_endpoint());
    Socket server = acc.accept();
    peer_ = std::make_unique<Socket>(std::move(client));
    conn_ = std::make_shared<Connection>(std::move(server));
    conn_->Start(&rec_);
  }
  // Runs the loop until `done` or 5 seconds have passed.
  template <class F>
  bool RunUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  asio::io_context io_;
  Recorder rec_;
  std::unique_ptr<Socket> peer_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(ConnectionPair, DeliversWholeMessagesWhateverTheReadSizes) {
  const std::string stream =
      Message(4, "") + Message(5, std::string("\x00\x01\x00\x85", 4)) + Message(2, "abcdefgh");
  // Odd cut points: inside the marker, inside the length, inside a body.
  size_t from = 0;
  for (size_t cut : {size_t{7}, size_t{17}, size_t{25}, size_t{44}, size_t{50}, stream.size()}) {
    asio::write(*peer_, asio::buffer(stream.data() + from, cut - from));
    from = cut;
    io_.restart();
    io_.run_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(RunUntil([&] { return rec_.messages.size() == 3; }));
  EXPECT_EQ(rec_.messages[0], "\x04");
  EXPECT_EQ(rec_.messages[1], std::string("\x05\x00\x01\x00\x85", 5));
  EXPECT_EQ(rec_.messages[2],
            "\x02"
            "abcdefgh");
  EXPECT_TRUE(rec_.frame_errors.empty());
}

TEST_F(ConnectionPair, ManyMessagesInOneReadAndABadOneAfterThem) {
  std::string stream;
  for (int i = 0; i < 2000; ++i) stream += Message(4, "");
  std::string bad = Message(4, "");
  bad[0] = 0;
  stream += bad;
  asio::write(*peer_, asio::buffer(stream));
  ASSERT_TRUE(RunUntil([&] { return !rec_.frame_errors.empty(); }));
  EXPECT_EQ(rec_.messages.size(), 2000u);
  EXPECT_EQ(rec_.frame_errors[0].code, 1);
  EXPECT_EQ(rec_.frame_errors[0].subcode, 1);
}

TEST_F(ConnectionPair, PeerClosing) {
  peer_->close();
  ASSERT_TRUE(RunUntil([&] { return rec_.closed == 1; }));
}

TEST_F(ConnectionPair, CloseWritesWhatWasQueuedFirst) {
  std::string sent;
  for (int i = 0; i < 1000; ++i) {
    std::string m = Message(2, std::string(100, static_cast<char>(i)));
    sent += m;
    conn_->Send(std::move(m));
  }
  conn_->CloseAfterFlush(nullptr);
  std::string got;
  boost::system::error_code ec;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const size_t n = peer_->read_some(asio::buffer(buf), ec);
      if (ec) return;
      got.append(buf, n);
    }
  });
  RunUntil([&] { return !conn_->socket().is_open(); });
  reader.join();
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got, sent);
}

// Output is pulled from the source only as the socket takes it: a neighbour
// that does not read holds at most a batch or two inside the process, and
// one that reads gets the whole stream in order.
TEST_F(ConnectionPair, OutputIsPulledAsTheSocketTakesIt) {
  constexpr size_t kTotal = 32u << 20;
  size_t produced = 0;
  conn_->SetSource([&](std::string& out, size_t budget, uint64_t& own) {
    while (out.size() < budget && produced < kTotal) {
      out += Message(2, std::string(4000, static_cast<char>('a' + produced / 4019 % 26)));
      produced += 4019;
      own += produced / 4019 % 2;  // every other message carries an own path
    }
    return produced < kTotal;
  });
  // Nobody reads: the socket buffers fill and pulling stops.
  for (int i = 0; i < 200; ++i) {
    io_.restart();
    io_.poll();
  }
  EXPECT_LT(produced, 16u << 20);
  EXPECT_LE(conn_->queued(), 2 * kWriteBatch + 4096);
  // Now it reads: everything arrives, in order.
  std::atomic<size_t> got = 0;
  std::atomic<bool> in_order = true;
  boost::system::error_code ec;
  std::thread reader([&] {
    std::string buf(1 << 16, '\0');
    size_t at = 0;  // position in the stream
    while (got < kTotal) {
      const size_t n = peer_->read_some(asio::buffer(buf), ec);
      if (ec) return;
      for (size_t i = 0; i < n; ++i, ++at) {
        const size_t in_msg = at % 4019;
        if (in_msg >= 19 && buf[i] != static_cast<char>('a' + at / 4019 % 26)) in_order = false;
      }
      got += n;
    }
  });
  RunUntil([&] { return got >= produced && produced >= kTotal; });
  peer_->shutdown(Socket::shutdown_receive, ec);
  reader.join();
  EXPECT_EQ(got, produced);
  EXPECT_TRUE(in_order);
  // Every message written is counted once, with the own paths it carried.
  RunUntil([&] { return conn_->queued() == 0; });
  EXPECT_EQ(conn_->written().messages, produced / 4019);
  EXPECT_EQ(conn_->written().own_paths, (produced / 4019 + 1) / 2);
}

// The last word (a NOTIFICATION) replaces what waits, and nothing more is
// pulled after it.
TEST_F(ConnectionPair, FinalMessageStopsPulling) {
  int pulls = 0;
  conn_->SetSource([&](std::string& out, size_t, uint64_t&) {
    ++pulls;
    out += Message(2, "x");
    return true;
  });
  conn_->SendFinal(Message(3, std::string("\x06\x08", 2)));
  const int before = pulls;
  for (int i = 0; i < 50; ++i) {
    io_.restart();
    io_.poll();
  }
  EXPECT_EQ(pulls, before);
}

// While the owner holds reading back, nothing more is read; then it is.
TEST_F(ConnectionPair, ReadingWaitsForTheOwner) {
  rec_.may_read = false;
  asio::write(*peer_, asio::buffer(Message(4, "")));  // the read already asked for
  ASSERT_TRUE(RunUntil([&] { return rec_.messages.size() == 1; }));
  asio::write(*peer_, asio::buffer(Message(4, "")));
  io_.restart();
  io_.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec_.messages.size(), 1u);
  rec_.may_read = true;
  ASSERT_TRUE(RunUntil([&] { return rec_.messages.size() == 2; }));
}

}  // namespace
}  // namespace speaker
