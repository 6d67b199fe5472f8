// %q quoting with the escapes of Go's strconv.Quote.
#include "util/quote.hpp"

#include "util/unicode.hpp"

namespace util {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes the low `digits` nibbles of v, most significant first and zero-padded; appendHex(out,
// 0x7F, 2) gives "7f". Higher bits are dropped.
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

void appendEscapedRune(std::string& out, char32_t r, std::string_view raw) {
  // Both characters are printable, so they are handled before the printable test would copy them
  // raw into the quoted text.
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    // The rune's original UTF-8 bytes are copied, not re-encoded.
    out.append(raw);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // 0x1B gives "\x1b". Other non-printable code points take four hex digits up to 0xFFFF and eight
  // above it.
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    size_t width;
    char32_t r = DecodeRune(s, width);
    // Width 1 with kRuneError marks an undecodable byte. A real U+FFFD in the input decodes with
    // width 3 and is treated as an ordinary rune.
    if (r == kRuneError && width == 1) {
      out += "\\x";
      appendHex(out, static_cast<uint8_t>(s[0]), 2);
    } else {
      appendEscapedRune(out, r, s.substr(0, width));
    }
    // Invalid input advances one byte, so each bad byte gets its own \xNN.
    s.remove_prefix(width);
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace util
