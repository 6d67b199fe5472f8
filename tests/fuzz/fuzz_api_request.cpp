// The control API's request path without sockets: the input is what a client
// sends on a connection. It goes through the server's request parser (header
// block, then the body in pieces, chunked framing with its extensions and
// trailers included), the handler's header check and, when that lets it
// pass, the full handling, with an applier that takes every set.
//
// Checked: the parser never holds more unparsed chunk framing than its bound
// and never hands over a body beyond the handler's limit; answers are
// well-formed HTTP statuses; a 200 to a PUT leaves exactly the decoded set in
// place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "announce/json.hpp"
#include "api/api.hpp"
#include "http/request_parser.hpp"

namespace {

class TakeAllApplier : public api::Applier {
 public:
  api::ApplyResult ApplyDesired(std::stop_token,
                                const std::vector<announce::Announcement>& desired) override {
    current_ = desired;
    return {};
  }
  std::vector<announce::Announcement> Current() override { return current_; }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override {
    return std::nullopt;
  }

 private:
  std::vector<announce::Announcement> current_;
};

constexpr size_t kChunkOverhead = 256;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Feeds the body in pieces whose size the input's first octet picks, as the
// socket would deliver them. False when the body is refused or incomplete.
bool ReadBody(http::RequestParser& p, std::string_view rest, size_t piece) {
  std::string pending;
  boost::system::error_code ec;
  while (!p.is_done()) {
    if (rest.empty()) return false;
    const size_t n = std::min(piece, rest.size());
    pending.append(rest.substr(0, n));
    rest.remove_prefix(n);
    pending.erase(0, p.PutBody(pending, ec));
    if (ec == boost::beast::http::error::need_more) {
      ec = {};
    } else if (ec) {
      return false;
    }
    Check(p.is_done() || pending.size() <= kChunkOverhead);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TakeAllApplier applier;
  config::RailsConfig rails;
  rails.AllowedDst = {"0.0.0.0/0"};
  rails.MaxFlowspec = 100;
  rails.MaxRTBH = 100;
  static auto handler = api::New("tok", applier, rails);
  if (size == 0) return 0;

  const size_t piece = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::RequestParser p(kChunkOverhead);
  boost::system::error_code ec;
  const size_t used = p.put(boost::asio::const_buffer(in.data(), in.size()), ec);
  if (ec || !p.is_header_done()) return 0;

  http::Response resp;
  if (auto pre = handler->Precheck(p.req)) {
    resp = std::move(*pre);
  } else {
    const uint64_t limit = handler->MaxBodyBytes();
    if (p.content_length() && *p.content_length() > limit) return 0;  // 413
    p.body_limit(limit);
    if (!p.is_done() && !ReadBody(p, in.substr(used), piece)) return 0;
    Check(p.req.body.size() <= limit);
    resp = handler->Handle(p.req);
  }
  Check(resp.status >= 100 && resp.status <= 599);
  if (p.req.method == "PUT" && resp.status == 200) {
    auto desired = announce::DecodeDesired(p.req.body);
    Check(desired.ok() && applier.Current() == *desired);
  }
  return 0;
}
