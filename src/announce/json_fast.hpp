#pragma once
// The two readers behind DecodeDesired, for the announce module and its tests
// only. The fast reader takes the plain bodies clients send in practice in
// one pass; anything else it declines, and the full reader (scan for syntax,
// then SAX with Go's reading rules and messages) has the last word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "announce/announcement.hpp"
#include "announce/json.hpp"
#include "util/result.hpp"

namespace announce {

// Decodes `body` when it lies entirely in the plain subset, else returns
// nullopt (never an error). The subset: {"announcements":[{...},...]} with JSON
// whitespace anywhere between tokens and nothing after the closing brace; only
// the exact lower-case field names, each at most once per object; strings of
// printable ASCII without escapes; numbers as plain decimal digits (no sign,
// fraction, exponent or leading zero) within the field's range; true or false
// for discard; no null; at most `max_entries` records and `max_communities`
// communities in all (more are left to the full reader, which decides whether
// a bound or a fault further on answers). Whatever it accepts, the full reader
// decodes to the same records.
std::optional<std::vector<Announcement>> DecodeDesiredFast(std::string_view body,
                                                           size_t max_entries = SIZE_MAX,
                                                           size_t max_communities = SIZE_MAX);

// The complete reader, every rule and message included.
util::Result<std::vector<Announcement>> DecodeDesiredFull(std::string_view body,
                                                          const EntryBound& bound = {});

}  // namespace announce
