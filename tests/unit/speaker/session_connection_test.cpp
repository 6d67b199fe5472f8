// The connection under a session: whole messages out of a byte stream that
// arrives in arbitrary pieces, a bounded send queue, and a close that first
// writes what was queued.
#include <gtest/gtest.h>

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
  int overflows = 0;
  void OnMessage(uint8_t type, wire::Bytes body) override {
    messages.push_back(std::string(1, static_cast<char>(type)) + std::string(wire::AsText(body)));
  }
  void OnFrameError(const wire::Notification& n) override { frame_errors.push_back(n); }
  void OnTransportClosed() override { ++closed; }
  void OnSendOverflow() override { ++overflows; }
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

TEST_F(ConnectionPair, QueueOfANeighbourThatStopsReadingIsBounded) {
  // The peer never reads: the socket buffers fill, then the queue.
  const std::string chunk(1 << 20, 'x');
  for (size_t i = 0; i * chunk.size() <= kSendQueueLimit + (8u << 20); ++i) {
    conn_->Send(std::string(chunk));
    io_.restart();
    io_.poll();
  }
  EXPECT_EQ(rec_.overflows, 1);
  EXPECT_LE(conn_->queued(), kSendQueueLimit + 2 * chunk.size());
  // The last word replaces the backlog.
  conn_->SendFinal(Message(3, std::string("\x06\x08", 2)));
  EXPECT_LE(conn_->queued(), kSendQueueLimit);
}

}  // namespace
}  // namespace speaker
