#pragma once
// The operator's safety rails on a desired set: every destination inside
// allowed_dst, no rtbh inside never_blackhole, and per-kind count limits.
// Pure functions of their arguments; safe to call from many requests at once.
#include <cstdint>
#include <string>
#include <vector>

#include "announce/announcement.hpp"
#include "config/config.hpp"
#include "netaddr/netaddr.hpp"
#include "util/result.hpp"

namespace api {

// Parses prefix texts in order; the first failure is returned with the
// parser's message unchanged.
util::Result<std::vector<netaddr::Prefix>> parsePrefixes(const std::vector<std::string>& texts);

// True when some entry of `list` covers `p`: same family, `p`'s address within
// the entry's first bits (the entry's host bits ignored), and `p` at least as
// long as the entry. A plain walk of the list.
bool covered(const netaddr::Prefix& p, const std::vector<netaddr::Prefix>& list);

// The same answers as covered() over a fixed list, in at most 33 lookups for
// an IPv4 prefix: the IPv4 entries masked to their length and grouped by
// length. IPv6 prefixes (never an announcement) walk the IPv6 entries.
class CoverIndex {
 public:
  explicit CoverIndex(const std::vector<netaddr::Prefix>& list);
  bool Covers(const netaddr::Prefix& p) const;
  bool Covers(const netaddr::V4Prefix& p) const;

 private:
  std::vector<int> lengths_;                   // ascending, only those present
  std::vector<std::vector<uint32_t>> by_len_;  // by_len_[L]: sorted masked addresses
  std::vector<netaddr::Prefix> v6_;
};

// The rails with their prefix lists parsed and indexed once, for checking
// many desired lists. Prepare fails like CheckRails on a bad list.
class PreparedRails {
 public:
  static util::Result<PreparedRails> Prepare(const config::RailsConfig& rails);
  // The same answer as CheckRails with the rails it was prepared from. A
  // list of util::kRunBesideFrom entries or more is checked in two halves at
  // once.
  util::Status Check(const std::vector<announce::Announcement>& desired) const;

 private:
  struct KindCounts {
    int64_t rtbh = 0, flowspec = 0;
  };
  // Entries [from, to): the first at fault, and the kinds counted.
  util::Status checkEntries(const std::vector<announce::Announcement>& desired, size_t from,
                            size_t to, KindCounts& counts) const;

  PreparedRails(CoverIndex allowed, CoverIndex never, int64_t max_flowspec, int64_t max_rtbh)
      : allowed_(std::move(allowed)),
        never_(std::move(never)),
        max_flowspec_(max_flowspec),
        max_rtbh_(max_rtbh) {}
  CoverIndex allowed_, never_;
  int64_t max_flowspec_ = 0, max_rtbh_ = 0;
};

// Checks a complete desired list against the rails; the first failing test
// decides the message.
util::Status CheckRails(const config::RailsConfig& rails,
                        const std::vector<announce::Announcement>& desired);

}  // namespace api
