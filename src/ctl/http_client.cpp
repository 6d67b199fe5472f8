/*
 * Sends one HTTP/1.1 request to the daemon's API and reads its single answer. Exchange builds the
 * request and hands it to an Exchanger. The Exchanger resolves, connects, writes and reads as a
 * chain of callbacks on its own io_context. Each callback either records an error text and stops
 * the chain, or starts the next step; the last step stores the answer. Run drives the loop and
 * turns what was recorded into the result, reporting a timeout when nothing was.
 */
#include "ctl/http_client.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace ctl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// One exchange as a chain of asynchronous steps on a private loop, so that
// the whole of it is bounded by the stream's time limit.
class Exchanger {
 public:
  Exchanger(const Endpoint& to, bhttp::request<bhttp::string_body> req,
            std::chrono::seconds timeout)
      : to_(to), req_(std::move(req)), timeout_(timeout), resolver_(io_), stream_(io_) {
    // The parser caps the body, so a larger answer makes the read fail instead of growing the
    // buffer without bound.
    parser_.body_limit(kMaxAnswerBytes);
  }

  util::Result<Answer> Run() {
    // The deadline is set once, before any step, so connect, write and read share one time limit
    // rather than getting one each.
    stream_.expires_after(timeout_);
    // The callbacks capture this; they only run inside io_.run_for below, while this object is
    // alive.
    resolver_.async_resolve(to_.host, std::to_string(to_.port),
                            [this](beast::error_code ec, tcp::resolver::results_type r) {
                              if (ec) return Fail("resolve " + to_.host, ec);
                              stream_.async_connect(
                                  r, [this](beast::error_code ec2, const tcp::endpoint&) {
                                    if (ec2) return Fail("connect " + Where(), ec2);
                                    Send();
                                  });
                            });
    // The resolver has no time limit of its own.
    io_.run_for(timeout_ + std::chrono::seconds(1));
    // Neither is set when the loop ran out of time before any callback finished, for example while
    // the resolver is still waiting.
    if (!error_ && !answer_) error_ = fmt::format("timed out after {} s", timeout_.count());
    if (error_) return util::Error{*error_};
    return *answer_;
  }

 private:
  // Brackets an IPv6 literal so the port stays separable: host "::1" with port 8080 gives
  // "[::1]:8080", while "example" gives "example:8080".
  std::string Where() const {
    return to_.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", to_.host, to_.port)
                                                   : fmt::format("{}:{}", to_.host, to_.port);
  }
  // A callback that returns after this starts no further step, so the loop runs out of work and
  // run_for returns early.
  void Fail(const std::string& what, beast::error_code ec) {
    // An expired stream deadline is reported in the same words as the overall timeout that Run
    // reports.
    if (ec == beast::error::timeout) {
      error_ = fmt::format("timed out after {} s", timeout_.count());
    } else {
      error_ = what + ": " + ec.message();
    }
  }
  void Send() {
    // req_ is a member, so it outlives the asynchronous write that refers to it.
    bhttp::async_write(stream_, req_, [this](beast::error_code ec, size_t) {
      if (ec) return Fail("write to " + Where(), ec);
      // buffer_ and parser_ are members for the same reason; parser_ already carries the body
      // limit set in the constructor.
      bhttp::async_read(stream_, buffer_, parser_, [this](beast::error_code ec2, size_t) {
        if (ec2) return Fail("read from " + Where(), ec2);
        const auto& res = parser_.get();
        Answer a;
        a.status = static_cast<int>(res.result_int());
        // An answer without Content-Type leaves content_type empty.
        if (auto it = res.find(bhttp::field::content_type); it != res.end()) {
          a.content_type = std::string(it->value());
        }
        a.body = res.body();
        answer_ = std::move(a);
        beast::error_code ignored;
        // Shutdown errors are ignored, because the answer is already complete and the request
        // asked for the connection to close.
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }

  Endpoint to_;
  bhttp::request<bhttp::string_body> req_;
  std::chrono::seconds timeout_;
  asio::io_context io_;
  tcp::resolver resolver_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::string_body> parser_;
  std::optional<Answer> answer_;
  std::optional<std::string> error_;
};

}  // namespace

util::Result<Answer> Exchange(const Endpoint& to, const std::string& method,
                              const std::string& target, const std::string& token,
                              const std::string& body, std::chrono::seconds timeout) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  // 11 stands for HTTP/1.1.
  req.version(11);
  req.set(bhttp::field::host, to.host.find(':') != std::string::npos
                                  ? fmt::format("[{}]:{}", to.host, to.port)
                                  : fmt::format("{}:{}", to.host, to.port));
  req.set(bhttp::field::user_agent, "divorarored-ctl");
  req.set(bhttp::field::connection, "close");
  // An empty token sends no Authorization header at all.
  if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
  // Every method but GET carries the body as JSON; prepare_payload sets Content-Length from it,
  // including for an empty body.
  if (method != "GET") {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
  }
  Exchanger x(to, std::move(req), timeout);
  return x.Run();
}

}  // namespace ctl
