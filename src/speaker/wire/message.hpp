#pragma once
// BGP message framing (RFC 4271 section 4.1), NOTIFICATION (4.5), KEEPALIVE
// (4.4) and ROUTE-REFRESH (RFC 2918). Decoders return either the value or the
// NOTIFICATION that the session must send before it drops the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "speaker/wire/buffer.hpp"

namespace speaker::wire {

constexpr size_t kHeaderLength = 19;
constexpr size_t kMaxMessageLength = 4096;
constexpr size_t kMarkerLength = 16;

constexpr uint16_t kAsTrans = 23456;  // RFC 6793
constexpr uint16_t kAfiIpv4 = 1;
constexpr uint16_t kAfiIpv6 = 2;
constexpr uint8_t kSafiUnicast = 1;
constexpr uint8_t kSafiFlowSpec = 133;

enum class MessageType : uint8_t {
  kOpen = 1,
  kUpdate = 2,
  kNotification = 3,
  kKeepalive = 4,
  kRouteRefresh = 5,
};

// NOTIFICATION error codes and the subcodes this speaker sends (RFC 4271 4.5,
// 6.x; RFC 4486 for Cease).
namespace err {
constexpr uint8_t kHeader = 1;
constexpr uint8_t kHeaderNotSynchronized = 1;
constexpr uint8_t kHeaderBadLength = 2;
constexpr uint8_t kHeaderBadType = 3;

constexpr uint8_t kOpen = 2;
constexpr uint8_t kOpenUnspecific = 0;
constexpr uint8_t kOpenUnsupportedVersion = 1;
constexpr uint8_t kOpenBadPeerAs = 2;
constexpr uint8_t kOpenBadBgpId = 3;
constexpr uint8_t kOpenUnsupportedOptParam = 4;
constexpr uint8_t kOpenUnacceptableHoldTime = 6;

constexpr uint8_t kUpdate = 3;
constexpr uint8_t kUpdateMalformedAttrList = 1;
constexpr uint8_t kUpdateUnrecognizedWellKnown = 2;
constexpr uint8_t kUpdateMissingWellKnown = 3;
constexpr uint8_t kUpdateAttrFlags = 4;
constexpr uint8_t kUpdateAttrLength = 5;
constexpr uint8_t kUpdateInvalidOrigin = 6;
constexpr uint8_t kUpdateInvalidNextHop = 8;
constexpr uint8_t kUpdateOptionalAttr = 9;
constexpr uint8_t kUpdateInvalidNetwork = 10;
constexpr uint8_t kUpdateMalformedAsPath = 11;

constexpr uint8_t kHoldTimerExpired = 4;
constexpr uint8_t kFsm = 5;
constexpr uint8_t kCease = 6;
constexpr uint8_t kCeasePeerDeconfigured = 3;
}  // namespace err

struct Notification {
  uint8_t code = 0;
  uint8_t subcode = 0;
  std::string data;

  friend bool operator==(const Notification&, const Notification&) = default;
};

// Either a decoded value or the NOTIFICATION that rejects it.
template <class T>
class Parsed {
 public:
  Parsed(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Parsed(Notification n) : v_(std::in_place_index<1>, std::move(n)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const Notification& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Notification> v_;
};

// What the bytes received so far hold at their front (RFC 4271 6.1).
struct Frame {
  enum class Kind { kNeedMore, kMessage, kError };
  Kind kind = Kind::kNeedMore;
  size_t length = 0;   // kMessage: octets of the whole message, header included
  uint8_t type = 0;    // kMessage: the type octet
  Notification error;  // kError: send this and close (1/1, 1/2 or 1/3)
};

// Looks at the first message in `received`: a wrong marker gives 1/1; a length
// outside 19..4096 or outside the limits of its type (OPEN >= 29, UPDATE >= 23,
// NOTIFICATION >= 21, KEEPALIVE == 19, ROUTE-REFRESH == 23) gives 1/2 with the
// length field as data; an unknown type gives 1/3 with the type octet as data.
Frame ParseFrame(Bytes received);

// Starts a message in `out` (marker, placeholder length, type) and returns the
// offset of the message start; FinishMessage fills in its length.
size_t BeginMessage(std::string& out, MessageType type);
void FinishMessage(std::string& out, size_t start);
// A whole message of `type` whose body `body(writer)` writes.
template <class F>
std::string EncodeMessage(MessageType type, F&& body) {
  std::string out;
  const size_t start = BeginMessage(out, type);
  Writer w(out);
  body(w);
  FinishMessage(out, start);
  return out;
}

std::string EncodeKeepalive();
std::string EncodeNotification(const Notification& n);
// Body = the octets after the 19-octet header; nullopt when shorter than the
// code and subcode (framing already rejects such a message with 1/2).
std::optional<Notification> DecodeNotification(Bytes body);

struct RouteRefresh {
  uint16_t afi = 0;
  uint8_t safi = 0;
  friend bool operator==(const RouteRefresh&, const RouteRefresh&) = default;
};
std::string EncodeRouteRefresh(const RouteRefresh& r);
Parsed<RouteRefresh> DecodeRouteRefresh(Bytes body);

// The message name for logs ("OPEN", "UPDATE", ...).
const char* MessageTypeName(uint8_t type);

}  // namespace speaker::wire
