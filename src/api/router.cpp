/*
 * Maps a request's method and target either to the index of the first exact pattern that serves it
 * or to a finished response. Match handles the "*" target, then splits off the query and any
 * scheme and host. It percent-decodes the path and redirects to the CleanPath form when that
 * differs. Only then does it scan the patterns, building a 404 or a 405 with an Allow header when
 * none serves. The helpers above Match decode the path, escape the redirect URL and build the 301.
 */
#include "api/router.hpp"

#include <algorithm>

namespace api {
namespace {

// Value of one hex digit in either case, or -1 so the caller can reject the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes and copies every other byte. A '%' without two hex digits after it voids the
// whole path, so Match answers 400. A decoded %2F becomes a real '/' and takes part in cleaning
// and matching.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the '%'. For "a%2" (size 3), i is 1 and 1 + 2 >= 3, so it fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Go's url.URL.EscapedPath for a path without a raw form.
std::string EscapePath(std::string_view p) {
  // Bytes outside letters, digits and the listed punctuation become %XX with uppercase hex, so a
  // space becomes "%20". The byte is read as unsigned, so its high nibble indexes kHex even above
  // 0x7F.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Escapes the five HTML-special characters so the URL can sit inside the href attribute of the
// redirect body.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Go's http.Redirect with 301.
http::Response Redirect(std::string_view method, const std::string& url) {
  http::Response r;
  r.status = 301;
  r.Set("Location", url);
  // HEAD gets the same headers as GET but no body; other methods get only the status and Location.
  if (method == "GET" || method == "HEAD") r.Set("Content-Type", "text/html; charset=utf-8");
  if (method == "GET") r.body = "<a href=\"" + HTMLEscape(url) + "\">Moved Permanently</a>.\n\n";
  return r;
}

// A GET pattern also answers HEAD; every other method must match exactly.
bool MethodServes(std::string_view pattern_method, std::string_view method) {
  return pattern_method == method || (pattern_method == "GET" && method == "HEAD");
}

}  // namespace

// Drops empty and "." segments and lets ".." remove the previous segment, never going above the
// root. Example: "/a/./b/../c/" keeps a and c, giving "/a/c/"; "/.." keeps nothing and gives "/".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> segs;
  size_t i = 0;
  // The <= makes sure the text after the last '/', even when empty, is still read as a segment.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : segs) out.append("/").append(s);
  if (out.empty()) return "/";
  // Restores a trailing slash, so "/a/" stays as it is instead of redirecting to "/a".
  if (p.back() == '/') out.push_back('/');
  return out;
}

RouteResult Router::Match(std::string_view method, std::string_view target) const {
  if (target == "*") {
    // "OPTIONS *" asks about the server as a whole: Go's server answers it
    // with an empty 200 before any routing.
    if (method == "OPTIONS") return {std::nullopt, http::Response{}};
    return {std::nullopt, http::ErrorResponse(400, "400 Bad Request")};
  }
  std::string_view raw_path = target;
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  // Absolute form: "http://host/path".
  if (auto scheme = raw_path.find("://"); scheme != std::string_view::npos && raw_path[0] != '/') {
    auto slash = raw_path.find('/', scheme + 3);
    raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
  }
  auto path = PercentDecode(raw_path);
  if (!path || path->empty() || (*path)[0] != '/') {
    return {std::nullopt, http::ErrorResponse(400, "400 Bad Request")};
  }
  // CONNECT targets skip cleaning and are matched as decoded.
  if (method != "CONNECT") {
    std::string clean = CleanPath(*path);
    if (clean != *path) {
      std::string url = EscapePath(clean);
      // The redirect keeps the original, still-encoded query after the escaped clean path.
      if (!query.empty()) url.append("?").append(query);
      return {std::nullopt, Redirect(method, url)};
    }
  }
  std::vector<std::string> allowed;
  // The first pattern whose path and method both fit wins. Patterns with the right path but the
  // wrong method feed the Allow list.
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].path != *path) continue;
    if (MethodServes(patterns_[i].method, method)) return {i, std::nullopt};
    allowed.push_back(patterns_[i].method);
    if (patterns_[i].method == "GET") allowed.push_back("HEAD");
  }
  if (allowed.empty()) return {std::nullopt, http::ErrorResponse(404, "404 page not found")};
  // Sorting and dropping duplicates gives a stable header: with GET and PUT patterns on a path, a
  // POST yields "GET, HEAD, PUT".
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  std::string allow;
  for (const auto& m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  auto r = http::ErrorResponse(405, "Method Not Allowed");
  r.Set("Allow", allow);
  return {std::nullopt, std::move(r)};
}

}  // namespace api
