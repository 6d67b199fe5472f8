#include "api/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "announce/json.hpp"
#include "api/rails.hpp"
#include "api/router.hpp"
#include "util/releaser.hpp"
#include "util/sha256.hpp"

namespace api {
namespace {

enum RouteId : size_t { kHealthz = 0, kPut = 1, kGet = 2, kPlan = 3, kStatus = 4, kNeighbours = 5 };

constexpr std::size_t kPerEntryBodyBytes = 16 << 10;
constexpr std::size_t kBaseBodyBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{512} << 20;
// Entries a PUT may list beyond what the rails accept and still be read
// whole, so that a list a little too long gets the rails' own message with
// its count.
constexpr std::size_t kEntryMargin = 64;
// Community texts per entry the decoder reads: more than one UPDATE of 4,096
// octets can carry, so no entry that could be announced comes near it.
constexpr std::size_t kCommunitiesPerEntry = 1024;
// Decoded lists at least this long are destroyed on a thread of their own.
constexpr std::size_t kReleaseAsideFrom = 4096;

// UTC, to the second: 2026-03-01T10:15:30Z.
std::string Rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// The members of a neighbour after `since`.
void AppendNeighbourDetail(std::string& out, const NeighbourInfo& n) {
  out += R"(,"last_error":)";
  if (n.last_error) {
    out += R"({"message":)";
    announce::AppendJSONString(out, n.last_error->message);
    out += R"(,"time":)";
    announce::AppendJSONString(out, Rfc3339(n.last_error->time));
    out.push_back('}');
  } else {
    out += "null";
  }
  out += R"(,"hold_time":)";
  out += n.hold_time ? std::to_string(*n.hold_time) : "null";
  out += R"(,"families":[)";
  for (size_t i = 0; i < n.families.size(); ++i) {
    if (i) out.push_back(',');
    announce::AppendJSONString(out, n.families[i]);
  }
  out +=
      fmt::format(R"(],"own_paths_sent":{},"pending":{},"messages_sent":{},"messages_received":{})",
                  n.own_paths_sent, n.pending, n.messages_sent, n.messages_received);
}

http::Response Healthz() {
  http::Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");  // what Go sniffs from "ok\n"
  r.body = "ok\n";
  return r;
}

class ApiHandler : public http::Handler {
 public:
  ApiHandler(std::string token, Applier& applier, config::RailsConfig rails, StatusSource* status)
      : token_(std::move(token)),
        applier_(applier),
        status_(status),
        rails_(PreparedRails::Prepare(rails)),
        body_limit_(PutBodyLimit(rails)),
        entry_bound_(PutEntryBound(rails)),
        router_({{"GET", "/healthz"},
                 {"PUT", "/v0/announcements"},
                 {"GET", "/v0/announcements"},
                 {"POST", "/v0/announcements/plan"},
                 {"GET", "/v0/status"},
                 {"GET", "/v0/neighbours"}}) {}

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
    switch (*m.route) {
      case kPut:
        return PutAnnouncements(req);
      case kPlan:
        return PlanAnnouncements(req);
      case kStatus:
        return GetStatus();
      case kNeighbours:
        return GetNeighbours();
      default:
        return GetAnnouncements(req);
    }
  }

  std::size_t MaxBodyBytes() const override { return body_limit_; }

 private:
  // The body decoded and checked against the rails; the error is the
  // message of the 400 answer.
  util::Result<std::vector<announce::Announcement>> DecodeChecked(const http::Request& req) const {
    auto desired = announce::DecodeDesired(req.body, entry_bound_);
    if (!desired) return desired.error();
    if (!rails_) return rails_.error();
    if (auto st = rails_->Check(*desired); !st) return st.error();
    return desired;
  }

  http::Response PutAnnouncements(const http::Request& req) {
    auto desired = DecodeChecked(req);
    if (!desired) return http::ErrorResponse(400, desired.error().message);
    ApplyResult res = applier_.ApplyDesired(req.stop, *desired);
    release(std::move(*desired));
    if (!res.status) return http::ErrorResponse(502, res.status.error().message);
    return writeJSON(fmt::format(R"({{"added":{},"withdrawn":{}}})", res.added, res.withdrawn));
  }

  // A long decoded list is destroyed off the request's path.
  void release(std::vector<announce::Announcement> list) {
    if (list.size() >= kReleaseAsideFrom) releaser_.Release(std::move(list));
  }

  // What the same body PUT now would change, changing nothing: the same
  // decoding and rails (and the same 400 answers), then the reconciliation's
  // own plan.
  http::Response PlanAnnouncements(const http::Request& req) {
    auto desired = DecodeChecked(req);
    if (!desired) return http::ErrorResponse(400, desired.error().message);
    auto plan = applier_.PlanDesired(*desired);
    release(std::move(*desired));
    if (!plan) return http::ErrorResponse(502, plan.error().message);
    std::string out = fmt::format(R"({{"added":{},"withdrawn":{},"add":)", plan->add.size(),
                                  plan->withdraw.size());
    AppendPlanned(out, plan->add);
    out += R"(,"withdraw":)";
    AppendPlanned(out, plan->withdraw);
    out.push_back('}');
    return writeJSON(std::move(out));
  }

  static void AppendPlanned(std::string& out, const std::vector<PlannedEntry>& entries) {
    out.push_back('[');
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out.push_back(',');
      out += R"({"key":)";
      announce::AppendJSONString(out, entries[i].key);
      out += R"(,"id":)";
      announce::AppendJSONString(out, entries[i].id);
      out.push_back('}');
    }
    out.push_back(']');
  }

  // Each member is written only when known: without a status source only the
  // announced counts.
  http::Response GetStatus() {
    std::map<std::string, int64_t> counts{{"flowspec", 0}, {"rtbh", 0}};
    for (const auto& [kind, n] : applier_.CountByKind()) counts[kind] = n;
    std::string out = "{";
    if (status_) {
      const DaemonStatus s = status_->Status();
      out += R"("version":)";
      announce::AppendJSONString(out, s.version);
      out += R"(,"started":)";
      announce::AppendJSONString(out, Rfc3339(s.started));
      out += R"(,"last_apply":)";
      if (!s.last_apply) {
        out += "null";
      } else {
        const LastApply& l = *s.last_apply;
        out += R"({"time":)";
        announce::AppendJSONString(out, Rfc3339(l.time));
        out += R"(,"cause":)";
        announce::AppendJSONString(out, l.cause);
        out += fmt::format(R"(,"result":"{}","added":{},"withdrawn":{})",
                           l.status.ok() ? "ok" : "error", l.added, l.withdrawn);
        if (!l.status.ok()) {
          out += R"(,"error":)";
          announce::AppendJSONString(out, l.status.error().message);
        }
        out.push_back('}');
      }
      if (s.desired_ttl > 0) {
        out += fmt::format(R"(,"desired_ttl":{},"desired_ttl_left":)", s.desired_ttl);
        out += s.desired_ttl_left ? std::to_string(*s.desired_ttl_left) : "null";
      }
      out.push_back(',');
    }
    out += R"("announced":{)";
    bool first = true;
    for (const auto& [kind, n] : counts) {
      if (!first) out.push_back(',');
      first = false;
      announce::AppendJSONString(out, kind);
      out += fmt::format(":{}", n);
    }
    out += "}}";
    return writeJSON(std::move(out));
  }

  http::Response GetNeighbours() {
    std::string out = R"({"neighbours":[)";
    const std::vector<NeighbourInfo> ns = applier_.Neighbours();
    for (size_t i = 0; i < ns.size(); ++i) {
      if (i) out.push_back(',');
      out += R"({"address":)";
      announce::AppendJSONString(out, ns[i].address);
      out += fmt::format(R"(,"as":{},"state":)", ns[i].as);
      announce::AppendJSONString(out, ns[i].state);
      out += R"(,"since":)";
      announce::AppendJSONString(out, Rfc3339(ns[i].since));
      AppendNeighbourDetail(out, ns[i]);
      out.push_back('}');
    }
    out += "]}";
    return writeJSON(std::move(out));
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
  StatusSource* const status_;
  // Parsed and indexed once; a configuration that passed validation always
  // prepares, and one that did not is refused as CheckRails would refuse it.
  const util::Result<PreparedRails> rails_;
  const std::size_t body_limit_;
  const announce::EntryBound entry_bound_;
  const Router router_;
  util::Releaser<std::vector<announce::Announcement>> releaser_;
};

}  // namespace

bool TokenAccepted(std::string_view token, std::optional<std::string_view> authorization) {
  std::string_view got = authorization.value_or("");
  constexpr std::string_view kScheme = "Bearer ";
  if (got.substr(0, kScheme.size()) == kScheme) got.remove_prefix(kScheme.size());
  if (token.empty()) return false;
  // Neither the token's length nor where the first difference lies may show
  // in the answer's timing: both sides are hashed to 32 bytes, and the
  // digests are compared whole. Only the presented text's own length, which
  // the client knows, sets the time.
  return util::DigestsEqual(util::Sha256(got), util::Sha256(token));
}

std::size_t PutBodyLimit(const config::RailsConfig& rails) {
  const auto entries = static_cast<uint64_t>(std::max<int64_t>(rails.MaxFlowspec, 0)) +
                       static_cast<uint64_t>(std::max<int64_t>(rails.MaxRTBH, 0));
  const uint64_t cap_entries = (kMaxBodyBytes - kBaseBodyBytes) / kPerEntryBodyBytes;
  return kBaseBodyBytes +
         static_cast<std::size_t>(std::min(entries, cap_entries)) * kPerEntryBodyBytes;
}

announce::EntryBound PutEntryBound(const config::RailsConfig& rails) {
  const auto flowspec = static_cast<uint64_t>(std::max<int64_t>(rails.MaxFlowspec, 0));
  const auto rtbh = static_cast<uint64_t>(std::max<int64_t>(rails.MaxRTBH, 0));
  constexpr uint64_t kMost = SIZE_MAX - kEntryMargin;
  const uint64_t accepted = std::min(flowspec, kMost) + std::min(rtbh, kMost);
  const auto max_entries = static_cast<std::size_t>(std::min(accepted, kMost) + kEntryMargin);
  const std::size_t max_communities =
      max_entries > SIZE_MAX / kCommunitiesPerEntry ? SIZE_MAX : max_entries * kCommunitiesPerEntry;
  return {max_entries,
          fmt::format("more than {} announcements exceed max_flowspec {} + max_rtbh {}",
                      max_entries, rails.MaxFlowspec, rails.MaxRTBH),
          max_communities,
          fmt::format("more than {} communities exceed {} for each of {} announcements",
                      max_communities, kCommunitiesPerEntry, max_entries)};
}

http::Response writeJSON(std::string json) {
  http::Response r;
  r.Set("Content-Type", "application/json");
  json.push_back('\n');
  r.body = std::move(json);
  return r;
}

std::shared_ptr<http::Handler> New(std::string token, Applier& applier, config::RailsConfig rails,
                                   StatusSource* status) {
  return std::make_shared<ApiHandler>(std::move(token), applier, std::move(rails), status);
}

}  // namespace api
