/*
 * Checks an Announcement and renders its canonical key. All three validators parse the destination
 * prefix first, so a bad prefix is reported before anything else. checkEntry then applies the
 * kind's rules. ValidateDstV4 tries a plain dotted-quad parser and falls back to ValidateDstPrefix
 * when that parser does not accept the text. CanonicalKey sizes a string and delegates to
 * AppendCanonicalKey, which writes every field into space reserved ahead of time.
 */
#include "announce/announcement.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

#include "netaddr/netaddr.hpp"
#include "util/quote.hpp"

namespace announce {

namespace {

util::Error prefixError(const std::string& prefix, std::string_view reason) {
  // Gives e.g. dst_prefix "x": reason, with the prefix quoted because it may be arbitrary text.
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
  if (auto st = checkEntry(prefix->bits); !st) return st.error();
  return prefix;
}

util::Result<netaddr::V4Prefix> Announcement::ValidateDstV4() const {
  if (netaddr::V4Prefix quick; netaddr::ParsePlainV4Prefix(Match.DstPrefix, quick)) {
    // A quick parse still gets the kind checks, so the fast path answers the same way for valid
    // input.
    if (auto st = checkEntry(quick.bits); !st) return st.error();
    return quick;
  }
  auto prefix = ValidateDstPrefix();
  if (!prefix) return prefix.error();
  return netaddr::V4Prefix{prefix->addr.V4(), prefix->bits};
}

util::Status Announcement::checkEntry(int bits) const {
  if (Kind == "rtbh") {
    if (bits != 32) return entryError("rtbh", Match.DstPrefix, "must be a /32 host route");
    if (Match.Proto != 0 || Match.SrcPort != 0 || Match.DstPort != 0 || Match.TCPFlags != 0) {
      return entryError("rtbh", Match.DstPrefix, "match fields beyond dst_prefix are meaningless");
    }
    return {};
  }
  if (Kind == "flowspec") {
    const bool rateLimited = Action.RateLimitBps > 0;
    // Exactly one must hold: discard with a rate of 1000 makes both true, and no discard with a
    // rate of 0 makes both false. Either case is refused.
    if (Action.Discard == rateLimited) {
      return entryError("flowspec", Match.DstPrefix,
                        "exactly one of discard/rate_limit_bps required");
    }
    return {};
  }
  // Any other kind is refused, including an empty one.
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
  // Runs for every entry of every PUT: the key is written through a pointer
  // into room made once, not appended piece by piece.
  size_t most = Kind.size() + Match.DstPrefix.size() + Communities.size() + 3 + 5 + 5 + 3 + 20 + 16;
  for (const auto& c : Communities) most += c.size();
  const size_t start = key.size();
  key.resize(start + most);
  char* p = key.data() + start;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  // A uint64 has at most 20 decimal digits, so 20 chars is always room enough.
  auto number = [&p](uint64_t v) { p = std::to_chars(p, p + 20, v).ptr; };
  put(Kind);
  *p++ = '|';
  put(Match.DstPrefix);
  *p++ = '|';
  number(Match.Proto);
  *p++ = '|';
  number(Match.SrcPort);
  *p++ = '|';
  number(Match.DstPort);
  *p++ = '|';
  number(Match.TCPFlags);
  put(Action.Discard ? "|true|" : "|false|");
  number(Action.RateLimitBps);
  put("|[");
  // Communities keep their order, so the same set in a different order gives a different key. An
  // empty list renders as "[]".
  for (size_t i = 0; i < Communities.size(); ++i) {
    if (i) *p++ = ' ';
    put(Communities[i]);
  }
  *p++ = ']';
  key.resize(static_cast<size_t>(p - key.data()));
}

}  // namespace announce
