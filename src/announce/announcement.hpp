#pragma once
// One desired mitigation: an rtbh /32 or an IPv4 flowspec rule.
#include <cstdint>
#include <string>
#include <vector>

#include "netaddr/netaddr.hpp"
#include "util/result.hpp"

namespace announce {

struct Match {
  std::string DstPrefix;
  uint8_t Proto = 0;
  uint16_t SrcPort = 0;
  uint16_t DstPort = 0;
  uint8_t TCPFlags = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

struct Action {
  bool Discard = false;
  uint64_t RateLimitBps = 0;
  friend bool operator==(const Action&, const Action&) = default;
};

struct Announcement {
  // Each member starts as its own initializer says. Written out (not
  // defaulted) so that a new record, as the decoder makes one per entry of a
  // large body, is not first cleared whole as well.
  Announcement() {}

  std::string ID;
  std::string Kind;
  announce::Match Match;
  announce::Action Action;
  std::vector<std::string> Communities;

  util::Status Validate() const;
  // Validate, and on success the destination prefix it parsed, for callers
  // that need the prefix as well (one parse instead of two).
  util::Result<netaddr::Prefix> ValidateDstPrefix() const;
  // The same checks with the same errors, the prefix as two numbers: what
  // the rails take for every entry of a large PUT, without the general
  // address type.
  util::Result<netaddr::V4Prefix> ValidateDstV4() const;
  // "kind|dst_prefix|proto|src_port|dst_port|tcp_flags|discard|rate|[c1 c2]"
  std::string CanonicalKey() const;
  // The same text appended to `out`, for callers that reuse one buffer.
  void AppendCanonicalKey(std::string& out) const;

  friend bool operator==(const Announcement&, const Announcement&) = default;

 private:
  // What the kind asks of an entry beyond a parsed IPv4 prefix of `bits`.
  util::Status checkEntry(int bits) const;
};

}  // namespace announce
