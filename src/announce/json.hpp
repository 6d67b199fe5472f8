#pragma once
// The JSON form of announcements: a strict reader that decodes a request body
// straight into records, and a writer with the daemon's escaping rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "announce/announcement.hpp"
#include "util/result.hpp"

namespace announce {

// How much a desired list may hold before the decoder gives up on it: its
// entries, and the community texts of all its entries together.
struct EntryBound {
  size_t max_entries = SIZE_MAX;
  std::string message;  // the refusal when there are more entries
  size_t max_communities = SIZE_MAX;
  std::string communities_message;  // the refusal when there are more communities
};

// Decodes the first JSON value of `body` as {"announcements": [...]}. Anything
// after that value is ignored. Errors: "EOF" for an empty body, "unexpected
// EOF" for a truncated one, the syntax message for malformed JSON, or the first
// type fault, e.g. "json: cannot unmarshal number 300 into Go struct field
// Match.announcements.match.proto of type uint8" (wording ours, naming
// value, field path and expected type).
//
// `bound` caps the announcements list: at its element past max_entries the
// reading stops and the body is refused with bound.message, unless a fault
// earlier in the value (syntax anywhere in it, a type fault before that
// element) decides first. The community lists of all entries together are
// capped the same way by max_communities (every element counts, also one
// decoded over an earlier list by a repeated key). Records are built for at
// most max_entries elements, and the decoder's memory stays a small multiple
// of the body's size.
util::Result<std::vector<Announcement>> DecodeDesired(std::string_view body,
                                                      const EntryBound& bound = {});

// Appends a JSON string literal: <, >, & as \u003c \u003e \u0026, U+2028 and
// U+2029 escaped, invalid UTF-8 as \ufffd, otherwise standard JSON escaping.
void AppendJSONString(std::string& out, std::string_view s);

// Appends one record in its JSON form (field order and omission rules).
void AppendJSON(std::string& out, const Announcement& a);

}  // namespace announce
