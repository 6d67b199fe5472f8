/*
 * Builds the inputs shared by the micro-benchmarks. ScopeBase gives one address stem for each
 * scope, and entries and rails both use it, so the rails name exactly the scopes the entries fall
 * in. MakeEntries spreads entries round-robin over the scopes. DesiredBody wraps them in one JSON
 * announcements array.
 */
#include "entries.hpp"

#include <fmt/format.h>

#include "announce/json.hpp"

namespace bench {

namespace {

// 10.H.L.0/24 for scope i.
std::string ScopeBase(int i) {
  // Gives the first three octets for scope i. For example, the last scope, 4999, gives
  // "10.19.135".
  return fmt::format("10.{}.{}", i / 256, i % 256);
}

}  // namespace

std::vector<announce::Announcement> MakeEntries(int n) {
  std::vector<announce::Announcement> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    announce::Announcement a;
    a.ID = fmt::format("e{}", i);
    int scope = i % kScopes;
    int host = i / kScopes + 1;  // 1..20 at 100,000 entries
    if (i % 2 == 0) {
      a.Kind = "rtbh";
      a.Match.DstPrefix = fmt::format("{}.{}/32", ScopeBase(scope), host);
    } else {
      a.Kind = "flowspec";
      a.Match.DstPrefix = fmt::format("{}.{}/32", ScopeBase(scope), host);
      a.Match.Proto = 17;
      // Gives ports 54 to 73 at the default count, so rules that share a host still differ by
      // port.
      a.Match.DstPort = static_cast<uint16_t>(53 + host);
      a.Action.RateLimitBps = 1000000;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string DesiredBody(const std::vector<announce::Announcement>& entries) {
  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    // Puts a comma before every element except the first.
    if (i) body.push_back(',');
    announce::AppendJSON(body, entries[i]);
  }
  body += "]}";
  return body;
}

config::RailsConfig MakeRails() {
  config::RailsConfig r;
  for (int i = 0; i < kScopes; ++i) {
    r.AllowedDst.push_back(ScopeBase(i) + ".0/24");
    // Inside the scope but never one of the hosts above: every entry is checked
    // against the list and none is refused.
    r.NeverBlackhole.push_back(ScopeBase(i) + ".200/32");
  }
  // Sets both limits to the full count, so a default-sized set fits either kind.
  r.MaxFlowspec = kEntries;
  r.MaxRTBH = kEntries;
  return r;
}

config::RTBHConfig DefaultRtbh() {
  return config::RTBHConfig{"192.0.2.1", {"65535:666"}};
}

}  // namespace bench
