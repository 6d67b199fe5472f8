// The control API's request handling, without sockets: the input is split
// into method, target, header lines and body, and goes through the handler's
// header check and, when that lets it pass, the full handling, with an
// applier that takes every set. Answers must be well-formed HTTP statuses; a
// 200 to a PUT must leave exactly the decoded set in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "announce/json.hpp"
#include "api/api.hpp"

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

// Cuts `rest` at the first '\n'.
std::string_view Line(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TakeAllApplier applier;
  config::RailsConfig rails;
  rails.AllowedDst = {"0.0.0.0/0"};
  rails.MaxFlowspec = 100;
  rails.MaxRTBH = 100;
  static auto handler = api::New("tok", applier, rails);

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  http::Request req;
  req.method = std::string(Line(rest));
  req.target = std::string(Line(rest));
  for (int i = 0; i < 16 && !rest.empty(); ++i) {
    std::string_view h = Line(rest);
    if (h.empty()) break;
    size_t colon = h.find(':');
    req.headers.push_back(
        {std::string(h.substr(0, colon)),
         colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1))});
  }
  req.body = std::string(rest);

  http::Response resp;
  if (auto pre = handler->Precheck(req)) {
    resp = std::move(*pre);
  } else {
    resp = handler->Handle(req);
  }
  if (resp.status < 100 || resp.status > 599) std::abort();
  if (req.method == "PUT" && resp.status == 200) {
    auto desired = announce::DecodeDesired(req.body);
    if (!desired.ok() || applier.Current() != *desired) std::abort();
  }
  return 0;
}
