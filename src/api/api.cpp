#include "api/api.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "announce/json.hpp"
#include "api/rails.hpp"
#include "api/router.hpp"

namespace api {
namespace {

enum RouteId : size_t { kHealthz = 0, kPut = 1, kGet = 2 };

constexpr std::size_t kPerEntryBodyBytes = 16 << 10;
constexpr std::size_t kBaseBodyBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{512} << 20;

http::Response Healthz() {
  http::Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");  // what Go sniffs from "ok\n"
  r.body = "ok\n";
  return r;
}

class ApiHandler : public http::Handler {
 public:
  ApiHandler(std::string token, Applier& applier, config::RailsConfig rails)
      : token_(std::move(token)),
        applier_(applier),
        rails_(PreparedRails::Prepare(rails)),
        body_limit_(PutBodyLimit(rails)),
        router_({{"GET", "/healthz"}, {"PUT", "/v0/announcements"}, {"GET", "/v0/announcements"}}) {
  }

  std::optional<http::Response> Precheck(const http::Request& head) override {
    auto m = router_.Match(head.method, head.target);
    if (m.response) return std::move(m.response);
    if (*m.route == kHealthz) return Healthz();
    if (!TokenAccepted(token_, head.Get("Authorization"))) {
      return http::ErrorResponse(401, "unauthorized");
    }
    return std::nullopt;
  }

  http::Response Handle(const http::Request& req) override {
    // Precheck routed and authorised this request already; route again only
    // to pick the handler (a request may also arrive here directly).
    if (auto pre = Precheck(req)) return std::move(*pre);
    auto m = router_.Match(req.method, req.target);
    if (*m.route == kPut) return PutAnnouncements(req);
    return GetAnnouncements(req);
  }

  std::size_t MaxBodyBytes() const override { return body_limit_; }

 private:
  http::Response PutAnnouncements(const http::Request& req) {
    auto desired = announce::DecodeDesired(req.body);
    if (!desired) return http::ErrorResponse(400, desired.error().message);
    if (!rails_) return http::ErrorResponse(400, rails_.error().message);
    if (auto st = rails_->Check(*desired); !st) {
      return http::ErrorResponse(400, st.error().message);
    }
    ApplyResult res = applier_.ApplyDesired(req.stop, *desired);
    if (!res.status) return http::ErrorResponse(502, res.status.error().message);
    return writeJSON(fmt::format(R"({{"added":{},"withdrawn":{}}})", res.added, res.withdrawn));
  }

  http::Response GetAnnouncements(const http::Request& req) {
    auto current = applier_.Current();
    auto peers = applier_.PeerStates(req.stop);
    std::string out = R"({"announcements":[)";
    for (size_t i = 0; i < current.size(); ++i) {
      if (i) out.push_back(',');
      announce::AppendJSON(out, current[i]);
    }
    out += R"(],"peers":)";
    if (!peers) {
      out += "null";
    } else {
      out.push_back('[');
      for (size_t i = 0; i < peers->size(); ++i) {
        if (i) out.push_back(',');
        out += R"({"address":)";
        announce::AppendJSONString(out, (*peers)[i].Address);
        out += R"(,"state":)";
        announce::AppendJSONString(out, (*peers)[i].State);
        out.push_back('}');
      }
      out.push_back(']');
    }
    out.push_back('}');
    return writeJSON(std::move(out));
  }

  const std::string token_;
  Applier& applier_;
  // Parsed and indexed once; a configuration that passed validation always
  // prepares, and one that did not is refused as CheckRails would refuse it.
  const util::Result<PreparedRails> rails_;
  const std::size_t body_limit_;
  const Router router_;
};

}  // namespace

bool TokenAccepted(std::string_view token, std::optional<std::string_view> authorization) {
  std::string_view got = authorization.value_or("");
  constexpr std::string_view kScheme = "Bearer ";
  if (got.substr(0, kScheme.size()) == kScheme) got.remove_prefix(kScheme.size());
  if (token.empty() || got.size() != token.size()) return false;
  // Constant time over the token's length: the position of the first
  // difference must not show in the answer's timing.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(got[i] ^ token[i]);
  }
  return diff == 0;
}

std::size_t PutBodyLimit(const config::RailsConfig& rails) {
  const auto entries = static_cast<uint64_t>(std::max<int64_t>(rails.MaxFlowspec, 0)) +
                       static_cast<uint64_t>(std::max<int64_t>(rails.MaxRTBH, 0));
  const uint64_t cap_entries = (kMaxBodyBytes - kBaseBodyBytes) / kPerEntryBodyBytes;
  return kBaseBodyBytes +
         static_cast<std::size_t>(std::min(entries, cap_entries)) * kPerEntryBodyBytes;
}

http::Response writeJSON(std::string json) {
  http::Response r;
  r.Set("Content-Type", "application/json");
  json.push_back('\n');
  r.body = std::move(json);
  return r;
}

std::shared_ptr<http::Handler> New(std::string token, Applier& applier, config::RailsConfig rails) {
  return std::make_shared<ApiHandler>(std::move(token), applier, std::move(rails));
}

}  // namespace api
