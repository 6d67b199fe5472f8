#pragma once
// The request parser of the HTTP server, without sockets: Beast's parser
// filling an http::Request, with the bounds the server puts on what a client
// sends beyond Beast's own header and body limits. Used by server.cpp and by
// the request-path fuzz target; nothing else needs Beast.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/http.hpp"

namespace http {

// Go's default: 1 MiB of header block plus 4 KiB of slack.
constexpr uint32_t kHeaderLimit = (1u << 20) + 4096;

// Parses a request straight into http::Request (Beast's own fields container
// cannot hold a value over 64 KiB and throws, where Go's server accepts any
// field within the header block limit).
//
// Beyond Beast's checks: a Transfer-Encoding other than a single, final
// `chunked` is refused (a body the server cannot delimit would otherwise be
// read as the next request), trailer fields are dropped, and the framing of a
// chunked body (size lines, extensions, trailers) is bounded by
// `chunk_overhead`: never more than that held unparsed at once, and in total
// never more than that plus the octets of data.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::system::error_code;

  explicit RequestParser(size_t chunk_overhead = size_t{64} << 10)
      : chunk_overhead_(chunk_overhead) {
    header_limit(kHeaderLimit);
    body_limit(boost::none);  // the handler's bound applies once headers are in
  }

  Request req;
  boost::beast::http::verb verb = boost::beast::http::verb::unknown;
  unsigned version = 11;
  bool expect_continue = false;

  // Feeds body octets; returns how many were used (the rest must be offered
  // again with more). `ec` is need_more, a parse error, or bad_chunk when the
  // chunked framing passes its bound.
  size_t PutBody(std::string_view data, error_code& ec);

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int ver, error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 error_code&) override;
  void on_finish_impl(error_code&) override {}

  size_t chunk_overhead_;
  bool header_seen_ = false;
  bool transfer_encoding_ = false;
  size_t codings_ = 0;       // transfer codings named, over every Transfer-Encoding field
  uint64_t consumed_ = 0;    // body octets taken by the parser, framing included
  uint64_t data_bytes_ = 0;  // of those, chunk data
};

}  // namespace http
