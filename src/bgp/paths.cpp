/*
 * Builds the speaker path for one announcement. buildPath dispatches on Kind to rtbhPath or
 * flowspecPath. The rtbh side uses the configured next hop and the communities that prepareRTBH
 * parsed once, while flowspec needs only the entry. Both parse the destination prefix first, wrap
 * the NLRI and attributes with pack, and return the first error met. parseCommunity turns
 * "ASN:VALUE" text into 32-bit values.
 */
#include "bgp/paths.hpp"

#include <string>

#include "netaddr/netaddr.hpp"
#include "util/quote.hpp"

namespace bgp {
namespace {

constexpr uint16_t kAfiIPv4 = 1;
constexpr uint8_t kSafiUnicast = 1;
constexpr uint8_t kSafiFlowSpec = 133;
constexpr uint32_t kOriginIncomplete = 2;
// End of list, equality (numeric) / match (bitmask); the speaker adds the
// value-length bits for the wire.
constexpr uint32_t kFlowSpecOpEquals = 0x81;

util::Error unknownKind(std::string_view kind) {
  return util::Error{"unknown kind " + util::Quote(kind)};
}

// Decimal digits only, at most 16 bits. Errors read like
//   ParseUint: parsing "70000": value out of range
util::Result<uint32_t> parseUint16(std::string_view part) {
  auto fail = [&](std::string_view reason) {
    return util::Error{"ParseUint: parsing " + util::Quote(part) + ": " + std::string(reason)};
  };
  if (part.empty()) return fail("invalid syntax");
  uint32_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 0xFFFF) return fail("value out of range");
  }
  return v;
}

// A rule of the given type with one item that requires equality with value.
speaker::FlowSpecNumericRule numericRule(uint32_t type, uint64_t value) {
  return speaker::FlowSpecNumericRule{type,
                                      {speaker::FlowSpecNumericItem{kFlowSpecOpEquals, value}}};
}

}  // namespace

// Splits at the first colon, so "1:2:3" fails on the value part "2:3". Example: "65000:666" gives
// 65000 << 16 | 666 = 4259840666.
util::Result<uint32_t> parseCommunity(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return util::Error{"community " + util::Quote(text) + ": want ASN:VALUE"};
  }
  auto high = parseUint16(text.substr(0, colon));
  if (!high) return high.error().Wrap("community " + util::Quote(text));
  auto low = parseUint16(text.substr(colon + 1));
  if (!low) return low.error().Wrap("community " + util::Quote(text));
  return (*high << 16) | *low;
}

float trafficRate(uint64_t bits_per_second) {
  // The cast rounds to the nearest float before scaling; 1000000 bps becomes 125000 bytes per
  // second.
  const float rounded = static_cast<float>(bits_per_second);
  return rounded * 0.125f;
}

namespace {

// Stops at the first text that fails and returns its error, so a partial list is never returned.
util::Result<std::vector<uint32_t>> parseCommunities(const std::vector<std::string>& texts) {
  std::vector<uint32_t> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto v = parseCommunity(t);
    if (!v) return v.error();
    out.push_back(*v);
  }
  return out;
}

}  // namespace

RTBHPaths prepareRTBH(const config::RTBHConfig& rtbh) {
  // A community error is stored rather than returned, so it surfaces only for rtbh entries that
  // rely on the configured list.
  return RTBHPaths{rtbh.NextHop, parseCommunities(rtbh.Communities)};
}

util::Result<speaker::Path> rtbhPath(const RTBHPaths& rtbh, const announce::Announcement& a) {
  auto prefix = netaddr::ParsePrefix(a.Match.DstPrefix);
  if (!prefix) return prefix.error();

  // The packed vector holds exactly this one NLRI, which front() takes below.
  auto nlri = pack<speaker::NLRI>(
      speaker::IPv4Prefix{prefix->addr.String(), static_cast<uint32_t>(prefix->bits)});
  if (!nlri) return nlri.error();

  // The entry's own communities replace the configured ones; never merged.
  speaker::CommunitiesAttr communities;
  if (a.Communities.empty()) {
    // Configured communities that failed to parse fail only entries without their own.
    if (!rtbh.Communities) return rtbh.Communities.error();
    communities.communities = *rtbh.Communities;
  } else {
    auto own = parseCommunities(a.Communities);
    if (!own) return own.error();
    communities.communities = std::move(*own);
  }

  auto attrs =
      pack<speaker::PathAttribute>(speaker::OriginAttr{kOriginIncomplete},
                                   speaker::NextHopAttr{rtbh.NextHop}, std::move(communities));
  if (!attrs) return attrs.error();

  return speaker::Path{kAfiIPv4, kSafiUnicast, std::move(nlri->front()), std::move(*attrs)};
}

util::Result<speaker::Path> flowspecPath(const announce::Announcement& a) {
  auto prefix = netaddr::ParsePrefix(a.Match.DstPrefix);
  if (!prefix) return prefix.error();

  // Host bits stay as written here; the speaker clears them on the wire.
  std::vector<speaker::FlowSpecRule> rules;
  // Room for the prefix rule plus at most four numeric rules.
  rules.reserve(5);
  rules.emplace_back(speaker::FlowSpecPrefixRule{1, prefix->addr.String(),
                                                 static_cast<uint32_t>(prefix->bits), 0});
  const auto& m = a.Match;
  // A zero field means it is not matched, so its rule is left out; the rules go in ascending type
  // order.
  if (m.Proto) rules.emplace_back(numericRule(3, m.Proto));
  if (m.DstPort) rules.emplace_back(numericRule(5, m.DstPort));
  if (m.SrcPort) rules.emplace_back(numericRule(6, m.SrcPort));
  if (m.TCPFlags) rules.emplace_back(numericRule(9, m.TCPFlags));

  auto nlri = pack<speaker::NLRI>(speaker::FlowSpecNLRI{std::move(rules)});
  if (!nlri) return nlri.error();

  // Discard wins when both are set (validation admits exactly one).
  const float rate = a.Action.Discard ? 0.0f : trafficRate(a.Action.RateLimitBps);
  auto ext = pack<speaker::ExtendedCommunity>(speaker::TrafficRateExtended{0, rate});
  if (!ext) return ext.error();

  // The speaker wants a next hop on every path; an unspecified one never
  // reaches the wire for flowspec.
  auto attrs = pack<speaker::PathAttribute>(speaker::OriginAttr{kOriginIncomplete},
                                            speaker::NextHopAttr{"0.0.0.0"},
                                            speaker::ExtendedCommunitiesAttr{std::move(*ext)});
  if (!attrs) return attrs.error();

  return speaker::Path{kAfiIPv4, kSafiFlowSpec, std::move(nlri->front()), std::move(*attrs)};
}

util::Result<speaker::Path> buildPath(const RTBHPaths& rtbh, const announce::Announcement& a) {
  // Kinds are compared exactly; any other text, including an empty one, yields the unknown-kind
  // error.
  if (a.Kind == "rtbh") return rtbhPath(rtbh, a);
  if (a.Kind == "flowspec") return flowspecPath(a);
  return unknownKind(a.Kind);
}

util::Result<speaker::Path> buildPath(const config::RTBHConfig& rtbh,
                                      const announce::Announcement& a) {
  // Parses the configured communities on every call; a caller building many paths can reuse one
  // RTBHPaths instead.
  return buildPath(prepareRTBH(rtbh), a);
}

}  // namespace bgp
