/*
 * Finds BGP messages in a receive buffer and builds outgoing messages. ParseFrame checks the
 * marker, the length and the type of the first message, and reports it only once all of its octets
 * are present. Encoders go through EncodeMessage: BeginMessage writes the header with a zero
 * length, a callback writes the body, and FinishMessage writes the real length. Decoders return
 * either the value or the NOTIFICATION to send.
 */
#include "speaker/wire/message.hpp"

namespace speaker::wire {
namespace {

std::string TwoOctets(uint16_t v) {
  std::string s;
  Writer(s).put16(v);
  return s;
}

// RFC 4271 4.2-4.5 and RFC 2918 3: the smallest and largest whole-message
// length of each type; false for types this speaker does not know.
bool LengthLimits(uint8_t type, size_t& min, size_t& max) {
  max = kMaxMessageLength;
  // Any type octet outside the enumerators skips every case and returns false.
  switch (static_cast<MessageType>(type)) {
    case MessageType::kOpen:
      min = 29;
      return true;
    case MessageType::kUpdate:
      min = 23;
      return true;
    case MessageType::kNotification:
      min = 21;
      return true;
    case MessageType::kKeepalive:
      min = max = kHeaderLength;
      return true;
    case MessageType::kRouteRefresh:
      min = max = 23;
      return true;
  }
  return false;
}

}  // namespace

Frame ParseFrame(Bytes received) {
  Frame f;
  // Until 19 octets are present the frame stays kNeedMore.
  if (received.size() < kHeaderLength) return f;
  for (size_t i = 0; i < kMarkerLength; ++i) {
    if (received[i] != 0xFF) {
      f.kind = Frame::Kind::kError;
      f.error = {err::kHeader, err::kHeaderNotSynchronized, {}};
      return f;
    }
  }
  // At least 3 octets follow the marker, so both reads below succeed.
  Reader r(received.subspan(kMarkerLength));
  uint16_t length = 0;
  uint8_t type = 0;
  (void)r.get16(length);
  (void)r.get8(type);
  size_t min = 0, max = 0;
  // 6.1: the length check comes first; a bad length is reported even for an
  // unknown type, since the type cannot be trusted to delimit anything.
  bool known = LengthLimits(type, min, max);
  // A KEEPALIVE that claims 20 octets fails here, with the data 0x00 0x14.
  if (length < kHeaderLength || length > kMaxMessageLength ||
      (known && (length < min || length > max))) {
    f.kind = Frame::Kind::kError;
    f.error = {err::kHeader, err::kHeaderBadLength, TwoOctets(length)};
    return f;
  }
  if (!known) {
    f.kind = Frame::Kind::kError;
    f.error = {err::kHeader, err::kHeaderBadType, std::string(1, static_cast<char>(type))};
    return f;
  }
  // Errors are found from the header alone, but a good message waits until all of its octets have
  // arrived.
  if (received.size() < length) return f;
  f.kind = Frame::Kind::kMessage;
  f.length = length;
  f.type = type;
  return f;
}

size_t BeginMessage(std::string& out, MessageType type) {
  // Returning the start offset lets several messages share one output buffer.
  size_t start = out.size();
  out.append(kMarkerLength, '\xFF');
  Writer w(out);
  w.put16(0);
  w.put8(static_cast<uint8_t>(type));
  return start;
}

void FinishMessage(std::string& out, size_t start) {
  // The length counts the whole message, header included: an empty-body KEEPALIVE writes 19. The
  // body must keep the total within 16 bits.
  Writer(out).patch16(start + kMarkerLength, static_cast<uint16_t>(out.size() - start));
}

std::string EncodeKeepalive() {
  return EncodeMessage(MessageType::kKeepalive, [](Writer&) {});
}

std::string EncodeNotification(const Notification& n) {
  return EncodeMessage(MessageType::kNotification, [&](Writer& w) {
    w.put8(n.code);
    w.put8(n.subcode);
    // The data is cut so that the message stays within the maximum length.
    w.bytes(std::string_view(n.data).substr(0, kMaxMessageLength - 21));
  });
}

std::optional<Notification> DecodeNotification(Bytes body) {
  Reader r(body);
  Notification n;
  if (!r.get8(n.code) || !r.get8(n.subcode)) return std::nullopt;
  // Every octet after code and subcode becomes the data, including none.
  n.data = std::string(AsText(r.rest()));
  return n;
}

std::string EncodeRouteRefresh(const RouteRefresh& rr) {
  return EncodeMessage(MessageType::kRouteRefresh, [&](Writer& w) {
    w.put16(rr.afi);
    w.put8(0);
    w.put8(rr.safi);
  });
}

Parsed<RouteRefresh> DecodeRouteRefresh(Bytes body) {
  Reader r(body);
  RouteRefresh rr;
  uint8_t reserved = 0;
  // The error data is the whole message length: a 5-octet body reports 24 as 0x00 0x18. The
  // reserved octet is read but its value is ignored.
  if (body.size() != 4 || !r.get16(rr.afi) || !r.get8(reserved) || !r.get8(rr.safi)) {
    return Notification{err::kHeader, err::kHeaderBadLength,
                        TwoOctets(static_cast<uint16_t>(body.size() + kHeaderLength))};
  }
  return rr;
}

const char* MessageTypeName(uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::kOpen:
      return "OPEN";
    case MessageType::kUpdate:
      return "UPDATE";
    case MessageType::kNotification:
      return "NOTIFICATION";
    case MessageType::kKeepalive:
      return "KEEPALIVE";
    case MessageType::kRouteRefresh:
      return "ROUTE-REFRESH";
  }
  return "UNKNOWN";
}

}  // namespace speaker::wire
