#pragma once
// A path handed to the speaker: address family, NLRI and path attributes as
// typed records. Each record travels in an "envelope", a variant that names its
// type; pack() in the bgp module makes envelopes from records.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace speaker {

// --- NLRI records ---
struct IPv4Prefix {
  std::string address;  // dotted quad
  uint32_t prefix_len = 0;
};

struct FlowSpecPrefixRule {
  uint32_t type = 1;  // 1 = destination prefix, 2 = source prefix
  std::string address;
  uint32_t prefix_len = 0;
  uint32_t offset = 0;
};

struct FlowSpecNumericItem {
  uint32_t op = 0;  // operator octet without the value-length bits
  uint64_t value = 0;
};

struct FlowSpecNumericRule {
  uint32_t type = 0;  // 3 protocol, 5 dst port, 6 src port, 9 TCP flags, ...
  std::vector<FlowSpecNumericItem> items;
};

using FlowSpecRule = std::variant<FlowSpecPrefixRule, FlowSpecNumericRule>;

struct FlowSpecNLRI {
  std::vector<FlowSpecRule> rules;
};

using NLRI = std::variant<IPv4Prefix, FlowSpecNLRI>;

// --- path attribute records ---
struct OriginAttr {
  uint32_t origin = 0;  // 0 IGP, 1 EGP, 2 INCOMPLETE
};

struct NextHopAttr {
  std::string next_hop;  // address text; parsed by the speaker
};

struct CommunitiesAttr {
  std::vector<uint32_t> communities;
};

struct TrafficRateExtended {
  uint32_t as = 0;
  float rate = 0;  // bytes per second; 0 = discard
};

using ExtendedCommunity = std::variant<TrafficRateExtended>;

struct ExtendedCommunitiesAttr {
  std::vector<ExtendedCommunity> communities;
};

using PathAttribute =
    std::variant<OriginAttr, NextHopAttr, CommunitiesAttr, ExtendedCommunitiesAttr>;

struct Path {
  uint16_t afi = 0;
  uint8_t safi = 0;
  NLRI nlri;
  std::vector<PathAttribute> attrs;
};

}  // namespace speaker
