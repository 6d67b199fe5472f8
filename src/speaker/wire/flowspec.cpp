/*
 * Encodes, decodes, keys and prints IPv4 flow-specification rules. Encoding writes a rule's
 * components into a separate body first, so the one- or two-octet length can be chosen before
 * anything reaches the output. Decoding splits the attribute octets by those length fields,
 * decodes each body, and re-encodes the result to get the rule's key. The traffic-rate helpers
 * pack and unpack a float rate inside an 8-octet extended community.
 */
#include "speaker/wire/flowspec.hpp"

#include <bit>

#include <fmt/format.h>

namespace speaker::wire {
namespace flow {
bool IsPrefixType(uint8_t t) {
  return t == kDestinationPrefix || t == kSourcePrefix;
}
bool IsBitmaskType(uint8_t t) {
  return t == kTcpFlags || t == kFragment;
}
// Everything from 3 to 11 except 9 ends up here, which gives 3-8, 10 and 11.
bool IsNumericType(uint8_t t) {
  return t >= kIpProtocol && t <= kDscp && !IsPrefixType(t) && !IsBitmaskType(t);
}
}  // namespace flow

namespace {

// Both the end-of-list flag and the length code are computed by the encoder, so any value the
// caller puts in these bits is dropped.
constexpr uint8_t kOpFixedBits = flow::kOpEndOfList | flow::kOpLengthMask;

uint32_t MaskOf(uint8_t len) {
  // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; len 20 gives
  // 0xFFFFF000.
  return len == 0 ? 0 : ~uint32_t{0} << (32 - len);
}

// Value-length code (bits 5-4 of the operator) and octet count: the shortest
// that holds the value.
uint8_t LengthCode(uint64_t v) {
  // The code c stands for 1 << c octets, so 300 gets code 1 and is written in 2 octets.
  if (v <= 0xFF) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFFFF) return 2;
  return 3;
}

// The ceil(len/8) leading octets of addr, bits beyond len cleared.
void PutPrefixOctets(Writer& w, uint32_t addr, uint8_t len) {
  uint32_t masked = addr & MaskOf(len);
  // (len + 7) / 8 is the octet count: /20 writes 3 octets and /0 writes none.
  for (unsigned i = 0; i < (len + 7u) / 8u; ++i)
    w.put8(static_cast<uint8_t>(masked >> (24 - 8 * i)));
}

util::Error Fault(std::string msg) {
  return util::Error{"flowspec: " + std::move(msg)};
}

util::Status AppendComponent(Writer& w, const FlowComponent& c) {
  w.put8(c.type);
  if (flow::IsPrefixType(c.type)) {
    // Above 32 the mask shift and the octet count would go out of range.
    if (c.prefix_len > 32) return Fault(fmt::format("prefix length {} above 32", c.prefix_len));
    w.put8(c.prefix_len);
    PutPrefixOctets(w, c.prefix, c.prefix_len);
    return {};
  }
  if (c.ops.empty()) return Fault(fmt::format("component {} has no operator", c.type));
  for (size_t i = 0; i < c.ops.size(); ++i) {
    uint8_t code = LengthCode(c.ops[i].value);
    // The caller's op bits other than end-of-list and length are kept, and the computed length
    // code is placed into bits 5-4.
    uint8_t op = static_cast<uint8_t>((c.ops[i].op & ~kOpFixedBits) | (code << 4));
    if (i + 1 == c.ops.size()) op |= flow::kOpEndOfList;
    w.put8(op);
    w.putN(size_t{1} << code, c.ops[i].value);
  }
  return {};
}

util::Status DecodeOps(Reader& r, FlowComponent& c) {
  for (;;) {
    uint8_t op = 0;
    if (!r.get8(op)) return Fault(fmt::format("component {}: operator list not ended", c.type));
    FlowOp fo;
    // The end-of-list and length bits are stripped so that a decoded FlowOp equals the one it was
    // encoded from.
    fo.op = op & ~kOpFixedBits;
    // Bits 5-4 select 1, 2, 4 or 8 value octets, which never goes above getN's limit of 8.
    if (!r.getN(size_t{1} << ((op & flow::kOpLengthMask) >> 4), fo.value)) {
      return Fault(fmt::format("component {}: value runs past the rule", c.type));
    }
    c.ops.push_back(fo);
    if (op & flow::kOpEndOfList) return {};
  }
}

}  // namespace

// The body is built apart from `out`, so a failed rule leaves `out` unchanged.
util::Status AppendFlowSpecNlri(std::string& out, const FlowSpecNlri& nlri) {
  if (nlri.components.empty()) return Fault("rule without components");
  std::string body;
  Writer bw(body);
  uint8_t last = 0;
  for (const auto& c : nlri.components) {
    if (c.type == 0 || c.type > flow::kFragment) {
      return Fault(fmt::format("unknown component type {}", c.type));
    }
    // Starting from last = 0 with type 0 rejected, this check refuses both duplicate types and
    // descending order.
    if (c.type <= last) return Fault(fmt::format("component {} out of order", c.type));
    last = c.type;
    if (auto st = AppendComponent(bw, c); !st) return st;
  }
  if (body.size() > flow::kMaxNlriLength) return Fault("rule longer than 4095 octets");
  Writer w(out);
  // A single length octet of 240 or more would start with 0xF and read as the two-octet form, so
  // from 240 the 0xFnnn form is used: 300 octets are written as 0xF1 0x2C.
  if (body.size() < flow::kLongLengthFrom) {
    w.put8(static_cast<uint8_t>(body.size()));
  } else {
    w.put16(static_cast<uint16_t>(0xF000 | body.size()));
  }
  w.bytes(body);
  return {};
}

util::Result<std::string> EncodeFlowSpecNlri(const FlowSpecNlri& nlri) {
  std::string out;
  if (auto st = AppendFlowSpecNlri(out, nlri); !st) return st.error();
  return out;
}

util::Result<FlowSpecNlri> DecodeFlowSpecComponents(Bytes body) {
  Reader r(body);
  FlowSpecNlri nlri;
  uint8_t last = 0;
  if (r.empty()) return Fault("rule without components");
  while (!r.empty()) {
    FlowComponent c;
    (void)r.get8(c.type);
    if (c.type == 0 || c.type > flow::kFragment) {
      return Fault(fmt::format("unknown component type {}", c.type));
    }
    if (c.type <= last) return Fault(fmt::format("component {} out of order", c.type));
    last = c.type;
    if (flow::IsPrefixType(c.type)) {
      uint64_t addr = 0;
      if (!r.get8(c.prefix_len) || c.prefix_len > 32) {
        return Fault(fmt::format("component {}: bad prefix length", c.type));
      }
      size_t n = (c.prefix_len + 7u) / 8u;
      if (!r.getN(n, addr))
        return Fault(fmt::format("component {}: prefix runs past the rule", c.type));
      // The n octets are shifted to the top of the 32-bit word and the bits past the length are
      // masked off: /20 reads 3 octets, shifts them left by 8 and clears the low 12 bits.
      c.prefix = n == 0 ? 0 : static_cast<uint32_t>(addr << (32 - 8 * n)) & MaskOf(c.prefix_len);
    } else if (auto st = DecodeOps(r, c); !st) {
      return st.error();
    }
    nlri.components.push_back(std::move(c));
  }
  return nlri;
}

FlowSpecList DecodeFlowSpecNlris(Bytes nlri) {
  FlowSpecList list;
  Reader r(nlri);
  while (!r.empty()) {
    uint8_t b = 0;
    size_t len = 0;
    (void)r.get8(b);
    len = b;
    if ((b & 0xF0) == 0xF0) {
      uint8_t lo = 0;
      if (!r.get8(lo)) {
        list.framing_ok = false;
        list.status = Fault("length field cut short");
        return list;
      }
      // The low nibble of the first octet and the whole second octet form a 12-bit length, up to
      // 4095.
      len = (size_t{b & 0x0Fu} << 8) | lo;
    }
    Bytes body;
    // A rule that runs past the attribute leaves no way to find the next one, so decoding stops
    // here and framing_ok is cleared.
    if (!r.bytes(len, body)) {
      list.framing_ok = false;
      list.status = Fault("rule runs past the attribute");
      return list;
    }
    auto rule = DecodeFlowSpecComponents(body);
    if (!rule) {
      // `status` is still true only if nothing failed before, so only the first fault is kept. The
      // length field already marks where the next rule begins, so decoding goes on.
      if (list.status) list.status = rule.error();
      continue;
    }
    // Re-encoding picks the shortest value widths and clears prefix bits, so encodings that differ
    // only in those ways give the same key.
    auto key = EncodeFlowSpecNlri(*rule);
    if (!key) {
      if (list.status) list.status = key.error();
      continue;
    }
    list.keys.push_back(std::move(*key));
    list.rules.push_back(std::move(*rule));
  }
  return list;
}

std::array<uint8_t, 8> TrafficRateCommunity(uint16_t as, float bytes_per_second) {
  // The float's IEEE bits go into octets 4-7 high octet first, and TrafficRateOf reverses this
  // exactly.
  uint32_t bits = std::bit_cast<uint32_t>(bytes_per_second);
  return {0x80,
          0x06,
          static_cast<uint8_t>(as >> 8),
          static_cast<uint8_t>(as),
          static_cast<uint8_t>(bits >> 24),
          static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

bool IsTrafficRate(const std::array<uint8_t, 8>& ec) {
  // Only the type and subtype octets are checked; the AS and rate octets are not looked at.
  return ec[0] == 0x80 && ec[1] == 0x06;
}

float TrafficRateOf(const std::array<uint8_t, 8>& ec) {
  uint32_t bits =
      (uint32_t{ec[4]} << 24) | (uint32_t{ec[5]} << 16) | (uint32_t{ec[6]} << 8) | ec[7];
  return std::bit_cast<float>(bits);
}

namespace {

const char* ComponentName(uint8_t t) {
  static constexpr const char* kNames[] = {"?",      "dst",   "src",       "proto",     "port",
                                           "dport",  "sport", "icmp-type", "icmp-code", "tcp-flags",
                                           "length", "dscp",  "fragment"};
  // Entry 0 is a placeholder so that the type indexes the table directly.
  return t <= flow::kFragment ? kNames[t] : "?";
}

std::string OpText(uint8_t type, const FlowOp& o, bool first) {
  std::string s;
  // The first pair gets no connective; after it, the AND bit chooses between "&" and "|".
  if (!first) s += (o.op & flow::kOpAnd) ? "&" : "|";
  if (flow::IsBitmaskType(type)) {
    if (o.op & flow::kOpNot) s += "!";
    s += (o.op & flow::kOpMatch) ? "=" : "~";
    return s + fmt::format("0x{:x}", o.value);
  }
  if (o.op & flow::kOpLt) s += "<";
  if (o.op & flow::kOpGt) s += ">";
  if (o.op & flow::kOpEq) s += "=";
  // With none of lt/gt/eq set the comparison is always false, and with all three set it is always
  // true.
  if ((o.op & 0x07) == 0) s += "false";
  if ((o.op & 0x07) == 0x07) s += "true";
  return s + std::to_string(o.value);
}

}  // namespace

std::string FlowSpecText(const FlowSpecNlri& nlri) {
  std::string s;
  for (const auto& c : nlri.components) {
    if (!s.empty()) s += ' ';
    s += ComponentName(c.type);
    s += ' ';
    if (flow::IsPrefixType(c.type)) {
      s += fmt::format("{}.{}.{}.{}/{}", c.prefix >> 24, (c.prefix >> 16) & 0xFF,
                       (c.prefix >> 8) & 0xFF, c.prefix & 0xFF, c.prefix_len);
      continue;
    }
    for (size_t i = 0; i < c.ops.size(); ++i) s += OpText(c.type, c.ops[i], i == 0);
  }
  return s;
}

}  // namespace speaker::wire
