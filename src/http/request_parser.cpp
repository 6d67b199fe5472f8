#include "http/request_parser.hpp"

#include <boost/asio/buffer.hpp>

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// The elements of a comma-separated list, blanks around them trimmed, empty
// ones skipped (RFC 9110 5.6.1).
template <class F>
void ForEachListElement(std::string_view list, F f) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) f(item);
  }
}

}  // namespace

void RequestParser::on_request_impl(bhttp::verb method, beast::string_view method_str,
                                    beast::string_view target, int ver, error_code&) {
  verb = method;
  req.method = std::string(method_str);
  req.target = std::string(target);
  version = static_cast<unsigned>(ver);
}

void RequestParser::on_response_impl(int, beast::string_view, int, error_code& ec) {
  ec = bhttp::error::bad_version;
}

void RequestParser::on_field_impl(bhttp::field name, beast::string_view name_string,
                                  beast::string_view value, error_code& ec) {
  if (header_seen_) return;  // a trailer field: not part of the request's header
  if (name == bhttp::field::expect && beast::iequals(value, "100-continue")) {
    expect_continue = true;
  }
  if (name == bhttp::field::transfer_encoding) {
    // RFC 9112 6.1: only `chunked` delimits a request body, and it must come
    // last; the only coding understood here is `chunked` alone.
    transfer_encoding_ = true;
    ForEachListElement(std::string_view(value.data(), value.size()), [&](std::string_view c) {
      ++codings_;
      if (!beast::iequals(c, "chunked")) ec = bhttp::error::bad_transfer_encoding;
    });
    if (codings_ > 1) ec = bhttp::error::bad_transfer_encoding;
    if (ec) return;
  }
  req.headers.push_back(Header{std::string(name_string), std::string(value)});
}

void RequestParser::on_header_impl(error_code& ec) {
  header_seen_ = true;
  if (transfer_encoding_ && codings_ != 1) ec = bhttp::error::bad_transfer_encoding;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  // The bound was checked against the declared length before the body is read.
  if (length) req.body.reserve(static_cast<size_t>(*length));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, error_code&) {
  req.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) {
  req.body.append(body.data(), body.size());
  data_bytes_ += body.size();
  return body.size();
}

size_t RequestParser::PutBody(std::string_view data, error_code& ec) {
  eager(true);  // through every chunk at hand, so that only framing is left over
  const size_t used = put(boost::asio::const_buffer(data.data(), data.size()), ec);
  consumed_ += used;
  if (!chunked() || (ec && ec != bhttp::error::need_more)) return used;
  // Whatever the parser leaves unused is framing it has not finished reading:
  // a size line, its extensions or the trailer section.
  const uint64_t pending = is_done() ? 0 : data.size() - used;
  const uint64_t framing = consumed_ - data_bytes_ + pending;
  if (pending > chunk_overhead_ || framing > chunk_overhead_ + data_bytes_) {
    ec = bhttp::error::bad_chunk;
  }
  return used;
}

}  // namespace http
