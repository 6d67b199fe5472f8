// The bookkeeping behind the connection and header-memory limits, and the
// request parser's own bounds, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/limits.hpp"
#include "http/request_parser.hpp"

namespace {

using http::ConnectionBook;

TEST(ConnectionBook, FullBookMakesRoomByClosingTheOldestWaiter) {
  ConnectionBook book(3, 1 << 20);
  auto a = book.Add(), b = book.Add(), c = book.Add();
  book.Busy(b);     // b has its header block: never evicted
  book.Waiting(a);  // a came back for a second request: now the newest waiter

  auto adm = book.Admit();
  ASSERT_TRUE(adm.admit);
  EXPECT_EQ(adm.evict, c);
  book.Add();
  EXPECT_EQ(book.open(), 3u);

  // No header block awaited: the longest body reader goes; with only
  // requests in handlers left, the newcomer is refused.
  ConnectionBook full(2, 1 << 20);
  auto handled = full.Add(), reading = full.Add();
  full.Busy(handled);
  full.Reading(reading);
  adm = full.Admit();
  EXPECT_TRUE(adm.admit);
  EXPECT_EQ(adm.evict, reading);
  full.Busy(full.Add());
  EXPECT_FALSE(full.Admit().admit);
}

TEST(ConnectionBook, HeaderMemoryGoesToTheQuickNotTheStalled) {
  ConnectionBook book(10, 100);
  auto stalled1 = book.Add(), stalled2 = book.Add(), idle = book.Add(), fresh = book.Add();
  EXPECT_TRUE(book.Hold(stalled1, 40).evict.empty());
  EXPECT_TRUE(book.Hold(stalled2, 40).evict.empty());
  (void)idle;  // waits without holding anything: nothing to gain by closing it

  auto charge = book.Hold(fresh, 50);
  EXPECT_EQ(charge.evict, std::vector<ConnectionBook::Id>{stalled1});
  EXPECT_FALSE(charge.refuse);
  EXPECT_EQ(book.held(), 90u);

  // Past the whole budget on its own: refused, nobody else pays for it.
  charge = book.Hold(fresh, 500);
  EXPECT_EQ(charge.evict, std::vector<ConnectionBook::Id>{stalled2});
  EXPECT_TRUE(charge.refuse);

  book.Busy(fresh);
  EXPECT_EQ(book.held(), 0u);
  book.Remove(fresh);
  book.Remove(fresh);  // twice is harmless
  EXPECT_EQ(book.open(), 1u);
}

struct Parsed {
  boost::system::error_code header_ec, body_ec;
  std::string body;
  size_t headers = 0;
};

// Feeds `raw` to the parser: the header block whole, then the body in pieces
// of `piece` octets, as a socket might deliver it.
Parsed Parse(std::string_view raw, size_t piece, size_t overhead = 64) {
  http::RequestParser p(overhead);
  Parsed out;
  size_t used = p.put(boost::asio::const_buffer(raw.data(), raw.size()), out.header_ec);
  if (out.header_ec) return out;
  out.headers = p.req.headers.size();
  std::string pending;
  for (size_t at = used; !p.is_done() && at < raw.size();) {
    const size_t n = std::min(piece, raw.size() - at);
    pending.append(raw.substr(at, n));
    at += n;
    pending.erase(0, p.PutBody(pending, out.body_ec));
    if (out.body_ec == boost::beast::http::error::need_more) out.body_ec = {};
    if (out.body_ec) return out;
  }
  out.body = p.req.body;
  return out;
}

TEST(RequestParser, TransferEncodingMustBeChunkedAlone) {
  namespace e = boost::beast::http;
  struct Case {
    std::string_view te;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"chunked", true},
                                         {"Chunked", true},
                                         {"gzip", false},
                                         {"chunked, identity", false},
                                         {"gzip, chunked", false},
                                         {"chunked, chunked", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.te);
    std::string raw = "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + std::string(c.te) +
                      "\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    Parsed r = Parse(raw, raw.size());
    if (c.ok) {
      EXPECT_FALSE(r.header_ec) << r.header_ec.message();
      EXPECT_EQ(r.body, "{}");
    } else {
      EXPECT_EQ(r.header_ec, e::error::bad_transfer_encoding);
    }
  }
  // Split over two fields it is just as wrong.
  Parsed two = Parse(
      "PUT / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      64);
  EXPECT_EQ(two.header_ec, e::error::bad_transfer_encoding);
}

TEST(RequestParser, ChunkFramingIsBounded) {
  const std::string head = "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"extensions and trailers within bounds", "2;a=b\r\n{}\r\n0\r\nX-T: 1\r\n\r\n", true},
      {"one extension past the bound", "2;" + std::string(100, 'a') + "\r\n{}\r\n0\r\n\r\n", false},
      {"a size line that never ends", "2" + std::string(100, '0'), false},
      {"a trailer that never ends", "2\r\n{}\r\n0\r\nX: " + std::string(100, 't'), false},
      // Many small extensions: each fits, their sum does not (64 + 2 data octets).
      {"extensions adding up",
       [] {
         std::string b;
         for (int i = 0; i < 10; ++i) b += "1;e=abcdef\r\nx\r\n";
         return b + "0\r\n\r\n";
       }(),
       false},
      {"malformed size", "zz\r\n{}\r\n0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      Parsed r = Parse(head + c.body, piece);
      EXPECT_FALSE(r.header_ec);
      if (c.ok) {
        EXPECT_FALSE(r.body_ec) << r.body_ec.message();
        EXPECT_EQ(r.body, "{}");
        EXPECT_EQ(r.headers, 1u);  // the trailer field is not a header
      } else {
        EXPECT_TRUE(r.body_ec == boost::beast::http::error::bad_chunk ||
                    r.body_ec == boost::beast::http::error::bad_chunk_extension)
            << r.body_ec.message();
      }
    }
  }
}

}  // namespace
