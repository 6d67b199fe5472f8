// Everything a neighbour can send: the first octet picks the session options
// (4-octet AS or not, iBGP or eBGP), the rest is a byte stream split into
// messages exactly as a session does it. Each message goes to its decoder; a
// decoder must give a value or a NOTIFICATION, never crash or overread.
// Decoded OPENs and NOTIFICATIONs must survive an encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "speaker/wire/wire.hpp"

namespace w = speaker::wire;

namespace {

void CheckOpenRoundTrip(const w::Open& open) {
  size_t caps = 0;
  for (const auto& c : open.capabilities) caps += 2 + c.value.size();
  // One Capabilities parameter with a one-octet length holds at most 255 octets.
  if (caps > 253) return;
  for (const auto& c : open.capabilities)
    if (c.value.size() > 255) return;
  std::string msg = w::EncodeOpen(open);
  auto again = w::DecodeOpen(w::AsBytes(msg).subspan(w::kHeaderLength));
  if (!again.ok() || !(*again == open)) std::abort();
  // The typed views read whatever capabilities came in.
  (void)w::MultiprotocolFamilies(open);
  (void)w::FourOctetAs(open);
  (void)w::HasRouteRefresh(open);
  (void)w::FqdnHostName(open);
  (void)w::SoftwareVersion(open);
  (void)w::ExtendedNextHops(open);
  (void)w::PeerAs(open);
}

void CheckUpdate(w::Bytes body, const w::DecodeOptions& opts) {
  auto u = w::DecodeUpdate(body, opts);
  if (u.verdict == w::Verdict::kSessionReset) {
    if (u.notification.code != w::err::kUpdate) std::abort();
    return;
  }
  for (const auto& p : u.nlri)
    if (p.len > 32) std::abort();
  for (const auto& p : u.withdrawn)
    if (p.len > 32) std::abort();
  // Kept attributes re-encode without trouble.
  (void)w::EncodeAttributes(u.attributes);
  for (const auto& key : u.mp_reach_flows) {
    auto rule = w::DecodeFlowSpecNlris(w::AsBytes(key));
    if (rule.rules.size() != 1 || rule.keys.size() != 1 || rule.keys[0] != key) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  w::DecodeOptions opts;
  opts.four_octet_as = (data[0] & 1) != 0;
  opts.ibgp = (data[0] & 2) != 0;
  w::Bytes stream(data + 1, size - 1);

  // A bounded number of messages per input, as a session reads them.
  for (int n = 0; n < 64 && !stream.empty(); ++n) {
    w::Frame f = w::ParseFrame(stream);
    if (f.kind != w::Frame::Kind::kMessage) {
      if (f.kind == w::Frame::Kind::kError && f.error.code != w::err::kHeader) std::abort();
      return 0;
    }
    if (f.length < w::kHeaderLength || f.length > w::kMaxMessageLength || f.length > stream.size())
      std::abort();
    w::Bytes body = stream.subspan(w::kHeaderLength, f.length - w::kHeaderLength);
    switch (f.type) {
      case static_cast<uint8_t>(w::MessageType::kOpen):
        if (auto o = w::DecodeOpen(body); o.ok()) CheckOpenRoundTrip(*o);
        break;
      case static_cast<uint8_t>(w::MessageType::kUpdate):
        CheckUpdate(body, opts);
        break;
      case static_cast<uint8_t>(w::MessageType::kNotification):
        if (auto no = w::DecodeNotification(body)) {
          std::string msg = w::EncodeNotification(*no);
          auto again = w::DecodeNotification(w::AsBytes(msg).subspan(w::kHeaderLength));
          if (!again || !(*again == *no)) std::abort();
        }
        break;
      case static_cast<uint8_t>(w::MessageType::kRouteRefresh):
        if (auto r = w::DecodeRouteRefresh(body); r.ok()) {
          std::string msg = w::EncodeRouteRefresh(*r);
          auto again = w::DecodeRouteRefresh(w::AsBytes(msg).subspan(w::kHeaderLength));
          if (!again.ok() || !(*again == *r)) std::abort();
        }
        break;
      default:
        break;
    }
    (void)w::MessageTypeName(f.type);
    stream = stream.subspan(f.length);
  }
  return 0;
}
