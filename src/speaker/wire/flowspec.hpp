#pragma once
// IPv4 flow specification NLRI (RFC 8955 section 4), AFI 1 / SAFI 133.
//
// A rule is a list of components in strictly ascending type order. Types 1
// and 2 hold a prefix; types 3-8, 10 and 11 a list of numeric operator/value
// pairs; types 9 and 12 a list of bitmask operator/value pairs. The encoded
// NLRI (length octet(s) included) is the rule's canonical byte form and is
// used as its key: decoding and re-encoding gives the same octets for a rule
// this speaker would send.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "speaker/wire/buffer.hpp"
#include "util/result.hpp"

namespace speaker::wire {

namespace flow {
constexpr uint8_t kDestinationPrefix = 1;
constexpr uint8_t kSourcePrefix = 2;
constexpr uint8_t kIpProtocol = 3;
constexpr uint8_t kPort = 4;
constexpr uint8_t kDestinationPort = 5;
constexpr uint8_t kSourcePort = 6;
constexpr uint8_t kIcmpType = 7;
constexpr uint8_t kIcmpCode = 8;
constexpr uint8_t kTcpFlags = 9;
constexpr uint8_t kPacketLength = 10;
constexpr uint8_t kDscp = 11;
constexpr uint8_t kFragment = 12;

// Operator octet bits (RFC 8955 4.2.1.1 and 4.2.1.2).
constexpr uint8_t kOpEndOfList = 0x80;
constexpr uint8_t kOpAnd = 0x40;
constexpr uint8_t kOpLengthMask = 0x30;
// numeric
constexpr uint8_t kOpLt = 0x04;
constexpr uint8_t kOpGt = 0x02;
constexpr uint8_t kOpEq = 0x01;
// bitmask
constexpr uint8_t kOpNot = 0x02;
constexpr uint8_t kOpMatch = 0x01;

// Octets after which the NLRI length takes two octets (0xFnnn form).
constexpr size_t kLongLengthFrom = 240;
constexpr size_t kMaxNlriLength = 4095;

bool IsPrefixType(uint8_t type);   // 1, 2
bool IsNumericType(uint8_t type);  // 3-8, 10, 11
bool IsBitmaskType(uint8_t type);  // 9, 12
}  // namespace flow

// One operator/value pair. `op` holds the operator without the end-of-list
// bit and without the value-length bits: the encoder sets end-of-list on the
// last pair of a component and picks the shortest value length (1 octet for
// values up to 255, 2 up to 65535, 4, then 8).
struct FlowOp {
  uint8_t op = 0;
  uint64_t value = 0;
  friend bool operator==(const FlowOp&, const FlowOp&) = default;
};

struct FlowComponent {
  uint8_t type = 0;
  // Prefix types: the address (host order) and its length; bits beyond the
  // length are cleared when encoding and are zero after decoding.
  uint32_t prefix = 0;
  uint8_t prefix_len = 0;
  // Operator types.
  std::vector<FlowOp> ops;
  friend bool operator==(const FlowComponent&, const FlowComponent&) = default;
};

struct FlowSpecNlri {
  std::vector<FlowComponent> components;
  friend bool operator==(const FlowSpecNlri&, const FlowSpecNlri&) = default;
};

// Appends one NLRI (length octet or 0xFnnn, then the components). Components
// must already be in ascending type order; an error names what is wrong
// (order, empty operator list, prefix length above 32, too long).
util::Status AppendFlowSpecNlri(std::string& out, const FlowSpecNlri& nlri);
util::Result<std::string> EncodeFlowSpecNlri(const FlowSpecNlri& nlri);

// Decodes one NLRI body (the octets after its length field).
util::Result<FlowSpecNlri> DecodeFlowSpecComponents(Bytes body);

// Splits the NLRI octets of an MP_REACH/MP_UNREACH of SAFI 133 into NLRI and
// decodes each. `framing_ok` tells whether the length fields alone delimit the
// sequence (when false the caller cannot tell where rules start and end).
struct FlowSpecList {
  std::vector<FlowSpecNlri> rules;
  std::vector<std::string> keys;  // canonical encoding of each rule
  bool framing_ok = true;
  util::Status status;  // first fault found, framing or content
};
FlowSpecList DecodeFlowSpecNlris(Bytes nlri);

// Traffic-rate extended community (RFC 8955 7.3): type 0x80, subtype 0x06,
// 2-octet AS, IEEE 754 single-precision bytes per second. Rate 0 = discard.
std::array<uint8_t, 8> TrafficRateCommunity(uint16_t as, float bytes_per_second);
bool IsTrafficRate(const std::array<uint8_t, 8>& ec);
float TrafficRateOf(const std::array<uint8_t, 8>& ec);

// Human-readable rule for logs, e.g. "dst 203.0.113.0/24 proto =17 dport =53".
std::string FlowSpecText(const FlowSpecNlri& nlri);

}  // namespace speaker::wire
