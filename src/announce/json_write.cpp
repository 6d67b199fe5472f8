// The JSON form written in API responses. Escaping follows the rules clients
// of the API already rely on: HTML-sensitive characters and the two Unicode
// line separators are escaped so a response can be embedded in a page or a
// script, and invalid UTF-8 never reaches the client.
#include <charconv>

#include "announce/json.hpp"
#include "announce/utf8.hpp"

namespace announce {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes written as they are.
constexpr bool isPlainAscii(unsigned char b) {
  return b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

void appendEscapedAscii(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
    case '\\':
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:  // other control characters and < > &
      out.append("\\u00");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
  }
}

void appendUint(std::string& out, uint64_t v) {
  char buf[20];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 20 digits always suffice for a uint64_t
  out.append(buf, end);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  out.push_back('"');
  const auto* run = p;  // start of bytes not yet copied
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (isPlainAscii(b)) {
        ++p;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), p - run);
      appendEscapedAscii(out, b);
      run = ++p;
      continue;
    }
    const size_t n = utf8::ValidSequenceLength(p, end);
    if (n == 0) {
      out.append(reinterpret_cast<const char*>(run), p - run);
      out.append("\\ufffd");
      run = ++p;
      continue;
    }
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9.
    if (n == 3 && b == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out.append(reinterpret_cast<const char*>(run), p - run);
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      run = p += 3;
      continue;
    }
    p += n;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out.push_back('"');
}

void AppendJSON(std::string& out, const Announcement& a) {
  out.append("{\"id\":");
  AppendJSONString(out, a.ID);
  out.append(",\"kind\":");
  AppendJSONString(out, a.Kind);

  out.append(",\"match\":{\"dst_prefix\":");
  AppendJSONString(out, a.Match.DstPrefix);
  const struct {
    const char* key;
    uint64_t value;
  } numbers[] = {
      {",\"proto\":", a.Match.Proto},
      {",\"src_port\":", a.Match.SrcPort},
      {",\"dst_port\":", a.Match.DstPort},
      {",\"tcp_flags\":", a.Match.TCPFlags},
  };
  for (const auto& n : numbers) {
    if (n.value == 0) continue;
    out.append(n.key);
    appendUint(out, n.value);
  }

  // The action object is always written, empty when nothing is set.
  out.append("},\"action\":{");
  if (a.Action.Discard) out.append("\"discard\":true");
  if (a.Action.RateLimitBps != 0) {
    if (a.Action.Discard) out.push_back(',');
    out.append("\"rate_limit_bps\":");
    appendUint(out, a.Action.RateLimitBps);
  }
  out.push_back('}');

  if (!a.Communities.empty()) {
    out.append(",\"communities\":[");
    for (size_t i = 0; i < a.Communities.size(); ++i) {
      if (i) out.push_back(',');
      AppendJSONString(out, a.Communities[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace announce
