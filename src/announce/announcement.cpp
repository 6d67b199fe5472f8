#include "announce/announcement.hpp"

#include <charconv>

#include "netaddr/netaddr.hpp"
#include "util/quote.hpp"

namespace announce {

namespace {

util::Error prefixError(const std::string& prefix, std::string_view reason) {
  std::string m = "dst_prefix ";
  util::AppendQuoted(m, prefix);
  m.append(": ").append(reason);
  return util::Error{std::move(m)};
}

util::Error entryError(std::string_view kind, const std::string& prefix, std::string_view reason) {
  std::string m;
  m.reserve(kind.size() + 1 + prefix.size() + 2 + reason.size());
  m.append(kind).append(" ").append(prefix).append(": ").append(reason);
  return util::Error{std::move(m)};
}

void appendUint(std::string& out, uint64_t v) {
  char buf[20];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 20 digits always suffice for a uint64_t
  out.append(buf, end);
}

}  // namespace

util::Status Announcement::Validate() const {
  auto prefix = ValidateDstPrefix();
  if (!prefix) return prefix.error();
  return util::Status::Ok();
}

util::Result<netaddr::Prefix> Announcement::ValidateDstPrefix() const {
  auto prefix = netaddr::ParsePrefix(Match.DstPrefix);
  if (!prefix) return prefixError(Match.DstPrefix, prefix.error().message);
  // An IPv4-mapped IPv6 prefix (::ffff:a.b.c.d/n) is IPv6 here: only what was
  // written as dotted decimal is IPv4.
  if (!prefix->addr.Is4()) return prefixError(Match.DstPrefix, "v1 is IPv4-only");

  if (Kind == "rtbh") {
    if (prefix->bits != 32) return entryError("rtbh", Match.DstPrefix, "must be a /32 host route");
    if (Match.Proto != 0 || Match.SrcPort != 0 || Match.DstPort != 0 || Match.TCPFlags != 0) {
      return entryError("rtbh", Match.DstPrefix, "match fields beyond dst_prefix are meaningless");
    }
    return *prefix;
  }
  if (Kind == "flowspec") {
    const bool rateLimited = Action.RateLimitBps > 0;
    if (Action.Discard == rateLimited) {
      return entryError("flowspec", Match.DstPrefix,
                        "exactly one of discard/rate_limit_bps required");
    }
    return *prefix;
  }
  return util::Error{"unknown kind " + util::Quote(Kind)};
}

std::string Announcement::CanonicalKey() const {
  // Runs once per entry and request (100,000 times for a large PUT): one
  // allocation, no formatting library.
  size_t size = Kind.size() + Match.DstPrefix.size() + 64 + Communities.size();
  for (const auto& c : Communities) size += c.size();
  std::string key;
  key.reserve(size);
  AppendCanonicalKey(key);
  return key;
}

void Announcement::AppendCanonicalKey(std::string& key) const {
  key.append(Kind).push_back('|');
  key.append(Match.DstPrefix).push_back('|');
  appendUint(key, Match.Proto);
  key.push_back('|');
  appendUint(key, Match.SrcPort);
  key.push_back('|');
  appendUint(key, Match.DstPort);
  key.push_back('|');
  appendUint(key, Match.TCPFlags);
  key.append(Action.Discard ? "|true|" : "|false|");
  appendUint(key, Action.RateLimitBps);
  key.append("|[");
  for (size_t i = 0; i < Communities.size(); ++i) {
    if (i) key.push_back(' ');
    key.append(Communities[i]);
  }
  key.push_back(']');
}

}  // namespace announce
