#pragma once
// Turns one announcement into the path the speaker originates or withdraws for
// it: an rtbh entry becomes an IPv4 unicast /32 with the configured next hop and
// communities; a flowspec entry becomes an IPv4 flowspec rule whose action is a
// traffic-rate extended community.
#include <cstdint>
#include <string_view>
#include <vector>

#include "announce/announcement.hpp"
#include "config/config.hpp"
#include "speaker/path.hpp"
#include "util/result.hpp"

namespace bgp {

// The rtbh section as paths use it, its communities parsed once: every rtbh
// entry without communities of its own carries these, or fails with the
// message of the first configured community that does not parse.
struct RTBHPaths {
  std::string NextHop;
  util::Result<std::vector<uint32_t>> Communities = std::vector<uint32_t>{};
};
RTBHPaths prepareRTBH(const config::RTBHConfig& rtbh);

util::Result<speaker::Path> buildPath(const RTBHPaths& rtbh, const announce::Announcement& a);
util::Result<speaker::Path> rtbhPath(const RTBHPaths& rtbh, const announce::Announcement& a);
// The same from the configuration section (its communities parsed per call).
util::Result<speaker::Path> buildPath(const config::RTBHConfig& rtbh,
                                      const announce::Announcement& a);
util::Result<speaker::Path> flowspecPath(const announce::Announcement& a);

// "ASN:VALUE" → ASN * 65536 + VALUE (RFC 1997).
util::Result<uint32_t> parseCommunity(std::string_view text);

// Bits per second to the traffic-rate value in bytes per second: the rate is
// rounded to single precision first, then multiplied by 0.125 in single
// precision, as routers expect the float on the wire.
float trafficRate(uint64_t bits_per_second);

// Wraps typed records into their envelopes, in order. Envelopes are variants
// that carry the record's type, so wrapping cannot fail today; the result type
// keeps the call sites honest should a record ever be refused.
template <class Envelope, class... Records>
util::Result<std::vector<Envelope>> pack(Records&&... records) {
  std::vector<Envelope> out;
  out.reserve(sizeof...(records));
  (out.emplace_back(std::forward<Records>(records)), ...);
  return out;
}

}  // namespace bgp
