#pragma once
// First pass over a request body, before the SAX parser sees it: finds where
// the first JSON value ends, reports syntax faults with the messages clients
// know ("invalid character 'x' after object key", "unexpected EOF"), and marks
// the spots the parser would refuse although the body is acceptable JSON:
// invalid UTF-8 and unpaired UTF-16 surrogate escapes inside strings (read as
// U+FFFD) and numbers too large for a double (still well-formed, merely out of
// range for every field).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace announce::jsonscan {

// Deeper nesting is refused as a syntax fault ("exceeded max depth").
inline constexpr size_t kMaxDepth = 10000;

// A finite number the parser accepts, written in place of a number it would
// refuse; the decoder maps each occurrence back to the original text, in order.
inline constexpr std::string_view kNumberStandIn = "-0.0e-7777";

struct Patch {
  enum Kind : unsigned char {
    InvalidByte,    // one byte of invalid UTF-8 in a string
    LoneSurrogate,  // a six-byte \uXXXX escape of an unpaired surrogate
    NumberStandIn,  // a number token the parser would refuse as overflowing (or
                    // one that reads like the stand-in): replaced by
                    // kNumberStandIn, its text kept aside
  };
  size_t offset;
  size_t length;
  Kind kind;
};

struct Scan {
  size_t end = 0;              // offset just past the first value
  std::vector<Patch> patches;  // in ascending offset order
};

util::Result<Scan> ScanFirstValue(std::string_view body);

// Go-style quoting of a single byte for syntax messages: 'x', '\n', '\''.
std::string QuoteChar(unsigned char c);

}  // namespace announce::jsonscan
