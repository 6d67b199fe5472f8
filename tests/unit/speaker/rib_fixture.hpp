/*
 * Sets up a Rib with fake established sessions and reads back every octet it would send them.
 * Builder functions turn plain fields into the paths the Rib accepts: a /32 unicast path with
 * communities, or a flowspec rule with a traffic rate. Harness::Up registers a PeerSession whose
 * wake and overflow callbacks bump per-id counters. Take keeps calling Produce, then SplitMessages
 * cuts the octet stream at each BGP length field. Hex and Bytes convert between octets and spaced
 * hex so tests can compare messages as text.
 */
#pragma once
// A RIB with fake established sessions whose writers take everything the RIB
// has for them, and builders for the paths the bgp module hands the speaker.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netaddr/netaddr.hpp"
#include "speaker/path.hpp"
#include "speaker/rib.hpp"

namespace speaker::testing {

// Each octet becomes two uppercase digits, and octets are separated by single blanks; for example
// "\x0A\xFF" becomes "0A FF", and empty input gives an empty string.
inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// "FF FF 00 1B" (blanks ignored) to octets.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  // hi holds a high nibble until its partner digit arrives; an odd final digit is dropped.
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    // Any non-hex character is skipped, so blanks and other separators have no effect.
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline const std::string kMarker(16, '\xFF');

// Splits concatenated BGP messages by their length fields.
inline std::vector<std::string> SplitMessages(const std::string& buf) {
  std::vector<std::string> out;
  size_t at = 0;
  // A header is 19 octets, and the big-endian length sits at offsets 16 and 17; for example "00
  // 17" gives 23.
  while (at + 19 <= buf.size()) {
    size_t len = static_cast<uint8_t>(buf[at + 16]) << 8 | static_cast<uint8_t>(buf[at + 17]);
    // A length shorter than a header, or one running past the buffer, ends the split, and the
    // remaining octets are left out.
    if (len < 19 || at + len > buf.size()) break;
    out.push_back(buf.substr(at, len));
    at += len;
  }
  return out;
}

inline Path Rtbh(const std::string& addr, std::vector<uint32_t> communities = {0xFFFF029A},
                 const std::string& next_hop = "192.0.2.1") {
  Path p;
  p.afi = 1;
  p.safi = 1;
  p.nlri = IPv4Prefix{addr, 32};
  p.attrs = {OriginAttr{2}, NextHopAttr{next_hop}, CommunitiesAttr{std::move(communities)}};
  return p;
}

struct Flow {
  std::string addr = "203.0.113.0";
  uint32_t len = 24;
  uint64_t proto = 0, dport = 0, sport = 0, flags = 0;
  float rate = 0;
};

// A zero field adds no rule, so Flow{} yields only the prefix rule.
inline Path FlowSpec(const Flow& f) {
  FlowSpecNLRI n;
  n.rules.push_back(FlowSpecPrefixRule{1, f.addr, f.len, 0});
  const std::pair<uint32_t, uint64_t> fields[] = {
      {3, f.proto}, {5, f.dport}, {6, f.sport}, {9, f.flags}};
  for (auto [type, v] : fields) {
    if (v) n.rules.push_back(FlowSpecNumericRule{type, {FlowSpecNumericItem{0x81, v}}});
  }
  Path p;
  p.afi = 1;
  p.safi = 133;
  p.nlri = std::move(n);
  p.attrs = {OriginAttr{2}, NextHopAttr{"0.0.0.0"},
             ExtendedCommunitiesAttr{{TrafficRateExtended{0, f.rate}}}};
  return p;
}

struct PeerSetup {
  uint32_t as = 64501;
  bool four_octet = true;
  bool unicast = true;
  bool flowspec = true;
  std::string address = "127.0.0.2";
  std::string local = "127.0.0.1";
  uint32_t router_id = 0;
  bool end_of_rib = false;
};

class Harness {
 public:
  explicit Harness(uint32_t own_as = 64500, size_t max_pending = kDefaultMaxPending)
      : own_as_(own_as), rib_(own_as, 0x01010101, max_pending) {}

  // Brings up a session and returns its id; Take(id) pulls what it is sent.
  uint64_t Up(const PeerSetup& setup) {
    // Ids start at 1 and increase with each call, so none repeats within a Harness.
    uint64_t id = ++next_id_;
    PeerSession s;
    s.id = id;
    s.address = setup.address;
    s.local_as = own_as_;
    s.peer_as = setup.as;
    // A session is iBGP exactly when the peer's AS equals the Harness's own AS.
    s.ibgp = setup.as == own_as_;
    s.four_octet_as = setup.four_octet;
    s.ipv4_unicast = setup.unicast;
    s.ipv4_flowspec = setup.flowspec;
    s.route_refresh = true;
    // The parse result is dereferenced unchecked, so setup.local must be a parsable address.
    s.local_address = *netaddr::ParseAddr(setup.local);
    s.peer_router_id = setup.router_id;
    s.end_of_rib = setup.end_of_rib;
    // The counters are keyed by session id and read back through wakes() and overflows().
    s.wake = [this, id] { ++wakes_[id]; };
    s.overflow = [this, id] { ++overflows_[id]; };
    rib_.PeerUp(s);
    return id;
  }

  // Everything the session's writer would send now, in pieces of `batch`
  // octets or more, as whole messages.
  std::vector<std::string> Take(uint64_t id, size_t batch = 64 * 1024) {
    std::string out;
    // Each call may fill up to batch octets beyond what out already holds, and the loop repeats
    // while Produce returns true.
    while (rib_.Produce(id, out, out.size() + batch)) {
    }
    return SplitMessages(out);
  }

  std::vector<std::string> TakeHex(uint64_t id) {
    std::vector<std::string> out;
    for (const auto& m : Take(id)) out.push_back(Hex(m));
    return out;
  }

  Rib& rib() { return rib_; }
  // operator[] inserts and returns 0 for an id that was never signalled.
  int wakes(uint64_t id) { return wakes_[id]; }
  int overflows(uint64_t id) { return overflows_[id]; }

 private:
  uint32_t own_as_;
  Rib rib_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, int> wakes_;
  std::map<uint64_t, int> overflows_;
};

}  // namespace speaker::testing
