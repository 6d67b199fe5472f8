// Decoding of the desired-state body: {"announcements": [ {...}, ... ]}.
//
// Plain bodies, the everyday case, are read in one pass by the fast reader
// (json_fast.cpp). Every other body takes the full path below, which alone
// decides on faults and messages.
//
// The full path first scans the body for syntax (json_scan), then feeds the
// first value to nlohmann's SAX parser, whose events land straight in the
// records. The reading rules, and the wording of type faults, follow Go's
// encoding/json, which the API's clients know: keys match exactly or without
// regard to letter case, unknown keys are skipped, a repeated key is decoded
// again over the same field, null leaves a field alone (and empties a list),
// and a value of the wrong kind or out of range is reported as the first such
// fault of the value. As the scan has already found the whole value
// well-formed, nothing after the first fault can change the answer, so the
// parser stops there; it also stops at the announcements list's element past
// the entry bound. Either way the rest of the body costs neither records nor
// time.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "announce/json.hpp"
#include "announce/json_fast.hpp"
#include "announce/json_scan.hpp"

namespace announce {

namespace {

// Where the next value goes.
enum class Slot : unsigned char {
  Top,
  Announcements,
  AnnouncementElem,
  ID,
  Kind,
  Match,
  Action,
  Communities,
  CommunityElem,
  DstPrefix,
  Proto,
  SrcPort,
  DstPort,
  TCPFlags,
  Discard,
  RateLimitBps,
  Unknown,
};

// How a slot is named in a type fault: the record holding the field, the path
// of JSON keys from the body, and the field's type.
struct SlotInfo {
  std::string_view record;
  std::string_view path;
  std::string_view type;
  uint64_t max = 0;  // for unsigned numbers; 0 = not a number
};

constexpr SlotInfo kSlots[] = {
    /* Top */ {"", "", "api.desiredBody"},
    /* Announcements */ {"desiredBody", "announcements", "[]announce.Announcement"},
    /* AnnouncementElem */ {"desiredBody", "announcements", "announce.Announcement"},
    /* ID */ {"Announcement", "announcements.id", "string"},
    /* Kind */ {"Announcement", "announcements.kind", "string"},
    /* Match */ {"Announcement", "announcements.match", "announce.Match"},
    /* Action */ {"Announcement", "announcements.action", "announce.Action"},
    /* Communities */ {"Announcement", "announcements.communities", "[]string"},
    /* CommunityElem */ {"Announcement", "announcements.communities", "string"},
    /* DstPrefix */ {"Match", "announcements.match.dst_prefix", "string"},
    /* Proto */ {"Match", "announcements.match.proto", "uint8", 0xFF},
    /* SrcPort */ {"Match", "announcements.match.src_port", "uint16", 0xFFFF},
    /* DstPort */ {"Match", "announcements.match.dst_port", "uint16", 0xFFFF},
    /* TCPFlags */ {"Match", "announcements.match.tcp_flags", "uint8", 0xFF},
    /* Discard */ {"Action", "announcements.action.discard", "bool"},
    /* RateLimitBps */ {"Action", "announcements.action.rate_limit_bps", "uint64", UINT64_MAX},
    /* Unknown */ {"", "", ""},
};

static_assert(std::size(kSlots) == static_cast<size_t>(Slot::Unknown) + 1);

const SlotInfo& info(Slot s) {
  return kSlots[static_cast<size_t>(s)];
}

// Open containers that the decoder fills.
enum class Frame : unsigned char {
  Body,
  AnnouncementList,
  AnnouncementObject,
  MatchObject,
  ActionObject,
  CommunityList
};

struct Field {
  std::string_view name;
  Slot slot;
};

constexpr Field kBodyFields[] = {{"announcements", Slot::Announcements}};
constexpr Field kAnnouncementFields[] = {{"id", Slot::ID},
                                         {"kind", Slot::Kind},
                                         {"match", Slot::Match},
                                         {"action", Slot::Action},
                                         {"communities", Slot::Communities}};
constexpr Field kMatchFields[] = {{"dst_prefix", Slot::DstPrefix},
                                  {"proto", Slot::Proto},
                                  {"src_port", Slot::SrcPort},
                                  {"dst_port", Slot::DstPort},
                                  {"tcp_flags", Slot::TCPFlags}};
constexpr Field kActionFields[] = {{"discard", Slot::Discard},
                                   {"rate_limit_bps", Slot::RateLimitBps}};

// Whether a key selects a field named `name` (lower-case ASCII) without regard
// to letter case, by Unicode simple case folding: besides the ASCII letters,
// U+017F (long s) folds with s and U+212A (Kelvin sign) with k.
bool keyMatches(std::string_view key, std::string_view name) {
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const size_t n = key.size();
  size_t j = 0;
  for (size_t i = 0; i < n; ++j) {
    if (j == name.size()) return false;
    unsigned char c = k[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      ++i;
    } else if (i + 1 < n && c == 0xC5 && k[i + 1] == 0xBF) {
      c = 's';
      i += 2;
    } else if (i + 2 < n && c == 0xE2 && k[i + 1] == 0x84 && k[i + 2] == 0xAA) {
      c = 'k';
      i += 3;
    } else {
      return false;
    }
    if (c != static_cast<unsigned char>(name[j])) return false;
  }
  return j == name.size();
}

template <size_t N>
Slot lookup(const Field (&fields)[N], std::string_view key) {
  for (const auto& f : fields) {
    if (f.name == key) return f.slot;
  }
  for (const auto& f : fields) {
    if (keyMatches(key, f.name)) return f.slot;
  }
  return Slot::Unknown;
}

// A value of the wrong kind or out of range for slot `s`, e.g. "json: cannot
// unmarshal number 300 into Go struct field Match.announcements.match.proto of
// type uint8".
util::Error typeFault(Slot s, std::string_view value) {
  const SlotInfo& i = info(s);
  std::string m = "json: cannot unmarshal ";
  m.append(value);
  if (s == Slot::Top) {
    m.append(" into Go value of type ");
  } else {
    m.append(" into Go struct field ").append(i.record).append(".").append(i.path);
    m.append(" of type ");
  }
  m.append(i.type);
  return util::Error{std::move(m)};
}

class DesiredHandler {
 public:
  using json = nlohmann::json;

  DesiredHandler(std::string_view body, const std::vector<jsonscan::Span>& standIns,
                 const EntryBound& bound)
      : body_(body), standIns_(standIns), bound_(bound) {}

  // Whether reading stopped at a fault or at the entry bound: the answer is
  // known, and the parser's own verdict does not count.
  bool Decided() const { return fault_.has_value(); }

  util::Result<std::vector<Announcement>> Finish() && {
    if (fault_) return std::move(*fault_);
    return std::move(out_);
  }

  // SAX events. Each returns false once the answer is known, which ends the
  // parse.

  bool null() {
    if (skip_ > 0) return true;
    if (pastBound()) return false;
    switch (slot()) {
      case Slot::Announcements:
        out_.clear();
        break;
      case Slot::Communities:
        out_[current_].Communities.clear();
        break;
      case Slot::AnnouncementElem:
        element();  // a fresh record stays all zero
        break;
      case Slot::CommunityElem:
        communityAt(frames_.back().index);
        break;
      default:
        break;  // every other field keeps its value
    }
    valueDone();
    return true;
  }

  bool boolean(bool v) {
    if (skip_ > 0) return true;
    if (pastBound()) return false;
    const Slot s = slot();
    if (s == Slot::Discard) {
      out_[current_].Action.Discard = v;
    } else if (s != Slot::Unknown) {
      fault(s, "bool");
    }
    valueDone();
    return !fault_;
  }

  bool number_unsigned(json::number_unsigned_t v) {
    if (skip_ > 0) return true;
    if (pastBound()) return false;
    const Slot s = slot();
    if (s != Slot::Unknown) {
      if (info(s).max == 0) {
        fault(s, "number");
      } else if (v > info(s).max) {
        fault(s, "number " + std::to_string(v));
      } else {
        store(s, v);
      }
    }
    valueDone();
    return !fault_;
  }

  bool number_integer(json::number_integer_t v) {
    // The parser reports only numbers written with a minus sign this way, so
    // zero here was written -0.
    return badNumber(v == 0 ? std::string("-0") : std::to_string(v));
  }

  bool number_float(json::number_float_t, const json::string_t& text) {
    // A stand-in is consumed even inside a skipped value, to keep the order.
    if (text == jsonscan::kNumberStandIn && nextStandIn_ < standIns_.size()) {
      const jsonscan::Span at = standIns_[nextStandIn_++];
      return badNumber(body_.substr(at.offset, at.length));
    }
    return badNumber(text);
  }

  bool string(json::string_t& v) {
    if (skip_ > 0) return true;
    if (pastBound()) return false;
    const Slot s = slot();
    switch (s) {
      case Slot::ID:
        out_[current_].ID = std::move(v);
        break;
      case Slot::Kind:
        out_[current_].Kind = std::move(v);
        break;
      case Slot::DstPrefix:
        out_[current_].Match.DstPrefix = std::move(v);
        break;
      case Slot::CommunityElem:
        communityAt(frames_.back().index) = std::move(v);
        break;
      case Slot::Unknown:
        break;
      default:
        fault(s, "string");
    }
    valueDone();
    return !fault_;
  }

  bool binary(json::binary_t&) { return true; }  // never produced by JSON input

  bool start_object(std::size_t) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (pastBound()) return false;
    const Slot s = slot();
    switch (s) {
      case Slot::Top:
        frames_.push_back({Frame::Body});
        return true;
      case Slot::AnnouncementElem:
        current_ = element();
        frames_.push_back({Frame::AnnouncementObject});
        return true;
      case Slot::Match:
        frames_.push_back({Frame::MatchObject});
        return true;
      case Slot::Action:
        frames_.push_back({Frame::ActionObject});
        return true;
      case Slot::Unknown:
        break;
      default:
        fault(s, "object");
    }
    skip_ = 1;
    return !fault_;
  }

  bool key(json::string_t& k) {
    if (skip_ > 0) return true;
    switch (frames_.back().kind) {
      case Frame::Body:
        pending_ = lookup(kBodyFields, k);
        break;
      case Frame::AnnouncementObject:
        pending_ = lookup(kAnnouncementFields, k);
        break;
      case Frame::MatchObject:
        pending_ = lookup(kMatchFields, k);
        break;
      case Frame::ActionObject:
        pending_ = lookup(kActionFields, k);
        break;
      default:
        pending_ = Slot::Unknown;
    }
    return true;
  }

  bool end_object() { return endContainer(); }

  bool start_array(std::size_t) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (pastBound()) return false;
    const Slot s = slot();
    switch (s) {
      case Slot::Announcements:
        frames_.push_back({Frame::AnnouncementList});
        return true;
      case Slot::Communities:
        frames_.push_back({Frame::CommunityList});
        return true;
      case Slot::Unknown:
        break;
      default:
        fault(s, "array");
    }
    skip_ = 1;
    return !fault_;
  }

  bool end_array() {
    if (skip_ == 0) {
      // A list decoded over an existing one keeps as many elements as it has.
      if (frames_.back().kind == Frame::AnnouncementList) out_.resize(frames_.back().index);
      if (frames_.back().kind == Frame::CommunityList) {
        out_[current_].Communities.resize(frames_.back().index);
      }
    }
    return endContainer();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The scanner has already accepted the value, so this is not expected.
    parseError_ = util::Error{e.what()};
    return false;
  }

  std::optional<util::Error> parseError_;

 private:
  struct OpenFrame {
    Frame kind;
    size_t index = 0;  // lists: position of the next element
  };

  Slot slot() const {
    if (frames_.empty()) return Slot::Top;
    switch (frames_.back().kind) {
      case Frame::AnnouncementList:
        return Slot::AnnouncementElem;
      case Frame::CommunityList:
        return Slot::CommunityElem;
      default:
        return pending_;
    }
  }

  // After a whole value: a list moves on to its next element.
  void valueDone() {
    if (frames_.empty()) return;
    OpenFrame& f = frames_.back();
    if (f.kind == Frame::AnnouncementList || f.kind == Frame::CommunityList) ++f.index;
  }

  bool endContainer() {
    if (skip_ > 0) {
      if (--skip_ > 0) return true;
    } else {
      frames_.pop_back();
    }
    valueDone();
    return true;
  }

  // The record at the current position of the announcements list: an existing
  // one when the list is decoded a second time, else a new zero record. An
  // element of the wrong type before it (already a fault) made no record, so
  // the list is grown to the position, not by one.
  size_t element() {
    const size_t i = frames_.back().index;
    if (i >= out_.size()) out_.resize(i + 1);
    return i;
  }

  std::string& communityAt(size_t i) {
    auto& list = out_[current_].Communities;
    if (i >= list.size()) list.resize(i + 1);
    return list[i];
  }

  bool badNumber(std::string_view text) {
    if (skip_ > 0) return true;
    if (pastBound()) return false;
    const Slot s = slot();
    if (s != Slot::Unknown) {
      fault(s, info(s).max == 0 ? std::string("number") : std::string("number ").append(text));
    }
    valueDone();
    return !fault_;
  }

  // At the start of a value: true when it is the announcements list's element
  // past the bound, or a community past the bound on all of them, which
  // decides the answer.
  bool pastBound() {
    if (frames_.empty()) return false;
    const OpenFrame& f = frames_.back();
    if (f.kind == Frame::AnnouncementList && f.index >= bound_.max_entries) {
      fault_ = util::Error{bound_.message};
      return true;
    }
    if (f.kind == Frame::CommunityList && communities_++ >= bound_.max_communities) {
      fault_ = util::Error{bound_.communities_message};
      return true;
    }
    return false;
  }

  void store(Slot s, uint64_t v) {
    auto& a = out_[current_];
    switch (s) {
      case Slot::Proto:
        a.Match.Proto = static_cast<uint8_t>(v);
        break;
      case Slot::SrcPort:
        a.Match.SrcPort = static_cast<uint16_t>(v);
        break;
      case Slot::DstPort:
        a.Match.DstPort = static_cast<uint16_t>(v);
        break;
      case Slot::TCPFlags:
        a.Match.TCPFlags = static_cast<uint8_t>(v);
        break;
      case Slot::RateLimitBps:
        a.Action.RateLimitBps = v;
        break;
      default:
        break;
    }
  }

  // Records the first fault; the event that met it then ends the parse.
  void fault(Slot s, std::string_view value) {
    if (!fault_) fault_ = typeFault(s, value);
  }

  std::vector<Announcement> out_;
  std::vector<OpenFrame> frames_;
  Slot pending_ = Slot::Unknown;
  size_t current_ = 0;                // the announcement being filled
  size_t skip_ = 0;                   // depth inside a value being skipped
  std::optional<util::Error> fault_;  // the first fault, or the bound's refusal
  std::string_view body_;
  const std::vector<jsonscan::Span>& standIns_;  // where the replaced numbers stand in body_
  size_t nextStandIn_ = 0;
  const EntryBound& bound_;
  size_t communities_ = 0;  // community elements met so far, in every entry
};

// The fault of a first value that is no object, known from its first byte:
// null decodes to an empty list; any other kind cannot fill the body record,
// whatever it holds.
std::optional<util::Error> topLevelFault(std::string_view value) {
  const size_t at = value.find_first_not_of(" \t\r\n");
  switch (value[at]) {
    case '{':
    case 'n':
      return std::nullopt;
    case '[':
      return typeFault(Slot::Top, "array");
    case '"':
      return typeFault(Slot::Top, "string");
    case 't':
    case 'f':
      return typeFault(Slot::Top, "bool");
    default:
      return typeFault(Slot::Top, "number");
  }
}

}  // namespace

util::Result<std::vector<Announcement>> DecodeDesired(std::string_view body,
                                                      const EntryBound& bound) {
  if (auto fast = DecodeDesiredFast(body, bound.max_entries, bound.max_communities)) {
    return std::move(*fast);
  }
  return DecodeDesiredFull(body, bound);
}

util::Result<std::vector<Announcement>> DecodeDesiredFull(std::string_view body,
                                                          const EntryBound& bound) {
  auto scan = jsonscan::ScanFirstValue(body);
  if (!scan) return scan.error();
  std::string_view value = scan->mended ? std::string_view(scan->fixed) : body.substr(0, scan->end);
  if (auto fault = topLevelFault(value)) return *fault;
  DesiredHandler handler(body, scan->stand_ins, bound);
  try {
    if (!nlohmann::json::sax_parse(value.begin(), value.end(), &handler,
                                   nlohmann::json::input_format_t::json, /*strict=*/false)) {
      if (handler.Decided()) return std::move(handler).Finish();
      if (handler.parseError_) return *handler.parseError_;
      return util::Error{"json: cannot decode body"};
    }
  } catch (const std::exception& e) {
    return util::Error{std::string("json: ") + e.what()};
  }
  return std::move(handler).Finish();
}

}  // namespace announce
