#pragma once
// First pass over a request body, before the SAX parser sees it: finds where
// the first JSON value ends, reports syntax faults with the messages clients
// know ("invalid character 'x' after object key", "unexpected EOF"), and mends
// the spots the parser would refuse although the body is acceptable JSON:
// invalid UTF-8 and unpaired UTF-16 surrogate escapes inside strings (read as
// U+FFFD) and numbers too large for a double (still well-formed, merely out of
// range for every field). Its memory is the mended text (at most three times
// the value) and 8 bytes per replaced number.
#include <cstddef>
#include <cstdint>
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

// Where a replaced number stands in the body. Bodies are far below 4 GiB (the
// HTTP layer refuses larger ones), so two 32-bit fields keep the list compact
// even when a body is made of nothing else.
struct Span {
  uint32_t offset;
  uint32_t length;
};

// The first value, ready for the parser. The spots the parser would refuse
// are mended as the scan goes, straight into `fixed`, so nothing per spot is
// kept besides the text: an invalid UTF-8 byte becomes U+FFFD (3 bytes), an
// unpaired surrogate escape \ufffd, and a number the parser would refuse as
// overflowing (or one that reads like the stand-in) becomes kNumberStandIn,
// its place in the body kept in `stand_ins`. Nothing is mended when the
// first value is no object: the decoder answers such a body from its first
// byte.
struct Scan {
  size_t end = 0;               // offset just past the first value
  bool mended = false;          // `fixed` holds the value; else the body is used as is
  std::string fixed;            // the mended first value
  std::vector<Span> stand_ins;  // in body order
};

// Bodies of 4 GiB and more are refused ("body too large").
util::Result<Scan> ScanFirstValue(std::string_view body);

// Go-style quoting of a single byte for syntax messages: 'x', '\n', '\''.
std::string QuoteChar(unsigned char c);

}  // namespace announce::jsonscan
